// Tests of the device commands: the PowerShell form, the CUPS argument
// lists, the printer-list parser, the job-file lifecycle with a stub runner,
// the real process runner, and whole jobs through a private CUPS scheduler.
#include "commands/printing.hpp"

#include "platform/printing/cups.hpp"
#include "platform/printing/powershell.hpp"
#include "platform/printing/process.hpp"
#include "shell/log.hpp"

#include <gio/gio.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <set>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
namespace ps = zq::platform::printing::powershell;
namespace cups = zq::platform::printing::cups;
using zq::commands::ProcessResult;
using json = nlohmann::json;

namespace {

// The temporary directory every job file of this process goes to; set in
// main() before anything asks GLib for it.
fs::path g_tmp;

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The log lines written by this process, as the standard-error sink shows them.
struct TestLog final : zq::log::Logger {
    bool enabled(const zq::log::Metadata&) const override { return true; }
    void log(const zq::log::Record& r) override {
        lines.push_back("[" + std::string(zq::log::level_name(r.metadata.level)) + "] " +
                        std::string(r.metadata.target) + " " + std::string(r.message));
    }
    void flush() override {}
    void clear() { lines.clear(); }
    std::vector<std::string> lines;
};
TestLog* g_log_sink = nullptr;
TestLog& testing_log() { return *g_log_sink; }

std::string bytes_text(std::span<const std::uint8_t> data) {
    return std::string(reinterpret_cast<const char*>(data.data()), data.size());
}

json device(const std::string& name) {
    return json{{"name", name}, {"vendorId", nullptr}, {"productId", nullptr}};
}

// A record of the CUPS list: whether it is the default destination.
json queue(const std::string& name, bool is_default = false) {
    json record = device(name);
    record["isDefault"] = is_default;
    return record;
}

// ---------------------------------------------------------------------------
// The Windows form.

TEST(PowerShellForm, QuoteSingleDoublesEveryCharacterPowerShellTakesAsASingleQuote) {
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"EPSON TM-T20", "EPSON TM-T20"},
        {"O'Brien", "O''Brien"},
        {"''", "''''"},
        {"a\u2018b", "a\u2018\u2018b"},
        {"a\u2019b", "a\u2019\u2019b"},
        {"a\u201Ab", "a\u201A\u201Ab"},
        {"a\u201Bb", "a\u201B\u201Bb"},
        // A name that would close the string with a typographic quote and
        // run a command of its own stays one literal.
        {"x\u2019; Remove-Item C:\\ -Recurse; \u2018", "x\u2019\u2019; Remove-Item C:\\ -Recurse; \u2018\u2018"},
        // Double quotes, back ticks, dollars and the neighbours of the
        // typographic quotes (U+2017, U+201C) are not special inside single
        // quotes.
        {"\"$env:USERNAME`n\"", "\"$env:USERNAME`n\""},
        {"\u2017\u201C\u201D", "\u2017\u201C\u201D"},
        {"  ", "  "},
        {"طابعة الإيصالات", "طابعة الإيصالات"},
        // Bytes that are not UTF-8 pass through unchanged.
        {std::string("\xE2\x80", 2), std::string("\xE2\x80", 2)},
    };
    for (const auto& c : cases) EXPECT_EQ(ps::quote_single(c.in), c.out) << c.in;
}

TEST(PowerShellForm, Scripts) {
    EXPECT_EQ(ps::kPrinterListScript, "Get-CimInstance Win32_Printer | Select-Object -ExpandProperty Name");
    EXPECT_EQ(ps::kPrinterListScript.size(), 66u);

    struct Case {
        std::string path;
        std::optional<std::string> name;
        std::string script;
    };
    const std::string job = "C:\\Users\\kassa\\AppData\\Local\\Temp\\" + std::string(ps::kPrintJobFileName);
    EXPECT_EQ(ps::kPrintJobFileName, "zelqora_print_job.bin");
    EXPECT_EQ(ps::kDrawerJobFileName, "zelqora_cash_drawer.bin");
    const std::vector<Case> cases = {
        {job, std::nullopt, "Get-Content -Path '" + job + "' | Out-Printer"},
        {job, "", "Get-Content -Path '" + job + "' | Out-Printer"},
        {job, "Receipt", "Get-Content -Path '" + job + "' | Out-Printer -Name 'Receipt'"},
        {job, "  ", "Get-Content -Path '" + job + "' | Out-Printer -Name '  '"},
        {job, "Bob's printer", "Get-Content -Path '" + job + "' | Out-Printer -Name 'Bob''s printer'"},
        {job, "say \"hi\"", "Get-Content -Path '" + job + "' | Out-Printer -Name 'say \"hi\"'"},
        {job, "\u2019; calc; \u2019", "Get-Content -Path '" + job + "' | Out-Printer -Name '\u2019\u2019; calc; \u2019\u2019'"},
        {"C:\\Users\\O'Neil\\Temp\\zelqora_cash_drawer.bin", std::nullopt,
         "Get-Content -Path 'C:\\Users\\O''Neil\\Temp\\zelqora_cash_drawer.bin' | Out-Printer"},
    };
    for (const auto& c : cases) EXPECT_EQ(ps::print_file_script(c.path, c.name), c.script);
}

TEST(PowerShellForm, ProgramAndArguments) {
    EXPECT_EQ(ps::kProgram, "powershell");
    EXPECT_EQ(ps::arguments("S"), (std::vector<std::string>{"-NoProfile", "-Command", "S"}));
    EXPECT_EQ(ps::argv("S"), (std::vector<std::string>{"powershell", "-NoProfile", "-Command", "S"}));
}

// The reverse of the quoting: the argument splitting of CommandLineToArgvW
// and of the C runtime since 2008, written from its documented rules.
std::vector<std::string> split_windows_command_line(const std::string& line) {
    std::vector<std::string> argv;
    std::size_t i = 0;
    // The program name: quotes toggle, backslashes are plain.
    std::string program;
    bool quoted = false;
    for (; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            break;
        } else {
            program += c;
        }
    }
    argv.push_back(program);
    for (;;) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        std::string arg;
        quoted = false;
        while (i < line.size()) {
            const char c = line[i];
            if (c == '\\') {
                std::size_t n = 0;
                while (i < line.size() && line[i] == '\\') ++n, ++i;
                if (i < line.size() && line[i] == '"') {
                    arg.append(n / 2, '\\');
                    if (n % 2 == 1) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(n, '\\');
                }
                continue;
            }
            if (c == '"') {
                if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            if (!quoted && (c == ' ' || c == '\t')) break;
            arg += c;
            ++i;
        }
        argv.push_back(arg);
    }
    return argv;
}

TEST(PowerShellForm, CommandLineKnownForms) {
    struct Case {
        std::vector<std::string> argv;
        std::string line;
    };
    const std::vector<Case> cases = {
        {{"powershell", "-NoProfile", "-Command", ps::kPrinterListScript.data()},
         "powershell -NoProfile -Command \"Get-CimInstance Win32_Printer | Select-Object -ExpandProperty Name\""},
        // A double quote in a printer name is escaped with a backslash only
        // for the trip through the command line.
        {{"powershell", "-Command", "Out-Printer -Name 'a\"b'"}, "powershell -Command \"Out-Printer -Name 'a\\\"b'\""},
        {{"p", ""}, "p \"\""},
        {{"p", "C:\\Temp\\"}, "p C:\\Temp\\"},
        {{"p", "C:\\My Temp\\"}, "p \"C:\\My Temp\\\\\""},
        {{"p", "a\\\\\"b"}, "p \"a\\\\\\\\\\\"b\""},
        {{"C:\\Program Files\\x.exe", "a"}, "\"C:\\Program Files\\x.exe\" a"},
    };
    for (const auto& c : cases) EXPECT_EQ(ps::command_line(c.argv), c.line);
}

