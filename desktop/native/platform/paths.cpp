#include "platform/paths.hpp"

#include <glib.h>

namespace zq::platform {

namespace {

std::variant<std::filesystem::path, std::string> app_dir(const gchar* base, std::string_view which,
                                                          std::string_view identifier) {
    if (base == nullptr || *base == '\0') return "the user's " + std::string(which) + " directory is unknown";
    if (identifier.empty() || identifier.find('/') != std::string_view::npos || identifier == "." ||
        identifier == "..")
        return "invalid application identifier `" + std::string(identifier) + "`";
    return std::filesystem::path(base) / std::string(identifier);
}

}  // namespace

std::variant<std::filesystem::path, std::string> app_config_dir(std::string_view identifier) {
    // XDG_CONFIG_HOME, else ~/.config (GLib reads it once per process).
    return app_dir(g_get_user_config_dir(), "configuration", identifier);
}

std::variant<std::filesystem::path, std::string> app_data_dir(std::string_view identifier) {
    // XDG_DATA_HOME, else ~/.local/share (GLib reads it once per process).
    return app_dir(g_get_user_data_dir(), "data", identifier);
}

std::variant<std::filesystem::path, std::string> user_download_dir() {
    const gchar* download = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (download != nullptr && *download != '\0') return std::filesystem::path(download);
    const gchar* home = g_get_home_dir();
    if (home == nullptr || *home == '\0') return std::string("the user's download folder is unknown");
    return std::filesystem::path(home) / "Downloads";
}

}  // namespace zq::platform
