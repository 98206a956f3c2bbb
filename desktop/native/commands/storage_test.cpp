#include "commands/storage.hpp"
#include "commands/test_support.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>

namespace zq::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Answer;
using testing::call;
using testing::FakeApp;

class StorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(testing::config_home());
        dir = testing::config_home() / std::string(lib::kIdentifier);
        settings = dir / std::string(kSettingsFileName);
        session = dir / std::string(kSessionFileName);
    }

    static std::string read(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static void write(const fs::path& file, std::string_view bytes) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
    }
    static unsigned mode(const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    }
    // Names in the directory, the temporary files of a failed write included.
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    FakeApp app;
    fs::path dir, settings, session;
};

TEST_F(StorageTest, SavedAddressIsWrittenCompactAndReadBack) {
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
    EXPECT_FALSE(fs::exists(dir)) << "a refused address creates nothing";

    write(settings, R"({"web_app_url":"https://old.example"})");
    EXPECT_FALSE(call(app, "write_settings", {{"webAppUrl", "http://10.0.0.5"}}).ok);
    EXPECT_EQ(read(settings), R"({"web_app_url":"https://old.example"})");
}

TEST_F(StorageTest, ReadSettingsAnswersOnlyAStringUnderItsKey) {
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
        EXPECT_TRUE(read.ok);
        EXPECT_EQ(read.payload, answer) << content;
    }
    // Further keys are lost on the next save.
    write(settings, R"({"theme":"dark","web_app_url":"https://a.example"})");
    EXPECT_TRUE(call(app, "write_settings", {{"webAppUrl", "https://b.example/"}}).ok);
    EXPECT_EQ(read(settings), R"({"web_app_url":"https://b.example"})");
}

TEST_F(StorageTest, ReadingCreatesNothing) {
    EXPECT_EQ(call(app, "read_settings").payload, "null");
    EXPECT_EQ(call(app, "read_auth_session").payload, "null");
    EXPECT_EQ(call(app, "clear_auth_session").payload, "null");
    EXPECT_FALSE(fs::exists(testing::config_home()));
}

TEST_F(StorageTest, SessionTextIsStoredByteForByte) {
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
    EXPECT_EQ(mode(testing::config_home()), 0700u) << "missing parents are created owner-only too";
    EXPECT_EQ(mode(dir), 0700u);
    EXPECT_EQ(mode(settings), 0600u);
    EXPECT_EQ(mode(session), 0600u);

    // A file that someone made readable to others becomes owner-only again on
    // the next save.
    fs::permissions(session, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    ASSERT_TRUE(call(app, "write_auth_session", {{"sessionJson", "{}"}}).ok);
    EXPECT_EQ(mode(session), 0600u);
    EXPECT_EQ(listing(), (std::vector<std::string>{std::string(kSettingsFileName), std::string(kSessionFileName)}));
}

// A write that fails half-way (here: the file-size limit) leaves the old file
// whole and no temporary file behind. Works as root, unlike a read-only dir.
TEST_F(StorageTest, FailedWriteKeepsTheOldFile) {
    ASSERT_TRUE(call(app, "write_settings", {{"webAppUrl", "https://old.example"}}).ok);
    ASSERT_TRUE(call(app, "write_auth_session", {{"sessionJson", "{\"token\":\"old\"}"}}).ok);

    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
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
    EXPECT_EQ(listing(), (std::vector<std::string>{std::string(kSettingsFileName), std::string(kSessionFileName)}));
}

TEST_F(StorageTest, DirectoryAndRenameErrorsReject) {
    // The configuration home is a plain file: no directory can be made in it.
    fs::create_directories(testing::config_home().parent_path());
    write(testing::config_home(), "");
    for (const auto& [command, args] : {std::pair{"write_settings", json{{"webAppUrl", "https://pos.example"}}},
                                        std::pair{"write_auth_session", json{{"sessionJson", "{}"}}}}) {
        const Answer answer = call(app, command, args);
        EXPECT_FALSE(answer.ok) << command;
        EXPECT_EQ(answer.payload, "Not a directory (os error 20)") << command;
    }
    EXPECT_EQ(call(app, "read_settings").payload, "null");
    EXPECT_EQ(call(app, "clear_auth_session").payload, "null");
    fs::remove(testing::config_home());

    // The session's name is taken by a directory: the rename fails and the
    // temporary file is removed.
    fs::create_directories(session / "x");
    const Answer blocked = call(app, "write_auth_session", {{"sessionJson", "{}"}});
    EXPECT_FALSE(blocked.ok);
    EXPECT_EQ(blocked.payload, "Is a directory (os error 21)");
    EXPECT_EQ(listing(), (std::vector<std::string>{std::string(kSessionFileName)}));
    EXPECT_EQ(call(app, "read_auth_session").payload, "null");
}

TEST(Utf8, WellFormedOnly) {
    EXPECT_TRUE(is_utf8(""));
    EXPECT_TRUE(is_utf8(std::string("a\0b", 3)));
    EXPECT_TRUE(is_utf8("\xd8\xb3\xf0\x9f\x98\x80"));
    EXPECT_FALSE(is_utf8("\xc0\xaf"));          // overlong
    EXPECT_FALSE(is_utf8("\xed\xa0\x80"));      // surrogate
    EXPECT_FALSE(is_utf8("\xf4\x90\x80\x80"));  // above U+10FFFF
    EXPECT_FALSE(is_utf8("\xe2\x82"));          // cut short
}

}  // namespace
}  // namespace zq::commands
