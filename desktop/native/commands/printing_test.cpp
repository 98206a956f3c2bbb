// Tests of the device commands: the PowerShell form, the CUPS argument
// lists, the printer-list parser, the job-file lifecycle with a stub runner,
// the real process runner, and whole jobs through a private CUPS scheduler.
#include "commands/printing.hpp"

#include "platform/printing/cups.hpp"
#include "platform/printing/powershell.hpp"
#include "platform/printing/process.hpp"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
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

std::string bytes_text(std::span<const std::uint8_t> data) {
    return std::string(reinterpret_cast<const char*>(data.data()), data.size());
}

json device(const std::string& name) {
    return json{{"name", name}, {"vendorId", nullptr}, {"productId", nullptr}};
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
    const std::string job = "C:\\Users\\kassa\\AppData\\Local\\Temp\\zelqora_print_job.bin";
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
    EXPECT_EQ(cups::list_printers_argv(), (std::vector<std::string>{"lpstat", "-e"}));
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

TEST(PrinterDevicesText, MembersInRecordOrder) {
    const json devices = json::array({device("Receipt"), device("a\"b")});
    EXPECT_EQ(zq::commands::printer_devices_text(devices),
              R"([{"name":"Receipt","vendorId":null,"productId":null},)"
              R"({"name":"a\"b","vendorId":null,"productId":null}])");
    EXPECT_EQ(zq::commands::printer_devices_text(json::array()), "[]");
}

// ---------------------------------------------------------------------------
// The commands with a stub runner.

// Records each run, and what the job file held while the run lasted.
struct StubRunner {
    ProcessResult answer{true, 0, "", ""};
    bool throws = false;
    struct Run {
        std::vector<std::string> argv;
        std::optional<std::string> job_bytes;  // the file after "--"
    };
    std::vector<Run> runs;

    void install() {
        zq::commands::set_process_runner([this](const std::vector<std::string>& argv) {
            Run run{argv, std::nullopt};
            const auto dashes = std::find(argv.begin(), argv.end(), "--");
            if (dashes != argv.end() && dashes + 1 != argv.end()) run.job_bytes = read_file(*(dashes + 1));
            runs.push_back(run);
            if (throws) throw std::runtime_error("runner failed");
            return answer;
        });
    }
};

class DeviceCommands : public ::testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(print_job());
        fs::remove_all(drawer_job());
        stub.install();
    }
    void TearDown() override {
        zq::commands::set_process_runner({});
        fs::remove_all(print_job());
        fs::remove_all(drawer_job());
    }
    static fs::path print_job() { return g_tmp / "zelqora_print_job.bin"; }
    static fs::path drawer_job() { return g_tmp / "zelqora_cash_drawer.bin"; }

    StubRunner stub;
};

TEST_F(DeviceCommands, ListPrintersRunsLpstatAndParsesItsOutput) {
    stub.answer = {true, 0, "kitchen\nreceipt\n", "ignored"};
    EXPECT_EQ(zq::commands::list_printers(), json::array({device("kitchen"), device("receipt")}));
    ASSERT_EQ(stub.runs.size(), 1u);
    EXPECT_EQ(stub.runs[0].argv, (std::vector<std::string>{"lpstat", "-e"}));
}

TEST_F(DeviceCommands, ListPrintersAnswersEmptyOnAnyFailure) {
    stub.answer = {true, 1, "receipt\n", "lpstat: error"};
    EXPECT_EQ(zq::commands::list_printers(), json::array());
    stub.answer = {true, -1, "receipt\n", ""};  // killed by a signal
    EXPECT_EQ(zq::commands::list_printers(), json::array());
    stub.answer = {false, -1, "", ""};
    EXPECT_EQ(zq::commands::list_printers(), json::array());
    stub.throws = true;
    EXPECT_EQ(zq::commands::list_printers(), json::array());
}

TEST_F(DeviceCommands, PrintRawPrintsTheBytesOnTheDefaultPrinterAndRemovesTheFile) {
    const std::vector<std::uint8_t> data = {0x1B, 0x40, 0x00, 'A', 0xFF, '\n'};
    for (const auto& answer : std::vector<ProcessResult>{{true, 0, "request id is receipt-1", ""},
                                                        {true, 1, "", "lp: No default destination."},
                                                        {false, -1, "", ""}}) {
        stub.runs.clear();
        stub.answer = answer;
        zq::commands::print_raw(data);
        ASSERT_EQ(stub.runs.size(), 1u);
        EXPECT_EQ(stub.runs[0].argv,
                  (std::vector<std::string>{"lp", "-o", "raw", "--", print_job().string()}));
        EXPECT_EQ(stub.runs[0].job_bytes, bytes_text(data));
        EXPECT_FALSE(fs::exists(print_job())) << "exit " << answer.exit_status;
    }
    stub.runs.clear();
    stub.throws = true;
    zq::commands::print_raw(data);
    EXPECT_EQ(stub.runs.size(), 1u);
    EXPECT_FALSE(fs::exists(print_job()));
}

