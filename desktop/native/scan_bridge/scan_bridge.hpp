// The barcode-scan bridge injected into the main window's pages.
#pragma once

#include <string_view>

namespace zq::scan_bridge {

std::string_view script();

}  // namespace zq::scan_bridge