TEST(PowerShellForm, CommandLineRoundTrips) {
    const std::vector<std::string> args = {
        "",
        " ",
        "plain",
        "two words",
        "tab\there",
        "new\nline",
        "\"",
        "\"\"",
        "\\",
        "\\\\",
        "\\\"",
        "ends with backslash\\",
        "ends with two\\\\",
        "a\\b\\c",
        "a\\\\\"b c",
        "'Get-Content -Path ''C:\\x\\'' | Out-Printer -Name ''a\"b'''",
        "طابعة \u2019 \"x\"",
    };
    for (const auto& arg : args) {
        const std::vector<std::string> argv = {"powershell", "-NoProfile", "-Command", arg};
        const auto line = ps::command_line(argv);
        ASSERT_TRUE(line.has_value());
        EXPECT_EQ(split_windows_command_line(*line), argv) << *line;
    }
    // Every script built for a hostile printer name arrives as one argument.
    const std::string name = "a' \"b\\\" \u2018c\u2019 ; d\\";
    const auto argv = ps::argv(ps::print_file_script("C:\\T\\zelqora_cash_drawer.bin", name));
    EXPECT_EQ(split_windows_command_line(*ps::command_line(argv)), argv);
}

TEST(PowerShellForm, CommandLineRefusesWhatCannotBeQuoted) {
    EXPECT_EQ(ps::command_line({}), std::nullopt);
    EXPECT_EQ(ps::command_line({"power\"shell", "x"}), std::nullopt);
}

// ---------------------------------------------------------------------------
// The CUPS clients' argument lists.

TEST(CupsForm, ArgumentLists) {
    EXPECT_EQ(cups::list_printers_argv(), (std::vector<std::string>{"lpstat", "-d", "-e"}));
    struct Case {
        std::string path;
        std::optional<std::string> name;
        std::vector<std::string> argv;
    };
    const std::vector<Case> cases = {
        {"/tmp/j.bin", std::nullopt, {"lp", "-o", "raw", "--", "/tmp/j.bin"}},
        {"/tmp/j.bin", "", {"lp", "-o", "raw", "--", "/tmp/j.bin"}},
        {"/tmp/j.bin", "kitchen", {"lp", "-d", "kitchen", "-o", "raw", "--", "/tmp/j.bin"}},
        // Names that look like options are values of -d.
        {"/tmp/j.bin", "-h", {"lp", "-d", "-h", "-o", "raw", "--", "/tmp/j.bin"}},
        {"/tmp/j.bin", "--help", {"lp", "-d", "--help", "-o", "raw", "--", "/tmp/j.bin"}},
        {"/tmp/j.bin", "  ", {"lp", "-d", "  ", "-o", "raw", "--", "/tmp/j.bin"}},
        // A path that looks like an option comes after "--".
        {"-q", std::nullopt, {"lp", "-o", "raw", "--", "-q"}},
    };
    for (const auto& c : cases) EXPECT_EQ(cups::print_file_argv(c.path, c.name), c.argv);
}

// ---------------------------------------------------------------------------
// The printer-list parser.

TEST(ParsePrinterNames, LinesAreSplitTrimmedAndKeptInOrder) {
    struct Case {
        std::string output;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"\n\r\n  \n", {}},
        // CR LF, LF, CR LF and a last line without LF; the second line is
        // empty and the third has spaces on both sides.
        {"Receipt\r\n\n  Kitchen  \r\nOffice", {"Receipt", "Kitchen", "Office"}},
        {"Same\nSame\n", {"Same", "Same"}},
        {"last\n", {"last"}},
        // A CR inside a line stays; one at either end is white space.
        {"a\rb\r\r\n", {"a\rb"}},
        // Unicode White_Space at both ends: NBSP, ideographic space, NEL,
        // line tabulation, form feed, em space.
        {"\u00A0\u3000A B\u0085\n\v\fC\u2003\n", {"A B", "C"}},
        // Not White_Space: zero-width space and the byte-order mark.
        {"\u200BX\uFEFF\n", {"\u200BX\uFEFF"}},
        {"طابعة الإيصالات\r\n", {"طابعة الإيصالات"}},
    };
    for (const auto& c : cases) {
        json expected = json::array();
        for (const auto& name : c.names) expected.push_back(device(name));
        EXPECT_EQ(zq::commands::parse_printer_names(c.output), expected) << json(c.output).dump();
    }
}

TEST(ParsePrinterNames, InvalidUtf8BecomesReplacementCharacters) {
    struct Case {
        std::string output, name;
    };
    const std::vector<Case> cases = {
        // A byte of another code page (0xE9, é in Windows-1252).
        {"Caf\xE9 printer\n", "Caf\uFFFD printer"},
        // A truncated three-byte sequence is one ill-formed sequence.
        {"a\xE2\x82z", "a\uFFFDz"},
        // Bytes that never start a sequence are one each.
        {"a\xC0\x80z", "a\uFFFD\uFFFDz"},
        {"\xFF\xFE", "\uFFFD\uFFFD"},
        // An encoded surrogate is ill-formed.
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
        // A replacement character in the input stays one.
        {"\uFFFD", "\uFFFD"},
    };
    for (const auto& c : cases) {
        const json devices = zq::commands::parse_printer_names(c.output);
        ASSERT_EQ(devices.size(), 1u) << c.name;
        EXPECT_EQ(devices[0]["name"], c.name);
        EXPECT_NO_THROW((void)devices.dump());
    }
}

TEST(ParseCupsPrinters, TheDefaultDestinationIsMarkedAndLpstatsOwnWordsAreNoQueues) {
    struct Case {
        std::string output;
        json devices;
    };
    const std::vector<Case> cases = {
        {"system default destination: receipt\nkitchen\nreceipt\n", json::array({queue("kitchen"), queue("receipt", true)})},
        {"system default destination: kitchen\r\nkitchen\r\nreceipt", json::array({queue("kitchen", true), queue("receipt")})},
        // A name that ends another name is not taken for it.
        {"system default destination: a-receipt\nreceipt\na-receipt\n", json::array({queue("receipt"), queue("a-receipt", true)})},
        {"no system default destination\nkitchen\n", json::array({queue("kitchen")})},
        {"lpstat: error - LPDEST environment variable names non-existent destination \"gone\".\nkitchen\n",
         json::array({queue("kitchen")})},
        // Another language's words: the name after the last ": " still tells.
        {"destination par d\u00e9faut du syst\u00e8me : receipt\nreceipt\n", json::array({queue("receipt", true)})},
        // An instance of a queue is a destination of its own.
        {"system default destination: receipt/wide\nreceipt\nreceipt/wide\n", json::array({queue("receipt"), queue("receipt/wide", true)})},
        {"no system default destination\n", json::array()},
        {"", json::array()},
    };
    for (const auto& c : cases) EXPECT_EQ(zq::commands::parse_cups_printers(c.output), c.devices) << c.output;
}

