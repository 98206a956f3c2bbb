// What the workstation does when it is asked to stop (SIGTERM, SIGINT or
// SIGHUP): it ends what it started outside itself, then ends by that signal.
#pragma once

namespace zq::lib {

// Watches the stop signals on the main loop: on one, the device jobs under
// way end with their process groups and their job files are removed, and the
// process then ends by that signal, as it would have without this. Called
// once, before the event loop runs.
void end_device_jobs_on_stop_signals();

}  // namespace zq::lib
