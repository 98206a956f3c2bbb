#include "commands/printing.hpp"

#include "platform/printing/cups.hpp"
#include "platform/printing/process.hpp"
#include "shell/log.hpp"

#include <glib.h>
#include <glib/gstdio.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <memory>
#include <utility>
#include <variant>

namespace zq::commands {

namespace {

ProcessRunner& runner_slot() {
    static ProcessRunner runner;
    return runner;
}

DeviceTimeLimits& limits_slot() {
    static DeviceTimeLimits limits = kDeviceTimeLimits;
    return limits;
}

ProcessResult from_outcome(platform::printing::ProcessOutcome o) {
    return {o.started, o.exit_status, std::move(o.out), std::move(o.err), o.timed_out, std::move(o.start_error)};
}

// One device run waiting for its turn. `prepare` runs when its turn comes
// (it writes the job file); it gives the argv, or the failure that ends the
// job without a run.
struct DeviceRun {
    std::function<std::variant<std::vector<std::string>, std::string>()> prepare;
    std::chrono::milliseconds limit;
    // Gets the run's result, or the preparation's failure.
    std::function<void(std::variant<ProcessResult, std::string>)> finish;
};

// Device runs, one at a time in arrival order: a drawer pulse asked for
// before a receipt reaches the printing system first.
class DeviceQueue {
public:
    void push(DeviceRun run) {
        waiting_.push_back(std::move(run));
        pump();
    }

private:
    void pump() {
        while (!busy_ && !waiting_.empty()) {
            DeviceRun run = std::move(waiting_.front());
            waiting_.pop_front();
            busy_ = true;
            std::variant<std::vector<std::string>, std::string> argv;
            try {
                argv = run.prepare();
            } catch (const std::exception& e) {
                argv = std::string(e.what());
            }
            if (auto* failure = std::get_if<std::string>(&argv)) {
                busy_ = false;
                deliver(run, std::move(*failure));
                continue;
            }
            start(std::move(std::get<std::vector<std::string>>(argv)), std::move(run));
        }
    }

    void start(std::vector<std::string> argv, DeviceRun run) {
        auto shared = std::make_shared<DeviceRun>(std::move(run));
        auto ended = [this, shared](ProcessResult result) {
            busy_ = false;
            deliver(*shared, std::move(result));
            pump();
        };
        if (const auto& stub = runner_slot()) {
            ProcessResult result;
            try {
                result = stub(argv);
            } catch (...) {
                result = {};
            }
            return ended(std::move(result));
        }
        platform::printing::run_process_async(argv, shared->limit, [ended](platform::printing::ProcessOutcome o) {
            ended(from_outcome(std::move(o)));
        });
    }

    static void deliver(DeviceRun& run, std::variant<ProcessResult, std::string> outcome) {
        try {
            run.finish(std::move(outcome));
        } catch (...) {
            // An answer that fails must not stop the queue.
        }
    }

    std::deque<DeviceRun> waiting_;
    bool busy_ = false;
};

DeviceQueue& device_queue() {
    static DeviceQueue queue;
    return queue;
}

bool is_directory(const char* path) {
    return path != nullptr && g_path_is_absolute(path) && g_file_test(path, G_FILE_TEST_IS_DIR);
}

// Writes all bytes to `fd` and closes it; the errno of the first failure, or 0.
int write_and_close(int fd, std::span<const std::uint8_t> data) {
    int error = 0;
    std::size_t written = 0;
    while (error == 0 && written < data.size()) {
        const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            error = n < 0 ? errno : EIO;
        }
    }
    if (::close(fd) != 0 && error == 0) error = errno;
    return error;
}

// A fresh owner-only job file holding `data`: its path, or the failure text.
std::variant<std::string, std::string> write_job_file(std::span<const std::uint8_t> data) {
    std::string path = job_directory() + "/" + std::string(kJobFilePrefix) + "XXXXXX";
    // O_EXCL with a random name: nothing planted at a guessable name is used.
    const int fd = g_mkstemp_full(path.data(), O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int error = errno;
        return std::variant<std::string, std::string>(std::in_place_index<1>,
                                                       std::string("the job file could not be created (") +
                                                           g_strerror(error) + ")");
    }
    if (const int error = write_and_close(fd, data); error != 0) {
        (void)g_unlink(path.c_str());
        return std::variant<std::string, std::string>(std::in_place_index<1>,
                                                       std::string("the job file could not be written (") +
                                                           g_strerror(error) + ")");
    }
    return std::variant<std::string, std::string>(std::in_place_index<0>, std::move(path));
}

// The program's own message, on one line and of a bounded length.
std::string program_message(const ProcessResult& result) {
    const std::string& raw = !result.err.empty() ? result.err : result.out;
    std::string text;
    bool space = false;
    for (const char ch : raw) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f || c == ' ') {
            space = !text.empty();
            continue;
        }
        if (space) text += ' ';
        space = false;
        text += ch;
        if (text.size() >= 500) {
            text += "…";
            break;
        }
    }
    return text;
}

