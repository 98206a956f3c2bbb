// Runs a device program as a child process through GIO.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace zq::platform::printing {

struct ProcessOutcome {
    bool started = false;
    int exit_status = -1;    // -1 unless the child exited normally
    bool timed_out = false;  // the time limit passed and the child was killed
    std::string start_error;  // why it could not be started
    std::string out, err;
};

// Starts argv[0] (looked up on PATH) with the rest as its arguments: no
// shell, standard input from the null device, both outputs captured to their
// end, the environment and working directory inherited, no time-out. Returns
// when the child has exited. Never throws. Blocks the calling thread: for
// tests and tools only.
ProcessOutcome run_process(const std::vector<std::string>& argv);

using ProcessDone = std::function<void(ProcessOutcome)>;

// The same run without blocking: the child is started at once (in a process
// group of its own), and `done` is called once on the calling thread's
// default main context, when the child has exited and both outputs are read,
// or when `limit` has passed. At the limit the child's whole process group is
// killed and the outcome says `timed_out`. A child that cannot be started is
// reported through `done` as well, never before this function returns.
void run_process_async(const std::vector<std::string>& argv, std::chrono::milliseconds limit, ProcessDone done);

}  // namespace zq::platform::printing
