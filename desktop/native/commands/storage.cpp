#include "commands/storage.hpp"

#include "commands/app_commands.hpp"
#include "commands/web_app_url.hpp"
#include "platform/paths.hpp"

#include <glib.h>
#include <glib/gstdio.h>
#include <nlohmann/json.hpp>
#include <unicode/utf8.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zq::commands {
namespace {

Rejected os_error(int error) {
    return Rejected{std::string(g_strerror(error)) + " (os error " + std::to_string(error) + ")"};
}

// The whole file, or nullopt when it is absent or cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& file) {
    gchar* contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(file.c_str(), &contents, &length, nullptr)) return std::nullopt;
    std::string text(contents, length);
    g_free(contents);
    return text;
}

std::optional<std::filesystem::path> dir_for_reading(std::string_view identifier) {
    auto dir = platform::app_config_dir(identifier);
    if (auto* path = std::get_if<std::filesystem::path>(&dir)) return std::move(*path);
    return std::nullopt;
}

// The directory for a write, created when missing.
std::variant<std::filesystem::path, Rejected> dir_for_writing(std::string_view identifier) {
    auto dir = platform::app_config_dir(identifier);
    if (auto* error = std::get_if<std::string>(&dir)) return Rejected{std::move(*error)};
    auto& path = std::get<std::filesystem::path>(dir);
    if (auto error = create_dir_all(path)) return std::move(*error);
    return std::move(path);
}

std::optional<Rejected> write_in_config_dir(std::string_view identifier, std::string_view name,
                                            std::string_view bytes) {
    auto dir = dir_for_writing(identifier);
    if (auto* error = std::get_if<Rejected>(&dir)) return std::move(*error);
    return replace_file(std::get<std::filesystem::path>(dir) / std::string(name), bytes);
}

}  // namespace

bool is_utf8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = static_cast<std::int64_t>(bytes.size());
    for (std::int64_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

std::optional<Rejected> create_dir_all(const std::filesystem::path& dir) {
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return os_error(errno);
    return std::nullopt;
}

std::optional<Rejected> replace_file(const std::filesystem::path& file, std::string_view bytes) {
    const std::filesystem::path dir = file.parent_path();
    std::string temp = (dir / ("." + file.filename().string() + ".XXXXXX")).string();
    // Created owner-only; the rename keeps that mode for the final file.
    const int fd = g_mkstemp_full(temp.data(), O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return os_error(errno);

    auto fail = [&](int error) {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        return os_error(error);
    };
    for (std::size_t written = 0; written < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return os_error(error);
    }
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return os_error(error);
    }
    // Make the rename itself durable; the new file is complete either way.
    if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
    return std::nullopt;
}

std::optional<std::string> read_settings(std::string_view identifier) {
    auto dir = dir_for_reading(identifier);
    if (!dir) return std::nullopt;
    auto text = read_file(*dir / std::string(kSettingsFileName));
    if (!text || !is_utf8(*text)) return std::nullopt;
    // A byte-order mark is not JSON (the parser would skip it).
    if (text->starts_with("\xEF\xBB\xBF")) return std::nullopt;
    const auto settings = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (!settings.is_object()) return std::nullopt;  // discarded on a parse error
    const auto it = settings.find("web_app_url");
    if (it == settings.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::variant<std::string, Rejected> write_settings(std::string_view identifier, std::string_view web_app_url) {
    auto normalized = normalize_web_app_url(web_app_url);
    if (auto* error = std::get_if<WebAppUrlError>(&normalized)) return Rejected{std::string(error_text(*error))};
    std::string& address = std::get<std::string>(normalized);

    std::string text = R"({"web_app_url":)";
    append_json_string(text, address);
    text += '}';
    if (auto error = write_in_config_dir(identifier, kSettingsFileName, text)) return std::move(*error);
    return std::move(address);
}

std::optional<std::string> read_auth_session(std::string_view identifier) {
    auto dir = dir_for_reading(identifier);
    if (!dir) return std::nullopt;
    auto text = read_file(*dir / std::string(kSessionFileName));
    if (!text || !is_utf8(*text)) return std::nullopt;
    return text;
}

std::optional<Rejected> write_auth_session(std::string_view identifier, std::string_view session_json) {
    return write_in_config_dir(identifier, kSessionFileName, session_json);
}

std::optional<Rejected> clear_auth_session(std::string_view identifier) {
    auto dir = dir_for_reading(identifier);
    if (!dir) return std::nullopt;
    const std::filesystem::path file = *dir / std::string(kSessionFileName);
    // Copies a save left behind (a shell killed while writing) hold tokens too.
    remove_stale_temp_files(*dir);
    // Absent, or no directory to hold it: nothing to delete.
    if (g_unlink(file.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) return os_error(errno);
    return std::nullopt;
}

void remove_stale_temp_files(const std::filesystem::path& dir) {
    GDir* listing = g_dir_open(dir.c_str(), 0, nullptr);
    if (!listing) return;
    const uid_t me = ::getuid();
    while (const char* name = g_dir_read_name(listing)) {
        if (!is_temp_file_name(name)) continue;
        const std::filesystem::path path = dir / name;
        GStatBuf info;
        if (g_lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != me) continue;
        (void)g_unlink(path.c_str());
    }
    g_dir_close(listing);
}

void remove_stale_temp_files(std::string_view identifier) {
    if (auto dir = dir_for_reading(identifier)) remove_stale_temp_files(*dir);
}

bool is_temp_file_name(std::string_view name) {
    // "." + one of our file names + "." + the six characters mkstemp adds.
    for (const std::string_view file : {kSettingsFileName, kSessionFileName}) {
        if (name.size() == file.size() + 8 && name.front() == '.' && name.substr(1, file.size()) == file &&
            name[file.size() + 1] == '.')
            return true;
    }
    return false;
}

}  // namespace zq::commands
