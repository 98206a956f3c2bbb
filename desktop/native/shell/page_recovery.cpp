/*
 * Turns each end of the web process into a reload pause, based on how soon after the last reload
 * it came.
 */
#include "shell/page_recovery.hpp"

#include <algorithm>

namespace zq::shell {

std::chrono::milliseconds PageRecovery::ended(Clock::time_point now) {
    if (!reloaded_ || now - last_reload_ >= kSteady)
        quick_ends_ = 0;
    else
        ++quick_ends_;
    std::chrono::milliseconds pause{0};
    if (quick_ends_ > 0) {
        pause = kFirstPause;
        // Doubles from 1000 ms: the first quick end waits 1000 ms and the second 2000 ms. The
        // sixth would reach 32000 ms and is cut to 30000.
        for (int i = 1; i < quick_ends_ && pause < kLongestPause; ++i) pause *= 2;
        pause = std::min(pause, kLongestPause);
    }
    reloaded_ = true;
    // kSteady is counted from when the reload was due, after its pause, not from the end itself.
    last_reload_ = now + pause;
    return pause;
}

}  // namespace zq::shell
