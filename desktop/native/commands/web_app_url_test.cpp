#include "commands/web_app_url.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using zq::commands::WebAppUrlError;

struct Case {
  std::string input;
  std::string expected;  // the normalised address, or the rejection text
};

std::string outcome(const zq::commands::WebAppUrlResult& result) {
  if (const auto* url = std::get_if<std::string>(&result)) return *url;
  return std::string(zq::commands::error_text(std::get<WebAppUrlError>(result)));
}

TEST(NormalizeWebAppUrl, Table) {
  const Case cases[] = {
      // Nothing left after trimming White_Space.
      {"", "Missing"},
      {"  \t\r\n ", "Missing"},
      {"\u00A0\u00A0", "Missing"},
      {"\u3000\u2028\u0085", "Missing"},
      // Not an absolute http(s) URL, user info, query.
      {"localhost:8080", "Invalid"},
      {"example.com/pos", "Invalid"},
      {"ftp://localhost", "Invalid"},
      {"file:///etc/hosts", "Invalid"},
      {"mailto:a@example.com", "Invalid"},
      {"https://admin@localhost", "Invalid"},
      {"https://admin:secret@localhost", "Invalid"},
      {"https://:secret@localhost", "Invalid"},
      {"https://localhost/?", "Invalid"},
      {"http://localhost?", "Invalid"},
      {"https://localhost/?a=1", "Invalid"},
      {"https://exa mple.com", "Invalid"},
      {"https://example.com\xFF", "Invalid"},
      {"http://[::1", "Invalid"},
      // Plain http away from the loopback names.
      {"http://localhost.", "Insecure"},
      {"http://10.0.0.5", "Insecure"},
      {"http://127.0.0.2", "Insecure"},
      {"http://[::ffff:127.0.0.1]", "Insecure"},
      {"http://example.com", "Insecure"},
      // Accepted and normalised.
      {"  http://LOCALHOST/  ", "http://localhost"},
      {"\u3000https://example.com\u2029", "https://example.com"},
      {"http:localhost", "http://localhost"},
      {"http://localhost:80", "http://localhost"},
      {"http://127.1", "http://127.0.0.1"},
      {"http://0x7f.1/", "http://127.0.0.1"},
      {"http://[0:0:0:0:0:0:0:1]:3000/", "http://[::1]:3000"},
      {"http://[::1]/", "http://[::1]"},
      {"http://localhost:8080/api/v1/", "http://localhost:8080/api/v1"},
      {"https://localhost:443/x//", "https://localhost/x"},
      {"https://localhost:8443/pos/", "https://localhost:8443/pos"},
      {"https://localhost/x#part", "https://localhost/x"},
      {"https://localhost/a b", "https://localhost/a%20b"},
      {"HTTPS://EXAMPLE.COM:443//", "https://example.com"},
      {"https://h.example/a/../b/./", "https://h.example/b"},
      {"https://:@localhost/", "https://localhost"},
      {"https://B\u00FCcher.example/kasse/", "https://xn--bcher-kva.example/kasse"},
      {"https://[::ffff:127.0.0.1]:8443/", "https://[::ffff:127.0.0.1]:8443"},
      {"https://[2001:DB8:0:0:1:0:0:1]/", "https://[2001:db8::1:0:0:1]"},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(outcome(zq::commands::normalize_web_app_url(tc.input)), tc.expected)
        << "input: \"" << tc.input << "\"";
  }
}

TEST(NormalizeWebAppUrl, LoopbackHostIsAnExactMatch) {
  EXPECT_TRUE(zq::commands::is_loopback_host("localhost"));
  EXPECT_TRUE(zq::commands::is_loopback_host("127.0.0.1"));
  EXPECT_TRUE(zq::commands::is_loopback_host("::1"));
  EXPECT_FALSE(zq::commands::is_loopback_host("LOCALHOST"));
  EXPECT_FALSE(zq::commands::is_loopback_host("[::1]"));
  EXPECT_FALSE(zq::commands::is_loopback_host("localhost."));
}

}  // namespace