std::string seconds_text(std::chrono::milliseconds limit) {
    const auto ms = limit.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// What went wrong with a finished run, or nullopt when it succeeded.
std::optional<std::string> run_failure(const std::string& program, const ProcessResult& result,
                                       std::chrono::milliseconds limit) {
    if (result.timed_out) return program + " did not finish within " + seconds_text(limit);
    if (!result.started)
        return program + " could not be started" +
               (result.start_error.empty() ? std::string() : " (" + result.start_error + ")");
    if (result.exit_status == 0) return std::nullopt;
    std::string text = result.exit_status < 0 ? program + " was stopped before it finished"
                                              : program + " exited with status " + std::to_string(result.exit_status);
    if (const std::string message = program_message(result); !message.empty()) text += ": " + message;
    return text;
}

// Queues one print job: the file is written when its turn comes, printed,
// and removed whatever the run gave.
void queue_print_job(std::string_view what, std::vector<std::uint8_t> data,
                     const std::optional<std::string>& printer_name, DeviceDone done) {
    const bool named = printer_name && !printer_name->empty();
    const std::string subject = std::string(what) + " on " + (named ? "printer \"" + *printer_name + "\"" : "the default printer");
    const auto limit = limits_slot().print;
    auto path = std::make_shared<std::string>();
    device_queue().push(DeviceRun{
        .prepare = [data = std::move(data), printer_name, path]() -> std::variant<std::vector<std::string>, std::string> {
            auto written = write_job_file(data);
            if (written.index() == 1) return std::get<1>(std::move(written));
            *path = std::get<0>(std::move(written));
            return platform::printing::cups::print_file_argv(*path, printer_name);
        },
        .limit = limit,
        .finish =
            [subject, path, limit, done = std::move(done)](std::variant<ProcessResult, std::string> outcome) {
                if (!path->empty()) (void)g_unlink(path->c_str());
                std::optional<std::string> failure;
                if (auto* text = std::get_if<std::string>(&outcome))
                    failure = *text;
                else
                    failure = run_failure("lp", std::get<ProcessResult>(outcome), limit);
                if (failure) {
                    std::string text = subject + " failed: " + *failure;
                    log::write(log::Level::Warn, log::kLibTarget, "{}", text);
                    return done(std::move(text));
                }
                done(std::nullopt);
            },
    });
}

bool is_white_space(UChar32 c) {
    return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

// Appends the line, trimmed of White_Space at both ends, as a record unless
// it is then empty. `line` is valid UTF-8.
void add_line(nlohmann::json& devices, std::string_view line) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(line.data());
    const auto length = static_cast<std::int32_t>(line.size());
    std::int32_t begin = 0;
    while (begin < length) {
        std::int32_t next = begin;
        UChar32 c;
        U8_NEXT_UNSAFE(s, next, c);
        if (!is_white_space(c)) break;
        begin = next;
    }
    std::int32_t end = length;
    while (end > begin) {
        std::int32_t previous = end;
        UChar32 c;
        U8_BACK_1_UNSAFE(s, previous);
        std::int32_t at = previous;
        U8_NEXT_UNSAFE(s, at, c);
        if (!is_white_space(c)) break;
        end = previous;
    }
    if (end == begin) return;
    devices.push_back({{"name", std::string(line.substr(begin, end - begin))},
                       {"vendorId", nullptr},
                       {"productId", nullptr}});
}

// The text with each ill-formed UTF-8 sequence (maximal subpart) replaced by
// U+FFFD.
std::string decode_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = static_cast<std::int32_t>(bytes.size());
    for (std::int32_t i = 0; i < length;) {
        const std::int32_t start = i;
        UChar32 c;
        U8_NEXT_OR_FFFD(s, i, length, c);
        if (c == 0xFFFD) {
            text += "\xEF\xBF\xBD";
        } else {
            text.append(bytes.substr(start, i - start));
        }
    }
    return text;
}

}  // namespace

void set_process_runner(ProcessRunner runner) {
    runner_slot() = std::move(runner);
}

