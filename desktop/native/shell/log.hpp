// Process-wide logging facade: one logger per process, installed once, plus a
// global maximum level that lets callers skip building records nobody keeps.
#pragma once

#include <atomic>
#include <cstdint>
#include <fmt/format.h>
#include <string>
#include <string_view>

namespace zq::log {

enum class Level : std::uint8_t { Error = 1, Warn, Info, Debug, Trace };
enum class LevelFilter : std::uint8_t { Off = 0, Error, Warn, Info, Debug, Trace };

constexpr bool admits(LevelFilter filter, Level level) {
    return static_cast<std::uint8_t>(level) <= static_cast<std::uint8_t>(filter);
}

// Upper-case level names as they appear in log lines.
std::string_view level_name(Level level);

struct Metadata {
    Level level;
    std::string_view target;
};

struct Record {
    Metadata metadata;
    std::string_view message;
    // Carried for callers that want them; the standard-error sink never prints them.
    std::string_view module_path = {};
    std::string_view file = {};
    std::uint32_t line = 0;
};

class Logger {
public:
    virtual ~Logger() = default;
    virtual bool enabled(const Metadata& metadata) const = 0;
    virtual void log(const Record& record) = 0;
    virtual void flush() = 0;
};

// Installs `logger` as the process's logger. Only the first call succeeds; a
// caller that races an installation in progress waits for it and then fails.
// The facade takes ownership of a logger it accepts; a refused one stays with
// the caller.
bool set_logger(Logger* logger);

void set_max_level(LevelFilter filter);
LevelFilter max_level();

// Hands a record to the installed logger (no-op while none is installed).
void dispatch(const Record& record);

// Formats and dispatches a record when the global level admits it.
template <class... Args>
void write(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (!admits(max_level(), level)) return;
    const std::string message = fmt::format(format, std::forward<Args>(args)...);
    dispatch(Record{{level, target}, message, {}, {}, 0});
}

inline constexpr std::string_view kLibTarget = "zelqora_desktop_lib";

}  // namespace zq::log
