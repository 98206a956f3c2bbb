#include "commands/handler.hpp"

namespace zq::commands {

bool invoke_handler(shell::Invocation&& invocation) {
    (void)invocation;
    return false;
}

}  // namespace zq::commands
