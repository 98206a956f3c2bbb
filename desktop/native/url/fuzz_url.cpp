// libFuzzer target: the URL parser and the server-address check on arbitrary
// bytes. Build by hand, e.g.
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I desktop/native \
//     desktop/native/url/fuzz_url.cpp desktop/native/url/whatwg_url.cpp \
//     desktop/native/commands/web_app_url.cpp -licuuc -o /tmp/fuzz_url
#include "commands/web_app_url.hpp"
#include "url/whatwg_url.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const auto parsed = zq::url::parse(input);
  if (const auto* url = std::get_if<zq::url::Url>(&parsed)) {
    const std::string href = url->href();
    check(is_ascii(href));
    // A serialised URL parses back to itself.
    const auto again = zq::url::parse(href);
    const auto* reparsed = std::get_if<zq::url::Url>(&again);
    check(reparsed != nullptr);
    check(reparsed->href() == href);
  }

  const auto normalized = zq::commands::normalize_web_app_url(input);
  if (const auto* address = std::get_if<std::string>(&normalized)) {
    check(is_ascii(*address));
    // A saved address is accepted again unchanged.
    const auto again = zq::commands::normalize_web_app_url(*address);
    const auto* same = std::get_if<std::string>(&again);
    check(same != nullptr && *same == *address);
  }
  return 0;
}
