#pragma once

#include "shell/application.hpp"

namespace zq::lib {

// The setup hook: logs the start-up record and opens the "main" window.
std::optional<std::string> setup_main_window(shell::App& app);

// A later launch of the workstation: bring "main" forward, nothing more.
void on_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string& cwd);

shell::WindowSpec main_window_spec();

}  // namespace zq::lib
