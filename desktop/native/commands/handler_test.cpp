/*
 * Tests command dispatch end to end through the call helper and FakeApp. They cover which names
 * are found, the exact argument-error texts, how values are described, the app_info and update
 * answers, the customer-display window's life, device commands with their failure texts, and how
 * the argument object is parsed. DispatchTest replaces the device program runner with one that
 * records each argv, and clears the config home first. Tests can therefore check that no file, run
 * or window came from a refused call.
 */
#include "commands/app_commands.hpp"
#include "commands/args.hpp"
#include "commands/handler.hpp"
#include "commands/printing.hpp"
#include "commands/test_support.hpp"

#include <gtest/gtest.h>

namespace zq::commands {
namespace {

using nlohmann::json;
using testing::Answer;
using testing::call;
using testing::FakeApp;

// Every name find_command knows. EveryCommandIsFoundByItsExactName walks this list, so a command
// left out of it goes untested there.
constexpr std::string_view kAllCommands[] = {
    "app_info",      "log_write",         "list_printers",      "print_raw",          "open_cash_drawer",
    "check_update",  "install_update",    "open_customer_display", "read_settings",   "write_settings",
    "read_auth_session", "write_auth_session", "clear_auth_session"};

// Device programs never run from these tests: each run is recorded instead.
class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each run answers as a success whose output is Receipt and a newline; list_printers turns
        // that output into the one device checked later.
        set_process_runner([this](const std::vector<std::string>& argv) {
            runs.push_back(argv);
            return ProcessResult{true, 0, "Receipt\n", "", false, ""};
        });
        // Starting with no config home makes read_settings answer null and lets a test check that
        // nothing was written.
        std::filesystem::remove_all(testing::config_home());
    }
    // Clears the recording runner, whose capture of this fixture would dangle once the test ends.
    void TearDown() override { set_process_runner({}); }

    FakeApp app;
    std::vector<std::vector<std::string>> runs;
};

TEST_F(DispatchTest, EveryCommandIsFoundByItsExactName) {
    for (std::string_view name : kAllCommands) {
        ASSERT_TRUE(find_command(name).has_value()) << name;
        // Arguments each command accepts, so every body answers.
        json args = json::object();
        if (name == "log_write")
            args["record"] = {{"level", "debug"}, {"message", "m"}, {"fields", nullptr}, {"sink", "ui"}};
        if (name == "print_raw") args["data"] = json::array({27, 64});
        if (name == "write_settings") args["webAppUrl"] = "https://pos.example";
        if (name == "write_auth_session") args["sessionJson"] = "{}";
        const Answer answer = call(app, std::string(name), args);
        EXPECT_TRUE(answer.handled) << name;
        // Exactly one answer per handled call, as invoke_handler promises.
        EXPECT_EQ(answer.answers, 1) << name;
        EXPECT_TRUE(answer.ok) << name << ": " << answer.payload;
    }
}

TEST_F(DispatchTest, NamesThatOnlyResembleACommandAreUnknown) {
    // Near misses: a different case, leading or trailing whitespace, a trailing NUL that makes a
    // 9-byte name, one letter short or long, a hyphen, and an accented last letter.
    const std::string names[] = {
        "App_Info", "APP_INFO", "app_info ", " app_info", "app_info\n", std::string("app_info\0", 9),
        "app_inf", "appinfo", "", "app-info", "read_setting", "read_settingss", "print_raw_",
        "open_customer_displa", "open_customer_display ", "Command", "log_writ\xc3\xa9",
    };
    for (const auto& name : names) {
        EXPECT_FALSE(find_command(name).has_value()) << name;
        const Answer answer = call(app, name);
        EXPECT_FALSE(answer.handled) << name;
        // An unhandled name must leave the responder unanswered.
        EXPECT_EQ(answer.answers, 0) << "the responder stays untouched for " << name;
    }
    // No window was made and no device program ran for any of these names.
    EXPECT_TRUE(app.created.empty());
    EXPECT_TRUE(runs.empty());
}

