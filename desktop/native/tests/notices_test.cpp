#include "shell/notices.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace zq::shell {
namespace {

// Notices by letter: 'N' a download failed for want of room, 'R' one failed
// on a folder that may not be written to, 'S' a file saved.
struct Shown {
    std::vector<std::string> names;  // the notices on screen, oldest first
    int gathered;
    std::vector<std::string> removed;  // the notices that gave way
};

Shown show(const std::string& arrivals) {
    NoticeList list;
    std::map<NoticeList::Id, std::string> names;
    std::map<char, int> counts;
    Shown out{{}, 0, {}};
    for (char kind : arrivals) {
        const std::string name = kind + std::to_string(++counts[kind]);
        const auto change = list.add(kind == 'S' ? NoticeKind::Passing : NoticeKind::Failure);
        if (change.removed) out.removed.push_back(names.at(*change.removed));
        if (change.shown) names[*change.shown] = name;
        EXPECT_EQ(change.gathered_changed, !change.shown && kind != 'S') << name;
        EXPECT_LE(list.shown().size(), NoticeList::kMaxShown);
    }
    for (const auto& s : list.shown()) out.names.push_back(names.at(s.id));
    out.gathered = list.gathered();
    return out;
}

// Two "no room" failures, three read-only failures and three saved files, in
// several orders: no failure gives way (saved files do), the first four
// failures stay on screen (both "no room" ones, unless three read-only ones
// came first) and the fifth is counted below them.
TEST(NoticeList, FailuresAreNeverPushedOutBeyondFourTheyAreCounted) {
    const struct {
        std::string arrivals;
        std::vector<std::string> shown;
    } cases[] = {
        {"NNRRRSSS", {"N1", "N2", "R1", "R2"}},
        {"SSSNNRRR", {"N1", "N2", "R1", "R2"}},
        {"NSRNSRSR", {"N1", "R1", "N2", "R2"}},
        {"RRRSNSSN", {"R1", "R2", "R3", "N1"}},  // N2 came fifth
    };
    for (const auto& c : cases) {
        const auto result = show(c.arrivals);
        EXPECT_EQ(result.names, c.shown) << c.arrivals;
        EXPECT_EQ(result.gathered, 1) << c.arrivals;
        EXPECT_TRUE(std::all_of(result.removed.begin(), result.removed.end(),
                                [](const std::string& name) { return name[0] == 'S'; }))
            << c.arrivals;
    }
}

TEST(NoticeList, AClosedFailureMakesRoomAndAClosedCountStartsAgain) {
    NoticeList list;
    std::vector<NoticeList::Id> failures;
    for (int i = 0; i < 4; ++i) failures.push_back(*list.add(NoticeKind::Failure).shown);

    // A saved file's notice would only push out a failure: it is not shown.
    const auto saved = list.add(NoticeKind::Passing);
    EXPECT_FALSE(saved.shown || saved.removed || saved.gathered_changed);
    EXPECT_EQ(list.add(NoticeKind::Failure).gathered_changed, true);
    EXPECT_EQ(list.add(NoticeKind::Failure).gathered_changed, true);
    EXPECT_EQ(list.gathered(), 2);

    // One closed: the next failure is shown by itself, and the count stays.
    list.remove(failures[1]);
    const auto next = list.add(NoticeKind::Failure);
    ASSERT_TRUE(next.shown.has_value());
    EXPECT_FALSE(next.gathered_changed);
    EXPECT_EQ(list.shown().back().id, *next.shown);
    EXPECT_EQ(list.gathered(), 2);

    // The count closed: the next failure beyond four starts it again at one.
    list.clear_gathered();
    EXPECT_EQ(list.gathered(), 0);
    EXPECT_TRUE(list.add(NoticeKind::Failure).gathered_changed);
    EXPECT_EQ(list.gathered(), 1);
    // A passing notice, once there is room, is shown again.
    list.remove(failures[0]);
    EXPECT_TRUE(list.add(NoticeKind::Passing).shown.has_value());
}

}  // namespace
}  // namespace zq::shell
