/*
 * Parses an absolute URL string into a Url and serialises it back, following the URL Standard's
 * state machine but only for the special schemes other than "file" and with no base URL. parse
 * decodes the UTF-8 input with replacement, trims it, then moves one pointer through the states:
 * raw code points are buffered for the scheme, authority, host and port, while path, query and
 * fragment text is percent-encoded as it is read. A finished host buffer goes to parse_host, which
 * yields a bracketed IPv6 address, an IPv4 number or an ASCII domain (lowercased, or converted
 * through ICU's UTS #46 when it has non-ASCII or "xn--" labels). The Url accessors then rebuild
 * each text form from the stored fields.
 */
#include "url/whatwg_url.hpp"

#include <unicode/uidna.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstddef>
#include <memory>

namespace zq::url {
namespace {

// Above every Unicode code point, so it never collides with a decoded character.
constexpr char32_t kEof = 0xFFFFFFFF;  // past the end of the input
constexpr char32_t kReplacement = 0xFFFD;

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex_digit(char32_t c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_ascii_alphanumeric(char32_t c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }
// Expects a hex digit; each caller checks is_ascii_hex_digit first, and anything else would land
// in the uppercase branch.
int hex_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  return static_cast<int>(c - 'A' + 10);
}

// ---------------------------------------------------------------------------
// UTF-8

// The Encoding Standard's UTF-8 decoder: each maximal ill-formed subpart
// becomes one U+FFFD.
std::u32string decode_utf8(std::string_view bytes) {
  // needed and seen count the continuation bytes of the current sequence; lower and upper bound
  // the next byte that is accepted.
  std::u32string out;
  out.reserve(bytes.size());
  char32_t code_point = 0;
  int needed = 0;
  int seen = 0;
  // The bounds narrow only for the first continuation byte: E0 needs A0..BF, ED 80..9F (no
  // surrogates), F0 90..BF and F4 80..8F (nothing above U+10FFFF).
  unsigned lower = 0x80;
  unsigned upper = 0xBF;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (needed == 0) {
      ++i;
      if (b <= 0x7F) {
        out.push_back(b);
      } else if (b >= 0xC2 && b <= 0xDF) {
        needed = 1;
        code_point = b & 0x1F;
      } else if (b >= 0xE0 && b <= 0xEF) {
        if (b == 0xE0) lower = 0xA0;
        if (b == 0xED) upper = 0x9F;
        needed = 2;
        code_point = b & 0xF;
      } else if (b >= 0xF0 && b <= 0xF4) {
        if (b == 0xF0) lower = 0x90;
        if (b == 0xF4) upper = 0x8F;
        needed = 3;
        code_point = b & 0x7;
      } else {
        out.push_back(kReplacement);
      }
      continue;
    }
    // Example: bytes E2 28 give U+FFFD then '(' because the 28 is read again as a sequence of its
    // own.
    if (b < lower || b > upper) {
      // Not consumed: the byte starts the next sequence.
      code_point = 0;
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      out.push_back(kReplacement);
      continue;
    }
    ++i;
    // After the first continuation byte any byte in 80..BF is accepted.
    lower = 0x80;
    upper = 0xBF;
    code_point = (code_point << 6) | (b & 0x3F);
    if (++seen == needed) {
      out.push_back(code_point);
      code_point = 0;
      needed = seen = 0;
    }
  }
  // A sequence cut off at the end of the input still yields one U+FFFD.
  if (needed != 0) out.push_back(kReplacement);
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  char buf[4];
  std::int32_t n = 0;
  // The macro writes 1 to 4 bytes with no bounds check, so buf holds the longest form; callers
  // pass code points that came out of decode_utf8, which are valid scalar values.
  U8_APPEND_UNSAFE(buf, n, static_cast<UChar32>(c));
  out.append(buf, static_cast<std::size_t>(n));
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

// ---------------------------------------------------------------------------
// Percent-encoding

bool in_c0_control_set(char32_t c) { return c < 0x20 || c > 0x7E; }

// Each set below builds on the C0 control set, so a code point outside every set is printable
// ASCII 0x20..0x7E.
bool in_fragment_set(char32_t c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}

bool in_query_set(char32_t c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}

// The parser only takes special schemes, so queries always use this set, which also encodes the
// apostrophe.
bool in_special_query_set(char32_t c) { return in_query_set(c) || c == '\''; }

bool in_path_set(char32_t c) {
  return in_query_set(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
}

// The range '['..'^' covers '[', '\\', ']' and '^'.
bool in_userinfo_set(char32_t c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
         (c >= '[' && c <= '^') || c == '|';
}

// Uppercase hex, so byte 0xE9 becomes "%E9".
void percent_encode_byte(std::string& out, std::uint8_t byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[byte >> 4]);
  out.push_back(kHex[byte & 0xF]);
}

template <typename InSet>
void utf8_percent_encode(std::string& out, char32_t c, InSet in_set) {
  // Code points in the set are encoded byte by byte from their UTF-8 form; for example U+00E9
  // becomes "%C3%A9".
  if (!in_set(c)) {
    out.push_back(static_cast<char>(c));  // not in any set: printable ASCII
    return;
  }
  std::string bytes;
  append_utf8(bytes, c);
  for (unsigned char b : bytes) percent_encode_byte(out, b);
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    const char c = input[i];
    // A '%' needs two hex digits after it; "%4" or "%zz" stay literal, while "%41" becomes "A".
    if (c == '%' && i + 2 < input.size() &&
        is_ascii_hex_digit(static_cast<unsigned char>(input[i + 1])) &&
        is_ascii_hex_digit(static_cast<unsigned char>(input[i + 2]))) {
      out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(input[i + 1])) * 16 +
                                      hex_value(static_cast<unsigned char>(input[i + 2]))));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// IPv4

// Splits on '.' keeping empty items.
std::vector<std::string_view> split_on_dots(std::string_view s) {
  // "a..b." gives "a", "", "b", "": empty items mark doubled or trailing dots for the callers.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// Anything above this is out of range for every IPv4 form, so larger values
// saturate here instead of overflowing.
constexpr std::uint64_t kIpv4NumberCap = std::uint64_t{1} << 40;

// Reads one dotted part in decimal, octal (leading 0) or hex (leading 0x), the way IPv4 hosts may
// be written.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  // "0x1F" is hex 31; "017" is octal 15; "0" alone stays decimal because the size check needs two
  // characters.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  // A bare "0x" counts as the number 0.
  if (input.empty()) return 0;
  std::uint64_t value = 0;
  for (char ch : input) {
    const auto c = static_cast<unsigned char>(ch);
    unsigned digit;
    if (radix == 16) {
      if (!is_ascii_hex_digit(c)) return std::nullopt;
      digit = static_cast<unsigned>(hex_value(c));
    } else {
      if (!is_ascii_digit(c)) return std::nullopt;
      digit = c - '0';
      if (digit >= radix) return std::nullopt;
    }
    // The clamp keeps value * radix within 64 bits, because once the cap is reached each later
    // step starts again from the cap.
    value = std::min(value * radix + digit, kIpv4NumberCap);
  }
  return value;
}

// Decides whether a host must be read as IPv4: true when the last label, ignoring one trailing
// dot, is all decimal digits or parses as an IPv4 number.
bool ends_in_a_number(std::string_view input) {
  auto parts = split_on_dots(input);
  // A host that is just "" has nothing to test; "a.b." is judged by "b".
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) {
        return is_ascii_digit(static_cast<unsigned char>(c));
      })) {
    return true;
  }
  // Catches hex and octal forms such as "0x7f" which the digit test misses; "com" fails here and
  // the host stays a domain.
  return parse_ipv4_number(last).has_value();
}

