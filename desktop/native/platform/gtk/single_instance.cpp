/*
 * Bounds how long a later launch waits on the running workstation, and takes the lock file of a
 * page data folder. HandOverDeadline starts a watcher thread that sleeps on a condition variable
 * until disarm sets disarmed_ or the limit passes. register_instance arms one around the bus
 * steps, but only when it sees another workstation. take_instance_lock opens the lock file, checks
 * it and flocks it, reporting Taken, HeldByAnother or Unavailable with a reason.
 */
#include "platform/gtk/single_instance.hpp"

#include <glib.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

namespace zq::shell {

HandOverDeadline::HandOverDeadline(std::chrono::milliseconds limit, Expiry on_expiry) {
    watcher_ = std::thread([this, limit, on_expiry = std::move(on_expiry)] {
        std::unique_lock lock(mutex_);
        // With a predicate, wait_for returns false only when the limit passed with disarmed_ still
        // false. A spurious wake never ends the wait early.
        if (!wake_.wait_for(lock, limit, [this] { return disarmed_; })) {
            // The running workstation did not take the hand-over in time: the
            // later launch ends as if it had.
            if (!on_expiry) ::_exit(0);
            on_expiry();
        }
    });
}

void HandOverDeadline::disarm() {
    {
        std::lock_guard lock(mutex_);
        disarmed_ = true;
    }
    wake_.notify_all();
    // Joining makes disarm wait until the watcher has finished. A second call, such as the
    // destructor's, finds the thread no longer joinable and skips this.
    if (watcher_.joinable()) watcher_.join();
}

Registration register_instance(const RegistrationSteps& steps, std::chrono::milliseconds limit,
                               HandOverDeadline::Expiry on_expiry) {
    std::optional<HandOverDeadline> deadline;
    // The deadline is armed before register_app, so a registration that stalls on the running
    // workstation is bounded too. The optional is destroyed on return, which disarms it.
    if (steps.workstation_running()) deadline.emplace(limit, on_expiry);
    const Registration registered = steps.register_app();
    if (registered == Registration::Remote) {
        // Another launch became the workstation in the meantime.
        if (!deadline) deadline.emplace(limit, on_expiry);
        steps.hand_over();
    }
    return registered;
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : state_(other.state_),
      fd_(std::exchange(other.fd_, -1)),
      file_(std::move(other.file_)),
      reason_(std::move(other.reason_)) {}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

// Drops the descriptor without closing it, so the destructor leaves the flock in place until the
// process exits.
void InstanceLock::hold_until_exit() { fd_ = -1; }

InstanceLock take_instance_lock(const std::filesystem::path& data_folder, const std::string& identifier) {
    InstanceLock lock;
    lock.file_ = data_folder / (identifier + ".lock");
    // Each failure path closes any open descriptor and returns the lock as Unavailable, with the
    // given reason.
    auto unavailable = [&](std::string reason) {
        if (lock.fd_ >= 0) ::close(lock.fd_);
        lock.fd_ = -1;
        lock.state_ = InstanceLock::State::Unavailable;
        lock.reason_ = std::move(reason);
        return std::move(lock);
    };
    if (g_mkdir_with_parents(data_folder.c_str(), 0700) != 0)
        return unavailable(std::string("its folder cannot be made: ") + g_strerror(errno));
    // O_NOFOLLOW makes a symlink at the lock's name fail with ELOOP rather than be opened.
    lock.fd_ = ::open(lock.file_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (lock.fd_ < 0) {
        const int error = errno;
        if (error == ELOOP) return unavailable("it is a link");
        if (error == EISDIR) return unavailable("it is a folder");
        return unavailable(g_strerror(error));
    }
    struct stat info {};
    if (::fstat(lock.fd_, &info) != 0) return unavailable(g_strerror(errno));
    if (!S_ISREG(info.st_mode)) return unavailable("it is not a regular file");
    // A file owned by another account is refused even when it could be opened.
    if (info.st_uid != ::getuid()) return unavailable("it belongs to another account");
    int taken;
    // With LOCK_NB, flock fails at once with EWOULDBLOCK when another process holds the lock. Only
    // EINTR leads to a retry.
    while ((taken = ::flock(lock.fd_, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (taken != 0) {
        const int error = errno;
        if (error != EWOULDBLOCK) return unavailable(g_strerror(error));
        ::close(std::exchange(lock.fd_, -1));
        lock.state_ = InstanceLock::State::HeldByAnother;
        return lock;
    }
    lock.state_ = InstanceLock::State::Taken;
    return lock;
}

}  // namespace zq::shell
