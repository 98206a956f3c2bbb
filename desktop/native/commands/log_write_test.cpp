/*
 * Checks log_write end to end and its redaction rules on their own. Records go through the command
 * dispatcher of a FakeApp, and whatever reached the log is read back from the captured log. The
 * redaction rules are tested by calling redact_value, redact_text and normalize_key directly. The
 * fixture drains the capture in SetUp, and each write() takes it again, so every check sees only
 * the lines of its own call.
 */
#include "commands/log_write.hpp"
#include "commands/test_support.hpp"

#include <gtest/gtest.h>

namespace zq::commands {
namespace {

using nlohmann::json;
using testing::Answer;
using testing::call;
using testing::CapturedLog;
using testing::FakeApp;

// Builds an object-form record; requestId defaults to JSON null, which the reader treats as no id.
json record(std::string level, json fields, json request_id = nullptr, std::string message = "render failed",
            std::string sink = "ui") {
    return {{"level", level}, {"message", message}, {"fields", fields}, {"requestId", request_id}, {"sink", sink}};
}

// The fields as they appear in a log line: redacted from depth 0, then serialised.
std::string redacted(const json& fields) { return compact_json(redact_value(fields, 0)); }

std::string repeat(std::string_view unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
}

class LogWriteTest : public ::testing::Test {
protected:
    // take() empties the capture; its result is discarded so that lines from earlier tests cannot
    // leak in.
    void SetUp() override { testing::captured_log().take(); }
    // Sends one record through the dispatcher and returns what was logged.
    std::vector<CapturedLog::Line> write(const json& rec) {
        // A well-formed record answers with JSON null; the payload is printed when the call fails.
        const Answer answer = call(app, "log_write", {{"record", rec}});
        EXPECT_TRUE(answer.ok) << answer.payload;
        EXPECT_EQ(answer.payload, "null");
        return testing::captured_log().take();
    }
    FakeApp app;
};

TEST_F(LogWriteTest, TheRecordBecomesOneFacadeRecordWithTheSinkAsTarget) {
    // The expected message shows the keys sorted and "request_id" kept, since its normalised form
    // "requestid" holds none of the listed words.
    auto lines = write(record("error", {{"code", "unknown"}, {"request_id", nullptr}}));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::Error);
    EXPECT_EQ(lines[0].target, "ui");
    EXPECT_EQ(lines[0].message, R"(render failed {"code":"unknown","request_id":null})");
    EXPECT_EQ(lines[0].module_path, "zelqora_desktop_lib::commands");

    // An empty sink is accepted and becomes an empty target.
    lines = write(record("warn", json::object(), "req-42\nx", "two\nlines", ""));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::Warn);
    EXPECT_EQ(lines[0].target, "");
    // Line breaks and other control characters from the page are escaped:
    // one record is one line.
    EXPECT_EQ(lines[0].message, "two\\nlines request_id=req-42\\nx {}");

    lines = write(record("warn", {{"k", "a\nb"}}, "\r\t\x1b[2J\x7f", "fake\n[ERROR] ui forged\u0085\u2028\u00e9 \u062e", "s\ni"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].target, "s\\ni");
    EXPECT_EQ(lines[0].message,
              "fake\\n[ERROR] ui forged\\u{85}\\u{2028}\u00e9 \u062e request_id=\\r\\t\\u{1b}[2J\\u{7f} "
              "{\"k\":\"a\\nb\"}");
    // A three-byte needle, so that the NUL is part of it; none of these bytes may appear raw.
    EXPECT_EQ(lines[0].message.find_first_of(std::string("\n\r\0", 3)), std::string::npos);

    // Null fields serialise as null, and an empty id still writes the request_id= label.
    lines = write(record("info", nullptr, ""));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "render failed request_id= null");
}

TEST_F(LogWriteTest, LevelsMapExactlyAndDebugIsDropped) {
    // Only the exact lower-case names map to their levels. Debug maps correctly but is expected to
    // log nothing, since in this setup the facade's maximum level does not admit it.
    const std::pair<std::string_view, log::Level> cases[] = {
        {"error", log::Level::Error}, {"warn", log::Level::Warn}, {"info", log::Level::Info},
        {"warning", log::Level::Info}, {"INFO", log::Level::Info}, {"ERROR", log::Level::Info},
        {"trace", log::Level::Info},  {"", log::Level::Info},       {"debug", log::Level::Debug},
    };
    for (const auto& [text, level] : cases) {
        EXPECT_EQ(map_level(text), level) << text;
        const auto lines = write(record(std::string(text), {{"a", 1}}));
        if (level == log::Level::Debug) {
            EXPECT_TRUE(lines.empty());
        } else {
            ASSERT_EQ(lines.size(), 1u) << text;
            EXPECT_EQ(lines[0].level, level) << text;
        }
    }
}

