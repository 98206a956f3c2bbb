/*
 * Tests Supervision, which decides after each end of the supervised program whether to start it
 * again and after what pause, and supervise, which runs the program that way. An exit ends
 * supervision, while a signal restarts it with a pause that grows as long as the ends come
 * quickly. A requested stop overrides both. The last test runs real processes.
 */
#include "shell/supervisor.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace zq::shell {
namespace {

using namespace std::chrono_literals;

// A ProgramEnd here is {killed by a signal, signal number, exit status}.
constexpr ProgramEnd killed(int sig) { return {true, sig, 0}; }
constexpr ProgramEnd exited(int status) { return {false, 0, status}; }

// Each step: how long the program ran since its start, how it ended, and
// the pause before it starts again (-1: it is not started again).
struct Step {
    long ran_ms;
    ProgramEnd end;
    long pause_ms;
};

TEST(Supervision, StartsAgainAfterASignalAndPausesLongerWhileTheProgramKeepsEnding) {
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    // After a first end answered at once, each end within 30 s of its start doubles the pause from
    // 1 s, and 32 s is capped to 30 s. A run of 29'999 ms still counts as quick.
    const Case cases[] = {
        {"an abort in the web engine is started again at once", {{60'000, killed(SIGTRAP), 0}}},
        {"a normal exit ends it", {{5'000, exited(0), -1}}},
        {"a later launch's hand-over ends it", {{100, exited(0), -1}}},
        {"an application that cannot be built ends it", {{100, exited(2), -1}}},
        {"a fatal start-up error ends it", {{100, exited(101), -1}}},
        {"quick ends pause longer each time, up to the longest pause",
         {{1'000, killed(SIGKILL), 0},
          {2'000, killed(SIGTRAP), 1'000},
          {500, killed(SIGSEGV), 2'000},
          {29'999, killed(SIGABRT), 4'000},
          {100, killed(SIGKILL), 8'000},
          {100, killed(SIGKILL), 16'000},
          {100, killed(SIGKILL), 30'000},
          {100, killed(SIGKILL), 30'000}}},
        {"a program that stayed up after pauses is started again at once",
         {{100, killed(SIGKILL), 0}, {100, killed(SIGKILL), 1'000}, {30'000, killed(SIGKILL), 0},
          {100, killed(SIGKILL), 1'000}}},
        {"after restarts, its own exit still ends it", {{100, killed(SIGKILL), 0}, {100, exited(0), -1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Supervision supervision;
        Supervision::Clock::time_point now{};
        for (const auto& step : c.steps) {
            // ran_ms counts from the previous start, which comes after the pause, so now advances
            // by both.
            now += std::chrono::milliseconds(step.ran_ms);
            const auto pause = supervision.ended(step.end, now);
            EXPECT_EQ(pause ? pause->count() : -1, step.pause_ms) << "after " << step.ran_ms << " ms";
            if (pause) now += *pause;
        }
    }
}

TEST(Supervision, AStopAskedForIsNeverFollowedByAStart) {
    for (const ProgramEnd end : {killed(SIGTERM), killed(SIGKILL), killed(SIGTRAP), exited(0)}) {
        Supervision supervision;
        supervision.stop_requested();
        // Even SIGTRAP, which otherwise restarts at once, gets no new start after stop_requested.
        EXPECT_EQ(supervision.ended(end, Supervision::Clock::time_point{} + 1h), std::nullopt) << describe_end(end);
    }
}

TEST(Supervision, TheLineSaysWhatEndedTheProgram) {
    EXPECT_EQ(describe_end(killed(SIGTRAP)), "killed by SIGTRAP");
    EXPECT_EQ(describe_end(killed(SIGKILL)), "killed by SIGKILL");
    EXPECT_EQ(describe_end(exited(3)), "exited with status 3");
}

// The supervisor itself: a program killed twice is started again (the second
// time after a pause), and its own exit ends the supervisor with its status.
TEST(Supervise, StartsTheProgramAgainUntilItExitsByItself) {
    char path[] = "/tmp/zq-supervise-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    const auto started = std::chrono::steady_clock::now();
    // Each run must be a process of its own, since raise(SIGKILL) and _exit would otherwise end
    // the test. The runs write through one file, so its size counts the starts.
    const int status = supervise([&](bool restarted) {
        const char mark = restarted ? 'r' : 'f';
        (void)!::write(fd, &mark, 1);
        // A size of 1 or 2 kills the first two runs, and size 3 makes the third exit with status
        // 3, giving "frr".
        if (::lseek(fd, 0, SEEK_END) < 3) ::raise(SIGKILL);
        ::_exit(3);
        return 0;
    });
    const auto took = std::chrono::steady_clock::now() - started;
    std::string runs(8, '\0');
    runs.resize(static_cast<std::size_t>(::pread(fd, runs.data(), runs.size(), 0)));
    ::close(fd);
    ::unlink(path);
    EXPECT_EQ(status, 3);
    EXPECT_EQ(runs, "frr");
    // The second kill came quickly, so the third start waited the first pause.
    EXPECT_GE(took, PageRecovery::kFirstPause) << "the second quick end waits before the next start";
}

}  // namespace
}  // namespace zq::shell
