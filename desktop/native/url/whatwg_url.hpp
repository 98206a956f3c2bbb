// Absolute-URL parser following the WHATWG URL Standard's basic URL parser,
// for the special schemes http, https, ws, wss and ftp.
//
// The parser takes UTF-8 text and no base URL. Ill-formed UTF-8 is read as
// U+FFFD, the way a browser turns bytes into a string before parsing. The
// "file" scheme and every non-special scheme are not parsed: they give
// ParseError::UnsupportedScheme, never a URL.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zq::url {

enum class HostKind {
  Domain,  // ASCII domain after UTS #46 processing
  IPv4,
  IPv6,
};

struct Host {
  HostKind kind = HostKind::Domain;
  std::string domain;                  // kind == Domain
  std::uint32_t ipv4 = 0;              // kind == IPv4
  std::array<std::uint16_t, 8> ipv6{}; // kind == IPv6

  // The URL Standard's host serialisation: the domain, dotted-decimal IPv4,
  // or "[" compressed IPv6 "]".
  std::string serialize() const;

  friend bool operator==(const Host&, const Host&) = default;
};

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  Host host;
  std::optional<std::uint16_t> port;  // absent when default for the scheme
  std::vector<std::string> path;      // percent-encoded segments
  std::optional<std::string> query;   // without "?"
  std::optional<std::string> fragment;  // without "#"

  std::string href() const;
  // The URL Standard's API views (the URL interface getters).
  std::string protocol() const;  // scheme + ":"
  std::string hostname() const;  // host.serialize()
  std::string host_and_port() const;
  std::string port_text() const;  // "" when absent
  std::string pathname() const;
  std::string search() const;  // "" for an absent or empty query
  std::string hash() const;    // "" for an absent or empty fragment

  friend bool operator==(const Url&, const Url&) = default;
};

enum class ParseError {
  Failure,            // not a valid absolute URL
  UnsupportedScheme,  // a scheme this parser does not handle ("file", non-special)
};

using ParseResult = std::variant<Url, ParseError>;

ParseResult parse(std::string_view input);

bool is_special_scheme(std::string_view scheme);
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Dotted-decimal text of an IPv4 address.
std::string ipv4_to_text(std::uint32_t address);
// The URL Standard's IPv6 serialisation (no brackets): the first longest run
// of two or more zero pieces compressed to "::", lower-case hexadecimal.
std::string ipv6_to_text(const std::array<std::uint16_t, 8>& pieces);
// RFC 5952 text (no brackets): as ipv6_to_text, except that an IPv4-mapped
// address (::ffff:0:0/96) ends in its dotted IPv4 form.
std::string ipv6_to_rfc5952_text(const std::array<std::uint16_t, 8>& pieces);

}  // namespace zq::url
