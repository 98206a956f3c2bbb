// A window's in-window notices: short lines stacked at the bottom of the
// window, over its web view, the newest at the bottom. A passing notice goes
// away by itself; a failure notice stays until the user closes it, and no
// notice that follows removes or hides it. Which notices are shown follows
// shell/notices.hpp: at most four, and below them, once four failures are
// shown, one line that counts the failures that came after them.
#pragma once

#include "shell/notices.hpp"

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace zq::shell::gtk {

// Wraps a window's content in the overlay that carries its notices; add the
// result to the window in place of the content. `gathered_text` gives the
// line of the failures gathered below the shown ones, from their count.
GtkWidget* notice_host(GtkWidget* content, std::function<std::string(int count)> gathered_text);

// Shows `text` as a notice of the window that holds `content`, below those
// still shown. Does nothing for content without a notice host.
void show_notice(GtkWidget* content, const std::string& text, NoticeKind kind = NoticeKind::Passing);

}  // namespace zq::shell::gtk