TEST(PrinterDevicesText, MembersInRecordOrder) {
    const json devices = json::array({device("Receipt"), device("a\"b"), queue("kitchen", true), queue("bar")});
    EXPECT_EQ(zq::commands::printer_devices_text(devices),
              R"([{"name":"Receipt","vendorId":null,"productId":null},)"
              R"({"name":"a\"b","vendorId":null,"productId":null},)"
              R"({"name":"kitchen","vendorId":null,"productId":null,"isDefault":true},)"
              R"({"name":"bar","vendorId":null,"productId":null,"isDefault":false}])");
    EXPECT_EQ(zq::commands::printer_devices_text(json::array()), "[]");
}

// ---------------------------------------------------------------------------
// The commands with a stub runner.

// Runs the default main context until `done` is set (the device commands
// answer on it), for at most `limit`.
void wait_until(const bool& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    bool expired = false;
    const guint timer = g_timeout_add(static_cast<guint>(limit.count()), [](gpointer p) -> gboolean {
        *static_cast<bool*>(p) = true;
        return G_SOURCE_REMOVE;
    }, &expired);
    // Blocking turns: the loop sleeps only while no source is ready.
    while (!done && !expired) g_main_context_iteration(nullptr, TRUE);
    if (!expired) g_source_remove(timer);
    ASSERT_TRUE(done) << "the device command did not answer";
}

// Turns the main loop until `answers` holds `count` answers (or `limit` has
// passed), looking at it from a main-loop source of its own every 5 ms.
void wait_for_answers(const std::vector<std::string>& answers, std::size_t count,
                      std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    struct Watch {
        const std::vector<std::string>& answers;
        std::size_t count;
        bool all = false;
    } state{answers, count};
    const guint watch = g_timeout_add(5, [](gpointer p) -> gboolean {
        auto* state = static_cast<Watch*>(p);
        state->all = state->answers.size() == state->count;
        return G_SOURCE_CONTINUE;
    }, &state);
    wait_until(state.all, limit);
    g_source_remove(watch);
}

using Failure = std::optional<std::string>;

// Turns the main loop until `ready` says so, for at most `limit`; whether it did.
bool turn_until(const std::function<bool()>& ready, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
    return true;
}

// The state letter of a process in /proc/PID/stat, or 0 when there is none.
char process_state(long pid) {
    const auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return 0;
    const auto close = stat->rfind(')');
    return close == std::string::npos || close + 2 >= stat->size() ? 0 : (*stat)[close + 2];
}

// Gone: no such process, or one that has ended and waits to be reaped.
bool process_gone(long pid) {
    const char state = process_state(pid);
    return state == 0 || state == 'Z' || state == 'X';
}

// Children of this process that have ended and were never reaped.
std::vector<long> zombie_children() {
    std::vector<long> zombies;
    const std::string me = std::to_string(::getpid());
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto stat = read_file(entry.path() / "stat");
        if (!stat) continue;
        const auto close = stat->rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat->substr(close + 2));
        std::string state, parent;
        rest >> state >> parent;
        if (state == "Z" && parent == me) zombies.push_back(std::stol(name));
    }
    return zombies;
}

// The process ids a stand-in program wrote to `file`, one a line.
std::vector<long> pids_in(const fs::path& file) {
    std::vector<long> pids;
    std::istringstream in(read_file(file).value_or(""));
    for (long pid; in >> pid;) pids.push_back(pid);
    return pids;
}

// Sets an environment variable (nullopt: unsets it) until the end of the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = g_getenv(name)) old_ = old;
        set(value);
    }
    ~ScopedEnv() { set(old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void set(const std::optional<std::string>& value) {
        if (value)
            g_setenv(name_, value->c_str(), TRUE);
        else
            g_unsetenv(name_);
    }
    const char* name_;
    std::optional<std::string> old_;
};


Failure print(std::span<const std::uint8_t> data, const std::optional<std::string>& name = std::nullopt) {
    bool done = false;
    Failure failure;
    zq::commands::print_raw(data, name, [&](Failure f) { failure = std::move(f), done = true; });
    wait_until(done);
    return failure;
}

Failure drawer(const std::optional<std::string>& name) {
    bool done = false;
    Failure failure;
    zq::commands::open_cash_drawer(name, [&](Failure f) { failure = std::move(f), done = true; });
    wait_until(done);
    return failure;
}

json list() {
    bool done = false;
    json devices;
    zq::commands::list_printers([&](json d) { devices = std::move(d), done = true; });
    wait_until(done);
    return devices;
}

// The job files of ours in the job directory.
std::vector<std::string> job_files() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(g_tmp))
        if (entry.path().filename().string().starts_with("zelqora-job-")) names.push_back(entry.path().filename());
    return names;
}

// Records each run, and what the job file held while the run lasted.
struct StubRunner {
    ProcessResult answer{true, 0, "", "", false, ""};
    bool throws = false;
    struct Run {
        std::vector<std::string> argv;
        std::optional<std::string> job_bytes;  // the file after "--"
        unsigned mode = 0;
    };
    std::vector<Run> runs;

    void install() {
        zq::commands::set_process_runner([this](const std::vector<std::string>& argv) {
            Run run{argv, std::nullopt, 0};
            const auto dashes = std::find(argv.begin(), argv.end(), "--");
            if (dashes != argv.end() && dashes + 1 != argv.end()) {
                run.job_bytes = read_file(*(dashes + 1));
                struct stat st {};
                if (::stat((dashes + 1)->c_str(), &st) == 0) run.mode = st.st_mode & 0777;
            }
            runs.push_back(run);
            if (throws) throw std::runtime_error("runner failed");
            return answer;
        });
    }
};

// The argv of a run without its job file, and that file's name.
std::vector<std::string> without_path(std::vector<std::string> argv) {
    argv.pop_back();
    return argv;
}

class DeviceCommands : public ::testing::Test {
protected:
    void SetUp() override { stub.install(); }
    void TearDown() override {
        zq::commands::set_process_runner({});
        EXPECT_EQ(job_files(), std::vector<std::string>{}) << "a job file was left behind";
    }

    StubRunner stub;
};

TEST_F(DeviceCommands, ListPrintersRunsLpstatAndParsesItsOutput) {
    stub.answer = {true, 0, "system default destination: receipt\nkitchen\nreceipt\n", "ignored", false, ""};
    EXPECT_EQ(list(), json::array({queue("kitchen"), queue("receipt", true)}));
    ASSERT_EQ(stub.runs.size(), 1u);
    EXPECT_EQ(stub.runs[0].argv, (std::vector<std::string>{"lpstat", "-d", "-e"}));
}

TEST_F(DeviceCommands, ListPrintersAnswersEmptyOnAnyFailure) {
    stub.answer = {true, 1, "receipt\n", "lpstat: error", false, ""};
    EXPECT_EQ(list(), json::array());
    stub.answer = {true, -1, "receipt\n", "", false, ""};  // killed by a signal
    EXPECT_EQ(list(), json::array());
    stub.answer = {true, -1, "receipt\n", "", true, ""};  // stopped at its time limit
    EXPECT_EQ(list(), json::array());
    stub.answer = {false, -1, "", "", false, ""};
    EXPECT_EQ(list(), json::array());
    stub.throws = true;
    EXPECT_EQ(list(), json::array());
}

