#include "commands/storage.hpp"

#include "commands/app_commands.hpp"
#include "commands/web_app_url.hpp"
#include "platform/paths.hpp"
#include "shell/log.hpp"

#include <glib.h>
#include <glib/gstdio.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace zq::commands {
namespace {

Rejected os_error(int error) {
    return Rejected{std::string(g_strerror(error)) + " (os error " + std::to_string(error) + ")"};
}

// A file descriptor closed with its owner.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// The configuration directory, opened for one command. Everything inside is
// reached through this descriptor, so the directory checked is the one used.
struct OwnDir {
    Fd fd;
    std::filesystem::path path;
};

Rejected refuse(const std::filesystem::path& dir, const std::string& why) {
    Rejected refusal{"the configuration directory " + dir.string() + " " + why};
    log::write(log::Level::Warn, log::kLibTarget, "{}: refused, no settings are read or saved", refusal.text);
    return refusal;
}

// Opens `dir` without following a link in its place and checks that it is
// this user's own directory, owner-only (an existing one that others may
// enter is made so again). A link, or a directory of another account, is
// refused with a log line: the files in it could be anyone's. A directory
// that is simply absent gives its error without a line.
std::variant<OwnDir, Rejected> open_own_dir(const std::filesystem::path& dir) {
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        const int error = errno;
        GStatBuf link;
        if (g_lstat(dir.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) return refuse(dir, "is a symbolic link");
        return os_error(error);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return os_error(errno);
    if (info.st_uid != ::getuid())
        return refuse(dir, "belongs to another account (uid " + std::to_string(info.st_uid) + ")");
    if ((info.st_mode & 07777) != 0700) {
        if (::fchmod(fd.get(), 0700) == 0) {
            if ((info.st_mode & 077) != 0)
                log::write(log::Level::Warn, log::kLibTarget,
                           "the configuration directory {} was open to other users (mode {:04o}): made owner-only",
                           dir.string(), info.st_mode & 07777);
        } else if (errno != EROFS) {  // on a read-only file system nobody can change what is in it
            return os_error(errno);
        }
    }
    return OwnDir{std::move(fd), dir};
}

// The whole file `name` in `dir`, or nullopt unless it is a regular file of
// this user, with no other link to it, that can be read: a link is not
// followed, and a device, a pipe, a directory, another account's file or a
// file reached by a second name (a hard link) reads as absent, the last with
// a warning line. A file larger than kMaxStoredFileBytes, or one that grows
// past it while read, reads as absent too, with a warning line: the read never
// holds the main loop long.
std::optional<std::string> read_own_file(const OwnDir& dir, std::string_view name) {
    Fd fd(::openat(dir.fd.get(), std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) return std::nullopt;
    if (info.st_nlink != 1) {
        log::write(log::Level::Warn, log::kLibTarget, "the file {} has a second name (hard link): read as absent",
                   (dir.path / std::string(name)).string());
        return std::nullopt;
    }
    const auto too_large = [&] {
        log::write(log::Level::Warn, log::kLibTarget, "the file {} is larger than {} KiB: read as absent",
                   (dir.path / std::string(name)).string(), kMaxStoredFileBytes / 1024);
        return std::nullopt;
    };
    if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > kMaxStoredFileBytes) return too_large();
    std::string text;
    text.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) return text;
        text.append(buffer, static_cast<std::size_t>(n));
        // Still growing: another program is writing it.
        if (text.size() > kMaxStoredFileBytes) return too_large();
    }
}

// A name for the temporary copy of `name`: "." + name + "." + six random
// letters or digits, as mkstemp would make it.
std::string temp_name_for(std::string_view name) {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string temp = "." + std::string(name) + ".";
    for (int i = 0; i < 6; ++i) temp += kLetters[g_random_int_range(0, sizeof kLetters - 1)];
    return temp;
}

