// The Windows form of the device commands: each is one run of Windows
// PowerShell with a short script. Pure functions; nothing here starts a
// process.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zq::platform::printing::powershell {

// The program, a bare name that process creation resolves on PATH.
inline constexpr std::string_view kProgram = "powershell";

// The job files' names in the Windows form, in the temporary directory
// Windows reports (this system's CUPS form writes a fresh file per job).
inline constexpr std::string_view kPrintJobFileName = "zelqora_print_job.bin";
inline constexpr std::string_view kDrawerJobFileName = "zelqora_cash_drawer.bin";

inline constexpr std::string_view kPrinterListScript =
    "Get-CimInstance Win32_Printer | Select-Object -ExpandProperty Name";

// Writes `value` for the inside of a single-quoted PowerShell string: every
// character that PowerShell takes as a single quote (U+0027 and the
// typographic U+2018 to U+201B) is doubled, nothing else is changed. Input
// and output are UTF-8.
std::string quote_single(std::string_view value);

// The script that pipes the file at `path` to Out-Printer, on the named
// printer when `printer_name` is a text of at least one character, else on
// the default printer.
std::string print_file_script(std::string_view path, const std::optional<std::string>& printer_name);

// "-NoProfile", "-Command", script.
std::vector<std::string> arguments(std::string script);

// argv for a run: program, then the arguments.
std::vector<std::string> argv(std::string script);

// The Windows command line for argv, quoted so that CommandLineToArgvW (and
// the C runtime's argument parser) gives back exactly argv. argv[0] follows
// the program-name rule (quotes only, no escapes) and must not hold a double
// quote; nullopt then, or for an empty argv.
std::optional<std::string> command_line(const std::vector<std::string>& argv);

}  // namespace zq::platform::printing::powershell
