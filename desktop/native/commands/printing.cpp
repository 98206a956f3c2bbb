#include "commands/printing.hpp"

#include "platform/printing/cups.hpp"
#include "platform/printing/process.hpp"
#include "shell/application.hpp"
#include "shell/log.hpp"

#include <glib.h>
#include <glib/gstdio.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <memory>
#include <set>
#include <utility>
#include <variant>

namespace zq::commands {

namespace {

ProcessRunner& runner_slot() {
    static ProcessRunner runner;
    return runner;
}

// The job files written and not yet removed (main loop only).
std::set<std::string>& job_files_under_way() {
    static std::set<std::string> files;
    return files;
}

DeviceTimeLimits& limits_slot() {
    static DeviceTimeLimits limits = kDeviceTimeLimits;
    return limits;
}

// With `whole_lines`, an output cut short keeps only its whole lines: a
// name cut in two is no name.
ProcessResult from_outcome(platform::printing::ProcessOutcome o, bool whole_lines) {
    if (whole_lines && o.out_cut) o.out.erase(std::min(o.out.size(), o.out.rfind('\n') + 1));
    return {o.started, o.exit_status, std::move(o.out), std::move(o.err), o.timed_out, std::move(o.start_error)};
}

// One device run waiting for its turn. `prepare` runs when its turn comes
// (it writes the job file); it gives the argv, or the failure that ends the
// job without a run.
struct DeviceRun {
    std::function<std::variant<std::vector<std::string>, std::string>()> prepare;
    std::chrono::milliseconds limit;
    // The program's standard output is read line by line.
    bool whole_lines = false;
    // Gets the run's result, or the preparation's failure.
    std::function<void(std::variant<ProcessResult, std::string>)> finish;
};

std::string seconds_text(std::chrono::milliseconds limit) {
    const auto ms = limit.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// Device runs, one at a time in arrival order: a drawer pulse asked for
// before a receipt reaches the printing system first. Each run's limit counts
// from when it was asked: a run that starts late has only what is left of it,
// and one still waiting when its limit has passed (the runs before it hung)
// is told at once without a run. So a hung printer's backlog fails fast
// instead of holding every later job, the drawer's pulse included, for a
// whole limit each.
class DeviceQueue {
public:
    void push(DeviceRun run) {
        auto entry = std::make_unique<Waiting>();
        entry->queue = this;
        entry->deadline = std::chrono::steady_clock::now() + run.limit;
        entry->timer = g_timeout_add(static_cast<guint>(std::max<std::int64_t>(run.limit.count(), 0)),
                                     &DeviceQueue::on_deadline, entry.get());
        entry->run = std::move(run);
        waiting_.push_back(std::move(entry));
        pump();
    }

private:
    struct Waiting {
        DeviceQueue* queue = nullptr;
        DeviceRun run;
        std::chrono::steady_clock::time_point deadline;
        guint timer = 0;
    };

    static std::string waited_text(std::chrono::milliseconds limit) {
        return "it waited " + seconds_text(limit) + " behind earlier jobs that did not finish";
    }

    static gboolean on_deadline(gpointer data) {
        auto* entry = static_cast<Waiting*>(data);
        entry->timer = 0;
        entry->queue->expire(entry);
        return G_SOURCE_REMOVE;
    }

    void expire(Waiting* entry) {
        const auto it = std::find_if(waiting_.begin(), waiting_.end(), [entry](const auto& w) { return w.get() == entry; });
        if (it == waiting_.end()) return;
        std::unique_ptr<Waiting> owned = std::move(*it);
        waiting_.erase(it);
        deliver(owned->run, waited_text(owned->run.limit));
    }

    void pump() {
        while (!busy_ && !waiting_.empty()) {
            std::unique_ptr<Waiting> entry = std::move(waiting_.front());
            waiting_.pop_front();
            if (entry->timer) g_source_remove(entry->timer);
            entry->timer = 0;
            DeviceRun& run = entry->run;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(entry->deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                deliver(run, waited_text(run.limit));
                continue;
            }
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
            start(std::move(std::get<std::vector<std::string>>(argv)), std::move(run), left);
        }
    }

    void start(std::vector<std::string> argv, DeviceRun run, std::chrono::milliseconds left) {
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
        platform::printing::run_process_async(argv, left,
                                              [ended, whole_lines = shared->whole_lines](platform::printing::ProcessOutcome o) {
                                                  ended(from_outcome(std::move(o), whole_lines));
                                              });
    }

    static void deliver(DeviceRun& run, std::variant<ProcessResult, std::string> outcome) {
        try {
            run.finish(std::move(outcome));
        } catch (...) {
            // An answer that fails must not stop the queue.
        }
    }

    std::deque<std::unique_ptr<Waiting>> waiting_;
    bool busy_ = false;
};

DeviceQueue& device_queue() {
    static DeviceQueue queue;
    return queue;
}

// The folder's real path when no other account can replace what is in it:
// the folder and every folder above it belong to this user or to root, and
// none that others may write to lacks the sticky bit (which keeps them from
// renaming or removing what is not theirs). nullopt otherwise, or when it is
// no folder.
std::optional<std::string> private_folder(const char* path) {
    if (path == nullptr || !g_path_is_absolute(path)) return std::nullopt;
    char* resolved = ::realpath(path, nullptr);
    if (resolved == nullptr) return std::nullopt;
    std::string real(resolved);
    ::free(resolved);
    const uid_t me = ::getuid();
    for (std::size_t end = real.size();;) {
        const std::string folder = end == 0 ? "/" : real.substr(0, end);
        struct stat info {};
        if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
        if (info.st_uid != me && info.st_uid != 0) return std::nullopt;
        if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0) return std::nullopt;
        if (end == 0) return real;
        end = real.rfind('/', end - 1);
    }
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

// A fresh owner-only job file holding `data`, in the first job folder where
// it can be written: its path, or the failure text of the last folder tried.
std::variant<std::string, std::string> write_job_file(std::span<const std::uint8_t> data) {
    std::string failure = "the job file could not be created (no folder that only this account can change)";
    for (const auto& dir : job_directories()) {
        std::string path = dir + "/" + std::string(kJobFilePrefix) + std::to_string(::getpid()) + "-XXXXXX";
        // O_EXCL with a random name: nothing planted at a guessable name is used.
        const int fd = g_mkstemp_full(path.data(), O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0) {
            const int error = errno;
            failure = std::string("the job file could not be created (") + g_strerror(error) + ")";
            continue;
        }
        if (const int error = write_and_close(fd, data); error != 0) {
            (void)g_unlink(path.c_str());
            failure = std::string("the job file could not be written (") + g_strerror(error) + ")";
            continue;
        }
        return std::variant<std::string, std::string>(std::in_place_index<0>, std::move(path));
    }
    return std::variant<std::string, std::string>(std::in_place_index<1>, std::move(failure));
}

// The text of a small file of /proc, or the errno of the failure.
std::variant<std::string, int> read_proc_text(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    char buffer[256];
    ssize_t n;
    do n = ::read(fd, buffer, sizeof buffer);
    while (n < 0 && errno == EINTR);
    const int error = errno;
    ::close(fd);
    if (n < 0) return error;
    return std::string(buffer, static_cast<std::size_t>(n));
}

// Whose job file `name` is: the workstation's process id in the name, 0 for
// the naming of earlier versions (the prefix and six characters, no id), or
// nullopt when the name is not a job file's.
std::optional<long> job_file_owner(std::string_view name) {
    if (!name.starts_with(kJobFilePrefix)) return std::nullopt;
    name.remove_prefix(kJobFilePrefix.size());
    if (name.size() == 6) return 0;
    const auto dash = name.find('-');
    if (dash == std::string_view::npos || name.size() - dash - 1 != 6) return std::nullopt;
    const std::string_view digits = name.substr(0, dash);
    if (digits.empty() || digits.size() > 9 || digits[0] == '0' ||
        digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    return std::stol(std::string(digits));
}

// Whether the process is a running workstation: one whose program name is
// this one's. Where that cannot be told, it counts as running.
bool is_running_workstation(long pid) {
    static const auto self = read_proc_text("/proc/self/comm");
    const auto* own = std::get_if<std::string>(&self);
    if (!own) return true;
    const auto other = read_proc_text("/proc/" + std::to_string(pid) + "/comm");
    if (const int* error = std::get_if<int>(&other)) return *error != ENOENT && *error != ESRCH;
    return std::get<std::string>(other) == *own;
}

// The program's own message, on one line and of a bounded length, as valid
// UTF-8 (a program may write in another encoding) and never cut inside a
// character.
std::string program_message(const ProcessResult& result) {
    const std::string raw = shell::valid_utf8(!result.err.empty() ? result.err : result.out);
    std::string text;
    bool space = false;
    for (const char ch : raw) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f || c == ' ') {
            space = !text.empty();
            continue;
        }
        // The length is looked at where a character begins.
        if (text.size() >= 500 && (c & 0xC0) != 0x80) {
            text += "…";
            break;
        }
        if (space) text += ' ';
        space = false;
        text += ch;
    }
    return text;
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
            job_files_under_way().insert(*path);
            return platform::printing::cups::print_file_argv(*path, printer_name);
        },
        .limit = limit,
        .finish =
            [subject, path, limit, done = std::move(done)](std::variant<ProcessResult, std::string> outcome) {
                if (!path->empty()) {
                    (void)g_unlink(path->c_str());
                    job_files_under_way().erase(*path);
                }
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

}  // namespace

void set_process_runner(ProcessRunner runner) {
    runner_slot() = std::move(runner);
}

nlohmann::json parse_printer_names(std::string_view output) {
    nlohmann::json devices = nlohmann::json::array();
    const std::string text = shell::valid_utf8(output);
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
        .whole_lines = true,
        .finish =
            [limit, done = std::move(done)](std::variant<ProcessResult, std::string> outcome) {
                nlohmann::json devices = nlohmann::json::array();
                std::optional<std::string> failure;
                if (auto* result = std::get_if<ProcessResult>(&outcome))
                    failure = run_failure("lpstat", *result, limit);
                else
                    failure = std::get<std::string>(outcome);
                if (failure)
                    log::write(log::Level::Warn, log::kLibTarget, "listing the printers failed: {}", *failure);
                else
                    devices = parse_cups_printers(std::get<ProcessResult>(outcome).out);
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

void end_device_jobs() {
    platform::printing::kill_running_groups();
    for (const auto& path : job_files_under_way()) (void)g_unlink(path.c_str());
    job_files_under_way().clear();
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

std::vector<std::string> job_directories() {
    // The user's runtime directory is private to the user and emptied at
    // log-out; after it (or without one), the temporary directory. A folder
    // where another account could swap a job file while lp waits is passed
    // over.
    std::vector<std::string> dirs;
    for (const char* candidate : {g_getenv("XDG_RUNTIME_DIR"), g_get_tmp_dir()}) {
        auto folder = private_folder(candidate);
        if (folder && std::find(dirs.begin(), dirs.end(), *folder) == dirs.end()) dirs.push_back(std::move(*folder));
    }
    return dirs;
}

void remove_stale_job_files() {
    const uid_t me = ::getuid();
    for (const auto& dir : job_directories()) {
        GDir* listing = g_dir_open(dir.c_str(), 0, nullptr);
        if (!listing) continue;
        while (const char* name = g_dir_read_name(listing)) {
            const auto owner = job_file_owner(name);
            if (!owner) continue;
            const std::string path = dir + "/" + name;
            GStatBuf info;
            if (g_lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != me) continue;
            // A running workstation's job is under way: never touched.
            if (*owner != 0 && is_running_workstation(*owner)) continue;
            (void)g_unlink(path.c_str());
        }
        g_dir_close(listing);
    }
}

}  // namespace zq::commands
