/*
 * Drives the storage commands through the same call helper the bridge uses, against real files
 * under the private configuration home the test main sets up, then checks the disk directly with
 * plain stream reads, stat modes and directory listings rather than through the code under test.
 * Each test starts with no configuration home at all, because SetUp removes it. The tests cover
 * address checks and normalisation, byte-for-byte session storage, owner-only modes, replacement
 * under a failing write, and what may stand at a file's or the directory's name. Two tests chown
 * to another account and so need root. The captured log is drained before the commands whose lines
 * are counted.
 */
#include "commands/storage.hpp"
#include "commands/test_support.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zq::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Answer;
using testing::call;
using testing::FakeApp;

// Holds the paths the commands are expected to use: the identifier directory under the
// configuration home and the two file names inside it.
class StorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Removes the whole home, not only `dir`, so ReadingCreatesNothing can check that the home
        // itself was never made.
        fs::remove_all(testing::config_home());
        // Built from lib::kIdentifier, the same identifier FakeApp puts in its context, so these
        // paths match the ones the commands derive.
        dir = testing::config_home() / std::string(lib::kIdentifier);
        settings = dir / std::string(kSettingsFileName);
        session = dir / std::string(kSessionFileName);
    }

    // Reads raw bytes with no text translation; a name that cannot be opened gives an empty string
    // rather than an error.
    static std::string read(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Plants content behind the storage code's back; create_directories uses default modes, which
    // is why some tests chmod `dir` to owner-only afterwards.
    static void write(const fs::path& file, std::string_view bytes) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
    }
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file-type bits,
    // so results compare directly with 0700 and 0600; stat follows links.
    static unsigned mode(const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    }
    // Names in the directory, the temporary files of a failed write included.
    std::vector<std::string> listing() const {
        // Sorted so an expected vector can be compared whatever order the directory yields; a
        // leftover ".<name>.XXXXXX" copy would show up here.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    FakeApp app;
    fs::path dir, settings, session;
};

