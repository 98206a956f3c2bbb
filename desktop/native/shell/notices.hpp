#pragma once

// Which notices a window shows, apart from how they are drawn: at most
// kMaxShown, oldest first. A failure stays until it is closed, and no other
// notice ever removes it: when a notice comes and kMaxShown are shown, the
// oldest passing one gives way; when all of them are failures, a passing
// notice is not shown (it would only push a failure out) and a failure is
// gathered, with those that came before it, into one line below them that
// tells how many more failed, which stays until it is closed.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace zq::shell {

enum class NoticeKind {
    Passing,  // goes after a few seconds
    Failure,  // stays until closed
};

class NoticeList {
public:
    using Id = std::uint64_t;
    static constexpr std::size_t kMaxShown = 4;

    struct Shown {
        Id id;
        NoticeKind kind;
    };

    // What a new notice changes on the screen.
    struct Change {
        std::optional<Id> shown;          // the new notice, shown below the others
        std::optional<Id> removed;        // the passing notice that gave way to it
        bool gathered_changed = false;    // the gathered line now tells gathered()
    };

    Change add(NoticeKind kind);
    // A shown notice closed, or gone by itself; unknown ids are ignored.
    void remove(Id id);
    // The gathered line closed: its count starts again from nothing.
    void clear_gathered() { gathered_ = 0; }

    const std::vector<Shown>& shown() const { return shown_; }
    // How many failures the gathered line counts (0: no such line).
    int gathered() const { return gathered_; }

private:
    std::vector<Shown> shown_;
    int gathered_ = 0;
    Id next_ = 1;
};

}  // namespace zq::shell
