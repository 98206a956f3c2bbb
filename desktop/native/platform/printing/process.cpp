#include "platform/printing/process.hpp"

#include <gio/gio.h>
#include <glib-unix.h>

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>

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

// How often a child's exit is looked for where the system gives no pidfd.
constexpr guint kExitPollMs = 20;

// One read from a pipe at a time, at most this much.
constexpr std::size_t kReadSize = 64 * 1024;

// One asynchronous run. The child is spawned without GLib reaping it: its
// exit is seen through a pidfd (or by polling where there is none) and
// peeked at, and it is reaped only when the run is done with its process
// group. Until then its process id, which is also the group's id, cannot go
// to another process, so killing the group never reaches a stranger.
struct AsyncRun;

struct Stream {
    AsyncRun* run = nullptr;
    int fd = -1;
    guint source = 0;
    std::string* kept = nullptr;
    bool* cut = nullptr;

    void close() {
        if (source) g_source_remove(source);
        source = 0;
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// The runs under way (main loop only).
std::set<AsyncRun*>& running() {
    static std::set<AsyncRun*> runs;
    return runs;
}

struct AsyncRun {
    pid_t pid = 0;
    int pidfd = -1;
    guint exit_source = 0;  // the pidfd watch, or the polling timer
    guint timer = 0;
    std::size_t keep = 0;
    ProcessOutcome outcome;
    Stream streams[2];
    ProcessDone done;

    void answer() {
        if (!done) return;
        auto callback = std::move(done);
        done = nullptr;
        callback(std::move(outcome));
    }
    void stop_exit_watch() {
        if (exit_source) g_source_remove(exit_source);
        exit_source = 0;
        if (pidfd >= 0) ::close(pidfd);
        pidfd = -1;
    }
    AsyncRun() { running().insert(this); }
    AsyncRun(const AsyncRun&) = delete;
    AsyncRun& operator=(const AsyncRun&) = delete;
    ~AsyncRun() {
        running().erase(this);
        for (auto& stream : streams) stream.close();
        stop_exit_watch();
        if (timer) g_source_remove(timer);
    }
};

// Keeps the beginning of what the child wrote, up to the run's share, and
// drops the rest.
void keep(Stream& stream, const char* data, std::size_t size) {
    const std::size_t room = stream.run->keep - std::min(stream.run->keep, stream.kept->size());
    stream.kept->append(data, std::min(room, size));
    if (size > room) *stream.cut = true;
}

// One read of at most `limit` bytes: how many were read, 0 at the end of the
// output (or when the pipe failed), -1 when nothing is waiting.
ssize_t read_some(Stream& stream, std::size_t limit) {
    char buffer[kReadSize];
    for (;;) {
        const ssize_t n = ::read(stream.fd, buffer, std::min(limit, sizeof buffer));
        if (n > 0) {
            keep(stream, buffer, static_cast<std::size_t>(n));
            return n;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return -1;
        return 0;
    }
}

gboolean on_output(gint, GIOCondition, gpointer data) {
    auto& stream = *static_cast<Stream*>(data);
    // A bounded share of reads per turn: the main loop goes on turning while
    // a child floods its output.
    for (int i = 0; i < 16; ++i) {
        const ssize_t n = read_some(stream, kReadSize);
        if (n < 0) return G_SOURCE_CONTINUE;
        if (n == 0) {
            stream.source = 0;  // removed by returning
            stream.close();
            return G_SOURCE_REMOVE;
        }
    }
    return G_SOURCE_CONTINUE;
}

// Reads what the child wrote before it exited (all of it is in the pipe by
// then) and lets go of the pipe, whether or not a helper the child left
// behind still holds it.
void finish_stream(Stream& stream) {
    if (stream.fd < 0) return;
    int waiting = 0;
    if (::ioctl(stream.fd, FIONREAD, &waiting) != 0 || waiting < 0) waiting = 0;
    auto left = static_cast<std::size_t>(waiting);
    ssize_t n = 1;
    while (left > 0 && (n = read_some(stream, left)) > 0) left -= std::min(left, static_cast<std::size_t>(n));
    stream.close();
}

void kill_group(const AsyncRun& run) {
    (void)::kill(-run.pid, SIGKILL);
}

// Reaps the child once it has ended, without waiting for it here.
void reap_later(pid_t pid) {
    g_child_watch_add(pid, [](GPid, gint, gpointer) {}, nullptr);
}

gboolean on_time_limit(gpointer data) {
    std::unique_ptr<AsyncRun> run(static_cast<AsyncRun*>(data));
    run->timer = 0;
    // The whole group: helpers the child started go with it.
    kill_group(*run);
    run->stop_exit_watch();
    for (auto& stream : run->streams) stream.close();
    run->outcome = {};
    run->outcome.started = true;
    run->outcome.timed_out = true;
    run->answer();
    reap_later(run->pid);
    return G_SOURCE_REMOVE;
}

// Whether the child has exited; its status goes to the outcome. The child
// stays unreaped.
bool peek_exit(AsyncRun& run) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(run.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        // Not a child of ours any more (it cannot be waited for): it has
        // ended without a status.
        if (errno == EINTR) return false;
        run.outcome.exit_status = -1;
        return true;
    }
    if (info.si_pid == 0) return false;
    run.outcome.exit_status = info.si_code == CLD_EXITED ? info.si_status : -1;
    return true;
}

void on_exited(AsyncRun* run) {
    run->stop_exit_watch();
    for (auto& stream : run->streams) finish_stream(stream);
    // A helper the child left in its group (one holding the output or not)
    // ends with it. The child is still unreaped, so the group's id is its own.
    kill_group(*run);
    run->answer();
    reap_later(run->pid);
    delete run;
}

gboolean on_exit_ready(gint, GIOCondition, gpointer data) {
    auto* run = static_cast<AsyncRun*>(data);
    if (!peek_exit(*run)) return G_SOURCE_CONTINUE;
    run->exit_source = 0;  // removed by returning
    on_exited(run);
    return G_SOURCE_REMOVE;
}

void new_process_group(gpointer) { (void)::setpgid(0, 0); }

// A descriptor that becomes readable when the process exits; -1 where the
// system has none.
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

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

void run_process_async(const std::vector<std::string>& argv, std::chrono::milliseconds limit, ProcessDone done,
                       std::size_t keep) {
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
    GPid pid = 0;
    int out = -1, err = -1;
    GError* error = nullptr;
    const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                G_SPAWN_CLOEXEC_PIPES | G_SPAWN_STDIN_FROM_DEV_NULL);
    // The child setup runs before the program does, so the group exists by
    // the time this returns.
    if (!g_spawn_async_with_pipes_and_fds(nullptr, raw.data(), nullptr, flags, new_process_group, nullptr, -1, -1, -1,
                                          nullptr, nullptr, 0, &pid, nullptr, &out, &err, &error)) {
        std::string why = error ? error->message : "unknown error";
        g_clear_error(&error);
        return fail_later(std::move(done), std::move(why));
    }

    auto* run = new AsyncRun;
    run->pid = pid;
    run->keep = keep;
    run->done = std::move(done);
    run->outcome.started = true;
    run->streams[0] = {run, out, 0, &run->outcome.out, &run->outcome.out_cut};
    run->streams[1] = {run, err, 0, &run->outcome.err, &run->outcome.err_cut};
    for (auto& stream : run->streams) {
        g_unix_set_fd_nonblocking(stream.fd, TRUE, nullptr);
        stream.source = g_unix_fd_add(stream.fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_output,
                                      &stream);
    }
    run->pidfd = open_pidfd(pid);
    if (run->pidfd >= 0)
        run->exit_source = g_unix_fd_add(run->pidfd, G_IO_IN, on_exit_ready, run);
    else
        run->exit_source = g_timeout_add(
            kExitPollMs, [](gpointer data) -> gboolean { return on_exit_ready(-1, G_IO_IN, data); }, run);
    const auto ms = limit.count() < 0 ? 0 : static_cast<guint>(limit.count());
    run->timer = g_timeout_add(ms, on_time_limit, run);
}

void kill_running_groups() {
    // Each child is still unreaped, so its group's id is its own.
    for (const AsyncRun* run : running()) kill_group(*run);
}

}  // namespace zq::platform::printing
