// Process start-up: from the entry point to the running event loop.
#pragma once

#include "shell/application.hpp"

namespace zq::lib {

// The executable's entry point; returns the process exit code.
int process_entry(int argc, char** argv);
// The same start-up with another setup hook in place of the main window's
// (used to exercise the fatal start-up path).
int process_entry(int argc, char** argv, shell::SetupHook setup);
// The program's main: runs start-up and never returns normally.
void main_entry();
// The start-up sequence.
[[noreturn]] void run();
// The body of the configuration thread.
shell::AppContext context_thread_body(const shell::EmbeddedAssets& assets);

}  // namespace zq::lib
