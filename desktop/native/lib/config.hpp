// The application's fixed configuration and the context built from it.
#pragma once

#include "shell/context.hpp"

#include <string_view>

namespace zq::lib {

inline constexpr std::string_view kProductName = "Zelqora";
inline constexpr std::string_view kVersion = "0.2.0";
// Keys the single-instance guard, the configuration directory and AppInfo.
// Changing it moves every user's saved settings: keep it.
inline constexpr std::string_view kIdentifier = "com.zelqora.workstation";
inline constexpr std::string_view kSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "font-src 'self' data:; connect-src 'self' http: https: ws: wss:; object-src 'none'; base-uri 'none'; "
    "frame-ancestors 'none'";

// Assembles configuration, package information, permission set, the embedded
// files and the default window icon. Never fails: an icon that cannot be
// loaded is logged and left out.
shell::AppContext build_app_context(const shell::EmbeddedAssets& assets);

// Decodes the embedded application icon at the standard window-icon size.
std::optional<shell::Icon> load_default_window_icon(std::span<const unsigned char> png, std::string* error);

}  // namespace zq::lib
