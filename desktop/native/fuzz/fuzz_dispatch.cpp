// libFuzzer target: the command dispatcher with a command name and the text
// of an argument object, as a page's call reaches it.
//
// Input: a first byte below 13 picks that command and the rest is the
// argument JSON; otherwise the name runs up to the first line feed and the
// JSON follows it. Input that is not JSON is dropped, as the bridge drops it.
// Device programs never run: the runner answers with the argument text as
// the printer list. Files go to a private directory.
#include "commands/handler.hpp"
#include "commands/printing.hpp"
#include "commands/test_support.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using zq::commands::testing::Answer;
using zq::commands::testing::call;
using zq::commands::testing::FakeApp;

constexpr std::string_view kNames[] = {
    "app_info",      "log_write",      "list_printers",         "print_raw",     "open_cash_drawer",
    "check_update",  "install_update", "open_customer_display", "read_settings", "write_settings",
    "read_auth_session", "write_auth_session", "clear_auth_session"};

void check(bool ok) {
    if (!ok) std::abort();
}

// Takes every record the facade lets through, and drops it.
struct NullLogger final : zq::log::Logger {
    bool enabled(const zq::log::Metadata&) const override { return true; }
    void log(const zq::log::Record& record) override { check(record.message.data() != nullptr); }
    void flush() override {}
};

std::string g_runner_output;
std::string g_dir;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // tmpfs where there is one: the file commands flush to disk on every save.
    std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string dir = base + "/zq-fuzz-dispatch-XXXXXX";
    if (::mkdtemp(dir.data()) == nullptr) std::abort();
    g_dir = dir;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(g_dir, ignored);
    });
    ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    ::setenv("TMPDIR", dir.c_str(), 1);
    ::unsetenv("XDG_RUNTIME_DIR");  // job files go to the private directory too
    zq::log::set_logger(new NullLogger);
    zq::log::set_max_level(zq::log::LevelFilter::Info);
    zq::commands::set_process_runner([](const std::vector<std::string>& argv) {
        check(!argv.empty());
        return zq::commands::ProcessResult{true, 0, g_runner_output, "", false, ""};
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string name;
    std::string_view text;
    if (data[0] < std::size(kNames)) {
        name = kNames[data[0]];
        text = input.substr(1);
    } else {
        const auto lf = input.find('\n');
        if (lf == std::string_view::npos) return 0;
        name = input.substr(0, lf);
        text = input.substr(lf + 1);
    }
    nlohmann::json args = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (args.is_discarded()) return 0;
    g_runner_output = text;
    const nlohmann::json sent = args;

    FakeApp app;
    const Answer answer = call(app, name, std::move(args));
    const bool known = zq::commands::find_command(name).has_value();
    check(answer.handled == known);
    check(answer.answers == (known ? 1 : 0));
    if (!known) return 0;
    if (answer.ok) {
        // Every result is JSON text.
        check(!nlohmann::json::parse(answer.payload, nullptr, false).is_discarded());
    } else {
        check(!answer.payload.empty());
    }

    // What a successful write saved is what the next read answers.
    if (answer.ok && name == "write_settings") {
        const Answer back = call(app, "read_settings");
        check(back.ok && back.payload == answer.payload);
    }
    if (answer.ok && name == "write_auth_session") {
        const Answer back = call(app, "read_auth_session");
        check(back.ok && nlohmann::json::parse(back.payload) == sent["sessionJson"]);
    }
    if (name == "app_info" && answer.ok) check(answer.payload.find(R"("productName":"Zelqora")") == 1);
    return 0;
}
