#pragma once

// The workstation program runs as the child of a small supervising parent in
// the same executable, which starts it again when it ends abnormally (killed
// by a signal, or aborted inside the web engine), so the till comes back by
// itself from what it keeps. A program that exits by itself (a closed window,
// a later launch that handed over, a start-up error) ends the supervisor with
// its status. SIGTERM, SIGINT and SIGHUP to the supervisor are passed on to
// the program, which is then not started again. Killing the supervisor kills
// the program, as a crash of the whole workstation would.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "shell/page_recovery.hpp"

namespace zq::shell {

// How the program ended, as the supervisor saw it.
struct ProgramEnd {
    bool signaled = false;  // killed by `signal`; otherwise exited with `status`
    int signal = 0;
    int status = 0;
};

// The supervisor's decisions, apart from the processes: whether an ended
// program is started again and after what pause. The pauses mirror those of a
// page whose web process ends: the first start again follows at once; a
// program that keeps ending soon after each start waits longer each time.
class Supervision {
public:
    using Clock = PageRecovery::Clock;

    // A stop was asked for (SIGTERM, SIGINT or SIGHUP to the supervisor).
    void stop_requested() { stopping_ = true; }
    bool stopping() const { return stopping_; }

    // The program ended at `now`: the pause before it starts again, or
    // nullopt when it is not started again (it exited by itself, or a stop
    // was asked for).
    std::optional<std::chrono::milliseconds> ended(const ProgramEnd& end, Clock::time_point now);

private:
    bool stopping_ = false;
    PageRecovery pauses_;  // the program starts again when its pause is over
};

// What the log line says ended the program, e.g. "killed by SIGTRAP".
std::string describe_end(const ProgramEnd& end);

// Runs `program` in a supervised child process and returns the status to
// exit with (the program's own); a program that ended on a stop signal ends
// the supervisor by that same signal instead. `program` returns the child's
// exit status (or ends the process itself). Called first thing in the
// process, while it has a single thread.
int supervise(const std::function<int(bool restarted)>& program);

}  // namespace zq::shell
