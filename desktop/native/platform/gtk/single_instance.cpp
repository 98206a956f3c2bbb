#include "platform/gtk/single_instance.hpp"

#include <glib.h>
#include <glib/gstdio.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace zq::shell {

HandOverDeadline::HandOverDeadline(std::chrono::milliseconds limit) {
    watcher_ = std::thread([this, limit] {
        std::unique_lock lock(mutex_);
        if (!wake_.wait_for(lock, limit, [this] { return disarmed_; })) {
            // The running workstation did not take the hand-over in time: the
            // later launch ends as if it had.
            ::_exit(0);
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

bool take_instance_lock(const std::string& identifier) {
    // XDG_RUNTIME_DIR, else GLib's per-user fallback (the cache directory).
    const gchar* base = g_get_user_runtime_dir();
    if (base == nullptr || *base == '\0') return true;
    if (g_mkdir_with_parents(base, 0700) != 0) return true;
    gchar* path = g_build_filename(base, (identifier + ".lock").c_str(), nullptr);
    const int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    g_free(path);
    if (fd < 0) return true;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        return !held;
    }
    // Kept open (and so locked) until the process ends.
    return true;
}

}  // namespace zq::shell
