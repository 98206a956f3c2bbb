/*
 * Builds the compact JSON text that answers app_info and opens the customer-display window on
 * request. append_json_string does the string escaping that app_info_json relies on for each of
 * its four values, which are written in a fixed key order. open_customer_display reuses a window
 * already open under its label, and builds a new one from customer_display_spec only when none is
 * open.
 */
#include "commands/app_commands.hpp"

namespace zq::commands {

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xf];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

std::string app_info_json(const shell::AppContext& context) {
    std::string out;
    out.reserve(128);
    out += R"({"productName":)";
    append_json_string(out, context.package.name);
    out += R"(,"version":)";
    append_json_string(out, context.package.version.to_string());
    out += R"(,"identifier":)";
    append_json_string(out, context.config.identifier);
    out += R"(,"os":)";
    append_json_string(out, kOs);
    out += '}';
    return out;
}

shell::WindowSpec customer_display_spec() {
    // No init script: the scan bridge belongs to the main window only.
    return shell::WindowSpec{
        .label = std::string(kCustomerDisplayLabel),
        .url = "index.html#customer-display",
        .title = "Zelqora - شاشة العميل",
        .width = 1024,
        .height = 768,
        .min_size = std::pair{640, 480},
        .resizable = true,
        .centered = false,
        .init_scripts = {},
    };
}

std::optional<std::string> open_customer_display(shell::App& app) {
    if (shell::Window* window = app.get_window(kCustomerDisplayLabel)) {
        (void)window->show();
        (void)window->focus();
        // The results of show and focus are discarded, so an existing window always answers
        // success.
        return std::nullopt;
    }
    auto created = app.create_window(customer_display_spec());
    if (auto* error = std::get_if<std::string>(&created)) return std::move(*error);
    return std::nullopt;
}

}  // namespace zq::commands