// Every part but the last must fit in a byte; the last fills the remaining low bytes.
std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  auto parts = split_on_dots(input);
  // One trailing dot is allowed, as in "1.2.3.4.".
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // With n parts the last may use 5 - n bytes: n = 1 allows 2^32, n = 4 allows 256.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t ipv4 = numbers.back();
  // Example "0x7f.1": numbers 127 and 1, limit 2^24, result 1 + (127 << 24), printed later as
  // 127.0.0.1.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    ipv4 += numbers[i] << (8 * (3 - i));
  }
  return static_cast<std::uint32_t>(ipv4);
}

// ---------------------------------------------------------------------------
// IPv6

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::u32string_view input) {
  // compress records the piece index where "::" stood; pieces after it are shifted to the end once
  // the input is consumed.
  std::array<std::uint16_t, 8> address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  auto at = [&](std::size_t i) -> char32_t { return i < input.size() ? input[i] : kEof; };

  // A leading ':' is only valid as "::", which starts the compressed run at piece 1.
  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return std::nullopt;
    pointer += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (at(pointer) != kEof) {
    if (piece_index == 8) return std::nullopt;
    if (at(pointer) == ':') {
      if (compress) return std::nullopt;
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four hex digits per piece; a fifth is neither ':' nor the end, so the address fails.
    while (length < 4 && is_ascii_hex_digit(at(pointer))) {
      value = value * 0x10 + static_cast<unsigned>(hex_value(at(pointer)));
      ++pointer;
      ++length;
    }
    // A dotted tail is an embedded IPv4 address: the pointer rewinds over the digits just read so
    // they are parsed again as decimal.
    if (at(pointer) == '.') {
      if (length == 0) return std::nullopt;
      pointer -= length;
      // The four IPv4 numbers need two free pieces, so the tail must start at piece 6 or earlier.
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(pointer) != kEof) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return std::nullopt;
          }
        }
        if (!is_ascii_digit(at(pointer))) return std::nullopt;
        while (is_ascii_digit(at(pointer))) {
          const unsigned number = at(pointer) - '0';
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++pointer;
        }
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    // A ':' after a piece must be followed by more input; "1:" alone fails.
    if (at(pointer) == ':') {
      ++pointer;
      if (at(pointer) == kEof) return std::nullopt;
    } else if (at(pointer) != kEof) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  // Moves the pieces after the compression point to the end, from last to first. Example "::1":
  // compress 1, one piece read, address[1] swaps with address[7], giving seven zeros then 1.
  if (compress) {
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

// Lowercase hex without leading zeros; value 0 still prints "0" because the loop runs once.
void append_hex(std::string& out, unsigned value) {
  static constexpr char kHex[] = "0123456789abcdef";
  char buf[4];
  int n = 0;
  do {
    buf[n++] = kHex[value & 0xF];
    value >>= 4;
  } while (value != 0);
  while (n > 0) out.push_back(buf[--n]);
}

// Index of the first longest run of at least two zero pieces, if any.
std::optional<std::size_t> ipv6_compress_index(const std::array<std::uint16_t, 8>& pieces,
                                               std::size_t count) {
  std::optional<std::size_t> best;
  // Starting at 1 means a single zero piece is never compressed, and '>' keeps the first of two
  // equally long runs.
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < count;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < count && pieces[j] == 0) ++j;
    if (j - i > best_length) {
      best = i;
      best_length = j - i;
    }
    i = j;
  }
  return best;
}