TEST_F(DeviceCommands, PrintRawPrintsTheBytesOnTheDefaultPrinterAndTellsFailures) {
    const std::vector<std::uint8_t> data = {0x1B, 0x40, 0x00, 'A', 0xFF, '\n'};
    struct Case {
        ProcessResult answer;
        Failure failure;
    };
    const std::string prefix = "print job on the default printer failed: ";
    const std::vector<Case> cases = {
        {{true, 0, "request id is receipt-1", "", false, ""}, std::nullopt},
        {{true, 1, "", "lp: Error - No default destination.\n", false, ""},
         prefix + "lp exited with status 1: lp: Error - No default destination."},
        // lp's message on one line, whatever it wrote.
        {{true, 2, "", "lp: first\r\n\tsecond\n", false, ""}, prefix + "lp exited with status 2: lp: first second"},
        {{true, 1, "", "", false, ""}, prefix + "lp exited with status 1"},
        {{true, -1, "", "", false, ""}, prefix + "lp was stopped before it finished"},
        {{true, -1, "", "", true, ""}, prefix + "lp did not finish within 15 s"},
        {{false, -1, "", "", false, "Failed to execute child process \u201clp\u201d (No such file or directory)"},
         prefix + "lp could not be started (Failed to execute child process \u201clp\u201d (No such file or directory))"},
    };
    for (const auto& c : cases) {
        stub.runs.clear();
        stub.answer = c.answer;
        testing_log().clear();
        EXPECT_EQ(print(data), c.failure);
        ASSERT_EQ(stub.runs.size(), 1u);
        EXPECT_EQ(without_path(stub.runs[0].argv), (std::vector<std::string>{"lp", "-o", "raw", "--"}));
        EXPECT_EQ(stub.runs[0].job_bytes, bytes_text(data));
        EXPECT_EQ(job_files(), std::vector<std::string>{}) << "exit " << c.answer.exit_status;
        // A failure is also one warning line in the log.
        if (c.failure)
            EXPECT_EQ(testing_log().lines, std::vector<std::string>{"[WARN] zelqora_desktop_lib " + *c.failure});
        else
            EXPECT_TRUE(testing_log().lines.empty());
    }
    stub.runs.clear();
    stub.throws = true;
    EXPECT_EQ(print(data), prefix + "lp could not be started");
    EXPECT_EQ(stub.runs.size(), 1u);
}

TEST_F(DeviceCommands, EachJobGetsAFreshPrivateFileInTheRuntimeDirectory) {
    // Files planted at the old fixed names, one a link to a file of the
    // user's, are neither used nor touched.
    const fs::path victim = g_tmp / "victim";
    std::ofstream(victim) << "keep";
    fs::create_symlink(victim, g_tmp / "zelqora_print_job.bin");
    std::ofstream(g_tmp / "zelqora_cash_drawer.bin") << "planted";

    const std::vector<std::uint8_t> data = {'a', 'b'};
    EXPECT_EQ(print(data), std::nullopt);
    EXPECT_EQ(drawer(std::string("kitchen")), std::nullopt);
    EXPECT_EQ(print(data), std::nullopt);
    ASSERT_EQ(stub.runs.size(), 3u);
    std::set<std::string> paths;
    for (const auto& run : stub.runs) {
        const fs::path path = run.argv.back();
        EXPECT_EQ(path.parent_path(), g_tmp);
        EXPECT_TRUE(path.filename().string().starts_with("zelqora-job-")) << path;
        EXPECT_EQ(run.mode, 0600u);
        paths.insert(path);
    }
    EXPECT_EQ(paths.size(), 3u) << "every job has a file of its own";
    EXPECT_EQ(read_file(victim), "keep");
    EXPECT_EQ(read_file(g_tmp / "zelqora_cash_drawer.bin"), "planted");
    fs::remove(g_tmp / "zelqora_print_job.bin");
    fs::remove(g_tmp / "zelqora_cash_drawer.bin");
    fs::remove(victim);
}

TEST_F(DeviceCommands, JobFilesGoToTheFirstWritableOfTheRuntimeAndTemporaryFolders) {
    const fs::path runtime = g_tmp / "run";
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    const fs::path plain = g_tmp / "not-a-folder";
    std::ofstream(plain) << "x";
    // Folders where another account could swap a job file while lp waits.
    const auto folder = [](const fs::path& path, mode_t mode, uid_t owner = ::getuid()) {
        fs::create_directories(path);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        EXPECT_EQ(::chown(path.c_str(), owner, owner), 0) << "planting another account's folder needs root";
        return path.string();
    };
    const std::string open_to_all = folder(g_tmp / "open", 0777);
    const std::string group_writable = folder(g_tmp / "group", 0770);
    const std::string sticky = folder(g_tmp / "sticky", 01777);
    const std::string strangers = folder(g_tmp / "stranger", 0700, 65534);
    const std::string under_open = folder(g_tmp / "open-parent" / "run", 0700);
    folder(g_tmp / "open-parent", 0777);
    fs::create_directory_symlink(runtime, g_tmp / "run-link");
    struct Case {
        std::optional<std::string> runtime;
        fs::path folder;
    };
    const std::vector<Case> cases = {
        {runtime.string(), runtime},
        {(g_tmp / "run-link").string(), runtime},
        {sticky, sticky},
        {open_to_all, g_tmp},
        {group_writable, g_tmp},
        {strangers, g_tmp},
        {under_open, g_tmp},
        // Folders that exist but where no file can be created, whoever asks
        // (root included): the runtime folder is passed over, not fatal.
        {"/proc", g_tmp},
        {"/sys", g_tmp},
        {plain.string(), g_tmp},
        {"relative", g_tmp},
        {std::nullopt, g_tmp},
    };
    const std::vector<std::uint8_t> data = {'j', 0};
    for (const auto& c : cases) {
        const ScopedEnv env("XDG_RUNTIME_DIR", c.runtime);
        stub.runs.clear();
        EXPECT_EQ(print(data), std::nullopt) << c.runtime.value_or("(unset)");
        EXPECT_EQ(drawer(std::string("kitchen")), std::nullopt) << c.runtime.value_or("(unset)");
        ASSERT_EQ(stub.runs.size(), 2u);
        for (const auto& run : stub.runs) {
            EXPECT_EQ(fs::path(run.argv.back()).parent_path(), c.folder) << c.runtime.value_or("(unset)");
            EXPECT_EQ(run.mode, 0600u);
        }
        EXPECT_EQ(stub.runs[0].job_bytes, bytes_text(data));
    }
    // With no folder left that only this account can change, the job is
    // refused before anything runs.
    {
        const ScopedEnv env("XDG_RUNTIME_DIR", open_to_all);
        ASSERT_EQ(::chmod(g_tmp.c_str(), 0777), 0);
        stub.runs.clear();
        const Failure refused = print(data);
        ASSERT_EQ(::chmod(g_tmp.c_str(), 0700), 0);
        EXPECT_EQ(refused, "print job on the default printer failed: the job file could not be created (no folder "
                           "that only this account can change)");
        EXPECT_TRUE(stub.runs.empty());
    }
    EXPECT_TRUE(fs::is_empty(runtime));
    for (const std::string& refused : {open_to_all, group_writable, strangers, under_open})
        EXPECT_TRUE(fs::is_empty(refused)) << refused;
    for (const char* name : {"run", "run-link", "open", "group", "sticky", "stranger", "open-parent"}) fs::remove_all(g_tmp / name);
    fs::remove(plain);
}

