// The form of the device commands on systems printing through CUPS: its own
// command-line clients, run without a shell.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zq::platform::printing::cups {

// `lpstat -d -e`: the word on the default destination ("system default
// destination: NAME", or a line saying there is none), then the destination
// names, one per line.
std::vector<std::string> list_printers_argv();

// `lp [-d NAME] -o raw -- PATH`: the file's bytes as a raw job, on the named
// destination when `printer_name` is a text of at least one character, else
// on the default one. The name is always its own argument after -d and the
// path comes after "--", so neither is ever read as an option.
std::vector<std::string> print_file_argv(std::string_view path, const std::optional<std::string>& printer_name);

}  // namespace zq::platform::printing::cups
