/*
 * Checks zq::url::parse against the conformance data file named by ZQ_URL_TESTDATA and against
 * hand-written cases. Each conformance test reloads the base-free cases through
 * load_absolute_cases, then splits them by the "failure" flag and by protocol. Valid cases of the
 * five parsed schemes must match every getter and reparse to an equal Url. Valid cases of other
 * schemes must give UnsupportedScheme, and failure cases must never yield a Url. leading_scheme
 * classifies failure inputs without the parser, print_counts reports the tallies, and the last two
 * tests cover bytes, overflow, UTS #46 hosts and the two IPv6 text forms.
 */
#include "url/whatwg_url.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace {

using zq::url::ParseError;
using zq::url::Url;

#ifndef ZQ_URL_TESTDATA
#error "ZQ_URL_TESTDATA must name urltestdata.json"
#endif

// The schemes this parser handles.
const std::set<std::string> kParsedProtocols = {"http:", "https:", "ws:", "wss:", "ftp:"};

// The absolute-parsing cases of the conformance file: objects with no base
// or a null one.
std::optional<std::vector<nlohmann::json>> load_absolute_cases() {
  // Binary mode hands the bytes to the JSON parser unchanged. A missing file is recorded as a
  // non-fatal failure and returns nullopt, so the caller's ASSERT_TRUE stops that test.
  std::ifstream in(ZQ_URL_TESTDATA, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "URL conformance data not found at " << ZQ_URL_TESTDATA;
    return std::nullopt;
  }
  const nlohmann::json all = nlohmann::json::parse(in);
  std::vector<nlohmann::json> cases;
  for (const auto& entry : all) {
    // String entries in the top-level array are skipped; only objects are cases.
    if (!entry.is_object()) continue;  // comments
    // A present, non-null base would need relative resolution, which parse cannot do; a missing or
    // null base keeps the case.
    if (entry.contains("base") && !entry["base"].is_null()) continue;
    cases.push_back(entry);
  }
  // An empty list is still returned engaged, so the caller runs zero iterations, but the recorded
  // failure fails the test.
  if (cases.empty()) ADD_FAILURE() << "no absolute cases in " << ZQ_URL_TESTDATA;
  return cases;
}

// The scheme the parser will see, lower-cased, or "" when the input has none.
std::string leading_scheme(std::string input) {
  // Trims leading and trailing bytes up to 0x20, then drops tab, LF and CR anywhere. For example,
  // " h\tttp:x" becomes "http:x" and yields "http".
  const auto c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!input.empty() && c0_or_space(input.front())) input.erase(input.begin());
  while (!input.empty() && c0_or_space(input.back())) input.pop_back();
  std::erase_if(input, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
  std::string scheme;
  for (char c : input) {
    const auto u = static_cast<unsigned char>(c);
    if (c == ':') return scheme;
    // The first character must be an ASCII letter, and later ones letters, digits, '+', '-' or
    // '.'. Anything else, or reaching the end with no ':', gives "". For example, "1http:" gives
    // "".
    const bool ok = scheme.empty() ? std::isalpha(u) != 0
                                   : (std::isalnum(u) != 0 || c == '+' || c == '-' || c == '.');
    if (!ok) return "";
    scheme.push_back(static_cast<char>(std::tolower(u)));
  }
  return "";
}

// Prints the keys in the map's sorted order, then their sum.
void print_counts(const char* what, const std::map<std::string, int>& counts) {
  int total = 0;
  std::cout << what << ":";
  for (const auto& [key, n] : counts) {
    std::cout << " " << key << "=" << n;
    total += n;
  }
  std::cout << " total=" << total << "\n";
}