TEST_F(DispatchTest, ArgumentErrorsNameTheKeyTheCommandAndTheProblem) {
    struct Case {
        std::string_view command;
        json args;
        std::string_view text;
    };
    // Each case pairs arguments with the full rejection text. A missing key repeats the command
    // and the key. A present null or a wrong kind is a type error naming the value, and an
    // out-of-range byte is a value error. A key differing only in case counts as missing.
    // Arguments that are not an object are refused before any key is read.
    const Case cases[] = {
        {"write_settings", json::object(),
         "invalid args `webAppUrl` for command `write_settings`: command write_settings missing required key webAppUrl"},
        {"write_settings", {{"webAppUrl", nullptr}},
         "invalid args `webAppUrl` for command `write_settings`: invalid type: null, expected a string"},
        {"write_settings", {{"webAppUrl", 5}},
         "invalid args `webAppUrl` for command `write_settings`: invalid type: integer `5`, expected a string"},
        {"write_settings", {{"weburl", "https://x"}, {"WebAppUrl", "https://x"}},
         "invalid args `webAppUrl` for command `write_settings`: command write_settings missing required key webAppUrl"},
        {"write_auth_session", {{"sessionJson", -7}},
         "invalid args `sessionJson` for command `write_auth_session`: invalid type: integer `-7`, expected a string"},
        {"write_auth_session", {{"sessionJson", 1.5}},
         "invalid args `sessionJson` for command `write_auth_session`: invalid type: floating point `1.5`, expected a string"},
        {"write_auth_session", {{"sessionJson", 2.0}},
         "invalid args `sessionJson` for command `write_auth_session`: invalid type: floating point `2.0`, expected a string"},
        {"write_auth_session", {{"sessionJson", true}},
         "invalid args `sessionJson` for command `write_auth_session`: invalid type: boolean `true`, expected a string"},
        {"write_auth_session", {{"sessionJson", json::array()}},
         "invalid args `sessionJson` for command `write_auth_session`: invalid type: sequence, expected a string"},
        {"write_auth_session", {{"sessionJson", {{"token", "t"}}}},
         "invalid args `sessionJson` for command `write_auth_session`: invalid type: map, expected a string"},
        {"print_raw", json::object(),
         "invalid args `data` for command `print_raw`: command print_raw missing required key data"},
        {"print_raw", {{"data", "\x1b@"}},
         "invalid args `data` for command `print_raw`: invalid type: string \"\\u{1b}@\", expected a sequence"},
        {"print_raw", {{"data", {27, 64, 256}}},
         "invalid args `data` for command `print_raw`: invalid value: integer `256`, expected u8"},
        {"print_raw", {{"data", {27, -1}}},
         "invalid args `data` for command `print_raw`: invalid value: integer `-1`, expected u8"},
        {"print_raw", {{"data", {27, 64.5}}},
         "invalid args `data` for command `print_raw`: invalid type: floating point `64.5`, expected u8"},
        {"print_raw", {{"data", {27, 64.0}}},
         "invalid args `data` for command `print_raw`: invalid type: floating point `64.0`, expected u8"},
        {"print_raw", {{"data", {27, "a\n\"b"}}},
         "invalid args `data` for command `print_raw`: invalid type: string \"a\\n\\\"b\", expected u8"},
        {"print_raw", {{"data", {nullptr}}},
         "invalid args `data` for command `print_raw`: invalid type: null, expected u8"},
        {"print_raw", {{"data", {json::array({1})}}},
         "invalid args `data` for command `print_raw`: invalid type: sequence, expected u8"},
        {"open_cash_drawer", {{"printerName", 5}},
         "invalid args `printerName` for command `open_cash_drawer`: invalid type: integer `5`, expected a string"},
        {"open_cash_drawer", {{"printerName", false}},
         "invalid args `printerName` for command `open_cash_drawer`: invalid type: boolean `false`, expected a string"},
        // A name with a control character would be cut short or change
        // meaning on its way to the printing system.
        {"open_cash_drawer", {{"printerName", std::string("kitchen\0evil", 12)}},
         "invalid args `printerName` for command `open_cash_drawer`: invalid value: string \"kitchen\\0evil\", "
         "expected a printer name without control characters"},
        {"open_cash_drawer", {{"printerName", "kitchen\nx"}},
         "invalid args `printerName` for command `open_cash_drawer`: invalid value: string \"kitchen\\nx\", "
         "expected a printer name without control characters"},
        {"open_cash_drawer", {{"printerName", "a\u007f"}},
         "invalid args `printerName` for command `open_cash_drawer`: invalid value: string \"a\\u{7f}\", "
         "expected a printer name without control characters"},
        {"open_cash_drawer", {{"printerName", "a\u0085"}},
         "invalid args `printerName` for command `open_cash_drawer`: invalid value: string \"a\u0085\", "
         "expected a printer name without control characters"},
        {"print_raw", {{"data", {27}}, {"printerName", "kitchen\nx"}},
         "invalid args `printerName` for command `print_raw`: invalid value: string \"kitchen\\nx\", "
         "expected a printer name without control characters"},
        {"print_raw", {{"data", {27}}, {"printerName", 5}},
         "invalid args `printerName` for command `print_raw`: invalid type: integer `5`, expected a string"},
        {"log_write", json::object(),
         "invalid args `record` for command `log_write`: command log_write missing required key record"},
        {"app_info", json::array(),
         "invalid args for command `app_info`: invalid type: sequence, expected a JSON object of arguments"},
        {"read_settings", "x", "invalid args for command `read_settings`: invalid type: string \"x\", expected a JSON object of arguments"},
        {"write_settings", nullptr,
         "invalid args for command `write_settings`: invalid type: null, expected a JSON object of arguments"},
    };
    for (const auto& c : cases) {
        const Answer answer = call(app, std::string(c.command), c.args);
        EXPECT_TRUE(answer.handled);
        EXPECT_EQ(answer.answers, 1);
        EXPECT_FALSE(answer.ok) << c.command << " " << c.args.dump();
        // Compared whole, so any change to wording, quoting or escaping shows up here.
        EXPECT_EQ(answer.payload, c.text) << c.args.dump();
    }
    // Refused before any body ran: no file, no device run, no window.
    EXPECT_FALSE(std::filesystem::exists(testing::config_home()));
    // Together with the config-home check, this shows each refusal came before any command body
    // ran.
    EXPECT_TRUE(runs.empty());
    EXPECT_TRUE(app.created.empty());
}