TEST_F(DeviceCommands, PrintRawWritesAFreshPrivateFile) {
    // A longer stale file from an earlier job is truncated, not overwritten
    // in part.
    std::ofstream(print_job(), std::ios::binary) << std::string(100, 'x');
    stub.install();
    struct stat st {};
    zq::commands::set_process_runner([&](const std::vector<std::string>& argv) {
        EXPECT_EQ(::stat(argv.back().c_str(), &st), 0);
        EXPECT_EQ(read_file(argv.back()), "ab");
        return ProcessResult{true, 0, "", ""};
    });
    const std::vector<std::uint8_t> data = {'a', 'b'};
    zq::commands::print_raw(data);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(print_job()));
}

TEST_F(DeviceCommands, PrintRawWithoutBytesDoesNothing) {
    zq::commands::print_raw({});
    EXPECT_TRUE(stub.runs.empty());
    EXPECT_FALSE(fs::exists(print_job()));
}

TEST_F(DeviceCommands, AJobFileThatCannotBeWrittenStartsNoRunAndRemovesNothing) {
    // A directory in the file's place.
    fs::create_directory(print_job());
    fs::create_directory(drawer_job());
    const std::vector<std::uint8_t> data = {1, 2, 3};
    zq::commands::print_raw(data);
    zq::commands::open_cash_drawer(std::string("kitchen"));
    EXPECT_TRUE(stub.runs.empty());
    EXPECT_TRUE(fs::is_directory(print_job()));
    EXPECT_TRUE(fs::is_directory(drawer_job()));
}

TEST_F(DeviceCommands, ALinkPlantedAtTheJobNameIsNotFollowed) {
    const fs::path target = g_tmp / "victim";
    std::ofstream(target) << "keep";
    fs::create_symlink(target, print_job());
    const std::vector<std::uint8_t> data = {'x'};
    zq::commands::print_raw(data);
    EXPECT_TRUE(stub.runs.empty());
    EXPECT_EQ(read_file(target), "keep");
    EXPECT_TRUE(fs::is_symlink(print_job()));
    fs::remove(target);
}

TEST_F(DeviceCommands, DrawerPulseGoesToTheNamedOrTheDefaultPrinter) {
    const std::string pulse("\x1B\x70\x00\x19\xFA", 5);
    const std::string path = drawer_job().string();
    struct Case {
        std::optional<std::string> name;
        std::vector<std::string> argv;
    };
    const std::vector<Case> cases = {
        {std::nullopt, {"lp", "-o", "raw", "--", path}},
        {"", {"lp", "-o", "raw", "--", path}},
        {"kitchen", {"lp", "-d", "kitchen", "-o", "raw", "--", path}},
        {"  ", {"lp", "-d", "  ", "-o", "raw", "--", path}},
        {"-h", {"lp", "-d", "-h", "-o", "raw", "--", path}},
        {"--help", {"lp", "-d", "--help", "-o", "raw", "--", path}},
        {"Bob's \u2019printer\u2019", {"lp", "-d", "Bob's \u2019printer\u2019", "-o", "raw", "--", path}},
    };
    for (const auto& c : cases) {
        stub.runs.clear();
        zq::commands::open_cash_drawer(c.name);
        ASSERT_EQ(stub.runs.size(), 1u);
        EXPECT_EQ(stub.runs[0].argv, c.argv);
        EXPECT_EQ(stub.runs[0].job_bytes, pulse);
        EXPECT_FALSE(fs::exists(drawer_job()));
    }
    stub.runs.clear();
    stub.answer = {false, -1, "", ""};
    zq::commands::open_cash_drawer(std::string("kitchen"));
    EXPECT_EQ(stub.runs.size(), 1u);
    EXPECT_FALSE(fs::exists(drawer_job()));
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
            return ProcessResult{o.started, o.exit_status, o.out, o.err};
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
    EXPECT_EQ(zq::commands::list_printers(), json::array({device("kitchen"), device("receipt")}));
}

