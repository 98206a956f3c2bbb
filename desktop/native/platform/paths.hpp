// Per-user directories the workstation keeps its files in.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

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

}  // namespace zq::platform