TEST(ArgText, NumbersAreWrittenAsTheReaderWritesThem) {
    // Covers the limits of both integer kinds, 1e21 written out in full with .0, and negative zero
    // keeping its sign. It also covers a string whose NUL, tab, CR and DEL are escaped, while é
    // passes through as itself and a backslash is doubled.
    const std::pair<json, std::string_view> cases[] = {
        {json::parse("18446744073709551615"), "integer `18446744073709551615`"},
        {json::parse("-9223372036854775808"), "integer `-9223372036854775808`"},
        {json::parse("1e21"), "floating point `1000000000000000000000.0`"},
        {json::parse("0.1"), "floating point `0.1`"},
        {json::parse("-0.0"), "floating point `-0.0`"},
        {json::parse("\"\\u0000\\t\\r\\u007f\\u00e9\\\\\""), "string \"\\0\\t\\r\\u{7f}\u00e9\\\\\""},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(describe_unexpected(value), text) << value.dump();
}

TEST_F(DispatchTest, ArgumentsTheCommandDoesNotReadAreIgnored) {
    // Keys no command reads, holding values of the wrong kinds, change nothing.
    const json noise = {{"record", 5}, {"data", "x"}, {"webAppUrl", nullptr}, {"x", {1, 2}}};
    EXPECT_EQ(call(app, "app_info", noise).payload, call(app, "app_info").payload);
    EXPECT_EQ(call(app, "check_update", noise).payload, call(app, "check_update").payload);
    EXPECT_EQ(call(app, "install_update", noise).payload, "null");
    // Null because SetUp removed the config home, so no address is stored.
    EXPECT_EQ(call(app, "read_settings", noise).payload, "null");
}

TEST_F(DispatchTest, AppInfoAndCheckUpdateAreCompactInTheirKeyOrder) {
    const Answer info = call(app, "app_info");
    EXPECT_TRUE(info.ok);
    // The os value is fixed at build time, so this expectation holds only on a Linux build.
    EXPECT_EQ(info.payload,
              R"({"productName":"Zelqora","version":"0.2.0","identifier":"com.zelqora.workstation","os":"linux"})");

    // Texts are escaped as JSON strings; a pre-release or build part is kept.
    app.context_.package.name = "Zel\"qora\\\n";
    // A version with pre-release and build parts, which to_string keeps in full.
    app.context_.package.version = *shell::SemVer::parse("1.2.3-rc.1+b5");
    EXPECT_EQ(call(app, "app_info").payload,
              R"({"productName":"Zel\"qora\\\n","version":"1.2.3-rc.1+b5","identifier":"com.zelqora.workstation","os":"linux"})");

    // Repeated calls give the same fixed answer.
    for (int i = 0; i < 2; ++i) {
        const Answer update = call(app, "check_update");
        EXPECT_TRUE(update.ok);
        EXPECT_EQ(update.payload, R"({"available":false,"version":null,"date":null,"body":null})");
    }
    const Answer install = call(app, "install_update");
    EXPECT_TRUE(install.ok);
    EXPECT_EQ(install.payload, "null");
}

