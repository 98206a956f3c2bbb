#include "shell/page_recovery.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zq::shell {
namespace {

using namespace std::chrono_literals;

// Each step: when the web process ends (ms from the start), and the pause
// before the reload that answers it.
struct Step {
    long at_ms;
    long pause_ms;
};

TEST(PageRecovery, ReloadsAtOnceThenPausesLongerWhileTheProcessKeepsEnding) {
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"a single end", {{5'000, 0}}},
        {"ends far apart are each answered at once", {{0, 0}, {30'000, 0}, {90'000, 0}}},
        {"ends soon after each reload pause longer each time, up to the longest pause",
         {{0, 0},
          {2'000, 1'000},      // reload due at 3 s
          {3'500, 2'000},      // 5.5 s
          {6'000, 4'000},      // 10 s
          {10'100, 8'000},     // 18.1 s
          {18'200, 16'000},    // 34.2 s
          {34'300, 30'000},    // 64.3 s
          {64'400, 30'000}}},  // 94.4 s
        {"a page that stays up after pauses is answered at once again",
         {{0, 0}, {1'000, 1'000}, {2'500, 2'000}, {4'500 + 30'000, 0}, {35'000, 1'000}}},
        {"an end just inside the steady time still counts as quick", {{0, 0}, {29'999, 1'000}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PageRecovery recovery;
        const PageRecovery::Clock::time_point start{};
        for (const auto& step : c.steps)
            EXPECT_EQ(recovery.ended(start + std::chrono::milliseconds(step.at_ms)).count(), step.pause_ms)
                << "the end at " << step.at_ms << " ms";
    }
}

}  // namespace
}  // namespace zq::shell