TEST_F(DeviceCommands, PrintRawGoesToTheNamedPrinterOrTheDefaultOne) {
    const std::vector<std::uint8_t> data = {'a'};
    struct Case {
        std::optional<std::string> name;
        std::vector<std::string> argv;
        std::string subject;
    };
    const std::vector<Case> cases = {
        {"kitchen", {"lp", "-d", "kitchen", "-o", "raw", "--"}, "print job on printer \"kitchen\""},
        {std::string(), {"lp", "-o", "raw", "--"}, "print job on the default printer"},
        {std::nullopt, {"lp", "-o", "raw", "--"}, "print job on the default printer"},
    };
    for (const auto& c : cases) {
        stub.runs.clear();
        stub.answer = {true, 0, "", "", false, ""};
        EXPECT_EQ(print(data, c.name), std::nullopt);
        ASSERT_EQ(stub.runs.size(), 1u);
        EXPECT_EQ(without_path(stub.runs[0].argv), c.argv);
        stub.answer = {true, 1, "", "lp: Error - The printer or class does not exist.", false, ""};
        EXPECT_EQ(print(data, c.name), c.subject + " failed: lp exited with status 1: lp: Error - The printer or class does not exist.");
    }
}

TEST_F(DeviceCommands, PrintRawWithoutBytesDoesNothing) {
    EXPECT_EQ(print({}), std::nullopt);
    EXPECT_TRUE(stub.runs.empty());
}

TEST_F(DeviceCommands, AJobFileThatCannotBeWrittenStartsNoRunAndIsTold) {
    // No file may grow: the job's bytes cannot be written.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit none = old;
    none.rlim_cur = 0;
    ::setrlimit(RLIMIT_FSIZE, &none);
    const std::vector<std::uint8_t> data = {1, 2, 3};
    const Failure printed = print(data);
    const Failure kicked = drawer(std::string("kitchen"));
    ::setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(printed, "print job on the default printer failed: the job file could not be written (File too large)");
    EXPECT_EQ(kicked,
              "cash drawer pulse on printer \"kitchen\" failed: the job file could not be written (File too large)");
    EXPECT_TRUE(stub.runs.empty());
}

TEST_F(DeviceCommands, DrawerPulseGoesToTheNamedOrTheDefaultPrinter) {
    const std::string pulse("\x1B\x70\x00\x19\xFA", 5);
    struct Case {
        std::optional<std::string> name;
        std::vector<std::string> argv;
    };
    const std::vector<Case> cases = {
        {std::nullopt, {"lp", "-o", "raw", "--"}},
        {"", {"lp", "-o", "raw", "--"}},
        {"kitchen", {"lp", "-d", "kitchen", "-o", "raw", "--"}},
        {"  ", {"lp", "-d", "  ", "-o", "raw", "--"}},
        {"-h", {"lp", "-d", "-h", "-o", "raw", "--"}},
        {"--help", {"lp", "-d", "--help", "-o", "raw", "--"}},
        {"Bob's \u2019printer\u2019", {"lp", "-d", "Bob's \u2019printer\u2019", "-o", "raw", "--"}},
    };
    for (const auto& c : cases) {
        stub.runs.clear();
        EXPECT_EQ(drawer(c.name), std::nullopt);
        ASSERT_EQ(stub.runs.size(), 1u);
        EXPECT_EQ(without_path(stub.runs[0].argv), c.argv);
        EXPECT_EQ(stub.runs[0].job_bytes, pulse);
    }
    stub.runs.clear();
    stub.answer = {true, 1, "", "lp: The printer or class does not exist.", false, ""};
    EXPECT_EQ(drawer(std::string("kitchen")),
              "cash drawer pulse on printer \"kitchen\" failed: lp exited with status 1: lp: The printer or class "
              "does not exist.");
    EXPECT_EQ(drawer(std::nullopt),
              "cash drawer pulse on the default printer failed: lp exited with status 1: lp: The printer or class "
              "does not exist.");
}

TEST(PrinterNames, ControlCharactersAreRefused) {
    EXPECT_TRUE(zq::commands::is_valid_printer_name(""));
    EXPECT_TRUE(zq::commands::is_valid_printer_name("EPSON TM-T20 'a' \"b\" \u00e9 \u00a0 طابعة"));
    for (const std::string& bad : {std::string("kitchen\0evil", 12), std::string("a\n"), std::string("\t"),
                                  std::string("a\x1b[2J"), std::string("a\x7f"), std::string("a\u0085"),
                                  std::string("\u009f")})
        EXPECT_FALSE(zq::commands::is_valid_printer_name(bad)) << json(bad).dump();
}

// The id of a process that has ended and been reaped.
long ended_process_id() {
    GSubprocess* child = g_subprocess_new(G_SUBPROCESS_FLAGS_NONE, nullptr, "true", nullptr);
    const long pid = std::stol(g_subprocess_get_identifier(child));
    g_subprocess_wait(child, nullptr, nullptr);
    g_object_unref(child);
    return pid;
}

TEST(StaleJobFiles, OnlyFilesOfWorkstationsThatAreGoneAreRemoved) {
    // This test process stands for a running workstation; a sleeping
    // program holds an id that is not a workstation's.
    GSubprocess* other = g_subprocess_new(G_SUBPROCESS_FLAGS_NONE, nullptr, "sleep", "60", nullptr);
    ASSERT_NE(other, nullptr);
    const std::string running = std::to_string(::getpid());
    const std::string stranger = g_subprocess_get_identifier(other);
    const std::string ended = std::to_string(ended_process_id());
    struct Case {
        std::string name;
        bool removed;
    };
    const std::vector<Case> cases = {
        {"zelqora-job-" + running + "-Ab12Cd", false},
        {"zelqora-job-" + ended + "-Ab12Cd", true},
        {"zelqora-job-" + stranger + "-x9Y8z7", true},
        // The naming of earlier versions, without the owner's id.
        {"zelqora-job-Ab12Cd", true},
        {"zelqora-job-000000", true},
        // Not our naming.
        {"zelqora-job-" + ended + "-Ab12C", false},
        {"zelqora-job-" + ended + "-Ab12Cd1", false},
        {"zelqora-job-0" + ended + "-Ab12Cd", false},
        {"zelqora-job--Ab12Cd", false},
        {"zelqora-job-x" + ended + "-Ab12Cd", false},
        {"zelqora-job-toolong1", false},
        {"zelqora-job-", false},
        {"zelqora_print_job.bin", false},
        {"other-Ab12Cd", false},
    };
    // Job files may be in the runtime folder or, where that could not be
    // written, in the temporary one: both are cleaned.
    const fs::path runtime = g_tmp / "run";
    fs::create_directory(runtime);
    const ScopedEnv env("XDG_RUNTIME_DIR", runtime.string());
    for (const fs::path& dir : {runtime, g_tmp}) {
        for (const auto& c : cases) std::ofstream(dir / c.name) << "receipt bytes";
        fs::create_directory(dir / ("zelqora-job-" + ended + "-dir123"));
        fs::create_symlink(dir / "other-Ab12Cd", dir / ("zelqora-job-" + ended + "-link12"));
    }
    zq::commands::remove_stale_job_files();
    g_subprocess_force_exit(other);
    g_subprocess_wait(other, nullptr, nullptr);
    g_object_unref(other);
    for (const fs::path& dir : {runtime, g_tmp}) {
        for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << dir / c.name;
        EXPECT_TRUE(fs::is_directory(dir / ("zelqora-job-" + ended + "-dir123")));
        EXPECT_TRUE(fs::is_symlink(dir / ("zelqora-job-" + ended + "-link12")));
    }
    fs::remove_all(runtime);
    std::vector<fs::path> planted;
    for (const auto& entry : fs::directory_iterator(g_tmp))
        if (entry.path().filename().string().starts_with("zelqora") || entry.path().filename() == "other-Ab12Cd")
            planted.push_back(entry.path());
    for (const auto& path : planted) fs::remove_all(path);
}

