// "log_write": one client log record into the shell's log, after the shell's
// own redaction of its fields.
#pragma once

#include "shell/log.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zq::commands {

// The record as the page sent it; views into the argument object.
struct LogRecordIn {
    std::string_view level;
    std::string_view message;
    const nlohmann::json* fields = nullptr;  // never null after reading
    std::optional<std::string_view> request_id;
    std::string_view sink;
};

// Reads a record given as an object (other keys ignored) or as an array of
// exactly five members in the order level, message, fields, requestId, sink.
// Gives the reader's error text when the value is neither.
std::variant<LogRecordIn, std::string> read_log_record(const nlohmann::json& value);

// "error", "warn" and "debug" name their levels; any other text is Info.
log::Level map_level(std::string_view level);

inline constexpr std::array<std::string_view, 14> kSecretKeyWords = {
    "token",  "secret",    "password", "passwd", "credential", "apikey",     "authorization",
    "cookie", "signature", "jwt",      "bearer", "privatekey", "clientsecret", "refresh"};
inline constexpr std::array<std::string_view, 13> kPersonalKeyWords = {
    "email", "mobile", "phone",      "nationalid", "taxid", "taxnumber",  "iban",
    "bic",   "cardnumber", "cvv", "ssn",        "passportid", "address"};

inline constexpr std::string_view kRedacted = "[redacted]";
inline constexpr std::string_view kMaxDepth = "[max depth]";
inline constexpr unsigned kMaxRedactDepth = 6;
inline constexpr std::size_t kMaxTextChars = 400;

// The key's ASCII letters only, lower-cased, in their order.
std::string normalize_key(std::string_view key);

// The redaction of one text: "[redacted]" when it carries a credential, else
// cut to 400 characters with a note of how many were cut, else unchanged.
std::string redact_text(std::string_view text);

// A redacted copy of `value`; `depth` is 0 for the record's fields.
nlohmann::json redact_value(const nlohmann::json& value, unsigned depth);

// Compact JSON, members in key order, non-ASCII written as itself.
std::string compact_json(const nlohmann::json& value);

// The text with control characters (C0, DEL, C1, U+2028, U+2029) escaped:
// \n, \r, \t, else \u{hex}. Everything else is kept as it is.
std::string escape_controls(std::string_view text);

// The message text of the log line: message, [" request_id=" id], " ", JSON;
// message and id with their control characters escaped.
std::string log_message(const LogRecordIn& record);

// Builds the record's message and hands it to the log facade with the sink as
// target when its level passes the facade's maximum level.
void log_write(const LogRecordIn& record);

}  // namespace zq::commands
