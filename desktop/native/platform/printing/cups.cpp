/*
 * Builds the argument vectors for the CUPS command-line clients, to be run without a shell.
 */
#include "platform/printing/cups.hpp"

namespace zq::platform::printing::cups {

std::vector<std::string> list_printers_argv() {
    return {"lpstat", "-d", "-e"};
}

std::vector<std::string> print_file_argv(std::string_view path, const std::optional<std::string>& printer_name) {
    std::vector<std::string> argv{"lp"};
    // An empty name counts as none, so lp uses the default destination. E.g. path x.bin with name
    // "Front" gives lp -d Front -o raw -- x.bin.
    if (printer_name && !printer_name->empty()) {
        argv.emplace_back("-d");
        argv.push_back(*printer_name);
    }
    argv.emplace_back("-o");
    argv.emplace_back("raw");
    argv.emplace_back("--");
    argv.emplace_back(path);
    return argv;
}

}  // namespace zq::platform::printing::cups