TEST(UrlConformanceData, ParsedSchemesGiveExpectedComponents) {
  const auto cases = load_absolute_cases();
  ASSERT_TRUE(cases);
  std::map<std::string, int> counts;
  for (const auto& tc : *cases) {
    if (tc.value("failure", false)) continue;
    const std::string protocol = tc.at("protocol");
    // Only the five parsed protocols are compared here; the rest belong to
    // OtherSchemesAreUnsupported.
    if (!kParsedProtocols.contains(protocol)) continue;
    const std::string input = tc.at("input");
    SCOPED_TRACE("input: " + nlohmann::json(input).dump());
    ++counts[protocol];

    const auto result = zq::url::parse(input);
    const auto* url = std::get_if<Url>(&result);
    if (url == nullptr) {
      ADD_FAILURE() << "refused; expected " << tc.at("href");
      continue;
    }
    // The data's "host" field includes the port, hence host_and_port rather than hostname.
    EXPECT_EQ(url->href(), tc.at("href"));
    EXPECT_EQ(url->protocol(), tc.at("protocol"));
    EXPECT_EQ(url->username, tc.at("username"));
    EXPECT_EQ(url->password, tc.at("password"));
    EXPECT_EQ(url->host_and_port(), tc.at("host"));
    EXPECT_EQ(url->hostname(), tc.at("hostname"));
    EXPECT_EQ(url->port_text(), tc.at("port"));
    EXPECT_EQ(url->pathname(), tc.at("pathname"));
    EXPECT_EQ(url->search(), tc.at("search"));
    EXPECT_EQ(url->hash(), tc.at("hash"));

    // Serialising and parsing again is stable.
    const auto again = zq::url::parse(url->href());
    const auto* reparsed = std::get_if<Url>(&again);
    ASSERT_NE(reparsed, nullptr) << url->href();
    EXPECT_EQ(*reparsed, *url);
  }
  print_counts("valid absolute cases compared", counts);
}

TEST(UrlConformanceData, ExpectedFailuresAreRefused) {
  const auto cases = load_absolute_cases();
  ASSERT_TRUE(cases);
  std::map<std::string, int> counts;
  for (const auto& tc : *cases) {
    if (!tc.value("failure", false)) continue;
    const std::string input = tc.at("input");
    SCOPED_TRACE("input: " + nlohmann::json(input).dump());
    // The scheme only picks the counter key; the expectations below depend on it too.
    const std::string scheme = leading_scheme(input);
    if (scheme.empty()) {
      ++counts["(no scheme)"];
    } else if (zq::url::is_special_scheme(scheme)) {
      ++counts[scheme];
    } else {
      ++counts["(other scheme)"];
    }
    const auto result = zq::url::parse(input);
    // The streamed message is evaluated only when the expectation fails, which is exactly when
    // result holds a Url, so std::get cannot throw here.
    EXPECT_FALSE(std::holds_alternative<Url>(result)) << "accepted as " << std::get<Url>(result).href();
    // For the parsed schemes or no scheme, the refusal must be Failure; other schemes may refuse
    // with either error.
    if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
        scheme == "ftp" || scheme.empty()) {
      // Refused by the parser itself, not merely for the scheme.
      EXPECT_TRUE(std::holds_alternative<ParseError>(result) &&
                  std::get<ParseError>(result) == ParseError::Failure);
    }
  }
  print_counts("failure cases refused", counts);
}

TEST(UrlConformanceData, OtherSchemesAreUnsupported) {
  const auto cases = load_absolute_cases();
  ASSERT_TRUE(cases);
  int count = 0;
  for (const auto& tc : *cases) {
    if (tc.value("failure", false)) continue;
    if (kParsedProtocols.contains(tc.at("protocol").get<std::string>())) continue;
    const std::string input = tc.at("input");
    SCOPED_TRACE("input: " + nlohmann::json(input).dump());
    ++count;
    const auto result = zq::url::parse(input);
    // As above, std::get<Url> runs only when the assertion fails.
    ASSERT_TRUE(std::holds_alternative<ParseError>(result)) << std::get<Url>(result).href();
    EXPECT_EQ(std::get<ParseError>(result), ParseError::UnsupportedScheme);
  }
  std::cout << "valid cases of file and non-special schemes (unsupported): " << count << "\n";
}

// Collapses a result into one string so that table rows compare success and both errors uniformly.
std::string href_or_error(std::string_view input) {
  const auto result = zq::url::parse(input);
  if (const auto* url = std::get_if<Url>(&result)) return url->href();
  return std::get<ParseError>(result) == ParseError::Failure ? "<failure>" : "<unsupported>";
}