TEST_F(StorageTest, SavedAddressIsWrittenCompactAndReadBack) {
    // The trailing slash is dropped: the answer is the JSON string of the stored address, and the
    // file holds one key with no spaces.
    Answer saved = call(app, "write_settings", {{"webAppUrl", "http://localhost:8080/api/v1/"}});
    EXPECT_TRUE(saved.ok) << saved.payload;
    EXPECT_EQ(saved.payload, "\"http://localhost:8080/api/v1\"");
    EXPECT_EQ(read(settings), R"({"web_app_url":"http://localhost:8080/api/v1"})");
    EXPECT_EQ(call(app, "read_settings").payload, "\"http://localhost:8080/api/v1\"");
}

TEST_F(StorageTest, RefusedAddressesWriteNothing) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", "Missing"},
        {" \t\r\n", "Missing"},
        {"\u00a0\u00a0", "Missing"},
        {"localhost:8080", "Invalid"},
        {"ftp://localhost", "Invalid"},
        {"https://user:pw@pos.example", "Invalid"},
        {"https://localhost/?", "Invalid"},
        {"http://10.0.0.5", "Insecure"},
        {"http://[::ffff:127.0.0.1]", "Insecure"},
    };
    for (const auto& [address, text] : cases) {
        Answer refused = call(app, "write_settings", {{"webAppUrl", address}});
        EXPECT_FALSE(refused.ok) << address;
        EXPECT_EQ(refused.payload, text) << address;
    }
    // Validation runs before any directory is made.
    EXPECT_FALSE(fs::exists(dir)) << "a refused address creates nothing";

    // With a file already saved, a refused address must leave it exactly as it was.
    write(settings, R"({"web_app_url":"https://old.example"})");
    EXPECT_FALSE(call(app, "write_settings", {{"webAppUrl", "http://10.0.0.5"}}).ok);
    EXPECT_EQ(read(settings), R"({"web_app_url":"https://old.example"})");
}

TEST_F(StorageTest, ReadSettingsAnswersOnlyAStringUnderItsKey) {
    // Only space, tab, CR and LF may surround the object, so a form feed, a byte-order mark or
    // trailing text gives null; a repeated key yields its last value; the value comes back as
    // stored, without trimming or checks; a non-string value, broken UTF-8 or a cut-short file
    // gives null.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({"web_app_url":"https://pos.example"})", "\"https://pos.example\""},
        {" \t\r\n{\"web_app_url\" : \"https://pos.example\"}\n ", "\"https://pos.example\""},
        {R"({"theme":"dark","web_app_url":"https://a.example","z":[1]})", "\"https://a.example\""},
        {R"({"web_app_url":""})", "\"\""},
        {R"({"web_app_url":"  http://evil.example/ "})", "\"  http://evil.example/ \""},  // as stored
        {R"({"web_app_url":"https://a.example","web_app_url":"https://b.example"})", "\"https://b.example\""},
        {R"({"web_app_url":5})", "null"},
        {R"({"web_app_url":null})", "null"},
        {R"(["https://pos.example"])", "null"},
        {R"("https://pos.example")", "null"},
        {R"({"Web_App_Url":"https://pos.example"})", "null"},
        {R"({"web_app_url":"https://pos.example"} x)", "null"},
        {R"({"web_app_url":"https://pos.example"}{})", "null"},
        {"\xEF\xBB\xBF{\"web_app_url\":\"https://pos.example\"}", "null"},
        {"{\"web_app_url\":\"https://pos.example\"}\f", "null"},
        {"{\"web_app_url\":\"https://\xff.example\"}", "null"},
        {"{\"web_app_url\":\"https://\xc3.example\"}", "null"},
        {"", "null"},
        {R"({"web_app_url":"https://pos.exa)", "null"},
    };
    for (const auto& [content, answer] : cases) {
        write(settings, content);
        const Answer read = call(app, "read_settings");
        // A read never rejects: every failure is an ok answer with payload null.
        EXPECT_TRUE(read.ok);
        EXPECT_EQ(read.payload, answer) << content;
    }
    // Further keys are lost on the next save.
    write(settings, R"({"theme":"dark","web_app_url":"https://a.example"})");
    // Saving writes only web_app_url, so the "theme" key planted above is gone afterwards.
    EXPECT_TRUE(call(app, "write_settings", {{"webAppUrl", "https://b.example/"}}).ok);
    EXPECT_EQ(read(settings), R"({"web_app_url":"https://b.example"})");
}

TEST_F(StorageTest, ReadingCreatesNothing) {
    EXPECT_EQ(call(app, "read_settings").payload, "null");
    EXPECT_EQ(call(app, "read_auth_session").payload, "null");
    // Clearing with no session file is not an error, and none of the three commands creates the
    // home.
    EXPECT_EQ(call(app, "clear_auth_session").payload, "null");
    EXPECT_FALSE(fs::exists(testing::config_home()));
}

TEST_F(StorageTest, SessionTextIsStoredByteForByte) {
    // Covers empty text, non-JSON text, non-ASCII UTF-8 and an embedded NUL, whose explicit length
    // of 10 keeps the string from ending at it.
    const std::string texts[] = {
        R"({"token":"eyJ.a.b","user":{"name":"سارة"}})",
        "",
        "not json at all \n\t",
        std::string("nul\0inside", 10),
        "{ \"spaced\" : [1, 2] }\n",
    };
    for (const auto& text : texts) {
        Answer written = call(app, "write_auth_session", {{"sessionJson", text}});
        EXPECT_TRUE(written.ok) << written.payload;
        EXPECT_EQ(written.payload, "null");
        EXPECT_EQ(read(session), text);
        const Answer back = call(app, "read_auth_session");
        EXPECT_TRUE(back.ok);
        // The payload is a JSON string, so it is parsed back before comparing with the original
        // bytes.
        EXPECT_EQ(json::parse(back.payload), json(text));
    }
    // A session file that is not UTF-8 reads as nothing.
    write(session, "\xff\xfe");
    EXPECT_EQ(call(app, "read_auth_session").payload, "null");
}

TEST_F(StorageTest, ClearRemovesTheSessionAndKeepsTheDirectory) {
    ASSERT_TRUE(call(app, "write_auth_session", {{"sessionJson", "{}"}}).ok);
    EXPECT_EQ(call(app, "clear_auth_session").payload, "null");
    EXPECT_FALSE(fs::exists(session));
    EXPECT_TRUE(fs::is_directory(dir));
    // A second clear finds no file, which still answers null.
    EXPECT_EQ(call(app, "clear_auth_session").payload, "null");
    EXPECT_EQ(call(app, "read_auth_session").payload, "null");
}

TEST_F(StorageTest, ClearRejectsADeleteThatFailsAndRemovesLeftOverCopies) {
    // Copies a killed save left behind, with the session's tokens in them;
    // files that only resemble our naming stay.
    const std::vector<std::string> ours = {".zelqora-session.json.Ab3xYz", ".zelqora-desktop.json.000000"};
    const std::vector<std::string> others = {".zelqora-session.json.tooLong1", "zelqora-session.json.Ab3xYz",
                                             ".other.json.Ab3xYz", "notes.txt"};
    for (const auto& name : ours) write(dir / name, R"({"token":"eyJ.secret.x"})");
    for (const auto& name : others) write(dir / name, "keep");
    write(session, "{}");
    EXPECT_EQ(call(app, "clear_auth_session").payload, "null");
    for (const auto& name : ours) EXPECT_FALSE(fs::exists(dir / name)) << name;
    for (const auto& name : others) EXPECT_TRUE(fs::exists(dir / name)) << name;

    // A session name that cannot be deleted (here a directory holds it): the
    // sign-out is refused with the system's text instead of leaving tokens
    // behind unnoticed.
    fs::create_directories(session / "x");
    const Answer refused = call(app, "clear_auth_session");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.payload, "Is a directory (os error 21)");
}

TEST_F(StorageTest, DirectoryAndFilesAreOwnerOnly) {
    ASSERT_TRUE(call(app, "write_settings", {{"webAppUrl", "https://pos.example"}}).ok);
    ASSERT_TRUE(call(app, "write_auth_session", {{"sessionJson", "{\"token\":\"t\"}"}}).ok);
    // SetUp removed the home, so its 0700 mode shows that a missing parent made by the save is
    // owner-only too.
    EXPECT_EQ(mode(testing::config_home()), 0700u) << "missing parents are created owner-only too";
    EXPECT_EQ(mode(dir), 0700u);
    EXPECT_EQ(mode(settings), 0600u);
    EXPECT_EQ(mode(session), 0600u);

    // A file that someone made readable to others becomes owner-only again on
    // the next save.
    fs::permissions(session, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    ASSERT_TRUE(call(app, "write_auth_session", {{"sessionJson", "{}"}}).ok);
    EXPECT_EQ(mode(session), 0600u);
    // Exactly the two files: no temporary copy is left after the saves.
    EXPECT_EQ(listing(), (std::vector<std::string>{std::string(kSettingsFileName), std::string(kSessionFileName)}));
}

// A write that fails half-way (here: the file-size limit) leaves the old file
// whole and no temporary file behind. Works as root, unlike a read-only dir.
TEST_F(StorageTest, FailedWriteKeepsTheOldFile) {
    ASSERT_TRUE(call(app, "write_settings", {{"webAppUrl", "https://old.example"}}).ok);
    ASSERT_TRUE(call(app, "write_auth_session", {{"sessionJson", "{\"token\":\"old\"}"}}).ok);

    struct rlimit saved {};
    // Kept so the limit can be put back before any assertion runs.
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of killing the test
    // process.
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Eight bytes: below both new contents (a settings object of about fifty bytes and 4096
    // session bytes), while the existing larger files stay readable since only writing is limited.
    small.rlim_cur = 8;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const Answer settings_write = call(app, "write_settings", {{"webAppUrl", "https://new.example/long/path"}});
    const Answer session_write = call(app, "write_auth_session", {{"sessionJson", std::string(4096, 'x')}});
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_FALSE(settings_write.ok);
    EXPECT_EQ(settings_write.payload, "File too large (os error 27)");
    EXPECT_FALSE(session_write.ok);
    EXPECT_EQ(session_write.payload, "File too large (os error 27)");
    EXPECT_EQ(read(settings), R"({"web_app_url":"https://old.example"})");
    EXPECT_EQ(read(session), "{\"token\":\"old\"}");
    EXPECT_EQ(call(app, "read_settings").payload, "\"https://old.example\"");
    // Both failed saves removed their temporary files.
    EXPECT_EQ(listing(), (std::vector<std::string>{std::string(kSettingsFileName), std::string(kSessionFileName)}));
}

TEST_F(StorageTest, DirectoryAndRenameErrorsReject) {
    // The configuration home is a plain file: no directory can be made in it.
    fs::create_directories(testing::config_home().parent_path());
    // A plain file where the home should be, so making the identifier directory under it fails.
    write(testing::config_home(), "");
    for (const auto& [command, args] : {std::pair{"write_settings", json{{"webAppUrl", "https://pos.example"}}},
                                        std::pair{"write_auth_session", json{{"sessionJson", "{}"}}}}) {
        const Answer answer = call(app, command, args);
        EXPECT_FALSE(answer.ok) << command;
        EXPECT_EQ(answer.payload, "Not a directory (os error 20)") << command;
    }
    // Reads and clear answer null here, while the two writes reject.
    EXPECT_EQ(call(app, "read_settings").payload, "null");
    EXPECT_EQ(call(app, "clear_auth_session").payload, "null");
    // Removed so the next part can create the directory normally.
    fs::remove(testing::config_home());

    // The session's name is taken by a directory: the rename fails and the
    // temporary file is removed.
    fs::create_directories(session / "x");
    const Answer blocked = call(app, "write_auth_session", {{"sessionJson", "{}"}});
    EXPECT_FALSE(blocked.ok);
    EXPECT_EQ(blocked.payload, "Is a directory (os error 21)");
    // Only the blocking directory remains: the temporary file was deleted after the rename failed.
    EXPECT_EQ(listing(), (std::vector<std::string>{std::string(kSessionFileName)}));
    EXPECT_EQ(call(app, "read_auth_session").payload, "null");
}

// What may stand at a file's name. Only a regular file of this user is
// read; anything else reads as absent, and a save replaces it without
// writing through it.
TEST_F(StorageTest, OnlyTheUsersOwnRegularFilesAreRead) {
    const std::string stored = R"({"web_app_url":"https://planted.example"})";
    // Outside the configuration home, so a read or write through a link would change a file the
    // storage code has no business touching.
    const fs::path outside = testing::config_home().parent_path() / "elsewhere.json";
    enum class Plant { Link, DanglingLink, Fifo, Directory, OtherAccount, HardLink };
    const std::pair<Plant, std::string_view> plants[] = {
        {Plant::Link, "a link to a file of ours"},
        {Plant::HardLink, "a second name (hard link) of a file of ours"},
        {Plant::DanglingLink, "a dangling link"},
        {Plant::Fifo, "a named pipe"},
        {Plant::Directory, "a directory"},
        {Plant::OtherAccount, "a file of another account"},
    };
    // Each plant is tried at both file names in turn, with the directory rebuilt empty each time.
    for (const auto& [plant, what] : plants) {
        for (const auto& [file, command] :
             {std::pair{settings, "read_settings"}, std::pair{session, "read_auth_session"}}) {
            SCOPED_TRACE(std::string(what) + " at " + file.filename().string());
            fs::remove_all(dir);
            fs::remove(outside);
            fs::create_directories(dir);
            // Owner-only, as the commands expect, so any log line counted below comes from the
            // file being read.
            fs::permissions(dir, fs::perms::owner_all);
            switch (plant) {
                case Plant::Link:
                    write(outside, stored);
                    fs::create_symlink(outside, file);
                    break;
                case Plant::DanglingLink:
                    fs::create_symlink(outside, file);
                    break;
                case Plant::HardLink:
                    write(outside, stored);
                    // Both names share one file, which then has a link count of two.
                    fs::create_hard_link(outside, file);
                    break;
                case Plant::Fifo:
                    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
                    break;
                case Plant::Directory:
                    fs::create_directories(file);
                    break;
                case Plant::OtherAccount:
                    write(file, stored);
                    // Uid and gid 65534 stand for an account other than the test's; chown to it
                    // needs root.
                    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0) << "planting another account's file needs root";
                    break;
            }
            // Discards earlier lines so only this read's lines are counted.
            testing::captured_log().take();
            EXPECT_EQ(call(app, command).payload, "null");
            // The outside file must either not exist or still hold the planted text, so reading
            // never writes through a link.
            EXPECT_FALSE(fs::exists(outside) && read(outside) != stored) << "the linked file is left as it was";
            // A second name is told in one line; the rest read as absent silently.
            const auto lines = testing::captured_log().take();
            if (plant == Plant::HardLink) {
                ASSERT_EQ(lines.size(), 1u);
                EXPECT_EQ(lines[0].level, log::Level::Warn);
                EXPECT_EQ(lines[0].message, "the file " + file.string() + " has a second name (hard link): read as absent");
            } else {
                EXPECT_TRUE(lines.empty()) << lines.front().message;
            }
        }
        // A save puts a file of ours in the place of a link or another
        // account's file, and leaves the linked file alone.
        if (plant == Plant::Link || plant == Plant::DanglingLink || plant == Plant::OtherAccount || plant == Plant::HardLink) {
            SCOPED_TRACE(std::string(what) + ", saved over");
            ASSERT_TRUE(call(app, "write_auth_session", {{"sessionJson", "{\"token\":\"mine\"}"}}).ok);
            EXPECT_EQ(call(app, "read_auth_session").payload, R"("{\"token\":\"mine\"}")");
            EXPECT_FALSE(fs::is_symlink(session));
            if (plant == Plant::Link || plant == Plant::HardLink) {
                // The rename replaced only the directory entry, so the file behind the link or the
                // hard link keeps its old content.
                EXPECT_EQ(read(outside), stored);
            } else if (plant == Plant::DanglingLink) {
                EXPECT_FALSE(fs::exists(outside)) << "nothing is created through the link";
            }
        }
    }
}

// Both files are read only up to a size far above a real session: a larger
// one reads as absent, with one warning line, and is left as it is.
TEST_F(StorageTest, AFileLargerThanTheLimitReadsAsAbsent) {
    const std::string address = "https://pos.example";
    // 37 bytes; each case pads it with spaces up to the whole file size, which JSON allows, so at
    // the limit the settings still parse.
    const std::string settings_text = R"({"web_app_url":")" + address + "\"}";
    struct Case {
        std::string_view what;
        std::size_t padding;  // white space after the JSON text, up to this size
        bool read;
    };
    const Case cases[] = {
        {"at the limit", kMaxStoredFileBytes, true},
        {"one byte over", kMaxStoredFileBytes + 1, false},
        {"64 MiB", std::size_t{64} << 20, false},
    };
    for (const auto& c : cases) {
        for (const auto& [file, command] :
             {std::pair{settings, "read_settings"}, std::pair{session, "read_auth_session"}}) {
            SCOPED_TRACE(std::string(c.what) + " at " + file.filename().string());
            fs::remove_all(dir);
            // At the limit this is 37 bytes plus 1048539 spaces, 1048576 in all; the session is
            // read as text, so the same bytes serve both files.
            write(file, settings_text + std::string(c.padding - settings_text.size(), ' '));
            // Set after writing, since the helper creates the directory with default mode.
            fs::permissions(dir, fs::perms::owner_all);
            testing::captured_log().take();
            const Answer answer = call(app, command);
            const auto lines = testing::captured_log().take();
            // A refused read leaves the file at its full size.
            EXPECT_EQ(fs::file_size(file), c.padding) << "the file is left as it is";
            if (c.read) {
                EXPECT_NE(answer.payload, "null");
                EXPECT_TRUE(lines.empty());
                continue;
            }
            EXPECT_EQ(answer.payload, "null");
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].level, log::Level::Warn);
            // The "1024 KiB" in the message is kMaxStoredFileBytes divided by 1024.
            EXPECT_EQ(lines[0].message, "the file " + file.string() + " is larger than 1024 KiB: read as absent");
        }
    }
}

// The configuration directory itself: the user's own directory is made
// owner-only again; a link or another account's directory is refused with a
// log line, and the workstation goes on as with nothing saved.
TEST_F(StorageTest, TheConfigurationDirectoryMustBeTheUsersOwn) {
    const std::string stored = R"({"web_app_url":"https://planted.example"})";
    // Lies inside the home, so each remove_all of the home clears it as well.
    const fs::path elsewhere = testing::config_home() / "elsewhere";
    enum class Plant { OpenToAll, Link, DanglingLink, OtherAccount };
    struct Case {
        Plant plant;
        std::string_view what;
        std::string_view refusal;  // in the log line and the write's rejection; empty: accepted
    };
    const Case cases[] = {
        {Plant::OpenToAll, "a directory of ours open to all (0777)", ""},
        {Plant::Link, "a link to a directory of ours", "is a symbolic link"},
        {Plant::DanglingLink, "a dangling link", "is a symbolic link"},
        {Plant::OtherAccount, "a directory of another account", "belongs to another account (uid 65534)"},
    };
    for (const auto& [plant, what, refusal] : cases) {
        SCOPED_TRACE(what);
        fs::remove_all(testing::config_home());
        fs::create_directories(elsewhere);
        // For the links the real content sits under `elsewhere` and `dir` is a link to it; for the
        // dangling link `real` is never created.
        const fs::path real = plant == Plant::Link || plant == Plant::DanglingLink ? elsewhere / "real" : dir;
        if (plant != Plant::DanglingLink) {
            write(real / std::string(kSettingsFileName), stored);
            write(real / std::string(kSessionFileName), "{\"token\":\"planted\"}");
        }
        if (real != dir) fs::create_symlink(real, dir);
        if (plant == Plant::OpenToAll) {
            // Accepted: the directory is ours, and its mode is put back to owner-only with one
            // warning.
            ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
        } else if (plant == Plant::OtherAccount) {
            ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0) << "planting another account's directory needs root";
        }
        testing::captured_log().take();

        const Answer address = call(app, "read_settings");
        const Answer session_text = call(app, "read_auth_session");
        const Answer saved = call(app, "write_settings", {{"webAppUrl", "https://mine.example"}});
        const Answer signed_in = call(app, "write_auth_session", {{"sessionJson", "{}"}});
        const auto lines = testing::captured_log().take();
        if (refusal.empty()) {
            EXPECT_EQ(address.payload, "\"https://planted.example\"");
            EXPECT_EQ(session_text.payload, R"("{\"token\":\"planted\"}")");
            EXPECT_TRUE(saved.ok && signed_in.ok) << saved.payload << signed_in.payload;
            EXPECT_EQ(mode(dir), 0700u);
            // Only the first command finds the 0777 mode, so four commands give one line.
            EXPECT_EQ(lines.size(), 1u) << "one line, when the mode is put right";
            for (const auto& line : lines) {
                EXPECT_EQ(line.level, log::Level::Warn);
                EXPECT_EQ(line.message, "the configuration directory " + dir.string() +
                                            " was open to other users (mode 0777): made owner-only");
            }
            continue;
        }
        EXPECT_EQ(address.payload, "null");
        EXPECT_EQ(session_text.payload, "null");
        for (const Answer& refused : {saved, signed_in}) {
            EXPECT_FALSE(refused.ok);
            EXPECT_EQ(refused.payload, "the configuration directory " + dir.string() + " " + std::string(refusal));
        }
        // Each of the four commands logs its own refusal line, the write's rejection text plus a
        // fixed suffix.
        EXPECT_EQ(lines.size(), 4u) << "one line for each command";
        for (const auto& line : lines) {
            EXPECT_EQ(line.level, log::Level::Warn);
            EXPECT_EQ(line.message, saved.payload + ": refused, no settings are read or saved");
        }
        // Clearing under a refused directory still answers null and, as the checks below show,
        // deletes nothing behind it.
        EXPECT_EQ(call(app, "clear_auth_session").payload, "null");
        if (plant == Plant::DanglingLink) {
            EXPECT_FALSE(fs::exists(real)) << "nothing is created through the link";
        } else {
            EXPECT_EQ(read(real / std::string(kSettingsFileName)), stored);
            EXPECT_TRUE(fs::exists(real / std::string(kSessionFileName)));
        }
    }
}

TEST(Utf8, WellFormedOnly) {
    EXPECT_TRUE(is_utf8(""));
    // An embedded NUL is well-formed.
    EXPECT_TRUE(is_utf8(std::string("a\0b", 3)));
    // A two-byte and a four-byte sequence, both accepted.
    EXPECT_TRUE(is_utf8("\xd8\xb3\xf0\x9f\x98\x80"));
    EXPECT_FALSE(is_utf8("\xc0\xaf"));          // overlong
    EXPECT_FALSE(is_utf8("\xed\xa0\x80"));      // surrogate
    EXPECT_FALSE(is_utf8("\xf4\x90\x80\x80"));  // above U+10FFFF
    EXPECT_FALSE(is_utf8("\xe2\x82"));          // cut short
}

}  // namespace
}  // namespace zq::commands
