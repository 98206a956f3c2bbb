#include "platform/printing/powershell.hpp"

namespace zq::platform::printing::powershell {

namespace {

// UTF-8 forms of the characters PowerShell ends a single-quoted string at,
// besides the apostrophe: U+2018, U+2019, U+201A, U+201B (E2 80 98..9B).
bool typographic_quote_at(std::string_view s, std::size_t i) {
    return i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xE2 &&
           static_cast<unsigned char>(s[i + 1]) == 0x80 &&
           static_cast<unsigned char>(s[i + 2]) >= 0x98 && static_cast<unsigned char>(s[i + 2]) <= 0x9B;
}

// Appends `arg` quoted by the convention CommandLineToArgvW reverses.
void append_quoted_argument(std::string& line, std::string_view arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        line += arg;
        return;
    }
    line += '"';
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Backslashes before a quote are doubled, and the quote escaped.
            line.append(backslashes * 2 + 1, '\\');
        } else {
            line.append(backslashes, '\\');
        }
        backslashes = 0;
        line += c;
    }
    // Backslashes before the closing quote are doubled.
    line.append(backslashes * 2, '\\');
    line += '"';
}

}  // namespace

std::string quote_single(std::string_view value) {
    std::string out;
    out.reserve(value.size() + 8);
    for (std::size_t i = 0; i < value.size();) {
        if (value[i] == '\'') {
            out += "''";
            ++i;
        } else if (typographic_quote_at(value, i)) {
            out.append(value.substr(i, 3));
            out.append(value.substr(i, 3));
            i += 3;
        } else {
            out += value[i];
            ++i;
        }
    }
    return out;
}

std::string print_file_script(std::string_view path, const std::optional<std::string>& printer_name) {
    std::string script = "Get-Content -Path '";
    script += quote_single(path);
    if (printer_name && !printer_name->empty()) {
        script += "' | Out-Printer -Name '";
        script += quote_single(*printer_name);
        script += "'";
    } else {
        script += "' | Out-Printer";
    }
    return script;
}

std::vector<std::string> arguments(std::string script) {
    return {"-NoProfile", "-Command", std::move(script)};
}

std::vector<std::string> argv(std::string script) {
    return {std::string(kProgram), "-NoProfile", "-Command", std::move(script)};
}

std::optional<std::string> command_line(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].find('"') != std::string::npos) return std::nullopt;
    std::string line;
    const std::string& program = argv[0];
    // The program name ends at the first blank unless quoted, and a
    // backslash in it is an ordinary character.
    bool needs_quotes = program.empty();
    for (char c : program) needs_quotes = needs_quotes || static_cast<unsigned char>(c) <= 0x20;
    if (needs_quotes) {
        line += '"';
        line += program;
        line += '"';
    } else {
        line += program;
    }
    for (std::size_t i = 1; i < argv.size(); ++i) {
        line += ' ';
        append_quoted_argument(line, argv[i]);
    }
    return line;
}

}  // namespace zq::platform::printing::powershell