std::string ipv6_pieces_to_text(const std::array<std::uint16_t, 8>& pieces, std::size_t count) {
  std::string out;
  const auto compress = ipv6_compress_index(pieces, count);
  // ignore0 skips the rest of the zero run after "::" or ":" has been written.
  bool ignore0 = false;
  for (std::size_t i = 0; i < count; ++i) {
    if (ignore0 && pieces[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // At index 0 both colons are written; later the preceding piece already wrote one, so
      // [1,0,0,0,0,0,0,2] gives "1::2".
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    append_hex(out, pieces[i]);
    if (i != count - 1) out.push_back(':');
  }
  return out;
}

// ---------------------------------------------------------------------------
// Hosts

bool is_forbidden_domain_code_point(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u <= 0x1F || u == 0x7F) return true;  // C0 controls (NUL, tab, LF, CR among them), DEL
  switch (c) {
    case ' ': case '#': case '%': case '/': case ':': case '<': case '>': case '?':
    case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Matches "xn--" in any case, the prefix of a Punycode label.
bool starts_with_ace_prefix(std::string_view label) {
  return label.size() >= 4 && (label[0] == 'x' || label[0] == 'X') &&
         (label[1] == 'n' || label[1] == 'N') && label[2] == '-' && label[3] == '-';
}

struct IdnaDeleter {
  void operator()(UIDNA* p) const { uidna_close(p); }
};

const UIDNA* uts46() {
  // Flags per the URL Standard's "domain to ASCII": CheckBidi, CheckJoiners,
  // nontransitional processing; no STD3 rules, no hyphen or DNS length checks
  // (the error bits for those are masked off below).
  static const std::unique_ptr<UIDNA, IdnaDeleter> instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* p = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                   UIDNA_NONTRANSITIONAL_TO_ASCII |
                                   UIDNA_NONTRANSITIONAL_TO_UNICODE,
                               &status);
    // If ICU cannot open the object the result is null, and icu_to_ascii then refuses every domain
    // it is given.
    return std::unique_ptr<UIDNA, IdnaDeleter>(U_SUCCESS(status) ? p : nullptr);
  }();
  return instance.get();
}

// These checks are left out of the options above, so their error bits are ignored; the hyphen 3-4
// bit is checked again through has_nested_ace_label.
constexpr std::uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// True when a label of `ascii_domain`, once decoded, still begins with "xn--".
bool has_nested_ace_label(const UIDNA* idna, const std::string& ascii_domain) {
  // The cap keeps size * 2 + 64 within the int32 lengths ICU takes; longer input counts as nested,
  // which refuses the domain.
  if (ascii_domain.size() > static_cast<std::size_t>(INT32_MAX / 4)) return true;
  std::string unicode(ascii_domain.size() * 2 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const std::int32_t n = uidna_nameToUnicodeUTF8(
        idna, ascii_domain.data(), static_cast<std::int32_t>(ascii_domain.size()), unicode.data(),
        static_cast<std::int32_t>(unicode.size()), &info, &status);
    // On overflow ICU returns the length it needs, so the second attempt gets that size plus one;
    // any failure on the second attempt refuses the domain.
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      unicode.assign(static_cast<std::size_t>(n) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status)) return true;
    unicode.resize(static_cast<std::size_t>(n));
    for (std::string_view label : split_on_dots(unicode)) {
      if (starts_with_ace_prefix(label)) return true;
    }
    return false;
  }
  return true;
}

