// Download addresses, safe file names, and the files of a download in the
// user's download folder.
#include "lib/downloads.hpp"
#include "platform/downloads.hpp"
#include "platform/paths.hpp"
#include "shell/application.hpp"
#include "shell/downloads.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>
#include <sys/resource.h>
#include <filesystem>
#include <map>
#include <fstream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Temporary root created in main. HOME, XDG_CONFIG_HOME and every test folder live under it, and
// it is removed after the run.
fs::path g_root;  // this process's home; see main

// Reads the whole file in binary mode, so the bytes come back exactly as written.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The temporary ofstream is flushed and closed at the end of the statement, so the content is on
// disk before the next line runs. Any existing file is overwritten.
void write_file(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Returns the bare names of the folder's entries, sorted by the set. directory_iterator throws if
// the folder is missing, so a call also checks that the folder exists.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// A fresh folder under the test home.
fs::path fresh_folder(std::string_view name) {
    // Removes whatever an earlier run left but does not create the folder, so the download code
    // must create it where needed.
    fs::path folder = g_root / "folders" / std::string(name);
    fs::remove_all(folder);
    return folder;
}

// Accepted: blob addresses of the application's own origin with a non-empty identifier, and data
// addresses in any letter case. Refused: other or opaque origins, a host with extra text, a port,
// user info, an empty identifier, a plain page address, other schemes and mere prefixes.
TEST(DownloadAddress, OnlyOurBlobsAndDataAddresses) {
    for (std::string_view uri : {"blob:zelqora://localhost/3f1c2a9e-0b7d-4c1e-9a57-2f0d8c1b6e41",
                                 "data:text/csv;charset=utf-8,%EF%BB%BF%22a%22", "data:,x", "DATA:,x"})
        EXPECT_TRUE(zq::shell::is_download_address(uri)) << uri;
    for (std::string_view uri : {"blob:http://127.0.0.1:8787/3f1c2a9e", "blob:null/3f1c2a9e",
                                 "blob:zelqora://localhost.evil.test/3f1c", "blob:zelqora://localhost:80/3f1c",
                                 "blob:zelqora://localhost@evil.test/3f1c", "blob:zelqora://localhost/",
                                 "blob:zelqora://localhost", "zelqora://localhost/index.html", "http://example.com/x.csv",
                                 "javascript:alert(1)", "blob:", "data", "datum:,x", ""})
        EXPECT_FALSE(zq::shell::is_download_address(uri)) << uri;
}

TEST(DownloadAnnouncement, SignedAndForADownloadAddressOnly) {
    const std::string token(zq::shell::bridge_token());
    // Builds a message as the injected script would, with token, uri and name. nlohmann escapes
    // the newline in a name, so the text stays valid JSON.
    auto message = [&](std::string_view signed_with, std::string_view uri, std::string_view name) {
        return nlohmann::json{{"token", signed_with}, {"uri", uri}, {"name", name}}.dump();
    };
    // A wrong or absent token makes a foreign caller even when the address is valid. A signed
    // message with a non-download address gives that reason. A null name, a missing uri or text
    // that is not an object is malformed. An empty name is still read.
    const struct {
        std::string text;
        std::string refusal;  // empty: read
    } cases[] = {
        {message(token, "blob:zelqora://localhost/3f1c2a9e", "line\nbreak.csv"), ""},
        {message(token, "data:text/csv,x", ""), ""},
        {message(std::string(32, '0'), "data:text/csv,x", "a.csv"), std::string(zq::shell::kForeignCaller)},
        {R"({"uri":"data:,x","name":"a.csv"})", std::string(zq::shell::kForeignCaller)},
        {message(token, "blob:http://127.0.0.1:8787/3f1c", "a.csv"), "not a download address"},
        {message(token, "zelqora://localhost/index.html", "a.csv"), "not a download address"},
        {R"({"token":")" + token + R"(","uri":"data:,x","name":null})", std::string(zq::shell::kMalformedMessage)},
        {R"({"token":")" + token + R"(","name":"a.csv"})", std::string(zq::shell::kMalformedMessage)},
        {"[1,2]", std::string(zq::shell::kMalformedMessage)},
        {"{", std::string(zq::shell::kMalformedMessage)},
    };
    for (const auto& c : cases) {
        const auto read = zq::shell::read_download_message(c.text);
        if (c.refusal.empty()) {
            ASSERT_TRUE(std::holds_alternative<zq::shell::DownloadRequest>(read)) << c.text;
            const auto sent = nlohmann::json::parse(c.text);
            // uri and name come back exactly as sent. The name is not made safe at this stage, so
            // the newline in the first case survives.
            EXPECT_EQ(std::get<zq::shell::DownloadRequest>(read).uri, sent["uri"]);
            EXPECT_EQ(std::get<zq::shell::DownloadRequest>(read).name, sent["name"]);
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(read)) << c.text;
            EXPECT_EQ(std::get<std::string>(read), c.refusal) << c.text;
        }
    }
    // The script carries the token, the origin's blob prefix and the channel, and no placeholder.
    const std::string script = zq::shell::download_script();
    EXPECT_NE(script.find(token), std::string::npos);
    EXPECT_NE(script.find("\"blob:zelqora://localhost/\""), std::string::npos);
    EXPECT_NE(script.find("handlers.zqDownload"), std::string::npos);
    // Looking for any '@' rather than one placeholder name covers every placeholder in the
    // template at once.
    EXPECT_EQ(script.find('@'), std::string::npos);
}