TEST_F(PrivateCups, PrintRawReachesTheDefaultQueueByteForByte) {
    std::vector<std::uint8_t> data;
    for (int i = 0; i < 256; ++i) data.push_back(static_cast<std::uint8_t>(i));
    for (int i = 255; i >= 0; --i) data.push_back(static_cast<std::uint8_t>(i));
    empty("receipt");
    empty("kitchen");
    zq::commands::print_raw(data);
    ASSERT_EQ(runs_.size(), 1u);
    EXPECT_EQ(runs_[0].exit_status, 0);
    EXPECT_EQ(printed("receipt"), bytes_text(data));
    EXPECT_EQ(printed("kitchen"), "");
    EXPECT_FALSE(fs::exists(g_tmp / "zelqora_print_job.bin"));

    // A larger job, bytes in a pseudo-random order.
    std::vector<std::uint8_t> big(200000);
    std::uint32_t x = 2463534242u;
    for (auto& b : big) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    empty("receipt");
    zq::commands::print_raw(big);
    EXPECT_EQ(printed("receipt"), bytes_text(big));
    EXPECT_FALSE(fs::exists(g_tmp / "zelqora_print_job.bin"));
}

TEST_F(PrivateCups, DrawerPulseReachesTheNamedOrTheDefaultQueue) {
    const std::string pulse("\x1B\x70\x00\x19\xFA", 5);
    empty("receipt");
    empty("kitchen");
    zq::commands::open_cash_drawer(std::string("kitchen"));
    EXPECT_EQ(printed("kitchen"), pulse);
    EXPECT_EQ(printed("receipt"), "");

    empty("kitchen");
    zq::commands::open_cash_drawer(std::nullopt);
    EXPECT_EQ(printed("receipt"), pulse);
    EXPECT_EQ(printed("kitchen"), "");

    empty("receipt");
    zq::commands::open_cash_drawer(std::string());
    EXPECT_EQ(printed("receipt"), pulse);
    EXPECT_FALSE(fs::exists(g_tmp / "zelqora_cash_drawer.bin"));
    for (const auto& run : runs_) EXPECT_EQ(run.exit_status, 0);
}

TEST_F(PrivateCups, QueueNamesThatLookLikeOptionsAreNames) {
    add_queue("-h");
    const std::string pulse("\x1B\x70\x00\x19\xFA", 5);
    empty("receipt");
    empty("-h");
    zq::commands::open_cash_drawer(std::string("-h"));
    ASSERT_EQ(runs_.size(), 1u);
    EXPECT_EQ(runs_[0].exit_status, 0);
    EXPECT_EQ(printed("-h"), pulse);
    EXPECT_EQ(printed("receipt"), "");
    EXPECT_EQ(zq::commands::list_printers(), json::array({device("-h"), device("kitchen"), device("receipt")}));

    // An unknown name that looks like an option is refused by lp as a
    // destination, not read as an option; nothing is printed.
    runs_.clear();
    zq::commands::open_cash_drawer(std::string("--help"));
    ASSERT_EQ(runs_.size(), 1u);
    EXPECT_NE(runs_[0].exit_status, 0);
    EXPECT_EQ(printed("receipt"), "");
    EXPECT_FALSE(fs::exists(g_tmp / "zelqora_cash_drawer.bin"));
}

TEST_F(PrivateCups, WithTheSchedulerStoppedEveryCommandStillAnswers) {
    stop();
    EXPECT_EQ(zq::commands::list_printers(), json::array());
    empty("receipt");
    const std::vector<std::uint8_t> data = {'x', 'y'};
    zq::commands::print_raw(data);
    zq::commands::open_cash_drawer(std::nullopt);
    zq::commands::open_cash_drawer(std::string("kitchen"));
    ASSERT_EQ(runs_.size(), 4u);
    for (std::size_t i = 1; i < runs_.size(); ++i) {
        EXPECT_EQ(runs_[i].argv[0], "lp");
        EXPECT_NE(runs_[i].exit_status, 0);
    }
    EXPECT_EQ(read_file(queue_file("receipt")), "");
    EXPECT_FALSE(fs::exists(g_tmp / "zelqora_print_job.bin"));
    EXPECT_FALSE(fs::exists(g_tmp / "zelqora_cash_drawer.bin"));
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
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    std::error_code ec;
    fs::remove_all(g_tmp, ec);
    return status;
}
