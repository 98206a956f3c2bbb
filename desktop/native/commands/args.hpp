// Reading a command's arguments from the page's argument object. A missing or
// ill-typed argument refuses the call before the command runs, with a text
// that names the argument, the command and what was wrong.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zq::commands {

// A refused call; `text` is what the page's promise rejects with.
struct ArgRejection {
    std::string text;
};

// How a JSON value is named in a type error: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_unexpected(const nlohmann::json& value);

// "invalid type: <value>, expected <expected>"
std::string invalid_type(const nlohmann::json& value, std::string_view expected);

// "invalid value: <value>, expected <expected>"
std::string invalid_value(const nlohmann::json& value, std::string_view expected);

class ArgReader {
public:
    // `args` is what the page passed; anything but an object is refused.
    ArgReader(std::string_view command, const nlohmann::json& args);

    // Required text.
    std::string string(std::string_view key) const;
    // Text, or nullopt when the key is absent or null.
    std::optional<std::string> optional_string(std::string_view key) const;
    // Required list of integers, each 0 to 255.
    std::vector<std::uint8_t> bytes(std::string_view key) const;
    // Required value of any kind (null included).
    const nlohmann::json& value(std::string_view key) const;

    // "invalid args `<key>` for command `<command>`: <detail>"
    [[noreturn]] void refuse(std::string_view key, std::string_view detail) const;

private:
    const nlohmann::json* find(std::string_view key) const;

    std::string_view command_;
    const nlohmann::json& args_;
};

}  // namespace zq::commands