// The cases show the rules. Letters of any script are kept, and each slash or backslash becomes an
// underscore. Control characters, C1 controls, bidirectional overrides and isolates are dropped.
// Surrounding spaces and leading dots are trimmed, and invalid UTF-8 becomes U+FFFD. A name left
// empty becomes download. For example, ../../etc/passwd first becomes .._.._etc_passwd, then loses
// its leading dots to give _.._etc_passwd.
TEST(SafeFileName, KeepsNamesAndDisarmsTheRest) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"sales_report_today.csv", "sales_report_today.csv"},
        {"تقرير المبيعات.csv", "تقرير المبيعات.csv"},
        {"../../etc/passwd", "_.._etc_passwd"},
        {"C:\\Users\\a.csv", "C:_Users_a.csv"},
        {"\abell\n\r\t.csv", "bell.csv"},
        {"\xC2\x85next.csv", "next.csv"},                        // C1 control
        {"invoice\xE2\x80\xAEvsc.exe", "invoicevsc.exe"},        // right-to-left override
        {"a\xE2\x81\xA6" "b\xE2\x81\xA9.csv", "ab.csv"},            // isolate
        {"  .hidden.csv  ", "hidden.csv"},
        {"a\xFF" "b.csv", "a\xEF\xBF\xBD" "b.csv"},              // invalid UTF-8 replaced
        {"", "download"},
        {"..", "download"},
        {" / ", "_"},
    };
    for (auto [suggested, safe] : cases) EXPECT_EQ(zq::platform::safe_file_name(suggested), safe) << suggested;
}

