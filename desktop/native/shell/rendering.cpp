/*
 * Picks the web views' compositing mode from an override value and a probe of the GPU render
 * nodes. The probe only opens and closes each candidate device to test access.
 */
#include "shell/rendering.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace zq::shell {

Compositing choose_compositing(std::optional<std::string_view> override_value, bool has_render_node) {
    // An unset override compares unequal to both strings, so the choice falls through to the probe
    // result.
    if (override_value == "1") return Compositing::Default;
    if (override_value == "0") return Compositing::Off;
    return has_render_node ? Compositing::Default : Compositing::Off;
}

bool has_render_node(const std::string& dri_dir) {
    std::error_code error;
    // A missing or unreadable directory sets error, which ends the loop with false instead of
    // throwing.
    for (std::filesystem::directory_iterator it(dri_dir, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with("renderD")) continue;
        // Opening read-write tests whether this process may use the node; the descriptor is closed
        // at once.
        const int fd = ::open(it->path().c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
    }
    return false;
}

}  // namespace zq::shell
