// Runs a device program as a child process through GIO.
#pragma once

#include <string>
#include <vector>

namespace zq::platform::printing {

struct ProcessOutcome {
    bool started = false;
    int exit_status = -1;  // -1 unless the child exited normally
    std::string out, err;
};

// Starts argv[0] (looked up on PATH) with the rest as its arguments: no
// shell, standard input from the null device, both outputs captured to their
// end, the environment and working directory inherited, no time-out. Returns
// when the child has exited. Never throws.
ProcessOutcome run_process(const std::vector<std::string>& argv);

}  // namespace zq::platform::printing
