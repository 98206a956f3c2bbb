// The text caret of the web views: drawn steadily, never blinking.
#pragma once

namespace zq::shell::gtk {

// Sets GTK's caret settings, which WebKitGTK's web views follow, for a
// caret that stays drawn. Call once GTK is initialised, before the first
// web view is made.
void keep_caret_steady();

}  // namespace zq::shell::gtk