TEST_F(LogWriteTest, BothRecordFormsAreReadAndOthersRefused) {
    // Array form, in member order; an object with extra keys such as ts.
    auto lines = write(json::array({"warn", "m", {{"b", 1}, {"a", 2}}, nullptr, "pos"}));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].target, "pos");
    EXPECT_EQ(lines[0].message, R"(m {"a":2,"b":1})");
    // Fields may be any JSON value, here the number 1. The extra key is ignored and the missing
    // requestId is allowed.
    json with_ts = record("info", 1);
    with_ts["ts"] = "2026-01-01T00:00:00.000Z";
    with_ts.erase("requestId");
    lines = write(with_ts);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "render failed 1");

    const std::string prefix = "invalid args `record` for command `log_write`: ";
    json no_level = record("info", 1);
    no_level.erase("level");
    json no_fields = record("info", 1);
    no_fields.erase("fields");
    // Both the sink is missing and level is a number; the type error is reported, because members
    // are read before the missing ones are looked for.
    json no_sink_bad_level = record("info", 1);
    no_sink_bad_level.erase("sink");
    no_sink_bad_level["level"] = 3;
    json null_sink = record("info", 1);
    null_sink["sink"] = nullptr;
    // Each refused value with the detail that the dispatcher appends to the prefix.
    const std::pair<json, std::string> cases[] = {
        {"text", "invalid type: string \"text\", expected struct LogRecordIn"},
        {nullptr, "invalid type: null, expected struct LogRecordIn"},
        {5, "invalid type: integer `5`, expected struct LogRecordIn"},
        {json::array({"info", "m", 1, nullptr}), "invalid length 4, expected struct LogRecordIn with 5 elements"},
        {json::array({"info", "m", 1, nullptr, "ui", 6}), "invalid length 6, expected struct LogRecordIn with 5 elements"},
        {json::array(), "invalid length 0, expected struct LogRecordIn with 5 elements"},
        {json::array({"info", "m", 1, 7, "ui"}), "invalid type: integer `7`, expected a string in field `requestId`"},
        {json::array({1, "m"}), "invalid type: integer `1`, expected a string in field `level`"},
        {no_level, "missing field `level`"},
        {no_fields, "missing field `fields`"},
        {no_sink_bad_level, "invalid type: integer `3`, expected a string in field `level`"},
        {record("info", 1, 5), "invalid type: integer `5`, expected a string in field `requestId`"},
        {null_sink, "invalid type: null, expected a string in field `sink`"},
    };
    for (const auto& [value, detail] : cases) {
        const Answer answer = call(app, "log_write", {{"record", value}});
        EXPECT_FALSE(answer.ok) << value.dump();
        EXPECT_EQ(answer.payload, prefix + detail) << value.dump();
    }
    // A refused record never reaches the log.
    EXPECT_TRUE(testing::captured_log().take().empty()) << "a refused record logs nothing";
}

TEST(Redaction, KeysNamingSecretsOrPersonalDataLoseTheirValues) {
    // Substring matching catches keys that only contain a listed word: refreshRate, tokenCount,
    // className (ssn), arabicName (bic), ipAddress (address). Keys with no ASCII letters, like the
    // Arabic-Indic digits, normalise to empty and are kept.
    const json fields = {
        {"access_token", "abc"},   {"xApiKey", 1},        {"set-cookie", {{"a", 1}}}, {"refreshRate", 60},
        {"tokenCount", true},      {"className", "x"},    {"arabicName", "س"},        {"ipAddress", nullptr},
        {"request_id", "r1"},      {"code", "E1"},        {"total", 12.5},            {"items", {1, 2}},
        {"١٢٣", "kept"},           {"42", "kept"},        {"e-mail", "a@b"},          {"Pass_Word", "p"},
        {"CLIENT-SECRET", "s"},    {"user", {{"phoneNumber", "055"}, {"name", "n"}}},
    };
    EXPECT_EQ(redacted(fields),
              R"({"42":"kept","CLIENT-SECRET":"[redacted]","Pass_Word":"[redacted]","access_token":"[redacted]",)"
              R"("arabicName":"[redacted]","className":"[redacted]","code":"E1","e-mail":"[redacted]",)"
              R"("ipAddress":"[redacted]","items":[1,2],"refreshRate":"[redacted]","request_id":"r1",)"
              R"("set-cookie":"[redacted]","tokenCount":"[redacted]","total":12.5,)"
              R"("user":{"name":"n","phoneNumber":"[redacted]"},"xApiKey":"[redacted]","١٢٣":"kept"})");

    // Each listed word alone, and each personal word behind an x_ prefix, must be redacted.
    for (std::string_view word : kSecretKeyWords) EXPECT_EQ(redacted({{std::string(word), 1}}), R"({")" + std::string(word) + R"(":"[redacted]"})");
    for (std::string_view word : kPersonalKeyWords) EXPECT_EQ(redacted({{"x_" + std::string(word), 1}}), R"({"x_)" + std::string(word) + R"(":"[redacted]"})");
}

