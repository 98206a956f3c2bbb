// Checking and normalising the back-office server address before it is saved.
#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace zq::commands {

enum class WebAppUrlError {
  Missing,   // nothing left after trimming
  Invalid,   // not an absolute http(s) URL, or it has user info, a query or no host
  Insecure,  // plain http to a host other than the loopback names
};

// "Missing", "Invalid" or "Insecure": the rejection text of "write_settings".
std::string_view error_text(WebAppUrlError error);

// The normalised address, or why it was refused.
using WebAppUrlResult = std::variant<std::string, WebAppUrlError>;

// True for exactly "localhost", "127.0.0.1" and "::1" (no case folding, no brackets).
bool is_loopback_host(std::string_view host);

// Trims Unicode White_Space, parses the rest as an absolute URL and builds
// scheme "://" host [":" port] path, with every trailing "/" of the path
// removed and the fragment dropped. Touches no file.
WebAppUrlResult normalize_web_app_url(std::string_view web_app_url);

}  // namespace zq::commands