// UTS #46 ToASCII through ICU. `domain` is well-formed UTF-8.
std::optional<std::string> icu_to_ascii(const std::string& domain) {
  // Same buffer sizing and single retry as has_nested_ace_label.
  const UIDNA* idna = uts46();
  if (idna == nullptr || domain.size() > static_cast<std::size_t>(INT32_MAX / 4)) {
    return std::nullopt;
  }
  std::string out(domain.size() * 2 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const std::int32_t n =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<std::int32_t>(domain.size()),
                               out.data(), static_cast<std::int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<std::size_t>(n) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    // Any ICU error outside the ignored set, for example a bidi or joiner error, refuses the
    // domain.
    if ((info.errors & ~kIgnoredIdnaErrors) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(n));
    // Without hyphen checks UTS #46 still refuses a label whose Unicode form
    // begins with "xn--" (Punycode inside Punycode); ICU only reports it as a
    // hyphen error, which is masked off above.
    if ((info.errors & UIDNA_ERROR_HYPHEN_3_4) != 0 && has_nested_ace_label(idna, out)) {
      return std::nullopt;
    }
    return out;
  }
  return std::nullopt;
}

// Returns the ASCII form of a domain, or nothing when it is refused or ends up empty.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  const bool ascii = std::all_of(domain.begin(), domain.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  bool has_ace_label = false;
  if (ascii) {
    for (std::string_view label : split_on_dots(domain)) {
      if (starts_with_ace_prefix(label)) has_ace_label = true;
    }
  }
  std::optional<std::string> result;
  // "Example.COM" becomes "example.com" with no ICU call; any non-ASCII byte or an "xn--" label
  // sends the domain through ICU, which also checks the Punycode.
  if (ascii && !has_ace_label) {
    // For ASCII input without Punycode labels, ToASCII is lower-casing.
    std::string lowered = domain;
    for (char& c : lowered) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
    result = std::move(lowered);
  } else {
    result = icu_to_ascii(domain);
  }
  if (!result || result->empty()) return std::nullopt;
  return result;
}

