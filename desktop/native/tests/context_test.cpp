/*
 * Tests the shell's text rules with literal inputs and expected outputs, so no window or web
 * engine is needed. It covers version parsing and rendering, turning page names into addresses on
 * the application's own origin, and the origin check. It also covers reading bridge messages
 * signed with the per-process token, and replacing ill-formed UTF-8 before any text reaches a
 * page. The later tests sit inside zq::shell so its names can be used unqualified.
 */
#include "shell/application.hpp"
#include "shell/context.hpp"

#include <gtest/gtest.h>

namespace {

// Valid versions, pre-release and build parts included, must render back to exactly their input
// text.
TEST(SemVer, ParsesAndRenders) {
    const std::pair<std::string_view, std::string_view> valid[] = {
        {"0.2.0", "0.2.0"}, {"1.10.3-beta.1", "1.10.3-beta.1"}, {"2.0.0+build.5", "2.0.0+build.5"},
        {"3.1.4-rc.1+sha.9", "3.1.4-rc.1+sha.9"}};
    for (auto [text, rendered] : valid) {
        auto v = zq::shell::SemVer::parse(text);
        ASSERT_TRUE(v) << text;
        EXPECT_EQ(v->to_string(), rendered);
    }
    auto v = *zq::shell::SemVer::parse("0.2.0");
    EXPECT_EQ(v.major, 0u);
    EXPECT_EQ(v.minor, 2u);
    EXPECT_EQ(v.patch, 0u);
    // Rejected: too few or too many parts, a leading zero, letters, an empty pre-release or build
    // part, and an empty number.
    for (std::string_view bad : {"", "0.2", "0.2.0.0", "01.2.0", "a.b.c", "1.2.3-", "1.2.3+", "1..3"})
        EXPECT_FALSE(zq::shell::SemVer::parse(bad)) << bad;
}

// Only relative page names are accepted, with or without a leading slash or a fragment, and they
// are placed under the one fixed origin. Empty input, other schemes and protocol-relative
// addresses give no value.
TEST(AppUrl, OnlyApplicationRelativePages) {
    EXPECT_EQ(zq::shell::app_url("index.html"), "zelqora://localhost/index.html");
    EXPECT_EQ(zq::shell::app_url("index.html#customer-display"), "zelqora://localhost/index.html#customer-display");
    EXPECT_EQ(zq::shell::app_url("/index.html"), "zelqora://localhost/index.html");
    for (std::string_view bad : {"", "https://example.com/", "//evil.test/x", "javascript:alert(1)", "data:text/html,x"})
        EXPECT_FALSE(zq::shell::app_url(bad)) << bad;
}

// The host must match exactly. A host that only starts with localhost, another scheme or another
// host is foreign, while the bare origin without a path still counts as its own.
TEST(AppUrl, OwnOrigin) {
    EXPECT_TRUE(zq::shell::is_own_origin("zelqora://localhost/index.html"));
    EXPECT_TRUE(zq::shell::is_own_origin("zelqora://localhost"));
    for (std::string_view other : {"zelqora://localhost.evil.test/", "zelqora://localhostx/", "https://localhost/",
                                   "about:blank", "data:text/html,<p>", "zelqora://other/"})
        EXPECT_FALSE(zq::shell::is_own_origin(other)) << other;
}

}  // namespace

