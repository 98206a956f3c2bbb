// The barcode-scan bridge injected into the main window's pages.
#pragma once

#include <string_view>

namespace zq::scan_bridge {

// The text of the client's scanner script (src/platform/scanner/scan-bridge.js),
// embedded unchanged at build time. The main window registers it as its
// initialization script, for the main frame only.
std::string_view script();

}  // namespace zq::scan_bridge
