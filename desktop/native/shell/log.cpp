/*
 * Holds the process's single logger and the global level filter. set_logger moves a shared state
 * from uninitialised through initialising to initialised. dispatch reads the logger only in the
 * last state, so any thread that passes its check sees the pointer stored during installation.
 */
#include "shell/log.hpp"

#include <thread>

namespace zq::log {
namespace {

enum State : int { kUninitialised = 0, kInitialising = 1, kInitialised = 2 };

std::atomic<int> g_state{kUninitialised};
// Starts at Off, so write drops every record until set_max_level is called, even once a logger is
// installed.
std::atomic<std::uint8_t> g_max_level{static_cast<std::uint8_t>(LevelFilter::Off)};
Logger* g_logger = nullptr;

}  // namespace

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
    }
    // Reached only for a value outside the enumerators.
    return "INFO";
}

bool set_logger(Logger* logger) {
    int expected = kUninitialised;
    // Only the caller that finds the state uninitialised installs its logger. The release store
    // below makes g_logger visible to threads that acquire kInitialised.
    if (g_state.compare_exchange_strong(expected, kInitialising, std::memory_order_acquire)) {
        g_logger = logger;
        g_state.store(kInitialised, std::memory_order_release);
        return true;
    }
    while (g_state.load(std::memory_order_acquire) == kInitialising) std::this_thread::yield();
    return false;
}

void set_max_level(LevelFilter filter) {
    g_max_level.store(static_cast<std::uint8_t>(filter), std::memory_order_relaxed);
}

LevelFilter max_level() {
    return static_cast<LevelFilter>(g_max_level.load(std::memory_order_relaxed));
}

void dispatch(const Record& record) {
    if (g_state.load(std::memory_order_acquire) != kInitialised) return;
    if (g_logger->enabled(record.metadata)) g_logger->log(record);
}

}  // namespace zq::log
