/*
 * Tests the standard-error logger and the global log facade. line_for binds a StderrLogger to a
 * pipe's write end and reads back the exact bytes one record produces. A counting logger checks
 * that the facade takes only the first logger and drops records by its global level.
 */
#include "lib/stderr_logger.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace {

using zq::log::Level;
using zq::log::LevelFilter;
using zq::log::Record;

// Writes one record through a StderrLogger into a pipe and returns what arrived.
std::string line_for(Level level, std::string_view target, std::string_view message) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    zq::lib::StderrLogger logger(LevelFilter::Info, fds[1]);
    logger.log(Record{{level, target}, message});
    ::close(fds[1]);
    // The write end is already closed, so read returns 0 once the record is drained instead of
    // blocking. EXPECT_EQ is used above because gtest's ASSERT macros only compile in void
    // functions.
    std::string out;
    char buffer[256];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    return out;
}

TEST(StderrLogger, FormatsOneLinePerRecord) {
    struct Case {
        Level level;
        std::string_view target, message, expected;
    };
    // Output is "[LEVEL] target message" and a newline: an empty target leaves two spaces, the
    // message passes through unchanged, and Debug and Trace print nothing at Info.
    const Case cases[] = {
        {Level::Info, "zelqora_desktop_lib", "launching native Zelqora desktop workstation",
         "[INFO] zelqora_desktop_lib launching native Zelqora desktop workstation\n"},
        {Level::Warn, "ui", "x", "[WARN] ui x\n"},
        {Level::Error, "ui", "boom", "[ERROR] ui boom\n"},
        {Level::Debug, "ui", "x", ""},
        {Level::Trace, "ui", "x", ""},
        {Level::Info, "", "message", "[INFO]  message\n"},
        {Level::Info, "t", "first\nsecond", "[INFO] t first\nsecond\n"},
        {Level::Info, "t", "", "[INFO] t \n"},
        {Level::Info, "t", "\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7 %s {}", "[INFO] t \xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7 %s {}\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(line_for(c.level, c.target, c.message), c.expected) << "message: " << c.message;
}

TEST(StderrLogger, EnabledUpToInfo) {
    zq::lib::StderrLogger logger;
    EXPECT_TRUE(logger.enabled({Level::Error, "t"}));
    EXPECT_TRUE(logger.enabled({Level::Warn, "t"}));
    EXPECT_TRUE(logger.enabled({Level::Info, "t"}));
    EXPECT_FALSE(logger.enabled({Level::Debug, "t"}));
    EXPECT_FALSE(logger.enabled({Level::Trace, "t"}));
}

TEST(StderrLogger, LostStandardErrorIsHarmless) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);  // nobody reads: the write fails with EPIPE
    // With SIGPIPE ignored, writing to a pipe with no reader fails with EPIPE instead of ending
    // the test process.
    signal(SIGPIPE, SIG_IGN);
    zq::lib::StderrLogger broken(LevelFilter::Info, fds[1]);
    broken.log(Record{{Level::Info, "t"}, "lost"});
    ::close(fds[1]);
    zq::lib::StderrLogger closed(LevelFilter::Info, 12345);  // no such descriptor
    closed.log(Record{{Level::Info, "t"}, "lost"});
    SUCCEED() << "writing to a closed pipe or a missing descriptor returns normally";
}

class CountingLogger final : public zq::log::Logger {
public:
    bool enabled(const zq::log::Metadata&) const override { return true; }
    void log(const Record&) override { ++count; }
    void flush() override {}
    int count = 0;
};

TEST(LogFacade, AcceptsOneLoggerAndFiltersByGlobalLevel) {
    // Static so they outlive the test, since the facade keeps using the logger it accepted.
    static CountingLogger first, second;
    EXPECT_EQ(zq::log::max_level(), LevelFilter::Off);
    zq::log::write(Level::Error, "t", "dropped before any logger");
    ASSERT_TRUE(zq::log::set_logger(&first));
    EXPECT_FALSE(zq::log::set_logger(&second));
    zq::log::set_max_level(LevelFilter::Info);
    zq::log::write(Level::Info, "t", "kept {}", 1);
    // Dropped by the global level even though CountingLogger::enabled accepts everything, so
    // first.count stays at 1.
    zq::log::write(Level::Debug, "t", "skipped by the global level");
    EXPECT_EQ(first.count, 1);
    EXPECT_EQ(second.count, 0);
}

}  // namespace
