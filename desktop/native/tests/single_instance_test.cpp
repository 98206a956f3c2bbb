// Single instance: which launch waits on a running workstation, and the
// instance lock beside the page data, with planted lock paths. Two launches
// are two takes of the lock in this process: each opens the file afresh, and
// such locks exclude each other as between processes.
#include "platform/gtk/single_instance.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>

namespace zq::shell {

void PrintTo(InstanceLock::State state, std::ostream* out) {
    constexpr const char* kNames[] = {"Taken", "HeldByAnother", "Unavailable"};
    *out << kNames[static_cast<int>(state)];
}
void PrintTo(Registration registered, std::ostream* out) {
    constexpr const char* kNames[] = {"Primary", "Remote", "Failed"};
    *out << kNames[static_cast<int>(registered)];
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using State = InstanceLock::State;

constexpr const char* kId = "com.zelqora.workstation";

// --- Registration and the hand-over deadline ---

// A step that takes its time: returns after `delay`, or as soon as the
// deadline has expired (as the process would have ended then).
struct Expiry {
    std::mutex mutex;
    std::condition_variable changed;
    bool expired = false;
    void expire() {
        std::lock_guard lock(mutex);
        expired = true;
        changed.notify_all();
    }
    void wait(std::chrono::milliseconds delay) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, delay, [this] { return expired; });
    }
};

TEST(RegisterInstance, OnlyALaunchThatFoundARunningWorkstationWaitsForIt) {
    constexpr auto kLimit = 150ms;
    constexpr auto kSlow = 600ms;   // well past the limit
    constexpr auto kStuck = 10s;    // held until the deadline expires
    struct Case {
        const char* what;
        bool running;                        // a workstation owns the name
        Registration registered;             // what the registration comes to
        std::chrono::milliseconds register_takes, hand_over_takes;
        bool expires;
    };
    const Case cases[] = {
        {"a first launch on a slow bus", false, Registration::Primary, kSlow, 0ms, false},
        {"a first launch whose registration fails slowly", false, Registration::Failed, kSlow, 0ms, false},
        {"a later launch whose workstation does not answer the registration", true, Registration::Remote, kStuck,
         0ms, true},
        {"a later launch whose workstation does not take the hand-over", true, Registration::Remote, 0ms, kStuck,
         true},
        {"a launch that another one overtook, which does not take the hand-over", false, Registration::Remote, 0ms,
         kStuck, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Expiry expiry;
        std::vector<std::string> steps;
        const Registration registered = register_instance(
            {
                .workstation_running =
                    [&] {
                        steps.push_back("ask");
                        return c.running;
                    },
                .register_app =
                    [&] {
                        steps.push_back("register");
                        expiry.wait(c.register_takes);
                        return c.registered;
                    },
                .hand_over =
                    [&] {
                        steps.push_back("hand over");
                        expiry.wait(c.hand_over_takes);
                    },
            },
            kLimit, [&] { expiry.expire(); });
        EXPECT_EQ(registered, c.registered);
        EXPECT_EQ(expiry.expired, c.expires);
        const std::vector<std::string> expected =
            c.registered == Registration::Remote ? std::vector<std::string>{"ask", "register", "hand over"}
                                                 : std::vector<std::string>{"ask", "register"};
        EXPECT_EQ(steps, expected);
    }
}

// --- The instance lock ---

class InstanceLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zq-instance-lock-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root = tmpl;
        data = root / "home" / ".local" / "share" / kId;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(data, fs::perms::owner_all, ignored);
        fs::remove_all(root, ignored);
    }
    fs::path lock_in(const fs::path& folder) const { return folder / (std::string(kId) + ".lock"); }

    fs::path root, data;
};

// The first launch on a page database takes the lock, made with its folder;
// every later one finds it held, also through another path to the same
// folder; once the first has ended, the next one takes it.
TEST_F(InstanceLockTest, LaunchesOnOnePageDatabaseMeet) {
    const fs::path linked = root / "linked-data";
    {
        InstanceLock first = take_instance_lock(data, kId);
        ASSERT_EQ(first.state(), State::Taken) << first.reason();
        EXPECT_EQ(first.file(), lock_in(data));
        EXPECT_EQ(fs::status(data).permissions() & fs::perms::all, fs::perms::owner_all);
        EXPECT_EQ(take_instance_lock(data, kId).state(), State::HeldByAnother);
        fs::create_directory_symlink(data, linked);
        EXPECT_EQ(take_instance_lock(linked, kId).state(), State::HeldByAnother);
        EXPECT_EQ(take_instance_lock(data / "." / ".." / kId, kId).state(), State::HeldByAnother);
        // Another page database is another workstation's.
        EXPECT_EQ(take_instance_lock(root / "other" / kId, kId).state(), State::Taken);
    }
    EXPECT_EQ(take_instance_lock(linked, kId).state(), State::Taken);
}

// A lock that cannot be taken is Unavailable with its reason, never Taken:
// a launch then cannot know that it is alone. The planted entry is left as
// it was, and a link is never followed.
TEST_F(InstanceLockTest, ALockPathThatCannotHoldTheLockIsUnavailable) {
    const fs::path target = root / "target";
    struct Case {
        const char* what;
        std::function<void()> plant;
        const char* reason;
    };
    const Case cases[] = {
        {"a dangling link at the lock path", [&] { fs::create_symlink(target, lock_in(data)); }, "it is a link"},
        {"a link at the lock path to a file of ours",
         [&] {
             std::ofstream(target) << "x";
             fs::create_symlink(target, lock_in(data));
         },
         "it is a link"},
        {"a directory at the lock path", [&] { fs::create_directory(lock_in(data)); }, "it is a folder"},
        {"a named pipe at the lock path", [&] { ASSERT_EQ(::mkfifo(lock_in(data).c_str(), 0600), 0); },
         "it is not a regular file"},
        {"a lock file of another account",
         [&] {
             std::ofstream(lock_in(data)) << "";
             ASSERT_EQ(::chown(lock_in(data).c_str(), 65534, 65534), 0) << "planting it needs root";
         },
         "it belongs to another account"},
        {"a data folder that is a file",
         [&] {
             fs::remove(data);
             std::ofstream(data) << "";
         },
         "its folder cannot be made: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(data);
        fs::remove(target);
        fs::create_directories(data);
        c.plant();
        const auto planted = fs::symlink_status(lock_in(data)).type();

        for (int launch = 0; launch < 2; ++launch) {
            InstanceLock lock = take_instance_lock(data, kId);
            EXPECT_EQ(lock.state(), State::Unavailable);
            EXPECT_TRUE(lock.reason().starts_with(c.reason)) << lock.reason();
        }
        EXPECT_EQ(fs::symlink_status(lock_in(data)).type(), planted);
        EXPECT_FALSE(fs::exists(target) && fs::file_size(target) != 1) << "nothing is written through a link";
    }
}

}  // namespace
}  // namespace zq::shell