// ---------------------------------------------------------------------------
// The real process runner.

TEST(ProcessRunner, CapturesBothOutputsAndTheExitStatus) {
    using zq::platform::printing::run_process;
    auto r = run_process({"sh", "-c", "printf 'a\\000b\\377'; printf err >&2; exit 3"});
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exit_status, 3);
    EXPECT_EQ(r.out, std::string("a\0b\xFF", 4));
    EXPECT_EQ(r.err, "err");

    // Standard input is the null device: cat ends at once.
    r = run_process({"sh", "-c", "readlink /proc/self/fd/0; cat"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, "/dev/null\n");

    // Arguments reach the child unchanged, without a shell between.
    r = run_process({"printf", "%s|", "-h", "a b", "$HOME", "`x`", ";"});
    EXPECT_EQ(r.out, "-h|a b|$HOME|`x`|;|");

    // An output larger than a pipe's buffer on both streams.
    r = run_process({"sh", "-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2"});
    EXPECT_EQ(r.out.size(), 300000u);
    EXPECT_EQ(r.err.size(), 300000u);

    r = run_process({"sh", "-c", "kill -9 $$"});
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exit_status, -1);

    r = run_process({"zelqora-no-such-program"});
    EXPECT_FALSE(r.started);
    r = run_process({});
    EXPECT_FALSE(r.started);
}

TEST(ProcessRunner, AFloodingChildIsDrainedAndOnlyTheBeginningOfEachOutputKept) {
    // 300 MB on each output at once; a small part of each is kept, the rest
    // read and dropped so the child can go on and finish.
    bool done = false;
    zq::platform::printing::ProcessOutcome outcome;
    zq::platform::printing::run_process_async(
        {"sh", "-c",
         "printf 'out first\\n'; printf 'err first\\n' >&2; "
         "yes | head -c 300000000 & yes | head -c 300000000 >&2; wait; exit 4"},
        std::chrono::seconds(60), [&](zq::platform::printing::ProcessOutcome o) { outcome = std::move(o), done = true; });
    wait_until(done, std::chrono::seconds(90));
    EXPECT_TRUE(outcome.started);
    EXPECT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.exit_status, 4);
    EXPECT_LE(outcome.out.size(), 64u * 1024);
    EXPECT_LE(outcome.err.size(), 64u * 1024);
    EXPECT_TRUE(outcome.out.starts_with("out first\ny\ny\n")) << outcome.out.substr(0, 40);
    EXPECT_TRUE(outcome.err.starts_with("err first\ny\ny\n")) << outcome.err.substr(0, 40);
}

// ---------------------------------------------------------------------------
// The real, asynchronous runs, with stand-in lp and lpstat programs on PATH.

class StandInPrograms : public ::testing::Test {
protected:
    void SetUp() override {
        bin_ = g_tmp / "bin";
        fs::create_directories(bin_);
        log_ = g_tmp / "runs.log";
        std::ofstream(log_, std::ios::trunc);
        old_path_ = g_getenv("PATH") ? g_getenv("PATH") : "";
        g_setenv("PATH", (bin_.string() + ":" + old_path_).c_str(), TRUE);
        zq::commands::set_device_time_limits({std::chrono::milliseconds(1500), std::chrono::milliseconds(1500)});
    }
    void TearDown() override {
        g_setenv("PATH", old_path_.c_str(), TRUE);
        zq::commands::set_device_time_limits(zq::commands::kDeviceTimeLimits);
        fs::remove_all(bin_);
        fs::remove(log_);
        EXPECT_EQ(job_files(), std::vector<std::string>{}) << "a job file was left behind";
    }
    // A stand-in program: a shell script with this body.
    void program(const std::string& name, const std::string& body) {
        const fs::path path = bin_ / name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(path, fs::perms::owner_all);
    }
    std::string runs() const { return read_file(log_).value_or(""); }

    fs::path bin_, log_;
    std::string old_path_;
};

TEST_F(StandInPrograms, RunsAnswerInArrivalOrderWithoutHoldingTheMainLoop) {
    // Each lp takes a while and notes the job's first byte (hex) when it ends.
    program("lp", "sleep 0.2; printf '%s ' \"$(od -An -tx1 -N1 \"$4\" | tr -d ' ')\" >> " + log_.string());
    program("lpstat", "printf 'list ' >> " + log_.string() + "; echo receipt");
    std::vector<std::string> answers;
    const std::vector<std::uint8_t> receipt = {0x1D, 'r'};
    zq::commands::open_cash_drawer(std::nullopt, [&](Failure f) { answers.push_back(f ? *f : "pulse"); });
    zq::commands::print_raw(receipt, std::nullopt, [&](Failure f) { answers.push_back(f ? *f : "receipt"); });
    zq::commands::list_printers([&](json d) { answers.push_back(d.dump()); });
    // Every run is under way or queued, and the caller already has its
    // thread back; the main loop keeps turning meanwhile.
    EXPECT_TRUE(answers.empty());
    int ticks = 0;
    const guint ticker = g_timeout_add(10, [](gpointer n) -> gboolean { return ++*static_cast<int*>(n), G_SOURCE_CONTINUE; }, &ticks);
    wait_for_answers(answers, 3);
    g_source_remove(ticker);
    EXPECT_EQ(answers, (std::vector<std::string>{"pulse", "receipt", R"([{"isDefault":false,"name":"receipt","productId":null,"vendorId":null}])"}));
    EXPECT_EQ(runs(), "1b 1d list ") << "the drawer pulse reached the printing system before the receipt";
    EXPECT_GE(ticks, 20) << "the main loop was held while the runs went on";
}

