/*
 * Keeps the shown notices in arrival order and decides for each new one whether it is shown, which
 * passing notice it displaces, or whether it only raises the gathered count. remove and
 * clear_gathered carry closings back into the list.
 */
#include "shell/notices.hpp"

#include <algorithm>

namespace zq::shell {

NoticeList::Change NoticeList::add(NoticeKind kind) {
    Change change;
    if (shown_.size() >= kMaxShown) {
        const auto passing =
            std::find_if(shown_.begin(), shown_.end(), [](const Shown& s) { return s.kind == NoticeKind::Passing; });
        if (passing == shown_.end()) {
            // With four failures shown, a passing notice is dropped with an empty Change. A
            // failure only raises the count: the fifth failure makes gathered() 1.
            if (kind == NoticeKind::Failure) {
                ++gathered_;
                change.gathered_changed = true;
            }
            return change;
        }
        change.removed = passing->id;
        shown_.erase(passing);
    }
    const Id id = next_++;
    shown_.push_back({id, kind});
    change.shown = id;
    return change;
}

void NoticeList::remove(Id id) {
    std::erase_if(shown_, [id](const Shown& s) { return s.id == id; });
}

}  // namespace zq::shell
