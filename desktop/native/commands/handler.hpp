// The workstation commands a page may call through the command bridge.
#pragma once

#include "shell/application.hpp"

namespace zq::commands {

// True when `invocation.command` names a workstation command (it has then
// answered); false for any other name.
bool invoke_handler(shell::Invocation&& invocation);

}  // namespace zq::commands
