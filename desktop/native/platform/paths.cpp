/*
 * Resolves per-user folders through GLib, and removes relative XDG paths from the environment.
 * app_config_dir and app_data_dir share app_dir, which gives either the joined path or an error
 * text. relative_xdg_dirs only works out the fixes, through the getter it is given.
 * drop_relative_xdg_dirs then applies them with g_setenv or g_unsetenv.
 */
#include "platform/paths.hpp"

#include <glib.h>

namespace zq::platform {

namespace {

std::variant<std::filesystem::path, std::string> app_dir(const gchar* base, std::string_view which,
                                                          std::string_view identifier) {
    // A null or empty base gives an error text, e.g. "the user's data directory is unknown".
    if (base == nullptr || *base == '\0') return "the user's " + std::string(which) + " directory is unknown";
    // The identifier must be a single path component. Empty, holding a slash, "." or ".." would
    // name some other folder, so each is rejected.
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
    // An unset or empty download directory falls back to the home folder's Downloads, e.g.
    // /home/u/Downloads.
    if (download != nullptr && *download != '\0') return std::filesystem::path(download);
    const gchar* home = g_get_home_dir();
    if (home == nullptr || *home == '\0') return std::string("the user's download folder is unknown");
    return std::filesystem::path(home) / "Downloads";
}

std::vector<XdgFix> relative_xdg_dirs(const std::function<const char*(const char*)>& get) {
    std::vector<XdgFix> fixes;
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
        const char* value = get(name);
        // A single-path variable that is relative is unset, never rewritten: its fix carries no
        // value.
        if (value != nullptr && *value != '\0' && !g_path_is_absolute(value)) fixes.push_back({name, value, std::nullopt});
    }
    for (const char* name : {"XDG_CONFIG_DIRS", "XDG_DATA_DIRS"}) {
        const char* value = get(name);
        if (value == nullptr || *value == '\0') continue;
        std::string kept;
        bool dropped = false;
        std::string_view rest = value;
        for (;;) {
            const auto colon = rest.find(':');
            const std::string_view entry = rest.substr(0, colon);
            // Empty entries are skipped silently, and only a non-empty relative entry marks the
            // list as changed. E.g. "a:/usr/share::/opt" keeps "/usr/share:/opt" and drops "a".
            if (entry.empty() || entry.front() != '/') {
                dropped = dropped || !entry.empty();
            } else {
                if (!kept.empty()) kept += ':';
                kept += entry;
            }
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
        // A list whose only faults are empty entries is left untouched. A list whose entries are
        // all relative gets nullopt and is unset.
        if (dropped) fixes.push_back({name, value, kept.empty() ? std::nullopt : std::optional<std::string>(kept)});
    }
    return fixes;
}

std::vector<XdgFix> drop_relative_xdg_dirs() {
    auto fixes = relative_xdg_dirs([](const char* name) { return g_getenv(name); });
    for (const auto& fix : fixes) {
        // g_setenv and g_unsetenv are not thread-safe, which is why this must run before any
        // thread starts.
        if (fix.value)
            g_setenv(fix.name.c_str(), fix.value->c_str(), TRUE);
        else
            g_unsetenv(fix.name.c_str());
    }
    return fixes;
}

}  // namespace zq::platform