TEST_F(DispatchTest, CustomerDisplayOpensOnceThenShowsAndFocuses) {
    Answer first = call(app, "open_customer_display");
    EXPECT_TRUE(first.ok);
    EXPECT_EQ(first.payload, "null");
    ASSERT_EQ(app.created.size(), 1u);
    const shell::WindowSpec& spec = app.created[0];
    EXPECT_EQ(spec.label, "customer_display");
    EXPECT_EQ(spec.url, "index.html#customer-display");
    EXPECT_EQ(spec.title, "Zelqora - شاشة العميل");
    EXPECT_EQ(spec.width, 1024);
    EXPECT_EQ(spec.height, 768);
    EXPECT_EQ(spec.min_size, (std::pair{640, 480}));
    EXPECT_TRUE(spec.resizable);
    EXPECT_FALSE(spec.centered);
    EXPECT_TRUE(spec.init_scripts.empty()) << "the scan bridge is for the main window only";

    auto& window = *app.windows.at("customer_display");
    // Show and focus now fail in the fake, yet the call still succeeds because
    // open_customer_display discards their results.
    window.fail_requests = true;  // failed requests are ignored
    Answer second = call(app, "open_customer_display");
    EXPECT_TRUE(second.ok);
    EXPECT_EQ(second.payload, "null");
    EXPECT_EQ(app.created.size(), 1u);
    // show comes before focus, and no second window was created.
    EXPECT_EQ(window.calls, (std::vector<std::string>{"show", "focus"}));

    // Once the window is closed its label is free, so the next call creates a fresh one.
    app.close("customer_display");
    EXPECT_TRUE(call(app, "open_customer_display").ok);
    EXPECT_EQ(app.created.size(), 2u);
    EXPECT_TRUE(app.windows.contains("customer_display"));
}

TEST_F(DispatchTest, CustomerDisplayCreationErrorRejectsAndTheNextCallTriesAgain) {
    // The creation error text reaches the page unchanged.
    app.create_error = "the web view runtime is not available";
    Answer failed = call(app, "open_customer_display");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.payload, "the web view runtime is not available");
    app.create_error.reset();
    EXPECT_TRUE(call(app, "open_customer_display").ok);
    // Two entries, because the fake records the failed attempt's spec as well as the successful
    // one.
    EXPECT_EQ(app.created.size(), 2u);
}

TEST_F(DispatchTest, DeviceCommandsReadTheirArgumentsAndAnswerNull) {
    Answer printers = call(app, "list_printers");
    EXPECT_TRUE(printers.ok);
    // The single line Receipt from the fake runner becomes one device with no vendor or product id
    // that is not the default.
    EXPECT_EQ(printers.payload, R"([{"name":"Receipt","vendorId":null,"productId":null,"isDefault":false}])");

    // Four jobs, one of them empty. A null printer name counts as absent, and an apostrophe is an
    // ordinary character.
    for (const json& args : {json{{"data", {27, 64, 0, 255}}}, json{{"data", json::array()}},
                             json{{"data", {27}}, {"printerName", "Bar's"}}, json{{"data", {27}}, {"printerName", nullptr}}}) {
        Answer printed = call(app, "print_raw", args);
        EXPECT_TRUE(printed.ok);
        EXPECT_EQ(printed.payload, "null");
    }
    // Absent, null, empty and named printers are all accepted.
    for (const json& args : {json::object(), json{{"printerName", nullptr}}, json{{"printerName", ""}},
                             json{{"printerName", "  "}}, json{{"printerName", "Bar's"}}}) {
        Answer drawer = call(app, "open_cash_drawer", args);
        EXPECT_TRUE(drawer.ok) << args.dump();
        EXPECT_EQ(drawer.payload, "null");
    }
    // The empty print job starts nothing; the others each ran once.
    EXPECT_EQ(runs.size(), 1u + 3u + 5u);
}

