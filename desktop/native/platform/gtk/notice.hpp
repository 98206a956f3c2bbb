// A window's in-window notice: one short line at the bottom of the window,
// over its web view, that goes away by itself.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace zq::shell::gtk {

// Wraps a window's content in the overlay that carries its notice; add the
// result to the window in place of the content.
GtkWidget* notice_host(GtkWidget* content);

// Shows `text` in the notice of the window that holds `content` for a few
// seconds, replacing a notice still shown. Does nothing for content without a
// notice host.
void show_notice(GtkWidget* content, const std::string& text);

}  // namespace zq::shell::gtk
