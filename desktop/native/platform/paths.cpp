#include "platform/paths.hpp"

#include <glib.h>

namespace zq::platform {

std::variant<std::filesystem::path, std::string> app_config_dir(std::string_view identifier) {
    // XDG_CONFIG_HOME, else ~/.config (GLib reads it once per process).
    const gchar* base = g_get_user_config_dir();
    if (base == nullptr || *base == '\0') return std::string("the user's configuration directory is unknown");
    if (identifier.empty() || identifier.find('/') != std::string_view::npos || identifier == "." ||
        identifier == "..")
        return "invalid application identifier `" + std::string(identifier) + "`";
    return std::filesystem::path(base) / std::string(identifier);
}

std::variant<std::filesystem::path, std::string> user_download_dir() {
    const gchar* download = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (download != nullptr && *download != '\0') return std::filesystem::path(download);
    const gchar* home = g_get_home_dir();
    if (home == nullptr || *home == '\0') return std::string("the user's download folder is unknown");
    return std::filesystem::path(home) / "Downloads";
}

}  // namespace zq::platform
