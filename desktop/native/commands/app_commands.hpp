// The application commands: information about the workstation, the update
// answers and the customer-display window.
#pragma once

#include "shell/application.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace zq::commands {

// The system the shell runs on, fixed when it is built.
inline constexpr std::string_view kOs =
#if defined(_WIN32)
    "windows";
#elif defined(__APPLE__)
    "macos";
#elif defined(__linux__)
    "linux";
#else
    "unknown";
#endif

// Appends `text` as a JSON string (quotes, escapes; non-ASCII as itself).
void append_json_string(std::string& out, std::string_view text);

// "app_info": {"productName":…,"version":…,"identifier":…,"os":…}, compact.
std::string app_info_json(const shell::AppContext& context);

// "check_update": never an update.
inline constexpr std::string_view kNoUpdateJson = R"({"available":false,"version":null,"date":null,"body":null})";

inline constexpr std::string_view kCustomerDisplayLabel = "customer_display";
shell::WindowSpec customer_display_spec();

// "open_customer_display": shows and focuses the display window when it is
// open, else creates it. nullopt on success, else the creation error's text.
std::optional<std::string> open_customer_display(shell::App& app);

}  // namespace zq::commands
