#include "lib/main_window.hpp"

#include "lib/config.hpp"
#include "scan_bridge/scan_bridge.hpp"
#include "shell/log.hpp"

namespace zq::lib {

shell::WindowSpec main_window_spec() {
    return shell::WindowSpec{
        .label = "main",
        .url = "index.html",
        .title = std::string(kProductName),
        .width = 1280,
        .height = 820,
        .min_size = std::pair{940, 600},
        .resizable = true,
        .centered = true,
        .init_scripts = {{std::string(scan_bridge::script()), true}},
    };
}

std::optional<std::string> setup_main_window(shell::App& app) {
    log::write(log::Level::Info, log::kLibTarget, "launching native Zelqora desktop workstation");
    auto created = app.create_window(main_window_spec());
    if (auto* error = std::get_if<std::string>(&created)) return *error;
    return std::nullopt;
}

void on_second_instance(shell::App& app, const std::vector<std::string>&, const std::string&) {
    if (shell::Window* main = app.get_window("main")) (void)main->focus();
}

}  // namespace zq::lib