// A device's failure reaches the page as a rejection whatever bytes the
// program wrote: its message is made valid UTF-8 (each bad sequence one
// U+FFFD) and is never cut inside a character.
TEST_F(DispatchTest, DeviceRejectionsAreValidUtf8WhateverTheProgramWrote) {
    // The loop stops at 500 bytes, 250 copies of the two-byte letter. substr(0, 498) plus one more
    // copy rebuilds exactly that string, so the expected message is all 500 bytes followed by an
    // ellipsis.
    const std::string arabic_500 = [] {
        std::string text;
        while (text.size() < 499) text += "\xD8\xA8";  // "ب": a 500-byte cut falls inside one
        return text;
    }();
    struct Case {
        std::string_view what;
        std::string err;
        std::string message;  // after "lp exited with status 1: "
    };
    // Each bad byte run becomes one U+FFFD: each Latin-1 é, a lone lead byte, and each of the
    // three bytes of an encoded surrogate.
    const Case cases[] = {
        {"a Latin-1 e acute", "lp: Erreur - imprimante d\xE9" "connect\xE9" "e", "lp: Erreur - imprimante d\uFFFDconnect\uFFFDe"},
        {"a sequence cut short", "lp: \xD8", "lp: \uFFFD"},
        {"a surrogate", "lp: \xED\xA0\x80!", "lp: \uFFFD\uFFFD\uFFFD!"},
        {"500 bytes ending inside a character", arabic_500 + "\xD8\xA8 more", arabic_500.substr(0, 498) + "\xD8\xA8…"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every run now exits with status 1 and writes this case's bytes as its error text.
        set_process_runner([&](const std::vector<std::string>&) { return ProcessResult{true, 1, "", c.err, false, ""}; });
        const Answer printed = call(app, "print_raw", {{"data", {27, 64}}});
        const Answer drawer = call(app, "open_cash_drawer", json::object());
        EXPECT_FALSE(printed.ok);
        EXPECT_FALSE(drawer.ok);
        // The prefix names the job and the default printer, since no printerName was given.
        EXPECT_EQ(printed.payload, "print job on the default printer failed: lp exited with status 1: " + c.message);
        EXPECT_EQ(drawer.payload, "cash drawer pulse on the default printer failed: lp exited with status 1: " + c.message);
        // The final answer must be valid UTF-8 whatever the program wrote.
        EXPECT_TRUE(shell::is_utf8(printed.payload));
    }
}

// The argument object as the bridge parses it: members ordered by the bytes
// of their keys, and a repeated key keeps its last value.
TEST(JsonObjects, KeysAreOrderedByBytesAndTheLastRepeatWins) {
    // Eight members with a repeated a. Byte order puts the empty key first, Z (0x5a) before the
    // lower-case keys, DEL (0x7f) next, and é (lead byte 0xc3) last. That leaves seven members,
    // with a at 6.
    const json parsed = json::parse(R"({"b":1,"é":2,"a":3,"Z":4,"\u007f":5,"a":6,"":7,"aa":8})");
    EXPECT_EQ(parsed.dump(-1, ' ', false), "{\"\":7,\"Z\":4,\"a\":6,\"aa\":8,\"b\":1,\"\x7f\":5,\"é\":2}");
    EXPECT_EQ(parsed.size(), 7u);

    FakeApp app;
    // The second webAppUrl wins. The answer is the address as saved, without the trailing slash
    // the page sent.
    const Answer answer = call(app, "write_settings",
                               json::parse(R"({"webAppUrl":"http://10.0.0.5","webAppUrl":"https://pos.example/"})"));
    EXPECT_TRUE(answer.ok) << answer.payload;
    EXPECT_EQ(answer.payload, "\"https://pos.example\"");
}

}  // namespace
}  // namespace zq::commands
