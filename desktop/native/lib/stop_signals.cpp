#include "lib/stop_signals.hpp"

#include "commands/printing.hpp"

#include <glib-unix.h>

#include <csignal>

namespace zq::lib {

void end_device_jobs_on_stop_signals() {
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        // Dispatched on the main loop, between two of its turns: nothing
        // else of the shell runs meanwhile, and nothing waits here.
        g_unix_signal_add(
            sig,
            +[](gpointer data) -> gboolean {
                const int sig = GPOINTER_TO_INT(data);
                commands::end_device_jobs();
                std::signal(sig, SIG_DFL);
                std::raise(sig);
                return G_SOURCE_REMOVE;
            },
            GINT_TO_POINTER(sig));
    }
}

}  // namespace zq::lib
