// Runs a device program as a child process.
#pragma once

#include <chrono>
#include <cstddef>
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
    // The output went on past what was kept (asynchronous runs only).
    bool out_cut = false, err_cut = false;
};

// Starts argv[0] (looked up on PATH) with the rest as its arguments: no
// shell, standard input from the null device, both outputs captured to their
// end, the environment and working directory inherited, no time-out. Returns
// when the child has exited. Never throws. Blocks the calling thread: for
// tests and tools only.
ProcessOutcome run_process(const std::vector<std::string>& argv);

using ProcessDone = std::function<void(ProcessOutcome)>;

// How much of each output an asynchronous run keeps: its beginning, up to
// this many bytes.
inline constexpr std::size_t kKeptOutput = 64 * 1024;

// The same run without blocking: the child is started at once, in a process
// group of its own, and `done` is called once on the default main context.
// The run ends when the child exits: `done` then gets its status and the
// first `keep` bytes of each output (the rest is read and dropped, so a child
// writing without end neither stalls nor fills the memory). Whatever the
// child left in its group (a helper, holding its pipes or not) is killed
// then, and its output no longer waited for. A child still running at
// `limit` is killed with its whole group and the outcome says `timed_out`. A child that cannot be started is reported through `done`
// as well, never before this function returns.
void run_process_async(const std::vector<std::string>& argv, std::chrono::milliseconds limit, ProcessDone done,
                       std::size_t keep = kKeptOutput);

// Kills the process group of every asynchronous run under way, for a shell
// that is about to end: nothing it started is left running. Their `done` is
// not called. Safe on the main loop only.
void kill_running_groups();

}  // namespace zq::platform::printing
