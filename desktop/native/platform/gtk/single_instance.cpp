#include "platform/gtk/single_instance.hpp"

#include <glib.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

namespace zq::shell {

HandOverDeadline::HandOverDeadline(std::chrono::milliseconds limit, Expiry on_expiry) {
    watcher_ = std::thread([this, limit, on_expiry = std::move(on_expiry)] {
        std::unique_lock lock(mutex_);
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
    if (watcher_.joinable()) watcher_.join();
}

Registration register_instance(const RegistrationSteps& steps, std::chrono::milliseconds limit,
                               HandOverDeadline::Expiry on_expiry) {
    std::optional<HandOverDeadline> deadline;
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
    : state_(other.state_), fds_(std::move(other.fds_)), files_(std::move(other.files_)) {
    other.fds_.clear();
}

InstanceLock::~InstanceLock() {
    for (const int fd : fds_) ::close(fd);
}

void InstanceLock::hold_until_exit() { fds_.clear(); }

std::vector<std::filesystem::path> instance_lock_folders() {
    std::vector<std::filesystem::path> folders;
    // Read afresh: GLib's own answer falls back to the cache folder by itself.
    const gchar* runtime = g_getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && g_path_is_absolute(runtime)) folders.emplace_back(runtime);
    const gchar* cache = g_get_user_cache_dir();
    if (cache != nullptr && g_path_is_absolute(cache)) folders.emplace_back(cache);
    return folders;
}

InstanceLock take_instance_lock(const std::string& identifier, std::vector<std::filesystem::path> folders) {
    // One order for every launch: two launches whose folders overlap always
    // try the shared one in the same turn, so one of them wins it.
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());

    InstanceLock lock;
    const uid_t me = ::getuid();
    for (const auto& folder : folders) {
        if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) continue;
        const std::filesystem::path file = folder / (identifier + ".lock");
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
        if (fd < 0) continue;
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != me) {
            ::close(fd);
            continue;
        }
        int taken;
        while ((taken = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
        }
        if (taken != 0) {
            const bool held = errno == EWOULDBLOCK;
            ::close(fd);
            if (!held) continue;
            for (const int mine : lock.fds_) ::close(mine);
            lock.fds_.clear();
            lock.files_ = {file};
            lock.state_ = InstanceLock::State::HeldByAnother;
            return lock;
        }
        lock.fds_.push_back(fd);
        lock.files_.push_back(file);
    }
    lock.state_ = lock.fds_.empty() ? InstanceLock::State::Unavailable : InstanceLock::State::Taken;
    return lock;
}

}  // namespace zq::shell