std::optional<Host> parse_host(std::u32string_view input) {
  if (!input.empty() && input.front() == '[') {
    // A lone '[' fails because its last character is not ']'.
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    auto pieces = parse_ipv6(input.substr(1, input.size() - 2));
    if (!pieces) return std::nullopt;
    Host host;
    host.kind = HostKind::IPv6;
    host.ipv6 = *pieces;
    return host;
  }
  // Percent-decode the UTF-8 form, then read the bytes back as UTF-8 with
  // replacement.
  const std::u32string decoded = decode_utf8(percent_decode(encode_utf8(input)));
  // Percent-decoding happens before the domain check, so "%41" becomes "a", and "%2F" becomes '/',
  // which the forbidden check then refuses.
  auto ascii_domain = domain_to_ascii(encode_utf8(decoded));
  if (!ascii_domain) return std::nullopt;
  // Forbidden code points are checked on the ASCII result, after ICU mapping.
  if (std::any_of(ascii_domain->begin(), ascii_domain->end(), is_forbidden_domain_code_point)) {
    return std::nullopt;
  }
  if (ends_in_a_number(*ascii_domain)) {
    auto ipv4 = parse_ipv4(*ascii_domain);
    if (!ipv4) return std::nullopt;
    Host host;
    host.kind = HostKind::IPv4;
    host.ipv4 = *ipv4;
    return host;
  }
  Host host;
  host.kind = HostKind::Domain;
  host.domain = std::move(*ascii_domain);
  return host;
}

// ---------------------------------------------------------------------------
// Paths

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(static_cast<unsigned char>(a[i])) != ascii_lower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// "%2e" matches in either case, so "%2E" is a dot segment too.
bool is_single_dot_segment(std::string_view s) {
  return s == "." || equals_ignoring_ascii_case(s, "%2e");
}

bool is_double_dot_segment(std::string_view s) {
  return s == ".." || equals_ignoring_ascii_case(s, ".%2e") ||
         equals_ignoring_ascii_case(s, "%2e.") || equals_ignoring_ascii_case(s, "%2e%2e");
}

// Covers NUL through space, the characters trimmed from both ends of the input.
bool is_c0_control_or_space(char32_t c) { return c <= 0x20; }

// ---------------------------------------------------------------------------
// The parser

enum class State {
  SchemeStart,
  Scheme,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  PathStart,
  Path,
  Query,
  Fragment,
};

}  // namespace

bool is_special_scheme(std::string_view scheme) {
  return scheme == "ftp" || scheme == "file" || scheme == "http" || scheme == "https" ||
         scheme == "ws" || scheme == "wss";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "ftp") return 21;
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return std::nullopt;
}

