#include "platform/printing/process.hpp"

#include <gio/gio.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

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

std::vector<const gchar*> raw_argv(const std::vector<std::string>& argv) {
    std::vector<const gchar*> raw;
    raw.reserve(argv.size() + 1);
    for (const auto& arg : argv) raw.push_back(arg.c_str());
    raw.push_back(nullptr);
    return raw;
}

constexpr auto kPipes = static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE);

// One asynchronous run. It lives until the communication has finished, which
// after a time-out can be later than the answer.
struct AsyncRun {
    GSubprocess* child = nullptr;
    GCancellable* cancellable = nullptr;
    guint timer = 0;
    pid_t group = 0;
    ProcessDone done;

    void answer(ProcessOutcome outcome) {
        if (!done) return;
        auto callback = std::move(done);
        done = nullptr;
        callback(std::move(outcome));
    }
    ~AsyncRun() {
        if (timer) g_source_remove(timer);
        if (child) g_object_unref(child);
        if (cancellable) g_object_unref(cancellable);
    }
};

void on_communicated(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<AsyncRun> run(static_cast<AsyncRun*>(data));
    auto* child = G_SUBPROCESS(source);
    GBytes* out = nullptr;
    GBytes* err = nullptr;
    GError* error = nullptr;
    const gboolean ok = g_subprocess_communicate_finish(child, result, &out, &err, &error);
    ProcessOutcome outcome;
    outcome.started = true;
    outcome.out = take_bytes(out);
    outcome.err = take_bytes(err);
    g_clear_error(&error);
    // After a successful communication the child has exited; otherwise its
    // status is unknown and stays -1.
    if (ok && g_subprocess_get_if_exited(child)) outcome.exit_status = g_subprocess_get_exit_status(child);
    run->answer(std::move(outcome));
}

gboolean on_time_limit(gpointer data) {
    auto* run = static_cast<AsyncRun*>(data);
    run->timer = 0;
    // The whole group: a program that started helpers of its own must not
    // leave them holding the pipes.
    if (run->group > 0) ::kill(-run->group, SIGKILL);
    g_subprocess_force_exit(run->child);
    g_cancellable_cancel(run->cancellable);
    ProcessOutcome outcome;
    outcome.started = true;
    outcome.timed_out = true;
    run->answer(std::move(outcome));
    return G_SOURCE_REMOVE;
}

void new_process_group(gpointer) { (void)::setpgid(0, 0); }

}  // namespace

ProcessOutcome run_process(const std::vector<std::string>& argv) {
    ProcessOutcome outcome;
    if (argv.empty()) return outcome;
    try {
        auto raw = raw_argv(argv);
        GError* error = nullptr;
        // Without a STDIN flag the child's standard input is the null device.
        GSubprocess* child = g_subprocess_newv(raw.data(), kPipes, &error);
        if (!child) {
            outcome.start_error = error ? error->message : "unknown error";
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

void run_process_async(const std::vector<std::string>& argv, std::chrono::milliseconds limit, ProcessDone done) {
    auto fail_later = [](ProcessDone callback, std::string why) {
        auto* pending = new std::pair<ProcessDone, std::string>(std::move(callback), std::move(why));
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            +[](gpointer data) -> gboolean {
                std::unique_ptr<std::pair<ProcessDone, std::string>> p(static_cast<std::pair<ProcessDone, std::string>*>(data));
                ProcessOutcome outcome;
                outcome.start_error = std::move(p->second);
                p->first(std::move(outcome));
                return G_SOURCE_REMOVE;
            },
            pending, nullptr);
    };
    if (argv.empty()) return fail_later(std::move(done), "no program");

    auto raw = raw_argv(argv);
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(kPipes);
    g_subprocess_launcher_set_child_setup(launcher, new_process_group, nullptr, nullptr);
    GError* error = nullptr;
    GSubprocess* child = g_subprocess_launcher_spawnv(launcher, raw.data(), &error);
    g_object_unref(launcher);
    if (!child) {
        std::string why = error ? error->message : "unknown error";
        g_clear_error(&error);
        return fail_later(std::move(done), std::move(why));
    }

    auto* run = new AsyncRun;
    run->child = child;
    run->cancellable = g_cancellable_new();
    run->done = std::move(done);
    if (const char* id = g_subprocess_get_identifier(child)) run->group = static_cast<pid_t>(std::atoi(id));
    const auto ms = limit.count() < 0 ? 0 : static_cast<guint>(limit.count());
    run->timer = g_timeout_add(ms, on_time_limit, run);
    g_subprocess_communicate_async(child, nullptr, run->cancellable, on_communicated, run);
}

}  // namespace zq::platform::printing
