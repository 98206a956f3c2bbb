/*
 * Turns JSON values into the exact texts used in argument errors, and reads typed arguments out of
 * a command's argument object. describe_unexpected names a value, with append_quoted and
 * float_text supplying the string and floating-point forms, and invalid_type and invalid_value
 * wrap that name. ArgReader checks that the arguments form an object when it is built. Each
 * accessor then looks up one key and throws ArgRejection through refuse on any missing or
 * ill-typed value.
 */
#include "commands/args.hpp"

#include <charconv>
#include <cstdio>

namespace zq::commands {
namespace {

// A string as the reader quotes it: in double quotes, with \0 \t \r \n \\ \"
// escaped and other control characters as \u{hex}.
void append_quoted(std::string& out, std::string_view s) {
    out += '"';
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '\0': out += "\\0"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buffer[16];
                    std::snprintf(buffer, sizeof buffer, "\\u{%x}", c);
                    out += buffer;
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

// The shortest text that reads back as the same double, never in exponent
// form, with ".0" added when it has no decimal point.
std::string float_text(double value) {
    // Fixed notation of a tiny subnormal such as 5e-324 runs to about 326 characters, so 400
    // leaves room for any finite double.
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string text = ec == std::errc() ? std::string(buffer, end) : std::to_string(value);
    // The digit check keeps ".0" off texts that have no digits. Traced: 2.0 gives "2" and so
    // "2.0"; -0.0 gives "-0.0"; 1e21 gives 22 digits and then ".0".
    if (text.find('.') == std::string::npos && text.find_first_of("0123456789") != std::string::npos) text += ".0";
    return text;
}

}  // namespace

std::string describe_unexpected(const nlohmann::json& value) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
        case Type::null: return "null";
        case Type::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        // A non-negative parsed integer is held as unsigned, so values up to 18446744073709551615
        // print without passing through a signed type.
        case Type::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case Type::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case Type::number_float: return "floating point `" + float_text(value.get<double>()) + "`";
        case Type::string: {
            std::string out = "string ";
            append_quoted(out, value.get_ref<const std::string&>());
            return out;
        }
        case Type::array: return "sequence";
        case Type::object: return "map";
        case Type::binary: return "byte array";
        case Type::discarded: break;
    }
    return "unknown value";
}

std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
    return "invalid type: " + describe_unexpected(value) + ", expected " + std::string(expected);
}

std::string invalid_value(const nlohmann::json& value, std::string_view expected) {
    return "invalid value: " + describe_unexpected(value) + ", expected " + std::string(expected);
}

// The reader keeps only a view of the command name and a reference to the arguments, so both must
// outlive it.
ArgReader::ArgReader(std::string_view command, const nlohmann::json& args) : command_(command), args_(args) {
    if (!args_.is_object())
        throw ArgRejection{"invalid args for command `" + std::string(command_) +
                           "`: " + invalid_type(args_, "a JSON object of arguments")};
}

const nlohmann::json* ArgReader::find(std::string_view key) const {
    auto it = args_.find(key);
    return it == args_.end() ? nullptr : &*it;
}

void ArgReader::refuse(std::string_view key, std::string_view detail) const {
    std::string text = "invalid args `";
    text += key;
    text += "` for command `";
    text += command_;
    text += "`: ";
    text += detail;
    throw ArgRejection{std::move(text)};
}

const nlohmann::json& ArgReader::value(std::string_view key) const {
    const nlohmann::json* found = find(key);
    if (found == nullptr)
        refuse(key, "command " + std::string(command_) + " missing required key " + std::string(key));
    return *found;
}

std::string ArgReader::string(std::string_view key) const {
    const nlohmann::json& v = value(key);
    // A present null is a type error here, not a missing key; only optional_string treats null as
    // absent.
    if (!v.is_string()) refuse(key, invalid_type(v, "a string"));
    return v.get<std::string>();
}

std::optional<std::string> ArgReader::optional_string(std::string_view key) const {
    const nlohmann::json* found = find(key);
    if (found == nullptr || found->is_null()) return std::nullopt;
    if (!found->is_string()) refuse(key, invalid_type(*found, "a string"));
    return found->get<std::string>();
}

std::vector<std::uint8_t> ArgReader::bytes(std::string_view key) const {
    const nlohmann::json& v = value(key);
    if (!v.is_array()) refuse(key, invalid_type(v, "a sequence"));
    std::vector<std::uint8_t> out;
    out.reserve(v.size());
    for (const auto& element : v) {
        // Whole numbers arrive as unsigned or signed depending on their sign, and each is
        // range-checked to 0..255. So 256 and -1 are refused as invalid values, while any floating
        // value, even 64.0, is refused as the wrong type.
        if (element.is_number_unsigned()) {
            const auto n = element.get<std::uint64_t>();
            if (n > 255) refuse(key, invalid_value(element, "u8"));
            out.push_back(static_cast<std::uint8_t>(n));
        } else if (element.is_number_integer()) {
            const auto n = element.get<std::int64_t>();
            if (n < 0 || n > 255) refuse(key, invalid_value(element, "u8"));
            out.push_back(static_cast<std::uint8_t>(n));
        } else {
            refuse(key, invalid_type(element, "u8"));
        }
    }
    return out;
}

}  // namespace zq::commands
