// What the shell needs to know about the application: its configuration,
// package information, permission set, embedded files and default icon.
#pragma once

#include "shell/assets.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zq::shell {

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre_release;  // without the leading "-"
    std::string build;        // without the leading "+"

    static std::optional<SemVer> parse(std::string_view text);
    std::string to_string() const;
};

struct Config {
    std::string product_name;
    std::string version;
    std::string identifier;       // reverse-domain name; keys single instance and directories
    std::string security_policy;  // sent with every HTML page
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string description;
    std::string package_name;
};

// Pages served by the application in windows with these labels get these
// permission sets.
struct Capability {
    std::string identifier;
    std::vector<std::string> windows;
    std::vector<std::string> permissions;
};

// A decoded image, 8-bit RGBA rows without padding.
struct Icon {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};

struct AppContext {
    Config config;
    PackageInfo package;
    std::vector<Capability> capabilities;
    const EmbeddedAssets* assets = nullptr;
    std::optional<Icon> default_window_icon;
};

}  // namespace zq::shell
