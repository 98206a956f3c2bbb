#include "commands/printing.hpp"

#include "platform/printing/cups.hpp"
#include "platform/printing/process.hpp"

#include <glib.h>
#include <glib/gstdio.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace zq::commands {

namespace {

ProcessResult run_real(const std::vector<std::string>& argv) {
    auto outcome = platform::printing::run_process(argv);
    return {outcome.started, outcome.exit_status, std::move(outcome.out), std::move(outcome.err)};
}

ProcessRunner& runner_slot() {
    static ProcessRunner runner;
    return runner;
}

ProcessResult run(const std::vector<std::string>& argv) {
    try {
        const auto& runner = runner_slot();
        return runner ? runner(argv) : run_real(argv);
    } catch (...) {
        return {};
    }
}

std::string job_path(std::string_view file_name) {
    gchar* path = g_build_filename(g_get_tmp_dir(), std::string(file_name).c_str(), nullptr);
    std::string result(path);
    g_free(path);
    return result;
}

// Creates or truncates the file and writes all bytes. The directory may be
// shared with other users, so the file is private to this user and a link
// planted at its name is not followed.
bool write_job_file(const std::string& path, std::span<const std::uint8_t> data) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // A file left by an earlier job keeps its mode through the truncation.
    bool ok = ::fchmod(fd, 0600) == 0;
    std::size_t written = 0;
    while (ok && written < data.size()) {
        const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            ok = false;
        }
    }
    if (::close(fd) != 0) ok = false;
    return ok;
}

// Writes the job file, prints it and removes it whatever the run gave. A file
// that cannot be written starts no run and is not removed.
void print_job(std::string_view file_name, std::span<const std::uint8_t> data,
               const std::optional<std::string>& printer_name) {
    try {
        const std::string path = job_path(file_name);
        if (!write_job_file(path, data)) return;
        (void)run(platform::printing::cups::print_file_argv(path, printer_name));
        (void)g_unlink(path.c_str());
    } catch (...) {
        // Device commands never fail towards the page.
    }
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

nlohmann::json list_printers() {
    try {
        const ProcessResult result = run(platform::printing::cups::list_printers_argv());
        if (!result.started || result.exit_status != 0) return nlohmann::json::array();
        return parse_printer_names(result.out);
    } catch (...) {
        return nlohmann::json::array();
    }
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
                    ",\"productId\":" + member(device, "productId") + "}";
        }
    }
    text += ']';
    return text;
}

void print_raw(std::span<const std::uint8_t> data) {
    if (data.empty()) return;
    print_job(kPrintJobFileName, data, std::nullopt);
}

void open_cash_drawer(const std::optional<std::string>& printer_name) {
    print_job(kDrawerJobFileName, kDrawerPulse, printer_name);
}

}  // namespace zq::commands
