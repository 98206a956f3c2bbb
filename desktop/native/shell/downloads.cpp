#include "shell/downloads.hpp"

#include "shell/application.hpp"

#include <algorithm>
#include <cctype>

namespace zq::shell {
namespace {

// Scheme names compare without regard to ASCII case.
bool has_scheme(std::string_view uri, std::string_view scheme) {
    if (uri.size() <= scheme.size() || uri[scheme.size()] != ':') return false;
    return std::equal(scheme.begin(), scheme.end(), uri.begin(),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

}  // namespace

bool is_download_address(std::string_view uri) {
    if (has_scheme(uri, "data")) return true;
    if (!has_scheme(uri, "blob")) return false;
    // A blob address names the origin that made it: "blob:" + origin + "/" + id.
    std::string_view inner = uri.substr(5);
    return inner.starts_with(kOrigin) && inner.size() > kOrigin.size() + 1 && inner[kOrigin.size()] == '/';
}

}  // namespace zq::shell