// Replaces `name` in `dir` with `bytes` atomically (temporary file, flush,
// rename), the file owner-only. The rename replaces a link at the name, it
// never writes through one.
std::optional<Rejected> replace_file(const OwnDir& dir, std::string_view name, std::string_view bytes) {
    std::string temp;
    int raw = -1;
    for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
        temp = temp_name_for(name);
        raw = ::openat(dir.fd.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (raw < 0 && errno != EEXIST) break;
    }
    if (raw < 0) return os_error(errno);
    Fd fd(raw);

    auto fail = [&](int error) {
        ::unlinkat(dir.fd.get(), temp.c_str(), 0);
        return os_error(error);
    };
    for (std::size_t written = 0; written < bytes.size();) {
        const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0) return fail(errno);
    if (::close(fd.release()) != 0) return fail(errno);
    if (::renameat(dir.fd.get(), temp.c_str(), dir.fd.get(), std::string(name).c_str()) != 0) return fail(errno);
    // Make the rename itself durable; the new file is complete either way.
    (void)::fsync(dir.fd.get());
    return std::nullopt;
}

std::optional<OwnDir> dir_for_reading(std::string_view identifier) {
    auto dir = platform::app_config_dir(identifier);
    auto* path = std::get_if<std::filesystem::path>(&dir);
    if (!path) return std::nullopt;
    auto opened = open_own_dir(*path);
    if (auto* own = std::get_if<OwnDir>(&opened)) return std::move(*own);
    return std::nullopt;
}

// The directory for a write, created when missing.
std::variant<OwnDir, Rejected> dir_for_writing(std::string_view identifier) {
    auto dir = platform::app_config_dir(identifier);
    if (auto* error = std::get_if<std::string>(&dir)) return Rejected{std::move(*error)};
    auto& path = std::get<std::filesystem::path>(dir);
    // A name that is there but no directory (a file, a link) is left to the
    // open, which tells which it is.
    GStatBuf info;
    if (g_lstat(path.c_str(), &info) != 0)
        if (auto error = create_dir_all(path)) return std::move(*error);
    return open_own_dir(path);
}

std::optional<Rejected> write_in_config_dir(std::string_view identifier, std::string_view name,
                                            std::string_view bytes) {
    auto dir = dir_for_writing(identifier);
    if (auto* error = std::get_if<Rejected>(&dir)) return std::move(*error);
    return replace_file(std::get<OwnDir>(dir), name, bytes);
}

void remove_stale_temp_files(const OwnDir& dir) {
    const int listing_fd = ::openat(dir.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing_fd < 0) return;
    DIR* listing = ::fdopendir(listing_fd);
    if (!listing) {
        ::close(listing_fd);
        return;
    }
    const uid_t me = ::getuid();
    while (const dirent* entry = ::readdir(listing)) {
        if (!is_temp_file_name(entry->d_name)) continue;
        struct stat info {};
        if (::fstatat(dir.fd.get(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
            info.st_uid != me)
            continue;
        (void)::unlinkat(dir.fd.get(), entry->d_name, 0);
    }
    ::closedir(listing);
}

}  // namespace

std::optional<Rejected> create_dir_all(const std::filesystem::path& dir) {
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return os_error(errno);
    return std::nullopt;
}

std::optional<std::string> read_settings(std::string_view identifier) {
    auto dir = dir_for_reading(identifier);
    if (!dir) return std::nullopt;
    auto text = read_own_file(*dir, kSettingsFileName);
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
    auto text = read_own_file(*dir, kSessionFileName);
    if (!text || !is_utf8(*text)) return std::nullopt;
    return text;
}

std::optional<Rejected> write_auth_session(std::string_view identifier, std::string_view session_json) {
    return write_in_config_dir(identifier, kSessionFileName, session_json);
}

std::optional<Rejected> clear_auth_session(std::string_view identifier) {
    auto dir = dir_for_reading(identifier);
    if (!dir) return std::nullopt;
    // Copies a save left behind (a shell killed while writing) hold tokens too.
    remove_stale_temp_files(*dir);
    // Absent: nothing to delete. A link there is removed, not followed.
    if (::unlinkat(dir->fd.get(), std::string(kSessionFileName).c_str(), 0) != 0 && errno != ENOENT)
        return os_error(errno);
    return std::nullopt;
}

void remove_stale_temp_files(const std::filesystem::path& dir) {
    auto opened = open_own_dir(dir);
    if (auto* own = std::get_if<OwnDir>(&opened)) remove_stale_temp_files(*own);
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