TEST(Redaction, NormalizeKeyKeepsAsciiLettersOnly) {
    EXPECT_EQ(normalize_key("Access_Token-2"), "accesstoken");
    EXPECT_EQ(normalize_key("x Api\tKey!"), "xapikey");
    EXPECT_EQ(normalize_key("١٢٣ اسم"), "");
    // The Kelvin sign and é are multi-byte and dropped, leaving e, y and the lowered E.
    EXPECT_EQ(normalize_key("\u212Aey\u00e9E"), "eye");  // Kelvin sign and é are not ASCII
    EXPECT_EQ(normalize_key(""), "");
}

TEST(Redaction, TextsCarryingCredentialsAreReplaced) {
    // Edge cases of the markers: a tab or a no-break space after bearer, and a space before the
    // colon. The "eyj" rule is tested with its dots before, after or far from it.
    const std::pair<std::string, std::string> cases[] = {
        {"Bearer abc", "[redacted]"},
        {"xx BEARER abc", "[redacted]"},
        {"bearer\tabc", "bearer\tabc"},
        {"bearer", "bearer"},
        {"Authorization: Basic x", "[redacted]"},
        {"authorization :x", "authorization :x"},
        {"X-Api-Key: 1", "[redacted]"},
        {"X-Api-\u212Aey: 1", "[redacted]"},  // Kelvin sign lower-cases to k
        {"EYJhbGci.x.y", "[redacted]"},
        {"eyj. far away in a sentence.", "[redacted]"},
        {"a.b. eyJ", "[redacted]"},
        {"eyJ only.once", "eyJ only.once"},
        {"ey j..", "ey j.."},
        {"BEARER\u00A0x", "BEARER\u00A0x"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(redact_text(text), expected) << text;
    // A string at the top level of fields is redacted like a member.
    EXPECT_EQ(redacted("Bearer xyz"), R"("[redacted]")");
}

TEST(Redaction, LongTextsAreCutAtFourHundredCharacters) {
    const std::string ascii400 = std::string(400, 'a');
    EXPECT_EQ(redact_text(ascii400), ascii400);
    // One character over the limit: 400 are kept, with a note of 1 cut.
    EXPECT_EQ(redact_text(ascii400 + "B"), ascii400 + "\u2026[truncated 1 chars]");
    EXPECT_EQ(redact_text(std::string(1000, 'Z')), std::string(400, 'Z') + "\u2026[truncated 600 chars]");

    // Counted in Unicode scalar values: two-byte Arabic, four-byte emoji.
    const std::string arabic400 = repeat("س", 400);
    // Arabic letters are two bytes each, so 400 of them (800 bytes) stay whole.
    EXPECT_EQ(redact_text(arabic400), arabic400);
    EXPECT_EQ(redact_text(arabic400 + "س"), arabic400 + "\u2026[truncated 1 chars]");
    // The cut falls on a character boundary: the 400 emoji kept are 1600 bytes.
    EXPECT_EQ(redact_text(repeat("😀", 402)), repeat("😀", 400) + "\u2026[truncated 2 chars]");
    // The cut keeps the original case; a long credential is redacted, not cut.
    EXPECT_EQ(redact_text(std::string(399, 'A') + "BC"), std::string(399, 'A') + "B\u2026[truncated 1 chars]");
    EXPECT_EQ(redact_text(std::string(500, 'a') + " bearer x"), "[redacted]");
}

TEST(Redaction, NestingDeeperThanSixIsCutOff) {
    // Five objects inside the fields object: the innermost sits at depth 5 and
    // its members at depth 6.
    json inner = {{"n", 7}, {"token", 1}, {"s", "x"}};
    json fields = inner;
    for (int i = 0; i < 5; ++i) fields = json{{"k", fields}};
    EXPECT_EQ(redacted(fields),
              R"({"k":{"k":{"k":{"k":{"k":{"n":"[max depth]","s":"[max depth]","token":"[redacted]"}}}}}})");
    json arrays = 1;
    // Six arrays around 1 put the number at depth 6, where it is replaced.
    for (int i = 0; i < 6; ++i) arrays = json::array({arrays});
    EXPECT_EQ(redacted(arrays), R"([[[[[["[max depth]"]]]]]])");
    // The depth limit applies at the top as well, so even null is replaced there.
    EXPECT_EQ(compact_json(redact_value(nullptr, 6)), R"("[max depth]")");
    // At depth 0 a null stays null and an empty array stays empty.
    EXPECT_EQ(redacted(nullptr), "null");
    EXPECT_EQ(redacted(json::array()), "[]");
}

TEST(Redaction, JsonIsCompactKeyOrderedAndKeepsNonAscii) {
    // The input has keys out of order, with upper-case B sorting before a, plus a control
    // character and an escaped quote.
    const json fields = json::parse(R"({"z":"نص","a":{"y":"\u00e9\n\"","b":[true,null,-1,0.5]},"B":"\u0001"})");
    EXPECT_EQ(redacted(fields), "{\"B\":\"\\u0001\",\"a\":{\"b\":[true,null,-1,0.5],\"y\":\"é\\n\\\"\"},\"z\":\"نص\"}");
    // The input is left as it was.
    EXPECT_EQ(fields["z"], "نص");
}

}  // namespace
}  // namespace zq::commands
