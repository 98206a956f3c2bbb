// The shell's own work in a bridge call, without WebKit: the posted message
// read and checked, the command found and run, its answer made, as the
// window's message handler does it for app_info and for a dropped log_write.
// Prints figures; asserts nothing.
//
//   zq_bridge_bench [seconds]   (default 1 per figure)
#include "commands/handler.hpp"
#include "commands/test_support.hpp"
#include "shell/application.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
    using Clock = std::chrono::steady_clock;
    zq::commands::testing::FakeApp app;
    const std::string head = std::string(R"({"token":")") + std::string(zq::shell::bridge_token()) + R"(","cmd":)";
    const struct {
        const char* label;
        std::string message;
    } cases[] = {
        {"app_info", head + R"("app_info","args":{}})"},
        {"log_write (debug, dropped)",
         head + R"("log_write","args":{"record":{"level":"debug","message":"bench record","fields":{"code":"unknown",)"
                R"("cart":{"items":[{"id":"p1","quantity":2,"name":"ماء"}],"totalSar":"12.50"},"token":"x"},)"
                R"("requestId":"req-1","sink":"ui","ts":"1970-01-01T00:00:00.000Z"}}})"},
    };
    std::printf("bridge call in the shell without WebKit (message read and checked, dispatch, answer)\n");
    for (const auto& c : cases) {
        std::size_t calls = 0, answered = 0;
        const auto start = Clock::now();
        const auto until = start + std::chrono::duration<double>(seconds);
        while (Clock::now() < until) {
            for (int round = 0; round < 256; ++round) {
                auto message = zq::shell::read_bridge_message(c.message);
                auto* call = std::get_if<zq::shell::BridgeCall>(&message);
                if (!call) std::abort();
                zq::shell::Invocation invocation{
                    .command = std::move(call->command),
                    .args = std::move(call->args),
                    .app = &app,
                    .window_label = "main",
                    .responder = zq::shell::Responder([&](bool ok, const std::string&) { answered += ok; }),
                };
                zq::commands::invoke_handler(std::move(invocation));
                ++calls;
            }
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        if (answered != calls) std::abort();
        std::printf("  %-28s %.2f us/call\n", c.label, elapsed * 1e6 / static_cast<double>(calls));
    }
}