nlohmann::json parse_printer_names(std::string_view output) {
    nlohmann::json devices = nlohmann::json::array();
    const std::string text = decode_lossy(output);
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        if (lf == std::string_view::npos) {
            rest = {};
        } else {
            rest.remove_prefix(lf + 1);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        }
        add_line(devices, line);
    }
    return devices;
}

nlohmann::json parse_cups_printers(std::string_view output) {
    nlohmann::json devices = nlohmann::json::array();
    std::vector<std::string> statements;
    for (auto& device : parse_printer_names(output)) {
        const auto& name = device["name"].get_ref<const std::string&>();
        if (name.find_first_of(" \t") != std::string::npos)
            statements.push_back(name);
        else
            devices.push_back(std::move(device));
    }
    for (auto& device : devices) {
        const std::string suffix = ": " + device["name"].get<std::string>();
        bool is_default = false;
        for (const auto& statement : statements) is_default = is_default || statement.ends_with(suffix);
        device["isDefault"] = is_default;
    }
    return devices;
}

void list_printers(std::function<void(nlohmann::json)> done) {
    const auto limit = limits_slot().list;
    device_queue().push(DeviceRun{
        .prepare = []() -> std::variant<std::vector<std::string>, std::string> {
            return platform::printing::cups::list_printers_argv();
        },
        .limit = limit,
        .finish =
            [limit, done = std::move(done)](std::variant<ProcessResult, std::string> outcome) {
                nlohmann::json devices = nlohmann::json::array();
                if (auto* result = std::get_if<ProcessResult>(&outcome)) {
                    if (auto failure = run_failure("lpstat", *result, limit))
                        log::write(log::Level::Warn, log::kLibTarget, "listing the printers failed: {}", *failure);
                    else
                        devices = parse_cups_printers(result->out);
                }
                done(std::move(devices));
            },
    });
}

std::string printer_devices_text(const nlohmann::json& devices) {
    const auto member = [](const nlohmann::json& device, const char* key) {
        const auto it = device.find(key);
        return it == device.end() ? std::string("null")
                                  : it->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    std::string text = "[";
    if (devices.is_array()) {
        for (const auto& device : devices) {
            if (!device.is_object()) continue;
            if (text.size() > 1) text += ',';
            text += "{\"name\":" + member(device, "name") + ",\"vendorId\":" + member(device, "vendorId") +
                    ",\"productId\":" + member(device, "productId");
            if (device.contains("isDefault")) text += ",\"isDefault\":" + member(device, "isDefault");
            text += "}";
        }
    }
    text += ']';
    return text;
}

void print_raw(std::span<const std::uint8_t> data, const std::optional<std::string>& printer_name, DeviceDone done) {
    if (data.empty()) return done(std::nullopt);
    queue_print_job("print job", std::vector<std::uint8_t>(data.begin(), data.end()), printer_name, std::move(done));
}

void open_cash_drawer(const std::optional<std::string>& printer_name, DeviceDone done) {
    queue_print_job("cash drawer pulse", std::vector<std::uint8_t>(std::begin(kDrawerPulse), std::end(kDrawerPulse)),
                    printer_name, std::move(done));
}

void set_device_time_limits(DeviceTimeLimits limits) {
    limits_slot() = limits;
}

bool is_valid_printer_name(std::string_view name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7f) return false;
        // C1 controls, U+0080 to U+009F: C2 80 to C2 9F in UTF-8.
        if (c == 0xC2 && i + 1 < name.size()) {
            const auto next = static_cast<unsigned char>(name[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return false;
        }
    }
    return true;
}

std::string job_directory() {
    // The user's runtime directory is private to the user and emptied at
    // log-out; without one, the temporary directory.
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    if (is_directory(runtime)) return runtime;
    return g_get_tmp_dir();
}

void remove_stale_job_files() {
    const std::string dir = job_directory();
    GDir* listing = g_dir_open(dir.c_str(), 0, nullptr);
    if (!listing) return;
    const uid_t me = ::getuid();
    while (const char* name = g_dir_read_name(listing)) {
        const std::string_view n(name);
        // Exactly our naming: the prefix and the six characters mkstemp adds.
        if (!n.starts_with(kJobFilePrefix) || n.size() != kJobFilePrefix.size() + 6) continue;
        const std::string path = dir + "/" + name;
        GStatBuf info;
        if (g_lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != me) continue;
        (void)g_unlink(path.c_str());
    }
    g_dir_close(listing);
}

}  // namespace zq::commands