TEST_F(StandInPrograms, AHungPrintersBacklogIsToldWithinEachJobsLimit) {
    // A scheduler that never answers: lp waits for ever (with a helper of
    // its own holding the pipes). Receipts queue up behind it, then the
    // drawer pulse is asked for: each is told within its own limit from when
    // it was asked, not one limit after another.
    const fs::path helpers = g_tmp / "helpers";
    program("lp", "case \"$2\" in hang) sleep 60 & echo $! >> " + helpers.string() + "; sleep 60;; *) printf ok >> " +
                      log_.string() + ";; esac");
    program("lpstat", "exec sleep 60");
    const auto limit = std::chrono::milliseconds(1500);
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    std::vector<std::string> answers(7), counted;
    std::vector<Clock::duration> told(7);
    const auto note = [&](std::size_t job) {
        return [&, job](Failure f) {
            answers[job] = f.value_or("printed");
            told[job] = Clock::now() - started;
            counted.push_back(answers[job]);
        };
    };
    const std::vector<std::uint8_t> receipt = {'r'};
    for (std::size_t i = 0; i < 5; ++i) zq::commands::print_raw(receipt, std::string("hang"), note(i));
    zq::commands::open_cash_drawer(std::string("hang"), note(5));
    zq::commands::list_printers([&, told_list = note(6)](json d) { told_list(d.dump()); });
    wait_for_answers(counted, 7, std::chrono::seconds(20));
    // The first run is stopped at its limit; the jobs behind it are told at
    // theirs, without a run or with what was left of their limit.
    const std::string hung = "lp did not finish within 1500 ms";
    const std::string waited = "it waited 1500 ms behind earlier jobs that did not finish";
    EXPECT_EQ(answers[0], "print job on printer \"hang\" failed: " + hung);
    for (std::size_t i = 1; i < 5; ++i)
        EXPECT_TRUE(answers[i] == "print job on printer \"hang\" failed: " + waited ||
                    answers[i] == "print job on printer \"hang\" failed: " + hung)
            << answers[i];
    EXPECT_TRUE(answers[5] == "cash drawer pulse on printer \"hang\" failed: " + waited ||
                answers[5] == "cash drawer pulse on printer \"hang\" failed: " + hung)
        << answers[5];
    EXPECT_EQ(answers[6], "[]");
    for (std::size_t i = 0; i < told.size(); ++i)
        EXPECT_LT(told[i], 2 * limit) << "job " << i << " was told after "
                                      << std::chrono::duration_cast<std::chrono::milliseconds>(told[i]).count() << " ms";
    // The queue goes on: the next job runs and prints.
    EXPECT_EQ(drawer(std::string("kitchen")), std::nullopt);
    EXPECT_EQ(runs(), "ok");
    // The helpers went with the lp runs that started them, and no run is left unreaped.
    const auto helper = pids_in(helpers);
    ASSERT_GE(helper.size(), 1u);
    for (const long pid : helper) EXPECT_TRUE(turn_until([&] { return process_gone(pid); })) << "a helper survived its run's limit";
    EXPECT_TRUE(turn_until([] { return zombie_children().empty(); }));
    fs::remove(helpers);
}

TEST_F(StandInPrograms, AnLpThatHasExitedHasEndedItsRunAndItsHelpers) {
    // lp hands the job over and exits, leaving two helpers of its own: one
    // keeps both outputs open for a minute, the other has let go of them.
    const fs::path helpers = g_tmp / "helpers";
    program("lp", "sleep 60 & echo $! >> " + helpers.string() + "; sleep 61 >/dev/null 2>&1 & echo $! >> " +
                      helpers.string() + "; echo 'request id is receipt-7 (1 file(s))'");
    const auto limit = std::chrono::seconds(30);
    zq::commands::set_device_time_limits({limit, limit});
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::string> answers;
    const std::vector<std::uint8_t> data = {'r'};
    for (int i = 0; i < 2; ++i) zq::commands::print_raw(data, std::nullopt, [&](Failure f) { answers.push_back(f.value_or("printed")); });
    wait_for_answers(answers, 2, std::chrono::seconds(20));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(answers, (std::vector<std::string>{"printed", "printed"}));
    EXPECT_LT(took, std::chrono::seconds(5)) << "the runs waited for their helpers";
    // The helpers end with the lp that left them, long before the limit.
    const auto helper = pids_in(helpers);
    ASSERT_EQ(helper.size(), 4u);
    for (const long pid : helper)
        EXPECT_TRUE(turn_until([&] { return process_gone(pid); }, std::chrono::seconds(5))) << "a helper outlived its lp";
    EXPECT_TRUE(turn_until([] { return zombie_children().empty(); }));
    fs::remove(helpers);
}

TEST_F(StandInPrograms, AFloodingLpIsRefusedWithItsOwnMessage) {
    program("lp", "echo 'lp: Error - the printer is flooding' >&2; yes | head -c 30000000; yes | head -c 30000000 >&2; exit 1");
    zq::commands::set_device_time_limits({std::chrono::seconds(60), std::chrono::seconds(60)});
    const std::vector<std::uint8_t> data = {'x'};
    const Failure failure = print(data);
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->starts_with("print job on the default printer failed: lp exited with status 1: lp: Error - "
                                     "the printer is flooding y y y "))
        << failure->substr(0, 200);
    EXPECT_TRUE(failure->ends_with("y…")) << failure->substr(failure->size() - 40);
}

TEST_F(StandInPrograms, AListLongerThanWhatIsKeptAnswersItsWholeLines) {
    // About 90 KB of names: more than is kept of an output. A name cut in two
    // at the end of what was kept is not a printer.
    program("lpstat", "seq -f 'printer-%g' 7000");
    const json devices = list();
    ASSERT_GT(devices.size(), 1000u);
    ASSERT_LT(devices.size(), 7000u);
    for (std::size_t i = 0; i < devices.size(); ++i)
        ASSERT_EQ(devices[i], queue("printer-" + std::to_string(i + 1))) << "at " << i;
}

TEST_F(StandInPrograms, AJobUnderWaySurvivesTheCleanUpOfAWorkstationStarting) {
    // lp waits until told, then copies the job file it was given.
    const fs::path go = g_tmp / "go", copy = g_tmp / "copy";
    program("lp", "echo started >> " + log_.string() + "; while [ ! -e " + go.string() + " ]; do sleep 0.01; done; cat \"$4\" > " +
                      copy.string());
    zq::commands::set_device_time_limits({std::chrono::seconds(20), std::chrono::seconds(20)});
    const std::vector<std::uint8_t> data = {'k', 'e', 'e', 'p'};
    bool done = false;
    Failure failure;
    zq::commands::print_raw(data, std::nullopt, [&](Failure f) { failure = std::move(f), done = true; });
    ASSERT_TRUE(turn_until([&] { return runs() == "started\n"; })) << "lp did not start";
    // What a second workstation does when it starts.
    zq::commands::remove_stale_job_files();
    std::ofstream(go).flush();
    wait_until(done);
    EXPECT_EQ(failure, std::nullopt);
    EXPECT_EQ(read_file(copy), "keep");
    fs::remove(go);
    fs::remove(copy);
}

TEST_F(StandInPrograms, AFailingOrMissingLpIsTold) {
    program("lp", "echo 'lp: Error - The printer or class does not exist.' >&2; exit 1");
    const std::vector<std::uint8_t> data = {'x'};
    EXPECT_EQ(print(data),
              "print job on the default printer failed: lp exited with status 1: lp: Error - The printer or class "
              "does not exist.");
    fs::remove(bin_ / "lp");
    g_setenv("PATH", bin_.c_str(), TRUE);  // no lp anywhere
    const Failure missing = drawer(std::string("kitchen"));
    ASSERT_TRUE(missing.has_value());
    EXPECT_TRUE(missing->starts_with("cash drawer pulse on printer \"kitchen\" failed: lp could not be started (")) << *missing;
}

// ---------------------------------------------------------------------------
// Whole jobs through a private CUPS scheduler with two file-backed queues,
// "receipt" (the default) and "kitchen".