// A name keeps its extension whatever else it loses: a stem left empty
// becomes "download", and a long name is shortened in its stem.
TEST(SafeFileName, KeepsTheExtension) {
    // Concatenates unit n times, to build names longer than the limit.
    auto repeat = [](std::string_view unit, int n) {
        std::string text;
        for (int i = 0; i < n; ++i) text += unit;
        return text;
    };
    // Every case must end with ends_with, and whole cases must equal it. Every result is at most
    // 240 bytes, valid UTF-8 and does not start with a dot. The stem and extension are treated
    // apart: ..csv keeps .csv and its empty stem becomes download. For the repeated two-byte
    // letter, cutting to 240 bytes must not split a letter, so a whole letter still precedes .csv.
    const struct {
        std::string suggested;
        std::string ends_with;  // the whole name when `whole`
        bool whole;
    } cases[] = {
        {"line\nbreak.csv", "linebreak.csv", true},
        {".csv", "download.csv", true},
        {"..csv", "download.csv", true},
        {"  .csv  ", "download.csv", true},
        {"\x01.csv", "download.csv", true},
        {std::string("nul\0.csv", 8), "nul.csv", true},
        {std::string("\0.csv", 5), "download.csv", true},
        {std::string("a.c\0s\x7fv\x1b", 8), "a.csv", true},
        {"/.csv", "_.csv", true},
        {".tar.gz", "tar.gz", true},
        {repeat("\xD8\xA8", 300) + ".csv", "\xD8\xA8.csv", false},  // "ب", two bytes each
        {repeat("x", 300) + ".csv", "x.csv", false},
        {repeat(".", 300) + ".csv", "download.csv", true},
        {"." + repeat("x", 300) + ".csv", "x.csv", false},
        {repeat("x", 230) + "\n\n" + repeat("y", 20) + ".xlsx", "y.xlsx", false},
        {repeat("x", 300), "x", false},  // no extension: cut at the limit
    };
    for (const auto& c : cases) {
        const std::string safe = zq::platform::safe_file_name(c.suggested);
        if (c.whole) {
            EXPECT_EQ(safe, c.ends_with) << c.suggested;
        }
        EXPECT_TRUE(safe.ends_with(c.ends_with)) << c.suggested << " gave " << safe;
        EXPECT_LE(safe.size(), 240u) << c.suggested;
        EXPECT_TRUE(g_utf8_validate(safe.data(), static_cast<gssize>(safe.size()), nullptr)) << c.suggested;
        EXPECT_FALSE(safe.starts_with(".")) << c.suggested;
    }
    // Without an extension, a name is cut to exactly 240 bytes. With .csv, the stem keeps 236
    // bytes, so stem plus the four extension bytes is again 240.
    EXPECT_EQ(zq::platform::safe_file_name(repeat("x", 300)).size(), 240u);
    EXPECT_EQ(zq::platform::safe_file_name(repeat("x", 300) + ".csv"), repeat("x", 236) + ".csv");
}

// The number goes before the last extension only, so backup.tar.gz becomes backup.tar (1).gz, and
// a name without an extension just gains the suffix. Number 0 leaves the name unchanged.
TEST(NumberedFileName, NumberGoesBeforeTheExtension) {
    EXPECT_EQ(zq::platform::numbered_file_name("report.csv", 0), "report.csv");
    EXPECT_EQ(zq::platform::numbered_file_name("report.csv", 1), "report (1).csv");
    EXPECT_EQ(zq::platform::numbered_file_name("report.csv", 12), "report (12).csv");
    EXPECT_EQ(zq::platform::numbered_file_name("README", 2), "README (2)");
    EXPECT_EQ(zq::platform::numbered_file_name("backup.tar.gz", 1), "backup.tar (1).gz");
}

// Stands in for the web engine: writes the transfer into the temporary file.
zq::platform::PendingDownload transfer(const fs::path& folder, std::string_view name, std::string_view content) {
    // The part file must lie in the target folder and must not exist yet when begin_download
    // returns.
    auto begun = zq::platform::begin_download(folder, name);
    EXPECT_TRUE(std::holds_alternative<zq::platform::PendingDownload>(begun))
        << std::get<zq::platform::DownloadFailure>(begun).text;
    // std::get throws if begun holds a failure, so a failed begin also aborts the calling test
    // after the message above.
    auto pending = std::get<zq::platform::PendingDownload>(begun);
    EXPECT_EQ(pending.part.parent_path(), folder);
    EXPECT_FALSE(fs::exists(pending.part));
    write_file(pending.part, content);
    return pending;
}

