// The device commands: the printer list, raw print jobs and the cash-drawer
// kick. Every device operation is one run of an external program (the
// printing system's own clients). Runs never block the caller: they queue up
// and run one at a time in the order they were asked for, each within a time
// limit counted from when it was asked, and each answers on the main loop
// when its run has ended (or its limit has passed while it waited).
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zq::commands {

// What one run of a device program gave: whether it started at all, its exit
// status (-1 unless it exited normally), both outputs as raw bytes (of a
// real run, the beginning of each), whether it was stopped at its time
// limit, and why it could not start.
struct ProcessResult {
    bool started = false;
    int exit_status = -1;
    std::string out, err;
    bool timed_out = false;
    std::string start_error;
};

// A stand-in for the device programs (tests and fuzzing): called in place of
// the real run, it answers at once. Never throws towards the page.
using ProcessRunner = std::function<ProcessResult(const std::vector<std::string>& argv)>;

// Replaces the device runner; an empty function restores the real,
// asynchronous one.
void set_process_runner(ProcessRunner runner);

// How long a job may take, from when it is asked for to its answer: a run
// still going then is killed and counts as failed, and a job still waiting
// behind others is told at once, without a run.
struct DeviceTimeLimits {
    std::chrono::milliseconds list{5000};
    std::chrono::milliseconds print{15000};
};
inline constexpr DeviceTimeLimits kDeviceTimeLimits{};
// Tests shorten the limits; the shell keeps kDeviceTimeLimits.
void set_device_time_limits(DeviceTimeLimits limits);

// "list_printers": `done` gets a JSON array of PrinterDevice {name, vendorId:
// null, productId: null, isDefault}; [] on any failure.
void list_printers(std::function<void(nlohmann::json)> done);

// nullopt when the job was handed to the printing system, else the failure
// text: which printer, what failed and the program's own message.
using DeviceDone = std::function<void(std::optional<std::string> failure)>;

// "print_raw": the bytes go as they are to the named printer, or to the
// default one when the name is absent or empty. An empty job answers at once
// without a run.
void print_raw(std::span<const std::uint8_t> data, const std::optional<std::string>& printer_name, DeviceDone done);

// "open_cash_drawer": sends the drawer-kick pulse to the named printer, or to
// the default one when the name is absent or empty.
void open_cash_drawer(const std::optional<std::string>& printer_name, DeviceDone done);

// A printer name a page may send: no control characters (C0, DEL, C1).
bool is_valid_printer_name(std::string_view name);

// The drawer-kick pulse: ESC p 0 25 250.
inline constexpr std::uint8_t kDrawerPulse[5] = {0x1B, 0x70, 0x00, 0x19, 0xFA};

// Job files: one fresh owner-only file per job, named with this prefix, the
// workstation's process id, "-" and six random characters, in the first of
// the job folders where it can be written, removed when the run has ended.
inline constexpr std::string_view kJobFilePrefix = "zelqora-job-";
// The job folders in order, as real paths: the user's runtime directory when
// there is one, then the temporary directory; each only when no other account
// can replace a file in it (it and the folders above it are this user's or
// root's, and those others may write to have the sticky bit).
std::vector<std::string> job_directories();
// Removes the job files of workstations that are gone (a shell killed during
// a run): those whose process id is no running workstation's, and those of
// the earlier naming without an id. Only for a shell that has no run under
// way (start-up); another running workstation's jobs are never touched.
void remove_stale_job_files();

// For a shell about to end: kills the process groups of the device runs
// under way and removes the job files of the jobs not yet done. Their pages
// are not answered. Main loop only.
void end_device_jobs();

// Splits the printer-list program's output into PrinterDevice records: lines
// at LF (a CR before the LF goes with it), invalid UTF-8 replaced by U+FFFD,
// each line trimmed of Unicode White_Space, empty lines skipped, order and
// duplicates kept.
nlohmann::json parse_printer_names(std::string_view output);

// The records of `lpstat -d -e`'s output: as parse_printer_names, less the
// lines that cannot be a destination's name (CUPS names hold no blank: those
// are lpstat's word on the default destination, or its errors), each with
// `isDefault` true when such a line ends with ": " and its name.
nlohmann::json parse_cups_printers(std::string_view output);

// The same answer as compact JSON text with each record's members in the
// order name, vendorId, productId, then isDefault where the record has it.
std::string printer_devices_text(const nlohmann::json& devices);

}  // namespace zq::commands