namespace zq::shell {
namespace {

TEST(BridgeMessages, OnlyMessagesSignedWithTheProcessTokenAreCalls) {
    const std::string token(bridge_token());
    // The token is 32 characters, and a second call must return the same text.
    ASSERT_EQ(token.size(), 32u);
    EXPECT_EQ(bridge_token(), token) << "one token for the life of the process";
    // The script signs with it; the page never sees it as a value of its own.
    const std::string script = bridge_script();
    // The script must hold the token as a JSON "token" field, with its @TOKEN@ placeholder
    // substituted.
    EXPECT_NE(script.find("\"token\":\"" + token + "\""), std::string::npos);
    EXPECT_EQ(script.find("@TOKEN@"), std::string::npos);

    // A signed message becomes a BridgeCall, with cmd as the command and args kept as JSON. A
    // missing args becomes an empty object rather than null.
    const auto signed_call = read_bridge_message(R"({"token":")" + token + R"(","cmd":"app_info","args":{"a":1}})");
    ASSERT_TRUE(std::holds_alternative<BridgeCall>(signed_call));
    EXPECT_EQ(std::get<BridgeCall>(signed_call).command, "app_info");
    EXPECT_EQ(std::get<BridgeCall>(signed_call).args, nlohmann::json({{"a", 1}}));
    const auto no_args = read_bridge_message(R"({"token":")" + token + R"(","cmd":"x"})");
    ASSERT_TRUE(std::holds_alternative<BridgeCall>(no_args));
    EXPECT_EQ(std::get<BridgeCall>(no_args).args, nlohmann::json::object());

    // A missing, wrong, shortened or non-string token marks a foreign caller. A correctly signed
    // message with a non-string or missing cmd is malformed, and so is text that is not a JSON
    // object.
    const std::pair<std::string, std::string_view> refused[] = {
        {R"({"cmd":"write_settings","args":{"webAppUrl":"https://x"}})", kForeignCaller},
        {R"({"token":"00000000000000000000000000000000","cmd":"app_info"})", kForeignCaller},
        {R"({"token":")" + token.substr(0, 31) + R"(","cmd":"app_info"})", kForeignCaller},
        {R"({"token":5,"cmd":"app_info"})", kForeignCaller},
        {R"({"token":")" + token + R"(","cmd":5})", kMalformedMessage},
        {R"({"token":")" + token + R"("})", kMalformedMessage},
        {"not json", kMalformedMessage},
        {"[1]", kMalformedMessage},
    };
    for (const auto& [text, refusal] : refused) {
        const auto message = read_bridge_message(text);
        ASSERT_TRUE(std::holds_alternative<std::string>(message)) << text;
        EXPECT_EQ(std::get<std::string>(message), refusal) << text;
    }
}

// Texts handed to a page are valid UTF-8: each ill-formed sequence (its
// maximal subpart) becomes one U+FFFD, everything else is kept.
TEST(ValidUtf8, BadSequencesAreReplacedAndTheRestKept) {
    // Replacement counts follow maximal subparts. E2 82 before x is one truncated sequence, so one
    // U+FFFD. Overlong, surrogate and out-of-range sequences fail no later than their second byte,
    // so each of their bytes gets its own U+FFFD. An embedded NUL is kept.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"\xD8\xB3\xF0\x9F\x98\x80 \xEF\xBF\xBD", "\xD8\xB3\xF0\x9F\x98\x80 \xEF\xBF\xBD"},  // valid, U+FFFD kept
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"d\xE9j\xE0", "d\uFFFDj\uFFFD"},                     // Latin-1
        {"\xD8", "\uFFFD"},                                   // cut at the end
        {"\xE2\x82x", "\uFFFDx"},                             // cut in the middle: one replacement
        {"\xC0\xAF", "\uFFFD\uFFFD"},                         // overlong
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},              // surrogate
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xFF\xFE", "\uFFFD\uFFFD"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(valid_utf8(bytes), text) << bytes;
        // is_utf8 must agree with valid_utf8: the input is valid exactly when replacement leaves
        // it unchanged.
        EXPECT_EQ(is_utf8(bytes), bytes == text) << bytes;
    }
}

// Both answers of a responder reach the page as valid UTF-8.
TEST(ValidUtf8, ResponderHandsOnlyUtf8ToThePage) {
    // resolve_json and reject both hand their payload through the replacement, so the Latin-1 é in
    // either answer arrives as U+FFFD. The callback's success flag is ignored here.
    for (const bool ok : {true, false}) {
        std::string seen;
        Responder responder([&](bool, const std::string& payload) { seen = payload; });
        if (ok)
            responder.resolve_json("\"caf\xE9\"");
        else
            responder.reject("lp: caf\xE9");
        EXPECT_EQ(seen, ok ? "\"caf\uFFFD\"" : "lp: caf\uFFFD");
    }
}

}  // namespace
}  // namespace zq::shell