TEST(KeepDownload, NeverReplacesAFileAndLeavesNoTemporaryFile) {
    const fs::path folder = fresh_folder("missing") / "Downloads";  // created on the first download

    // Each keep takes the first free name in the series name, name (1), name (2), and so on. The
    // second report.csv becomes report (1).csv. The user's own report (2).csv is skipped, so the
    // third goes to report (3).csv.
    auto first = zq::platform::keep_download(transfer(folder, "report.csv", "one"));
    ASSERT_TRUE(std::holds_alternative<fs::path>(first)) << std::get<zq::platform::DownloadFailure>(first).text;
    EXPECT_EQ(std::get<fs::path>(first), folder / "report.csv");

    auto second = zq::platform::keep_download(transfer(folder, "report.csv", "two"));
    ASSERT_TRUE(std::holds_alternative<fs::path>(second)) << std::get<zq::platform::DownloadFailure>(second).text;
    EXPECT_EQ(std::get<fs::path>(second), folder / "report (1).csv");

    write_file(folder / "report (2).csv", "the user's own file");
    auto third = zq::platform::keep_download(transfer(folder, "report.csv", "three"));
    ASSERT_TRUE(std::holds_alternative<fs::path>(third)) << std::get<zq::platform::DownloadFailure>(third).text;
    EXPECT_EQ(std::get<fs::path>(third), folder / "report (3).csv");

    // A hostile name stays inside the folder.
    auto fourth = zq::platform::keep_download(transfer(folder, "../report.csv", "four"));
    // The name is made safe when the download begins, so ../report.csv lands as _report.csv inside
    // the folder.
    EXPECT_EQ(std::get<fs::path>(fourth), folder / "_report.csv");

    // The folder holds exactly the four kept files and the user's file, with no part file left
    // over, and every file keeps its own content.
    EXPECT_EQ(names_in(folder), (std::set<std::string>{"report.csv", "report (1).csv", "report (2).csv",
                                                       "report (3).csv", "_report.csv"}));
    EXPECT_EQ(read_file(folder / "report.csv"), "one");
    EXPECT_EQ(read_file(folder / "report (1).csv"), "two");
    EXPECT_EQ(read_file(folder / "report (2).csv"), "the user's own file");
    EXPECT_EQ(read_file(folder / "report (3).csv"), "three");
}

TEST(KeepDownload, FailuresLeaveNoPartialFile) {
    const fs::path folder = fresh_folder("failures");

    // Failed or cancelled while transferring.
    zq::platform::discard_download(transfer(folder, "report.csv", "half a fi"));
    // The folder still exists, since names_in would throw otherwise, and discard_download has
    // removed the part file.
    EXPECT_EQ(names_in(folder), std::set<std::string>{});

    // Complete, but it cannot be moved to its name: the temporary file goes too.
    auto pending = transfer(folder, "report.csv", "whole");
    // A name inside a missing subfolder makes the final move fail. keep_download must report the
    // failure and delete the part file too.
    pending.name = "no-such-folder/report.csv";
    auto kept = zq::platform::keep_download(pending);
    ASSERT_TRUE(std::holds_alternative<zq::platform::DownloadFailure>(kept));
    EXPECT_EQ(names_in(folder), std::set<std::string>{});

    // A file where the folder should be.
    fs::remove(folder);
    write_file(folder, "");
    auto refused = zq::platform::begin_download(folder / "sub", "report.csv");
    ASSERT_TRUE(std::holds_alternative<zq::platform::DownloadFailure>(refused));
    auto not_folder = zq::platform::begin_download(folder, "report.csv");
    ASSERT_TRUE(std::holds_alternative<zq::platform::DownloadFailure>(not_folder));
}

// A folder without room or without the right to write is told as such,
// before the transfer, and nothing is left behind.
TEST(CheckRoom, NamesTheRealReason) {
    const fs::path folder = fresh_folder("room");
    auto begun = zq::platform::begin_download(folder, "report.csv");
    ASSERT_TRUE(std::holds_alternative<zq::platform::PendingDownload>(begun));
    const auto pending = std::get<zq::platform::PendingDownload>(begun);
    // Under ordinary limits, a request for 0 bytes or 64 KiB fits and gives no problem.
    EXPECT_EQ(zq::platform::check_room(pending, 0), std::nullopt);
    EXPECT_EQ(zq::platform::check_room(pending, 64 * 1024), std::nullopt);
    // A file may grow no larger than 4 KiB here: a larger transfer has no room.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 4096;
    ::setrlimit(RLIMIT_FSIZE, &small);
    const auto too_big = zq::platform::check_room(pending, 64 * 1024);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ASSERT_TRUE(too_big.has_value());
    EXPECT_EQ(too_big->error, EFBIG);
    // The text names the folder, the requested byte count and the system's message for the error,
    // and the probe leaves no file behind.
    EXPECT_EQ(too_big->text, "the folder " + folder.string() + " has no room for 65536 bytes: File too large");
    EXPECT_EQ(names_in(folder), std::set<std::string>{});
    // A folder where no file can be made, whoever asks (root included).
    const zq::platform::PendingDownload in_sys{"/sys", "report.csv", "/sys/.zelqora-download-test.part"};
    const auto refused = zq::platform::check_room(in_sys, 10);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(zq::platform::download_problem(refused->error), zq::shell::DownloadProblem::NoPermission) << refused->text;

    using zq::shell::DownloadProblem;
    // Full disk, quota and file-size limit all count as no space. Access, permission and read-only
    // file system count as no permission. Anything else, 0 included, is other.
    const std::pair<int, DownloadProblem> problems[] = {
        {ENOSPC, DownloadProblem::NoSpace},      {EDQUOT, DownloadProblem::NoSpace},
        {EFBIG, DownloadProblem::NoSpace},       {EACCES, DownloadProblem::NoPermission},
        {EPERM, DownloadProblem::NoPermission},  {EROFS, DownloadProblem::NoPermission},
        {ENOENT, DownloadProblem::Other},        {0, DownloadProblem::Other},
    };
    for (const auto& [error, problem] : problems) EXPECT_EQ(zq::platform::download_problem(error), problem) << error;
}

