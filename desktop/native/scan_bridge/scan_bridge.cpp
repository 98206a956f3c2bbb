#include "scan_bridge/scan_bridge.hpp"

namespace zq::scan_bridge {

// The scanner script arrives with the barcode-scan work; until then the main
// window registers an empty initialization script in its slot.
std::string_view script() { return ""; }

}  // namespace zq::scan_bridge
