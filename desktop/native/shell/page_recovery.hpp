#pragma once

// What a window does when its web process ends (killed for memory, or
// crashed): the page is loaded again, so the till comes back by itself from
// what the page keeps. The first reload follows at once; a page whose process
// keeps ending soon after each reload is loaded again after a pause that
// grows, so a page that cannot stay up does not keep the machine busy.

#include <chrono>

namespace zq::shell {

class PageRecovery {
public:
    using Clock = std::chrono::steady_clock;

    // A process that ends later than this after the last reload ended by
    // itself, not because of the page: the next reload follows at once.
    static constexpr std::chrono::seconds kSteady{30};
    // The pause after the first quick end, doubled for each further one.
    static constexpr std::chrono::milliseconds kFirstPause{1000};
    static constexpr std::chrono::milliseconds kLongestPause{30000};

    // The web process ended at `now`: the pause before the page is loaded
    // again (zero: at once).
    std::chrono::milliseconds ended(Clock::time_point now);

private:
    int quick_ends_ = 0;              // ends in a row within kSteady of their reload
    bool reloaded_ = false;           // whether there was a reload before
    Clock::time_point last_reload_{};  // when the last reload was due
};

}  // namespace zq::shell