class PrivateCups : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zq-cups-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        const auto r = script("start");
        ASSERT_TRUE(r.started && r.exit_status == 0) << "the private CUPS scheduler did not start:\n" << r.err;
        running_ = true;
        // What `env` prints, applied to this process; the device commands'
        // children inherit it.
        g_unsetenv("LPDEST");
        g_unsetenv("PRINTER");
        g_setenv("CUPS_SERVER", (dir_ / "cups.sock").c_str(), TRUE);
        g_setenv("CUPS_SERVERROOT", (dir_ / "etc").c_str(), TRUE);
        g_setenv("HOME", (dir_ / "home").c_str(), TRUE);
        // Record the real runs.
        zq::commands::set_process_runner([this](const std::vector<std::string>& argv) {
            auto o = zq::platform::printing::run_process(argv);
            runs_.push_back({argv, o.exit_status});
            return ProcessResult{o.started, o.exit_status, o.out, o.err, o.timed_out, o.start_error};
        });
    }
    void TearDown() override {
        zq::commands::set_process_runner({});
        if (running_) stop();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    zq::platform::printing::ProcessOutcome script(const std::string& action) {
        return zq::platform::printing::run_process({ZQ_CUPS_TEST_SERVER, action, dir_.string()});
    }
    void stop() {
        const auto r = script("stop");
        EXPECT_EQ(r.exit_status, 0) << r.err;
        running_ = false;
    }
    fs::path queue_file(const std::string& queue) const { return dir_ / "out" / (queue + ".bin"); }

    // Empties the queue's file so a stale job is never taken for a new one.
    void empty(const std::string& queue) { std::ofstream(queue_file(queue), std::ios::trunc); }

    // Waits until no job is pending on the queue, then reads its file.
    std::string printed(const std::string& queue) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            const auto r = zq::platform::printing::run_process({"lpstat", "-o" + queue});
            if (r.exit_status == 0 && r.out.empty()) break;
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "jobs still pending on " << queue << ":\n" << r.out;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return read_file(queue_file(queue)).value_or("<no file>");
    }

    void add_queue(const std::string& name) {
        const auto r = zq::platform::printing::run_process(
            {"lpadmin", "-p", name, "-E", "-v", "file://" + queue_file(name).string(), "-P",
             (dir_ / "passthru.ppd").string()});
        ASSERT_EQ(r.exit_status, 0) << r.err;
    }

    struct Run {
        std::vector<std::string> argv;
        int exit_status;
    };
    std::vector<Run> runs_;
    fs::path dir_;
    bool running_ = false;
};

TEST_F(PrivateCups, ListPrintersNamesBothQueues) {
    EXPECT_EQ(list(), json::array({queue("kitchen"), queue("receipt", true)}));
}

TEST_F(PrivateCups, PrintRawReachesTheDefaultQueueByteForByte) {
    std::vector<std::uint8_t> data;
    for (int i = 0; i < 256; ++i) data.push_back(static_cast<std::uint8_t>(i));
    for (int i = 255; i >= 0; --i) data.push_back(static_cast<std::uint8_t>(i));
    empty("receipt");
    empty("kitchen");
    EXPECT_EQ(print(data), std::nullopt);
    ASSERT_EQ(runs_.size(), 1u);
    EXPECT_EQ(runs_[0].exit_status, 0);
    EXPECT_EQ(printed("receipt"), bytes_text(data));
    EXPECT_EQ(printed("kitchen"), "");
    EXPECT_EQ(job_files(), std::vector<std::string>{});

    // A larger job, bytes in a pseudo-random order.
    std::vector<std::uint8_t> big(200000);
    std::uint32_t x = 2463534242u;
    for (auto& b : big) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    empty("receipt");
    EXPECT_EQ(print(big), std::nullopt);
    EXPECT_EQ(printed("receipt"), bytes_text(big));
    EXPECT_EQ(job_files(), std::vector<std::string>{});
}

TEST_F(PrivateCups, DrawerPulseReachesTheNamedOrTheDefaultQueue) {
    const std::string pulse("\x1B\x70\x00\x19\xFA", 5);
    empty("receipt");
    empty("kitchen");
    EXPECT_EQ(drawer(std::string("kitchen")), std::nullopt);
    EXPECT_EQ(printed("kitchen"), pulse);
    EXPECT_EQ(printed("receipt"), "");

    empty("kitchen");
    EXPECT_EQ(drawer(std::nullopt), std::nullopt);
    EXPECT_EQ(printed("receipt"), pulse);
    EXPECT_EQ(printed("kitchen"), "");

    empty("receipt");
    EXPECT_EQ(drawer(std::string()), std::nullopt);
    EXPECT_EQ(printed("receipt"), pulse);
    EXPECT_EQ(job_files(), std::vector<std::string>{});
    for (const auto& run : runs_) EXPECT_EQ(run.exit_status, 0);
}

TEST_F(PrivateCups, QueueNamesThatLookLikeOptionsAreNames) {
    add_queue("-h");
    const std::string pulse("\x1B\x70\x00\x19\xFA", 5);
    empty("receipt");
    empty("-h");
    EXPECT_EQ(drawer(std::string("-h")), std::nullopt);
    ASSERT_EQ(runs_.size(), 1u);
    EXPECT_EQ(runs_[0].exit_status, 0);
    EXPECT_EQ(printed("-h"), pulse);
    EXPECT_EQ(printed("receipt"), "");
    EXPECT_EQ(list(), json::array({queue("-h"), queue("kitchen"), queue("receipt", true)}));

    // An unknown name that looks like an option is refused by lp as a
    // destination, not read as an option; nothing is printed.
    runs_.clear();
    const Failure unknown = drawer(std::string("--help"));
    ASSERT_TRUE(unknown.has_value());
    EXPECT_TRUE(unknown->starts_with("cash drawer pulse on printer \"--help\" failed: lp exited with status 1: lp: "))
        << *unknown;
    ASSERT_EQ(runs_.size(), 1u);
    EXPECT_NE(runs_[0].exit_status, 0);
    EXPECT_EQ(printed("receipt"), "");
    EXPECT_EQ(job_files(), std::vector<std::string>{});
}

TEST_F(PrivateCups, WithTheSchedulerStoppedEveryCommandStillAnswers) {
    stop();
    EXPECT_EQ(list(), json::array());
    empty("receipt");
    const std::vector<std::uint8_t> data = {'x', 'y'};
    // Each job is refused with lp's own words.
    const Failure failures[] = {print(data), drawer(std::nullopt), drawer(std::string("kitchen"))};
    const std::string subjects[] = {"print job on the default printer", "cash drawer pulse on the default printer",
                                    "cash drawer pulse on printer \"kitchen\""};
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(failures[i].has_value()) << subjects[i];
        EXPECT_TRUE(failures[i]->starts_with(subjects[i] + " failed: lp exited with status 1: lp: ")) << *failures[i];
    }
    ASSERT_EQ(runs_.size(), 4u);
    for (std::size_t i = 1; i < runs_.size(); ++i) {
        EXPECT_EQ(runs_[i].argv[0], "lp");
        EXPECT_NE(runs_[i].exit_status, 0);
    }
    EXPECT_EQ(read_file(queue_file("receipt")), "");
    EXPECT_EQ(job_files(), std::vector<std::string>{});
}

}  // namespace

int main(int argc, char** argv) {
    // A private temporary directory for the job files, fixed before GLib
    // first reads TMPDIR.
    char tmpl[] = "/tmp/zq-printing-test-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    g_tmp = tmpl;
    g_setenv("TMPDIR", tmpl, TRUE);
    if (fs::path(g_get_tmp_dir()) != g_tmp) return 1;
    // The job files go to the user's runtime directory.
    g_setenv("XDG_RUNTIME_DIR", tmpl, TRUE);
    g_log_sink = new TestLog;  // owned by the facade
    if (!zq::log::set_logger(g_log_sink)) return 1;
    zq::log::set_max_level(zq::log::LevelFilter::Info);
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    std::error_code ec;
    fs::remove_all(g_tmp, ec);
    return status;
}