// The failure notice names the problem the staff can act on.
TEST(DownloadNotices, TheFailureNoticeNamesTheProblem) {
    // Each notice wraps the file name in U+2068 and U+2069, a first-strong isolate and its closing
    // pop, so the name's direction cannot mix with the surrounding text. Only NoSpace and
    // NoPermission add a reason in brackets.
    const auto options = zq::lib::download_options();
    using zq::shell::DownloadProblem;
    EXPECT_EQ(options.failed_notice("r.csv", DownloadProblem::NoSpace),
              "تعذّر حفظ الملف: \u2068r.csv\u2069 (لا توجد مساحة كافية على القرص)");
    EXPECT_EQ(options.failed_notice("r.csv", DownloadProblem::NoPermission),
              "تعذّر حفظ الملف: \u2068r.csv\u2069 (لا يوجد إذن بالكتابة في مجلد التنزيلات)");
    EXPECT_EQ(options.failed_notice("r.csv", DownloadProblem::Other), "تعذّر حفظ الملف: \u2068r.csv\u2069");
    EXPECT_EQ(options.saved_notice("r.csv"), "تم حفظ الملف في مجلد التنزيلات: \u2068r.csv\u2069");
    EXPECT_EQ(options.more_failed_notice(3), "عدد الملفات الأخرى التي تعذّر حفظها: 3");
}

TEST(UserDownloadDir, XdgDownloadDirectoryElseHomeDownloads) {
    // HOME is set by main and there is no user-dirs.dirs yet, so the folder falls back to
    // HOME/Downloads.
    auto fallback = zq::platform::user_download_dir();
    ASSERT_TRUE(std::holds_alternative<fs::path>(fallback));
    EXPECT_EQ(std::get<fs::path>(fallback), g_root / "home" / "Downloads");

    // A user-dirs.dirs in the private configuration folder, followed by reloading GLib's cache,
    // makes the configured download folder win. $HOME is expanded and the non-ASCII folder name is
    // kept.
    write_file(g_root / "config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/التنزيلات\"\n");
    g_reload_user_special_dirs_cache();
    auto configured = zq::platform::user_download_dir();
    ASSERT_TRUE(std::holds_alternative<fs::path>(configured));
    EXPECT_EQ(std::get<fs::path>(configured), g_root / "home" / "التنزيلات");
}

