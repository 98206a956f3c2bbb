// A window's in-window notices: short lines stacked at the bottom of the
// window, over its web view, the newest at the bottom. A passing notice goes
// away by itself; a failure notice stays until the user closes it, so a
// notice that follows never hides it.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace zq::shell::gtk {

enum class NoticeKind {
    Passing,  // goes after a few seconds
    Failure,  // stays until closed, in the danger colour, with a close button
};

// Wraps a window's content in the overlay that carries its notices; add the
// result to the window in place of the content.
GtkWidget* notice_host(GtkWidget* content);

// Shows `text` as a notice of the window that holds `content`, below those
// still shown (at most kMaxNotices: the oldest passing one, else the oldest
// one, gives way). Does nothing for content without a notice host.
void show_notice(GtkWidget* content, const std::string& text, NoticeKind kind = NoticeKind::Passing);

inline constexpr int kMaxNotices = 4;

}  // namespace zq::shell::gtk
