/*
 * Turns one log record sent by the page into one line of the shell's log. read_log_record takes
 * the record as an object or as a five-member array and keeps views into the JSON value, so that
 * value must outlive the record. log_write maps the level and escapes control characters in the
 * message, request id and sink. It then appends the fields as compact JSON, after redact_value has
 * replaced values under secret-looking keys and credential texts, cut long strings and capped
 * nesting. The line reaches the log facade only when its level passes the facade's maximum.
 */
#include "commands/log_write.hpp"

#include "commands/args.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace zq::commands {
namespace {

// Type names quoted in the reader's error texts, e.g. "invalid length 4, expected struct
// LogRecordIn with 5 elements".
constexpr std::string_view kRecordType = "struct LogRecordIn";
constexpr std::string_view kRecordArrayType = "struct LogRecordIn with 5 elements";
// Member names in array order; an index into this table is also the case number in
// read_member_value and the slot in read_log_record's seen flags.
constexpr std::string_view kMembers[5] = {"level", "message", "fields", "requestId", "sink"};

// The view points into the string held by `v`, so it stays valid only while `v` does.
std::optional<std::string> read_text(const nlohmann::json& v, std::string_view* out) {
    if (!v.is_string()) return invalid_type(v, "a string");
    *out = v.get_ref<const std::string&>();
    return std::nullopt;
}

std::optional<std::string> read_optional_text(const nlohmann::json& v, std::optional<std::string_view>* out) {
    // A JSON null clears the id, so an explicit null and an absent requestId both leave request_id
    // empty.
    if (v.is_null()) {
        out->reset();
        return std::nullopt;
    }
    std::string_view text;
    if (auto error = read_text(v, &text)) return error;
    *out = text;
    return std::nullopt;
}

std::optional<std::string> read_member_value(std::size_t index, const nlohmann::json& v, LogRecordIn& record);

// Reads member `index` (in the order of kMembers) from `v`; a refusal names
// the member.
std::optional<std::string> read_member(std::size_t index, const nlohmann::json& v, LogRecordIn& record) {
    auto error = read_member_value(index, v, record);
    // Example: a number as level gives "invalid type: integer `1`, expected a string in field
    // `level`".
    if (error) *error += " in field `" + std::string(kMembers[index]) + "`";
    return error;
}

std::optional<std::string> read_member_value(std::size_t index, const nlohmann::json& v, LogRecordIn& record) {
    switch (index) {
        case 0: return read_text(v, &record.level);
        case 1: return read_text(v, &record.message);
        // Any JSON type is accepted as fields and only its address is kept, so after a successful
        // read fields is set and points into the argument.
        case 2: record.fields = &v; return std::nullopt;
        case 3: return read_optional_text(v, &record.request_id);
        // Index 4, the sink; callers pass only 0 to 4.
        default: return read_text(v, &record.sink);
    }
}

std::string lower_case(std::string_view text) {
    // Pure ASCII takes a byte-wise path without ICU; any byte of 0x80 or more sends the whole text
    // through ICU.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // Root-locale lowering applies no language-specific rules. It can change the byte length: the
    // three-byte Kelvin sign becomes a one-byte k. This is why truncation measures the original
    // text, not this one.
    unicode.toLower(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

// Plain substring search, so a word matches anywhere in the text, not only as a whole word.
bool contains_any(std::string_view text, const auto& words) {
    return std::any_of(std::begin(words), std::end(words),
                       [&](std::string_view word) { return text.find(word) != std::string_view::npos; });
}

}  // namespace

std::variant<LogRecordIn, std::string> read_log_record(const nlohmann::json& value) {
    LogRecordIn record;
    if (value.is_object()) {
        // Members are read in the object's (key) order; then the missing ones
        // are named in member order.
        bool seen[5] = {};
        // Keys outside kMembers are skipped. Reading stops at the first member with a wrong type,
        // so that error wins over a field found missing afterwards.
        for (const auto& [key, member] : value.items()) {
            for (std::size_t i = 0; i < 5; ++i) {
                if (key != kMembers[i]) continue;
                seen[i] = true;
                if (auto error = read_member(i, member, record)) return std::move(*error);
            }
        }
        for (std::size_t i = 0; i < 5; ++i) {
            // requestId (index 3) may be absent; every other member must be present.
            if (!seen[i] && i != 3) return "missing field `" + std::string(kMembers[i]) + "`";
        }
        return record;
    }
    if (value.is_array()) {
        const std::size_t size = value.size();
        // Members are read before the length is judged, so [1, "m"] fails on the type of level,
        // not on its length of 2.
        for (std::size_t i = 0; i < 5; ++i) {
            if (i >= size) return "invalid length " + std::to_string(size) + ", expected " + std::string(kRecordArrayType);
            if (auto error = read_member(i, value[i], record)) return std::move(*error);
        }
        // Reached only after all five members were read; this is where an array of six members is
        // refused.
        if (size != 5) return "invalid length " + std::to_string(size) + ", expected " + std::string(kRecordArrayType);
        return record;
    }
    return invalid_type(value, kRecordType);
}

// Exact, case-sensitive match, so "ERROR" or "warning" fall through to Info.
log::Level map_level(std::string_view level) {
    if (level == "error") return log::Level::Error;
    if (level == "warn") return log::Level::Warn;
    if (level == "debug") return log::Level::Debug;
    return log::Level::Info;
}

// Only A-Z and a-z survive, so "Access_Token-2" becomes "accesstoken". Digits, punctuation and
// every non-ASCII byte are dropped, and a key with no ASCII letters gives an empty string.
std::string normalize_key(std::string_view key) {
    std::string out;
    out.reserve(key.size());
    for (const char c : key) {
        if (c >= 'a' && c <= 'z')
            out += c;
        else if (c >= 'A' && c <= 'Z')
            out += static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string redact_text(std::string_view text) {
    // The credential checks run on the lowered text and before any cut, so a marker past the 400th
    // character still replaces the whole text.
    const std::string lowered = lower_case(text);
    static constexpr std::string_view kMarkers[] = {"authorization:", "x-api-key:", "bearer "};
    // The markers need their exact punctuation: "authorization :" or "bearer" followed by a tab
    // does not match.
    if (contains_any(lowered, kMarkers)) return std::string(kRedacted);
    // It is enough for "eyj" to appear somewhere and for the text to hold at least two dots
    // anywhere; the two need not be adjacent.
    if (lowered.find("eyj") != std::string::npos && std::count(lowered.begin(), lowered.end(), '.') >= 2)
        return std::string(kRedacted);

    // Length in Unicode scalar values: every byte that does not continue a
    // UTF-8 sequence starts one.
    std::size_t chars = 0, cut = text.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        // `cut` becomes the byte offset where the 401st character starts. For example, 402
        // four-byte emoji give cut 1600 and chars 402, and the note reports 2 cut characters.
        if (chars == kMaxTextChars) cut = i;
        ++chars;
    }
    if (chars <= kMaxTextChars) return std::string(text);
    std::string out(text.substr(0, cut));
    out += "\u2026[truncated ";
    out += std::to_string(chars - kMaxTextChars);
    out += " chars]";
    return out;
}

nlohmann::json redact_value(const nlohmann::json& value, unsigned depth) {
    // This check comes before the type, so even a null or a number at depth 6 becomes "[max
    // depth]". With fields at depth 0, five nested objects put their members at depth 6.
    if (depth >= kMaxRedactDepth) return std::string(kMaxDepth);
    switch (value.type()) {
        case nlohmann::json::value_t::string: return redact_text(value.get_ref<const std::string&>());
        case nlohmann::json::value_t::array: {
            nlohmann::json out = nlohmann::json::array();
            auto& elements = out.get_ref<nlohmann::json::array_t&>();
            elements.reserve(value.size());
            // Array elements go one level deeper, like object members.
            for (const auto& element : value) elements.push_back(redact_value(element, depth + 1));
            return out;
        }
        case nlohmann::json::value_t::object: {
            nlohmann::json out = nlohmann::json::object();
            // object_t keeps its keys sorted, so the output is in key order whatever the input's
            // order was.
            auto& members = out.get_ref<nlohmann::json::object_t&>();
            for (const auto& [key, member] : value.get_ref<const nlohmann::json::object_t&>()) {
                const std::string k = normalize_key(key);
                // The normalised key is matched by substring: "refreshRate" holds "refresh",
                // "className" holds "ssn" and "ipAddress" holds "address". The whole value is
                // replaced, object or not. Because this happens in the parent, a matching member
                // at depth 6 shows "[redacted]" rather than "[max depth]".
                if (contains_any(k, kSecretKeyWords) || contains_any(k, kPersonalKeyWords))
                    members.emplace(key, std::string(kRedacted));
                else
                    members.emplace(key, redact_value(member, depth + 1));
            }
            return out;
        }
        default: return value;  // null, boolean, number
    }
}

std::string compact_json(const nlohmann::json& value) {
    // Indent -1 writes no spaces or newlines, and ensure_ascii false keeps non-ASCII as UTF-8. The
    // replace handler writes U+FFFD for invalid UTF-8 instead of throwing.
    return value.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
}

void append_escaped(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    auto hex = [&](unsigned code) {
        out += "\\u{";
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (code >> shift) & 0xf;
            if (digit == 0 && !started && shift > 0) continue;
            started = true;
            out += kHex[digit];
        }
        out += '}';
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            // C0 controls other than the three above, and DEL.
            hex(c);
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // C1 controls (NEL among them).
            hex(static_cast<unsigned char>(text[i + 1]));
            ++i;
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            // The line and paragraph separators.
            hex(0x2000 | (static_cast<unsigned char>(text[i + 2]) - 0x80));
            // E2 80 A8 and E2 80 A9 give 0x2000 | 0x28 or 0x29; all three bytes are consumed.
            i += 2;
        } else {
            // Any other byte is copied unchanged, invalid UTF-8 included.
            out += static_cast<char>(c);
        }
    }
}

std::string escape_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_escaped(out, text);
    return out;
}

std::string log_message(const LogRecordIn& record) {
    // The page's texts may hold line breaks: escaped, so that one record is
    // always one line of the log.
    std::string out;
    append_escaped(out, record.message);
    // Only a null or absent id is left out; an empty id still writes " request_id=" followed by
    // nothing.
    if (record.request_id) {
        out += " request_id=";
        append_escaped(out, *record.request_id);
    }
    out += ' ';
    // fields is dereferenced unchecked because every successful read_log_record sets it.
    out += compact_json(redact_value(*record.fields, 0));
    return out;
}

void log_write(const LogRecordIn& record) {
    const log::Level level = map_level(record.level);
    // The message is built before the level check, so redaction and escaping run even for a record
    // the facade then drops.
    const std::string message = log_message(record);
    if (!log::admits(log::max_level(), level)) return;
    // The sink is escaped as well, so the target cannot carry a line break either.
    const std::string target = escape_controls(record.sink);
    log::dispatch(log::Record{{level, target}, message, "zelqora_desktop_lib::commands", "src\\commands", 68});
}

}  // namespace zq::commands
