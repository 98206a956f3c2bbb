// The device commands: the printer list, raw print jobs and the cash-drawer
// kick. Every device operation is one run of an external program (the
// printing system's own clients), started through a swappable runner.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zq::commands {

// What one run of a device program gave: whether it started at all, its exit
// status (-1 unless it exited normally) and both outputs as raw bytes.
struct ProcessResult {
    bool started = false;
    int exit_status = -1;
    std::string out, err;
};

// Runs argv[0] (looked up on PATH) with the remaining arguments, waits for
// it to exit and returns what it gave. Never throws.
using ProcessRunner = std::function<ProcessResult(const std::vector<std::string>& argv)>;

// Replaces the device runner (tests and fuzzing); an empty function restores
// the real one.
void set_process_runner(ProcessRunner runner);

// "list_printers": a JSON array of PrinterDevice {name, vendorId: null,
// productId: null}; [] on any failure.
nlohmann::json list_printers();

// The same answer as compact JSON text with each record's members in the
// order name, vendorId, productId.
std::string printer_devices_text(const nlohmann::json& devices);

// "print_raw": the bytes go to the default printer as they are. Never fails.
void print_raw(std::span<const std::uint8_t> data);

// "open_cash_drawer": sends the drawer-kick pulse to the named printer, or to
// the default one when the name is absent or empty. Never fails.
void open_cash_drawer(const std::optional<std::string>& printer_name);

// The drawer-kick pulse: ESC p 0 25 250.
inline constexpr std::uint8_t kDrawerPulse[5] = {0x1B, 0x70, 0x00, 0x19, 0xFA};

inline constexpr std::string_view kPrintJobFileName = "zelqora_print_job.bin";
inline constexpr std::string_view kDrawerJobFileName = "zelqora_cash_drawer.bin";

// Splits the printer-list program's output into PrinterDevice records: lines
// at LF (a CR before the LF goes with it), invalid UTF-8 replaced by U+FFFD,
// each line trimmed of Unicode White_Space, empty lines skipped, order and
// duplicates kept.
nlohmann::json parse_printer_names(std::string_view output);

}  // namespace zq::commands
