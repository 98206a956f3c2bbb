#include "lib/stderr_logger.hpp"

#include <cerrno>
#include <mutex>
#include <sys/uio.h>

namespace zq::lib {
namespace {

// Serialises whole lines from every thread of the process.
std::mutex g_stderr_lock;

void write_all(int fd, iovec* iov, int count) {
    while (count > 0) {
        ssize_t written = ::writev(fd, iov, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;  // no standard error, or a closed pipe: the line is lost
        }
        while (count > 0 && static_cast<size_t>(written) >= iov->iov_len) {
            written -= static_cast<ssize_t>(iov->iov_len);
            ++iov;
            --count;
        }
        if (count > 0) {
            iov->iov_base = static_cast<char*>(iov->iov_base) + written;
            iov->iov_len -= static_cast<size_t>(written);
        }
    }
}

iovec piece(std::string_view text) {
    return iovec{const_cast<char*>(text.data()), text.size()};
}

}  // namespace

bool StderrLogger::enabled(const log::Metadata& metadata) const {
    return log::admits(max_level_, metadata.level);
}

void StderrLogger::log(const log::Record& record) {
    if (!enabled(record.metadata)) return;
    iovec parts[] = {
        piece("["), piece(log::level_name(record.metadata.level)), piece("] "),
        piece(record.metadata.target), piece(" "), piece(record.message), piece("\n"),
    };
    std::lock_guard lock(g_stderr_lock);
    write_all(fd_, parts, static_cast<int>(std::size(parts)));
}

void install_log_sink() {
    static StderrLogger* const candidate = new StderrLogger(log::LevelFilter::Info);
    if (log::set_logger(candidate)) log::set_max_level(log::LevelFilter::Info);
}

}  // namespace zq::lib
