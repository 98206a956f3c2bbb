#include "platform/printing/process.hpp"

#include <gio/gio.h>

namespace zq::platform::printing {

namespace {

std::string take_bytes(GBytes* bytes) {
    if (!bytes) return {};
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string text(data ? data : "", data ? size : 0);
    g_bytes_unref(bytes);
    return text;
}

}  // namespace

ProcessOutcome run_process(const std::vector<std::string>& argv) {
    ProcessOutcome outcome;
    if (argv.empty()) return outcome;
    try {
        std::vector<const gchar*> raw;
        raw.reserve(argv.size() + 1);
        for (const auto& arg : argv) raw.push_back(arg.c_str());
        raw.push_back(nullptr);

        GError* error = nullptr;
        // Without a STDIN flag the child's standard input is the null device.
        GSubprocess* child = g_subprocess_newv(
            raw.data(),
            static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE),
            &error);
        if (!child) {
            g_clear_error(&error);
            return outcome;
        }
        outcome.started = true;

        GBytes* out = nullptr;
        GBytes* err = nullptr;
        // Reads both pipes to their end and waits for the child to exit.
        const gboolean ok = g_subprocess_communicate(child, nullptr, nullptr, &out, &err, &error);
        outcome.out = take_bytes(out);
        outcome.err = take_bytes(err);
        if (!ok) {
            g_clear_error(&error);
            // The pipes failed; still reap the child before answering.
            g_subprocess_wait(child, nullptr, nullptr);
        }
        if (g_subprocess_get_if_exited(child)) outcome.exit_status = g_subprocess_get_exit_status(child);
        g_object_unref(child);
    } catch (...) {
        // Allocation failure: report what is known, never throw to the caller.
    }
    return outcome;
}

}  // namespace zq::platform::printing
