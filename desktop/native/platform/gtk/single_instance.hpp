// The parts of single-instance handling that GApplication leaves to us: a
// bound on how long a later launch waits for the running workstation, and
// one workstation per page database, with or without a session bus.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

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

// The instance lock of a page database: "<identifier>.lock" in the folder of the
// pages' stored data, locked for the life of the process. It lives where the
// page database lives, so two launches that would share that database always
// meet on it, whatever their runtime, cache or bus. A link at the lock's name
// is never followed.
class InstanceLock {
public:
    enum class State {
        Taken,          // this process is the workstation of this page data
        HeldByAnother,  // another process holds it
        Unavailable,    // it could not be taken: reason() says why
    };
    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&&) = delete;
    ~InstanceLock();
    State state() const { return state_; }
    const std::filesystem::path& file() const { return file_; }
    // Why the lock is Unavailable (empty otherwise).
    const std::string& reason() const { return reason_; }
    // Keeps the file open, and so locked, until the process ends.
    void hold_until_exit();

private:
    friend InstanceLock take_instance_lock(const std::filesystem::path&, const std::string&);
    InstanceLock() = default;
    State state_ = State::Unavailable;
    int fd_ = -1;
    std::filesystem::path file_;
    std::string reason_;
};

// Takes the lock in `data_folder`, making the folder when it is missing.
InstanceLock take_instance_lock(const std::filesystem::path& data_folder, const std::string& identifier);

}  // namespace zq::shell
