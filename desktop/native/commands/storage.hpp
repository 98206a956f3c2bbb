// The two files the workstation keeps between runs, in the application
// configuration directory: the server address ("zelqora-desktop.json") and
// the signed-in session ("zelqora-session.json", stored as the client wrote
// it, never parsed).
//
// Writes replace the file atomically (temporary file in the same directory,
// flushed to disk, renamed over the old one), so a failed or interrupted save
// leaves the previous file whole. The session holds access tokens: the
// directory is created owner-only (0700) and both files are owner-only (0600).
//
// The directory must be this user's own: an existing one is made owner-only
// again, and a link or another account's directory is refused (logged; the
// reading commands then answer null, the writing ones reject). The files are
// opened without following links, and only a regular file of this user is
// read, and only while it has no second name (a hard link): anything else at a
// file's name reads as absent. A file larger than kMaxStoredFileBytes reads as
// absent too, with a warning line.
#pragma once

#include "shell/application.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zq::commands {

inline constexpr std::string_view kSettingsFileName = "zelqora-desktop.json";
inline constexpr std::string_view kSessionFileName = "zelqora-session.json";
// The most either file may hold to be read: far above a real session (a few
// KiB of tokens), far below what would hold the main loop.
inline constexpr std::size_t kMaxStoredFileBytes = 1024 * 1024;

// A refused write: the text the page's promise rejects with.
struct Rejected {
    std::string text;
};

// "read_settings": the stored address, or nullopt on any failure.
std::optional<std::string> read_settings(std::string_view identifier);
// "write_settings": the normalised address, or the rejection text
// ("Missing", "Invalid", "Insecure", or a directory or file error).
std::variant<std::string, Rejected> write_settings(std::string_view identifier, std::string_view web_app_url);

// "read_auth_session": the session file's text, or nullopt.
std::optional<std::string> read_auth_session(std::string_view identifier);
// "write_auth_session": stores `session_json` byte for byte.
std::optional<Rejected> write_auth_session(std::string_view identifier, std::string_view session_json);
// "clear_auth_session": removes the session file and any copy a save left
// behind; a delete that fails for another reason than an absent file gives
// the system's text.
std::optional<Rejected> clear_auth_session(std::string_view identifier);

// Removes temporary copies of our two files (".<name>.XXXXXX", owned by this
// user) that a shell killed during a save left in the configuration
// directory. Only while no save is under way: at start-up and sign-out.
void remove_stale_temp_files(std::string_view identifier);
void remove_stale_temp_files(const std::filesystem::path& dir);
bool is_temp_file_name(std::string_view name);

// Creates `dir` with every missing parent, each new one owner-only.
std::optional<Rejected> create_dir_all(const std::filesystem::path& dir);

// True when `bytes` is well-formed UTF-8.
using shell::is_utf8;

}  // namespace zq::commands
