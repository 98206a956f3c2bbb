// A web view whose web process ends (killed for memory, or crashed) loads its
// page again in a new one, on the pauses of shell/page_recovery.hpp, and each
// end is logged as a warning with its reason. Without this the window would
// stay blank for good.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace zq::shell::gtk {

// `label` names the window in the log; `start_url` (absolute) is loaded again
// when the view shows no page of the application's own origin, else the page
// it showed is reloaded.
void recover_when_process_ends(WebKitWebView* view, std::string label, std::string start_url);

}  // namespace zq::shell::gtk