// Returns a Url, or ParseError::UnsupportedScheme for a well-formed scheme other than http, https,
// ws, wss or ftp, or ParseError::Failure.
ParseResult parse(std::string_view utf8_input) {
  std::u32string input = decode_utf8(utf8_input);

  // Strip leading and trailing C0 controls and spaces, then drop every tab
  // and newline.
  std::size_t begin = 0;
  std::size_t end = input.size();
  while (begin < end && is_c0_control_or_space(input[begin])) ++begin;
  while (end > begin && is_c0_control_or_space(input[end - 1])) --end;
  input = input.substr(begin, end - begin);
  std::erase_if(input, [](char32_t c) { return c == '\t' || c == '\n' || c == '\r'; });

  Url url;
  State state = State::SchemeStart;
  std::u32string buffer;  // raw code points (scheme, authority, host, port)
  std::string segment;    // percent-encoded path segment
  // at_sign_seen and password_token_seen persist across '@' signs: after the first ':' of the
  // userinfo all later text goes to the password.
  bool at_sign_seen = false;
  // Tracks '[' ... ']' so colons inside an IPv6 literal do not end the host.
  bool inside_brackets = false;
  bool password_token_seen = false;

  // Pointer arithmetic follows the standard, which moves the pointer back
  // by one before the loop's increment; a signed index keeps that simple.
  const auto size = static_cast<std::ptrdiff_t>(input.size());
  for (std::ptrdiff_t pointer = 0;; ++pointer) {
    const char32_t c = pointer < size ? input[static_cast<std::size_t>(pointer)] : kEof;
    auto remaining_starts_with = [&](char32_t next) {
      return pointer + 1 < size && input[static_cast<std::size_t>(pointer + 1)] == next;
    };

    switch (state) {
      case State::SchemeStart:
        if (is_ascii_alpha(c)) {
          buffer.push_back(ascii_lower(c));
          state = State::Scheme;
        } else {
          return ParseError::Failure;  // no scheme, and there is no base URL
        }
        break;

      case State::Scheme:
        if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(ascii_lower(c));
        } else if (c == ':') {
          // Scheme letters were lowercased as read, so "HTTP:" gives "http".
          url.scheme = encode_utf8(buffer);
          buffer.clear();
          if (!is_special_scheme(url.scheme) || url.scheme == "file") {
            return ParseError::UnsupportedScheme;
          }
          state = State::SpecialAuthoritySlashes;
        } else {
          return ParseError::Failure;  // no scheme, and there is no base URL
        }
        break;

      // Takes "//" in one step; otherwise steps back, and the next state skips any run of '/' or
      // '\\', so "http:h" and "http:\\\\h" both reach the authority.
      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining_starts_with('/')) {
          ++pointer;
        } else {
          --pointer;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --pointer;
        }
        break;

      case State::Authority:
        if (c == '@') {
          if (at_sign_seen) buffer.insert(0, U"%40");
          at_sign_seen = true;
          for (char32_t cp : buffer) {
            // Only the first ':' splits username from password; later colons are encoded into the
            // password.
            if (cp == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            utf8_percent_encode(password_token_seen ? url.password : url.username, cp,
                                in_userinfo_set);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || c == '\\') {
          if (at_sign_seen && buffer.empty()) return ParseError::Failure;
          // Steps back over the buffered host text and the delimiter so the Host state reads them
          // again, now without any userinfo.
          pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer.push_back(c);
        }
        break;

      case State::Host:
        // The host is parsed as soon as the ':' arrives; an empty host before it fails.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return ParseError::Failure;
          auto host = parse_host(buffer);
          if (!host) return ParseError::Failure;
          url.host = std::move(*host);
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || c == '\\') {
          // The delimiter is left for PathStart to read.
          --pointer;
          if (buffer.empty()) return ParseError::Failure;
          auto host = parse_host(buffer);
          if (!host) return ParseError::Failure;
          url.host = std::move(*host);
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(c);
        }
        break;

      case State::Port:
        if (is_ascii_digit(c)) {
          buffer.push_back(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || c == '\\') {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char32_t d : buffer) {
              // The range check after each digit stops the sum from overflowing; "65536" fails
              // while "080" is 80.
              port = port * 10 + (d - '0');
              if (port > 65535) return ParseError::Failure;
            }
            if (default_port(url.scheme) == port) {
              url.port.reset();
            } else {
              url.port = static_cast<std::uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::PathStart;
          --pointer;
        } else {
          return ParseError::Failure;
        }
        break;

      case State::PathStart:
        state = State::Path;
        if (c != '/' && c != '\\') --pointer;
        break;

      case State::Path:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          const bool slash = (c == '/' || c == '\\');
          // ".." removes the previous segment; at the end of the path it also leaves an empty one,
          // so "/a/.." gives path [""] and pathname "/".
          if (is_double_dot_segment(segment)) {
            if (!url.path.empty()) url.path.pop_back();
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot_segment(segment)) {
            if (!slash) url.path.emplace_back();
          } else {
            url.path.push_back(std::move(segment));
          }
          segment.clear();
          if (c == '?') {
            url.query.emplace();
            state = State::Query;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::Fragment;
          }
        } else {
          utf8_percent_encode(segment, c, in_path_set);
        }
        break;

      case State::Query:
        if (c == '#') {
          url.fragment.emplace();
          state = State::Fragment;
        } else if (c != kEof) {
          // The query set is the special one because every accepted scheme is special.
          utf8_percent_encode(*url.query, c, in_special_query_set);
        }
        break;

      case State::Fragment:
        if (c != kEof) utf8_percent_encode(*url.fragment, c, in_fragment_set);
        break;
    }

    // A state may have stepped the pointer back; stop only once it rests
    // on the end of the input.
    if (pointer >= size) break;
  }
  return url;
}

