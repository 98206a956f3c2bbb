// The workstation commands a page may call through the command bridge.
#pragma once

#include "shell/application.hpp"

#include <cstdint>
#include <string_view>

namespace zq::commands {

enum class Command : std::uint8_t {
    AppInfo,
    LogWrite,
    ListPrinters,
    PrintRaw,
    OpenCashDrawer,
    CheckUpdate,
    InstallUpdate,
    OpenCustomerDisplay,
    ReadSettings,
    WriteSettings,
    ReadAuthSession,
    WriteAuthSession,
    ClearAuthSession,
};

// The command of that exact name (byte for byte, case-sensitive), or nullopt.
// Allocates nothing.
std::optional<Command> find_command(std::string_view name);

// True when `invocation.command` names a workstation command (it has then
// answered exactly once); false for any other name, with the responder
// untouched.
bool invoke_handler(shell::Invocation&& invocation);

}  // namespace zq::commands