// Relative XDG folders are ignored: a single folder is unset (its default
// applies), a list keeps its absolute entries.
TEST(RelativeXdgDirs, AreIgnored) {
    // env stands in for the environment. fixes lists, in order, each variable to change with its
    // old value and new value, where nullopt means unset.
    struct Case {
        std::map<std::string, std::string> env;
        std::vector<zq::platform::XdgFix> fixes;
    };
    using Fix = zq::platform::XdgFix;
    // Absolute and empty values need no change. Each relative single folder, ~/state included
    // since it is not expanded, is unset. A relative list keeps its absolute entries in order,
    // drops relative and empty ones, and is unset when none remain. HOME is not among the checked
    // variables.
    const Case cases[] = {
        {{{"XDG_CONFIG_HOME", "/home/a/.config"}, {"XDG_DATA_HOME", "/d"}, {"XDG_RUNTIME_DIR", "/run/user/0"},
          {"XDG_DATA_DIRS", "/usr/local/share:/usr/share"}},
         {}},
        {{{"XDG_CONFIG_HOME", ""}, {"XDG_DATA_DIRS", ""}}, {}},  // empty: already the default
        {{{"XDG_CONFIG_HOME", "conf"}, {"XDG_DATA_HOME", "./data"}, {"XDG_CACHE_HOME", "../c"},
          {"XDG_STATE_HOME", "~/state"}, {"XDG_RUNTIME_DIR", "run"}, {"HOME", "relative-home"}},
         {Fix{"XDG_CONFIG_HOME", "conf", std::nullopt}, Fix{"XDG_DATA_HOME", "./data", std::nullopt},
          Fix{"XDG_CACHE_HOME", "../c", std::nullopt}, Fix{"XDG_STATE_HOME", "~/state", std::nullopt},
          Fix{"XDG_RUNTIME_DIR", "run", std::nullopt}}},
        {{{"XDG_DATA_DIRS", "share:/usr/share::./x:/opt/share"}, {"XDG_CONFIG_DIRS", "etc/xdg"}},
         {Fix{"XDG_CONFIG_DIRS", "etc/xdg", std::nullopt},
          Fix{"XDG_DATA_DIRS", "share:/usr/share::./x:/opt/share", "/usr/share:/opt/share"}}},
    };
    for (const auto& c : cases) {
        // Returns nullptr for a variable missing from the case, as getenv does for an unset one.
        const auto fixes = zq::platform::relative_xdg_dirs([&](const char* name) -> const char* {
            const auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        });
        ASSERT_EQ(fixes.size(), c.fixes.size());
        for (std::size_t i = 0; i < fixes.size(); ++i) {
            EXPECT_EQ(fixes[i].name, c.fixes[i].name);
            EXPECT_EQ(fixes[i].was, c.fixes[i].was);
            EXPECT_EQ(fixes[i].value, c.fixes[i].value) << fixes[i].name;
        }
    }
}

// Applied to the process, before GLib has read the variables: the
// configuration folder is the default one under the home, not one relative to
// where the workstation was started.
TEST(RelativeXdgDirs, TheConfigurationFolderIsNeverRelative) {
    // Copied before the call so it can be compared afterwards; main set it to an absolute path,
    // which must be left as it is.
    const std::string config = g_getenv("XDG_CONFIG_HOME");
    ::setenv("XDG_DATA_HOME", "data", 1);
    ::setenv("XDG_DATA_DIRS", "share:/usr/share", 1);
    const auto fixes = zq::platform::drop_relative_xdg_dirs();
    EXPECT_EQ(fixes.size(), 2u);
    EXPECT_EQ(g_getenv("XDG_DATA_HOME"), nullptr);
    EXPECT_STREQ(g_getenv("XDG_DATA_DIRS"), "/usr/share");
    EXPECT_STREQ(g_getenv("XDG_CONFIG_HOME"), config.c_str());
    // With XDG_DATA_HOME unset, GLib's user data folder is the default HOME/.local/share.
    EXPECT_EQ(fs::path(g_get_user_data_dir()), g_root / "home" / ".local" / "share");
}

}  // namespace

// Creates a unique private root and points HOME and XDG_CONFIG_HOME into it before any test lets
// GLib read them. It then runs the tests and removes the root, returning their status.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // A private home and configuration directory, set before GLib reads them.
    char pattern[] = "/tmp/zq-downloads-test-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so pattern afterwards holds the created directory's
    // path.
    if (::mkdtemp(pattern) == nullptr) return 1;
    g_root = pattern;
    fs::create_directories(g_root / "home");
    fs::create_directories(g_root / "config");
    fs::create_directories(g_root / "folders");
    ::setenv("HOME", (g_root / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (g_root / "config").c_str(), 1);
    const int status = RUN_ALL_TESTS();
    fs::remove_all(g_root);
    return status;
}
