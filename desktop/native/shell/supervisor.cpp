#include "shell/supervisor.hpp"

#include "shell/log.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace zq::shell {

std::optional<std::chrono::milliseconds> Supervision::ended(const ProgramEnd& end, Clock::time_point now) {
    if (stopping_ || !end.signaled) return std::nullopt;
    return pauses_.ended(now);
}

std::string describe_end(const ProgramEnd& end) {
    if (!end.signaled) return "exited with status " + std::to_string(end.status);
    const char* name = ::sigabbrev_np(end.signal);
    return name ? std::string("killed by SIG") + name : "killed by signal " + std::to_string(end.signal);
}

namespace {

bool is_stop_signal(int sig) { return sig == SIGTERM || sig == SIGINT || sig == SIGHUP; }

// Ends this process by `sig`, as the program ended: its default action.
int end_by_signal(int sig) {
    ::signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(sig);
    return 128 + sig;
}

ProgramEnd end_of(int status) {
    if (WIFSIGNALED(status)) return {true, WTERMSIG(status), 0};
    return {false, 0, WIFEXITED(status) ? WEXITSTATUS(status) : 1};
}

// Waits for the program to end, passing each stop signal on to it.
ProgramEnd wait_for(pid_t child, const sigset_t& watched, Supervision& supervision) {
    for (;;) {
        siginfo_t info{};
        const int sig = ::sigwaitinfo(&watched, &info);
        if (sig < 0) continue;  // EINTR
        if (is_stop_signal(sig)) {
            supervision.stop_requested();
            (void)::kill(child, sig);
            continue;
        }
        int status = 0;
        pid_t reaped;
        while ((reaped = ::waitpid(child, &status, WNOHANG)) < 0 && errno == EINTR) {
        }
        if (reaped == child) return end_of(status);
        if (reaped < 0) return {};  // cannot happen: it is our only child
    }
}

// Waits `pause` before the next start; a stop signal meanwhile ends the wait:
// that signal, or 0 when the pause went by.
int wait_pause(std::chrono::milliseconds pause, const sigset_t& watched) {
    const auto until = std::chrono::steady_clock::now() + pause;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return 0;
        const timespec wait{static_cast<time_t>(left.count() / 1000), static_cast<long>(left.count() % 1000) * 1000000L};
        siginfo_t info{};
        const int sig = ::sigtimedwait(&watched, &info, &wait);
        if (sig > 0 && is_stop_signal(sig)) return sig;
    }
}

}  // namespace

int supervise(const std::function<int(bool restarted)>& program) {
    sigset_t watched, previous;
    sigemptyset(&watched);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&watched, sig);
    if (::sigprocmask(SIG_BLOCK, &watched, &previous) != 0) return program(false);
    const pid_t supervisor = ::getpid();
    Supervision supervision;
    bool restarted = false;
    for (;;) {
        const pid_t child = ::fork();
        if (child < 0) {
            const int error = errno;
            log::write(log::Level::Warn, log::kLibTarget,
                       "the workstation program could not be started in a process of its own ({}): it runs without "
                       "being started again when it ends",
                       std::strerror(error));
            ::sigprocmask(SIG_SETMASK, &previous, nullptr);
            return program(restarted);
        }
        if (child == 0) {
            ::sigprocmask(SIG_SETMASK, &previous, nullptr);
            // The program never outlives its supervisor: killing the
            // supervisor kills it, as a crash of the whole workstation would.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != supervisor) ::_exit(1);  // it was gone already
            std::exit(program(restarted));
        }
        const ProgramEnd end = wait_for(child, watched, supervision);
        const auto pause = supervision.ended(end, Supervision::Clock::now());
        if (!pause) {
            if (!end.signaled) {
                ::sigprocmask(SIG_SETMASK, &previous, nullptr);
                return end.status;
            }
            // Stopped by a signal passed on to it: the supervisor ends the same way.
            return is_stop_signal(end.signal) || end.signal == SIGKILL ? end_by_signal(end.signal) : 128 + end.signal;
        }
        if (pause->count() == 0)
            log::write(log::Level::Warn, log::kLibTarget,
                       "the workstation program (pid {}) ended ({}): it is started again now", child,
                       describe_end(end));
        else
            log::write(log::Level::Warn, log::kLibTarget,
                       "the workstation program (pid {}) ended again soon after a start ({}): it is started again in "
                       "{} ms",
                       child, describe_end(end), pause->count());
        if (const int sig = wait_pause(*pause, watched); sig != 0) return end_by_signal(sig);
        restarted = true;
    }
}

}  // namespace zq::shell