std::string ipv4_to_text(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out.push_back('.');
  }
  return out;
}

std::string ipv6_to_text(const std::array<std::uint16_t, 8>& pieces) {
  return ipv6_pieces_to_text(pieces, 8);
}

std::string ipv6_to_rfc5952_text(const std::array<std::uint16_t, 8>& pieces) {
  const bool ipv4_mapped = pieces[0] == 0 && pieces[1] == 0 && pieces[2] == 0 && pieces[3] == 0 &&
                           pieces[4] == 0 && pieces[5] == 0xFFFF;
  if (!ipv4_mapped) return ipv6_to_text(pieces);
  return "::ffff:" +
         ipv4_to_text((static_cast<std::uint32_t>(pieces[6]) << 16) | pieces[7]);
}

std::string Host::serialize() const {
  switch (kind) {
    case HostKind::IPv4:
      return ipv4_to_text(ipv4);
    case HostKind::IPv6:
      // IPv6 hosts are wrapped in brackets so the colons are not read as a port separator.
      return "[" + ipv6_to_text(ipv6) + "]";
    case HostKind::Domain:
      break;
  }
  return domain;
}

std::string Url::protocol() const { return scheme + ":"; }

std::string Url::hostname() const { return host.serialize(); }

std::string Url::port_text() const { return port ? std::to_string(*port) : std::string(); }

std::string Url::host_and_port() const {
  std::string out = hostname();
  if (port) out += ":" + std::to_string(*port);
  return out;
}

std::string Url::pathname() const {
  std::string out;
  for (const auto& s : path) {
    out.push_back('/');
    out += s;
  }
  return out;
}

std::string Url::search() const {
  return (query && !query->empty()) ? "?" + *query : std::string();
}

std::string Url::hash() const {
  return (fragment && !fragment->empty()) ? "#" + *fragment : std::string();
}

std::string Url::href() const {
  std::string out = scheme + "://";
  // Userinfo and '@' appear only when a username or password is present, and ':' only before a
  // non-empty password.
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) out += ":" + password;
    out.push_back('@');
  }
  out += host_and_port();
  out += pathname();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

}  // namespace zq::url
