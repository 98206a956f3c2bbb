#include "commands/web_app_url.hpp"

#include "url/whatwg_url.hpp"

#include <unicode/uchar.h>

#include <cstddef>
#include <optional>

namespace zq::commands {
namespace {

struct DecodedCodePoint {
  UChar32 value;
  std::size_t length;
};

// Decodes the well-formed UTF-8 sequence starting at `at`, if there is one.
std::optional<DecodedCodePoint> decode_at(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length;
  UChar32 value;
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  if (lead <= 0x7F) {
    return DecodedCodePoint{lead, 1};
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;
  } else {
    return std::nullopt;
  }
  if (text.size() - at < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char b = byte(at + i);
    if (b < lower || b > upper) return std::nullopt;
    lower = 0x80;
    upper = 0xBF;
    value = (value << 6) | (b & 0x3F);
  }
  return DecodedCodePoint{value, length};
}

bool is_white_space(UChar32 c) { return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) != 0; }

// Removes every leading and trailing character with the Unicode White_Space
// property. Ill-formed bytes are not white space and stop the trimming.
std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    const auto cp = decode_at(text, 0);
    if (!cp || !is_white_space(cp->value)) break;
    text.remove_prefix(cp->length);
  }
  while (!text.empty()) {
    std::optional<DecodedCodePoint> last;
    for (std::size_t back = 1; back <= 4 && back <= text.size(); ++back) {
      const auto b = static_cast<unsigned char>(text[text.size() - back]);
      if ((b & 0xC0) == 0x80) continue;  // continuation byte: look further back
      const auto cp = decode_at(text, text.size() - back);
      if (cp && cp->length == back) last = cp;
      break;
    }
    if (!last || !is_white_space(last->value)) break;
    text.remove_suffix(last->length);
  }
  return text;
}

}  // namespace

std::string_view error_text(WebAppUrlError error) {
  switch (error) {
    case WebAppUrlError::Missing:
      return "Missing";
    case WebAppUrlError::Invalid:
      return "Invalid";
    case WebAppUrlError::Insecure:
      return "Insecure";
  }
  return "Invalid";
}

bool is_loopback_host(std::string_view host) {
  return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

WebAppUrlResult normalize_web_app_url(std::string_view web_app_url) {
  const std::string_view trimmed = trim_white_space(web_app_url);
  if (trimmed.empty()) return WebAppUrlError::Missing;

  const url::ParseResult parsed = url::parse(trimmed);
  // A scheme the parser does not handle ("file", any non-special scheme) is
  // refused here just as a non-http(s) scheme is below.
  const auto* url = std::get_if<url::Url>(&parsed);
  if (url == nullptr) return WebAppUrlError::Invalid;
  if (url->scheme != "http" && url->scheme != "https") return WebAppUrlError::Invalid;
  if (!url->username.empty()) return WebAppUrlError::Invalid;
  if (!url->password.empty()) return WebAppUrlError::Invalid;
  if (url->query) return WebAppUrlError::Invalid;
  // Every parsed http(s) URL has a host; the parser fails otherwise.

  std::string host_text;
  switch (url->host.kind) {
    case url::HostKind::Domain:
      host_text = url->host.domain;
      break;
    case url::HostKind::IPv4:
      host_text = url::ipv4_to_text(url->host.ipv4);
      break;
    case url::HostKind::IPv6:
      host_text = url::ipv6_to_rfc5952_text(url->host.ipv6);
      break;
  }
  if (url->scheme == "http" && !is_loopback_host(host_text)) return WebAppUrlError::Insecure;

  std::string out = url->scheme + "://";
  if (url->host.kind == url::HostKind::IPv6) {
    out += "[" + host_text + "]";
  } else {
    out += host_text;
  }
  // The parser leaves out a port equal to the scheme's default.
  if (url->port) out += ":" + std::to_string(*url->port);
  std::string path = url->pathname();
  while (!path.empty() && path.back() == '/') path.pop_back();
  out += path;
  return out;
}

}  // namespace zq::commands
