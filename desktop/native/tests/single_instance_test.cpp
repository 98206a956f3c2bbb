// Single instance: which launch waits on a running workstation, and the
// instance lock used without a session bus, with planted lock paths. Two
// launches are two takes of the lock in this process: each opens the file
// afresh, and such locks exclude each other as between processes.
#include "platform/gtk/single_instance.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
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
        runtime = root / "run";
        cache = root / "home" / ".cache";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    fs::path lock_in(const fs::path& folder) const { return folder / (std::string(kId) + ".lock"); }

    fs::path root, runtime, cache;
};

// Launches with the same folders, with a runtime folder and without one, in
// either order: only the first is the workstation.
TEST_F(InstanceLockTest, LaunchesWithAndWithoutARuntimeFolderMeet) {
    const std::vector<fs::path> with_runtime = {runtime, cache}, without = {cache};
    for (const auto& [first, second] : {std::pair{with_runtime, with_runtime}, std::pair{with_runtime, without},
                                        std::pair{without, with_runtime}, std::pair{without, without}}) {
        SCOPED_TRACE(testing::Message() << first.size() << " folder(s), then " << second.size());
        InstanceLock held = take_instance_lock(kId, first);
        EXPECT_EQ(held.state(), State::Taken);
        EXPECT_EQ(take_instance_lock(kId, second).state(), State::HeldByAnother);
    }
    // The lock ends with its process: the next launch is the workstation.
    EXPECT_EQ(take_instance_lock(kId, {runtime, cache}).state(), State::Taken);
}

// A runtime folder that cannot hold the lock file: the cache folder holds it,
// and a second launch is still stopped there. The planted entry is left as it
// was, and a link is never followed.
TEST_F(InstanceLockTest, AnUnusableRuntimeFolderPassesTheLockToTheCacheFolder) {
    const fs::path target = root / "target";
    struct Case {
        const char* what;
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"a link at the lock path", [&] { fs::create_symlink(target, lock_in(runtime)); }},
        {"a link at the lock path to a file of ours",
         [&] {
             std::ofstream(target) << "x";
             fs::create_symlink(target, lock_in(runtime));
         }},
        {"a directory at the lock path", [&] { fs::create_directory(lock_in(runtime)); }},
        {"a named pipe at the lock path", [&] { ASSERT_EQ(::mkfifo(lock_in(runtime).c_str(), 0600), 0); }},
        {"a lock file of another account",
         [&] {
             std::ofstream(lock_in(runtime)) << "";
             ASSERT_EQ(::chown(lock_in(runtime).c_str(), 65534, 65534), 0) << "planting it needs root";
         }},
        {"a runtime folder that is a file",
         [&] {
             fs::remove(runtime);
             std::ofstream(runtime) << "";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(runtime);
        fs::remove_all(cache);
        fs::remove(target);
        fs::create_directories(runtime);
        c.plant();
        const auto planted = fs::symlink_status(runtime / (std::string(kId) + ".lock")).type();

        InstanceLock first = take_instance_lock(kId, {runtime, cache});
        EXPECT_EQ(first.state(), State::Taken);
        EXPECT_EQ(first.files(), std::vector<fs::path>{lock_in(cache)});
        EXPECT_EQ(take_instance_lock(kId, {runtime, cache}).state(), State::HeldByAnother);
        EXPECT_EQ(take_instance_lock(kId, {cache}).state(), State::HeldByAnother);
        EXPECT_EQ(fs::symlink_status(runtime / (std::string(kId) + ".lock")).type(), planted);
        EXPECT_FALSE(fs::exists(target) && fs::file_size(target) != 1) << "nothing is written through a link";
    }
}

// No folder can hold the lock: the answer says so, it is not taken.
TEST_F(InstanceLockTest, NoUsableFolderIsNotATakenLock) {
    std::ofstream(root / "file") << "";
    InstanceLock none = take_instance_lock(kId, {root / "file", root / "file" / "below"});
    EXPECT_EQ(none.state(), State::Unavailable);
    EXPECT_TRUE(none.files().empty());
    EXPECT_EQ(take_instance_lock(kId, {}).state(), State::Unavailable);
}

// The folders: the runtime folder when XDG_RUNTIME_DIR names one, then the
// cache folder (GLib's, read once per process).
TEST(InstanceLockFolders, RuntimeFolderWhenSetThenCacheFolder) {
    const std::string saved = g_getenv("XDG_RUNTIME_DIR") ? g_getenv("XDG_RUNTIME_DIR") : "";
    const fs::path cache = g_get_user_cache_dir();
    ::setenv("XDG_RUNTIME_DIR", "/run/user/4321", 1);
    EXPECT_EQ(instance_lock_folders(), (std::vector<fs::path>{"/run/user/4321", cache}));
    for (const char* unusable : {"", "relative/run"}) {
        ::setenv("XDG_RUNTIME_DIR", unusable, 1);
        EXPECT_EQ(instance_lock_folders(), std::vector<fs::path>{cache}) << unusable;
    }
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(instance_lock_folders(), std::vector<fs::path>{cache});
    if (!saved.empty()) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

}  // namespace
}  // namespace zq::shell
