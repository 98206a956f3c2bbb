// Per-user directories the workstation keeps its files in.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zq::platform {

// The application configuration directory: the user's configuration
// directory joined with the application identifier. Nothing is created.
// Gives the error text when the directory cannot be determined.
std::variant<std::filesystem::path, std::string> app_config_dir(std::string_view identifier);

// The folder of the pages' stored data (their database, local storage): the
// user's data directory joined with the application identifier. Nothing is
// created. Gives the error text when the directory cannot be determined.
std::variant<std::filesystem::path, std::string> app_data_dir(std::string_view identifier);

// The user's download folder: the XDG "DOWNLOAD" directory of user-dirs.dirs,
// else "Downloads" in the home directory. Nothing is created. Gives the error
// text when neither is known.
std::variant<std::filesystem::path, std::string> user_download_dir();

// The XDG base-directory variables hold absolute paths only: a relative one
// is invalid and ignored (in a list, that entry). One variable to change: its
// name, the value it had, and the value it gets (nullopt: unset, so the
// default applies).
struct XdgFix {
    std::string name;
    std::string was;
    std::optional<std::string> value;
};

// The XDG variables (XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME,
// XDG_STATE_HOME, XDG_RUNTIME_DIR, XDG_CONFIG_DIRS, XDG_DATA_DIRS) that hold a
// relative path, read through `get`, and what each becomes.
std::vector<XdgFix> relative_xdg_dirs(const std::function<const char*(const char*)>& get);

// Applies relative_xdg_dirs to this process's environment, so that neither
// our own paths nor the toolkit's, nor any program started from here, use a
// relative folder (the settings and the pages' data would otherwise land
// wherever the workstation was started from). Call at start, before any
// thread runs and before GLib reads the variables; gives what it changed.
std::vector<XdgFix> drop_relative_xdg_dirs();

}  // namespace zq::platform
