#include "platform/downloads.hpp"

#include <glib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <random>
#include <system_error>
#include <unistd.h>

namespace zq::platform {
namespace {

constexpr std::size_t kMaxNameBytes = 240;  // leaves room for " (n)" under the usual 255
constexpr std::size_t kMaxExtensionBytes = 16;
constexpr unsigned kMaxNumber = 9999;
constexpr std::string_view kDefaultStem = "download";

bool is_dropped(gunichar c) {
    if (g_unichar_type(c) == G_UNICODE_CONTROL) return true;
    // Embeddings, overrides and isolates: they reorder what the user reads.
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Index of the extension's dot, or npos when the name has none (a leading dot
// does not start an extension).
std::size_t extension_dot(std::string_view name) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name.size() - dot > kMaxExtensionBytes) return std::string_view::npos;
    return dot;
}

// The extension's dot of a name that may still begin with dots (".csv" has
// the extension ".csv"), or npos: a dot that ends the name starts none.
std::size_t extension_dot_at_any_place(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size() || name.size() - dot > kMaxExtensionBytes)
        return std::string_view::npos;
    return dot;
}

// `text` without the white space at either end.
std::string_view trim_space(std::string_view text) {
    while (!text.empty()) {
        const gunichar c = g_utf8_get_char(text.data());
        if (!g_unichar_isspace(c)) break;
        text.remove_prefix(static_cast<std::size_t>(g_utf8_next_char(text.data()) - text.data()));
    }
    while (!text.empty()) {
        const gchar* last = g_utf8_find_prev_char(text.data(), text.data() + text.size());
        if (last == nullptr || !g_unichar_isspace(g_utf8_get_char(last))) break;
        text.remove_suffix(static_cast<std::size_t>(text.data() + text.size() - last));
    }
    return text;
}

// The longest prefix of `text` of at most `bytes` bytes that ends on a character boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::string random_part_name() {
    static constexpr char kHex[] = "0123456789abcdef";
    std::random_device device;
    std::string name = ".zelqora-download-";
    for (int i = 0; i < 4; ++i) {
        unsigned value = device();
        for (int j = 0; j < 4; ++j, value >>= 4) name += kHex[value & 0xF];
    }
    return name + ".part";
}

std::string errno_text(int error) { return std::generic_category().message(error); }

// Renames `from` to `to` unless `to` exists: 0, or the errno value (EEXIST when taken).
int move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // The file system cannot refuse in the rename itself: a hard link refuses
    // an existing name just the same.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    if (errno == EEXIST) return EEXIST;
    // No hard links either (a FAT stick): look first, then rename.
    struct stat seen {};
    if (::lstat(to.c_str(), &seen) == 0) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

std::string safe_file_name(std::string_view suggested) {
    // A NUL is a control character like the others: dropped, where the
    // UTF-8 repair would make it a replacement character.
    std::string without_nul(suggested);
    std::erase(without_nul, '\0');
    gchar* valid = g_utf8_make_valid(without_nul.data(), static_cast<gssize>(without_nul.size()));
    std::string cleaned;
    for (const gchar* p = valid; *p != '\0'; p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        if (is_dropped(c)) continue;
        if (c == '/' || c == '\\') {
            cleaned += '_';
            continue;
        }
        cleaned.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
    }
    g_free(valid);

    // Trim the white space around the name, then split off its extension: the
    // stem loses its leading dots and white space (no hidden files, no "." or
    // ".."), and a stem left empty becomes "download", so ".csv" is still a CSV file.
    std::string_view name = cleaned;
    name = trim_space(name);
    const std::size_t dot = extension_dot_at_any_place(name);
    const std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
    std::string_view stem = name.substr(0, dot == std::string_view::npos ? name.size() : dot);
    while (!stem.empty()) {
        const gunichar c = g_utf8_get_char(stem.data());
        if (c != '.' && !g_unichar_isspace(c)) break;
        stem.remove_prefix(static_cast<std::size_t>(g_utf8_next_char(stem.data()) - stem.data()));
    }
    if (stem.empty()) stem = kDefaultStem;
    // Shortened, the stem gives way and the extension stays.
    return std::string(utf8_prefix(stem, kMaxNameBytes - extension.size())) + std::string(extension);
}

std::string numbered_file_name(std::string_view name, unsigned n) {
    if (n == 0) return std::string(name);
    const std::size_t dot = extension_dot(name);
    const std::string_view stem = name.substr(0, dot == std::string_view::npos ? name.size() : dot);
    const std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
    return std::string(stem) + " (" + std::to_string(n) + ")" + std::string(extension);
}

shell::DownloadProblem download_problem(int error) {
    switch (error) {
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return shell::DownloadProblem::NoSpace;
        case EACCES:
        case EPERM:
        case EROFS:
            return shell::DownloadProblem::NoPermission;
        default:
            return shell::DownloadProblem::Other;
    }
}

std::variant<PendingDownload, DownloadFailure> begin_download(const std::filesystem::path& folder,
                                                              std::string_view suggested) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return DownloadFailure{error.value(), "the folder " + folder.string() + " cannot be created: " + error.message()};
    if (!std::filesystem::is_directory(folder, error))
        return DownloadFailure{ENOTDIR, "the folder " + folder.string() + " is not a folder"};
    return PendingDownload{folder, safe_file_name(suggested), folder / random_part_name()};
}

std::optional<DownloadFailure> check_room(const PendingDownload& pending, std::uint64_t bytes) {
    const int fd = ::open(pending.part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int error = errno;
        return DownloadFailure{error, "the file " + pending.part.string() + " cannot be created: " + errno_text(error)};
    }
    int error = bytes == 0 ? 0 : ::posix_fallocate(fd, 0, static_cast<off_t>(bytes));
    ::close(fd);
    ::unlink(pending.part.c_str());
    // A file system that cannot reserve room says nothing about it.
    if (error == EOPNOTSUPP || error == EINVAL) error = 0;
    if (error == 0) return std::nullopt;
    return DownloadFailure{error, "the folder " + pending.folder.string() + " has no room for " + std::to_string(bytes) +
                                      " bytes: " + errno_text(error)};
}

std::variant<std::filesystem::path, DownloadFailure> keep_download(const PendingDownload& pending) {
    for (unsigned n = 0; n <= kMaxNumber; ++n) {
        const std::filesystem::path target = pending.folder / numbered_file_name(pending.name, n);
        const int error = move_without_replacing(pending.part, target);
        if (error == 0) return target;
        if (error == EEXIST) continue;
        discard_download(pending);
        return DownloadFailure{error, "the file " + target.string() + " cannot be written: " + errno_text(error)};
    }
    discard_download(pending);
    return DownloadFailure{EEXIST, "every name for " + pending.name + " up to (" + std::to_string(kMaxNumber) + ") is taken"};
}

void discard_download(const PendingDownload& pending) {
    std::error_code ignored;
    std::filesystem::remove(pending.part, ignored);
}

}  // namespace zq::platform