// Cases the conformance file does not hold: raw bytes that are not UTF-8,
// numbers large enough to overflow a naive accumulator, and host names
// whose UTS #46 errors ICU reports in bits that are otherwise ignored.
TEST(UrlParse, CasesBeyondConformanceData) {
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"http://h/a\xFF" "b?\xC3#\xE2\x82", "http://h/a%EF%BF%BDb?%EF%BF%BD#%EF%BF%BD"},
      {"http://h/\xED\xA0\x80", "http://h/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},  // encoded surrogate
      {"http://h/\xF0\x9F\x98\x80", "http://h/%F0%9F%98%80"},
      {"http://\xFF/", "<failure>"},
      {"http://h%FF/", "<failure>"},
      {std::string("http://h/\0x", 11), "http://h/%00x"},
      {"http://h:000000000000000000000000443/", "http://h:443/"},
      {"https://h:000000000000000000000000443/", "https://h/"},
      {"http://h:99999999999999999999999999/", "<failure>"},
      {"http://4294967295/", "http://255.255.255.255/"},
      {"http://4294967296/", "<failure>"},
      {"http://0xffffffffffffffffffffffffffff/", "<failure>"},
      {"http://0777777777777777777777777777/", "<failure>"},
      {"http://1.2.3.99999999999999999999/", "<failure>"},
      {"http://[1:2:3:4:5:6:7:8:9]/", "<failure>"},
      {"http://[::1.2.3.4.5]/", "<failure>"},
      {"http://[::ffff:1.2.3.4]/", "http://[::ffff:102:304]/"},
      {"http://ab--c.example/", "http://ab--c.example/"},              // hyphens 3-4 allowed
      {"http://-x-.example/", "http://-x-.example/"},                  // edge hyphens allowed
      {"http://xn--xn---ooa/", "<failure>"},                           // decodes to "xn--\u00E4"
      {"http://a.xn--xn---ooa.b/", "<failure>"},
      {"http://xn--abc-/", "<failure>"},                               // decodes to ASCII only
      {"http://xn--ls8h/", "http://xn--ls8h/"},
      {"http://%E2%80%8C/", "<failure>"},                              // lone ZWNJ (CheckJoiners)
      {"http://a.%C2%AD/", "http://a./"},                              // soft hyphen maps to nothing
      {"http://%C2%AD/", "<failure>"},                                 // ... leaving nothing
      {"file:///etc/passwd", "<unsupported>"},
      {"mailto:x@y", "<unsupported>"},
  };
  for (const auto& tc : cases) {
    // ensure_ascii with the replace handler lets the message print inputs holding invalid UTF-8
    // instead of throwing during the dump.
    EXPECT_EQ(href_or_error(tc.input), tc.expected) 
        << nlohmann::json(tc.input).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  }
}

TEST(UrlParse, Ipv6TextForms) {
  using Pieces = std::array<std::uint16_t, 8>;
  const struct {
    Pieces pieces;
    const char* whatwg;
    const char* rfc5952;
  } cases[] = {
      {{0, 0, 0, 0, 0, 0, 0, 1}, "::1", "::1"},
      {{0, 0, 0, 0, 0, 0, 0, 0}, "::", "::"},
      {{1, 0, 0, 0, 0, 0, 0, 0}, "1::", "1::"},
      {{1, 0, 0, 1, 0, 0, 0, 1}, "1:0:0:1::1", "1:0:0:1::1"},
      {{1, 0, 0, 1, 0, 0, 1, 1}, "1::1:0:0:1:1", "1::1:0:0:1:1"},
      {{1, 0, 1, 1, 1, 1, 1, 1}, "1:0:1:1:1:1:1:1", "1:0:1:1:1:1:1:1"},
      {{0xABCD, 0, 0, 0, 0, 0, 0, 0xEF}, "abcd::ef", "abcd::ef"},
      {{0, 0, 0, 0, 0, 0xFFFF, 0x7F00, 1}, "::ffff:7f00:1", "::ffff:127.0.0.1"},
      {{0, 0, 0, 0, 0, 0xFFFF, 0, 0}, "::ffff:0:0", "::ffff:0.0.0.0"},
      {{0, 0, 0, 0, 0, 0, 0x7F00, 1}, "::7f00:1", "::7f00:1"},  // IPv4-compatible: not mapped
      {{0, 0, 0, 0, 1, 0xFFFF, 0x7F00, 1}, "::1:ffff:7f00:1", "::1:ffff:7f00:1"},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(zq::url::ipv6_to_text(tc.pieces), tc.whatwg);
    EXPECT_EQ(zq::url::ipv6_to_rfc5952_text(tc.pieces), tc.rfc5952);
  }
}

}  // namespace
