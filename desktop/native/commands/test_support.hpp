// Test doubles for the command tests and the dispatch fuzzer: an application
// with an in-memory window registry, and a call helper.
#pragma once

#include "commands/handler.hpp"
#include "lib/config.hpp"
#include "shell/application.hpp"

#include <glib.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zq::commands::testing {

struct FakeWindow final : shell::Window {
    explicit FakeWindow(std::string label) : label_(std::move(label)) {}
    const std::string& label() const override { return label_; }
    std::optional<std::string> show() override {
        calls.push_back("show");
        return fail_requests ? std::optional<std::string>("show failed") : std::nullopt;
    }
    std::optional<std::string> focus() override {
        calls.push_back("focus");
        return fail_requests ? std::optional<std::string>("focus failed") : std::nullopt;
    }
    std::string label_;
    std::vector<std::string> calls;
    bool fail_requests = false;
};

class FakeApp final : public shell::App {
public:
    FakeApp() {
        context_.config = {std::string(lib::kProductName), std::string(lib::kVersion), std::string(lib::kIdentifier),
                           std::string(lib::kSecurityPolicy)};
        context_.package = {std::string(lib::kProductName), *shell::SemVer::parse(lib::kVersion), "", ""};
    }
    const shell::AppContext& context() const override { return context_; }
    shell::Window* get_window(std::string_view label) override {
        auto it = windows.find(std::string(label));
        return it == windows.end() ? nullptr : it->second.get();
    }
    std::variant<shell::Window*, std::string> create_window(const shell::WindowSpec& spec) override {
        created.push_back(spec);
        if (create_error) return *create_error;
        if (windows.contains(spec.label)) return "a window with label `" + spec.label + "` already exists";
        auto& window = windows[spec.label] = std::make_unique<FakeWindow>(spec.label);
        return window.get();
    }
    int run() override { return 0; }
    // The user closes a window.
    void close(const std::string& label) { windows.erase(label); }

    shell::AppContext context_;
    std::map<std::string, std::unique_ptr<FakeWindow>> windows;
    std::vector<shell::WindowSpec> created;
    std::optional<std::string> create_error;
};

struct Answer {
    bool handled = false;  // false: unknown command, responder untouched
    int answers = 0;       // how often the responder was used
    bool ok = false;
    std::string payload;   // JSON text on success, the bare text on rejection
};

// Calls the command as the bridge does. A command that answers later (the
// device commands) is awaited on the default main context, up to `wait`.
inline Answer call(shell::App& app, std::string command, nlohmann::json args = nlohmann::json::object(),
                   std::chrono::milliseconds wait = std::chrono::seconds(60)) {
    auto state = std::make_shared<Answer>();
    auto open = std::make_shared<bool>(true);
    shell::Invocation invocation{
        .command = std::move(command),
        .args = std::move(args),
        .app = &app,
        .window_label = "main",
        .responder = shell::Responder([state, open](bool ok, const std::string& payload) {
            if (!*open) return;
            ++state->answers;
            state->ok = ok;
            state->payload = payload;
        }),
    };
    state->handled = invoke_handler(std::move(invocation));
    if (!state->handled) {
        // The bridge answers unknown names itself; what the handler did (or
        // did not do) with the responder is what counts.
        *open = false;
        return *state;
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (state->answers == 0 && std::chrono::steady_clock::now() < deadline)
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    return *state;
}

}  // namespace zq::commands::testing

#include "shell/log.hpp"

#include <filesystem>
#include <mutex>

namespace zq::commands::testing {

// Records every log record handed to the facade.
struct CapturedLog final : log::Logger {
    struct Line {
        log::Level level;
        std::string target, message, module_path, file;
        std::uint32_t line;
    };
    bool enabled(const log::Metadata&) const override { return true; }
    void log(const log::Record& r) override {
        std::lock_guard lock(mutex);
        lines.push_back({r.metadata.level, std::string(r.metadata.target), std::string(r.message),
                         std::string(r.module_path), std::string(r.file), r.line});
    }
    void flush() override {}
    std::vector<Line> take() {
        std::lock_guard lock(mutex);
        return std::exchange(lines, {});
    }
    std::mutex mutex;
    std::vector<Line> lines;
};

// Set up by the test main: XDG_CONFIG_HOME points into a fresh temporary
// directory, and the log facade (level Info) records into `captured_log()`.
const std::filesystem::path& config_home();
CapturedLog& captured_log();

}  // namespace zq::commands::testing
