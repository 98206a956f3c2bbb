// The parts of single-instance handling that GApplication leaves to us: a
// bound on how long a later launch waits for the running workstation, and
// one instance per user when there is no session bus to arbitrate.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zq::shell {

// A later launch waits at most this long for the running workstation to take
// its hand-over, and then ends with status 0 all the same.
inline constexpr std::chrono::milliseconds kHandOverLimit{8000};

// Unless disarmed before the limit, calls `on_expiry` (by default: ends the
// process with status 0, writing nothing). Armed while this process is a
// later launch waiting on a running workstation.
class HandOverDeadline {
public:
    using Expiry = std::function<void()>;
    explicit HandOverDeadline(std::chrono::milliseconds limit = kHandOverLimit, Expiry on_expiry = {});
    ~HandOverDeadline() { disarm(); }
    HandOverDeadline(const HandOverDeadline&) = delete;
    HandOverDeadline& operator=(const HandOverDeadline&) = delete;
    void disarm();

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool disarmed_ = false;
    std::thread watcher_;
};

enum class Registration { Primary, Remote, Failed };

// A launch's steps on the session bus, run in this order by register_instance.
struct RegistrationSteps {
    // True when a running workstation owns the application's name (false
    // when none does, or there is no bus).
    std::function<bool()> workstation_running;
    // Registers the application: as the workstation, as a later launch of a
    // running one, or not at all.
    std::function<Registration()> register_app;
    // A later launch hands its arguments over to the running workstation.
    std::function<void()> hand_over;
};

// Registers, and hands over when a workstation is already running. Only a
// launch that has found a running workstation waits on it, for at most
// `limit` from then (registration asks the running one too): a first launch
// takes as long as the bus does, and never ends because the bus was slow.
Registration register_instance(const RegistrationSteps& steps, std::chrono::milliseconds limit = kHandOverLimit,
                               HandOverDeadline::Expiry on_expiry = {});

// Without a session bus: the per-user instance lock, "<identifier>.lock"
// locked in each folder that can hold it, for the life of the process. A
// folder is passed over when the file cannot be made or opened there, or is
// no regular file of this user (a link at its name is never followed).
class InstanceLock {
public:
    enum class State {
        Taken,          // this process is the user's workstation
        HeldByAnother,  // another process of this user holds it
        Unavailable,    // no folder could hold a lock file
    };
    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&&) = delete;
    ~InstanceLock();
    State state() const { return state_; }
    // The lock files this process holds (HeldByAnother: the one held by the
    // other process).
    const std::vector<std::filesystem::path>& files() const { return files_; }
    // Keeps the files open, and so locked, until the process ends.
    void hold_until_exit();

private:
    friend InstanceLock take_instance_lock(const std::string&, std::vector<std::filesystem::path>);
    InstanceLock() = default;
    State state_ = State::Unavailable;
    std::vector<int> fds_;
    std::vector<std::filesystem::path> files_;
};

// The folders of the instance lock: the user's runtime folder when
// XDG_RUNTIME_DIR names one, and the user's cache folder. The lock is taken
// in both, so that launches with and without a runtime folder, or with one
// that cannot hold the file, still meet in the cache folder.
std::vector<std::filesystem::path> instance_lock_folders();

// Takes the lock in every usable folder (in one fixed order, so that two
// launches never hold one folder each). HeldByAnother as soon as one is
// held elsewhere; Taken when at least one folder holds it for this process.
InstanceLock take_instance_lock(const std::string& identifier, std::vector<std::filesystem::path> folders);

}  // namespace zq::shell
