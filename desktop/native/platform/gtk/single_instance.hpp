// The parts of single-instance handling that GApplication leaves to us: a
// bound on how long a later launch waits for the running workstation, and
// one instance per user when there is no session bus to arbitrate.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace zq::shell {

// A later launch waits at most this long for the running workstation to take
// its hand-over, and then ends with status 0 all the same.
inline constexpr std::chrono::milliseconds kHandOverLimit{8000};

// Ends the process with status 0, writing nothing, unless disarmed before
// the limit: armed while this process may be a later launch waiting on a
// running workstation (registration and hand-over both wait on it).
class HandOverDeadline {
public:
    explicit HandOverDeadline(std::chrono::milliseconds limit = kHandOverLimit);
    ~HandOverDeadline() { disarm(); }
    HandOverDeadline(const HandOverDeadline&) = delete;
    HandOverDeadline& operator=(const HandOverDeadline&) = delete;
    void disarm();

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool disarmed_ = false;
    std::thread watcher_;
};

// Without a session bus: takes the per-user instance lock (a file in the
// user's runtime directory, held for the life of the process). False when
// another process of this user holds it. A lock that cannot be made at all
// does not stop the workstation.
bool take_instance_lock(const std::string& identifier);

}  // namespace zq::shell
