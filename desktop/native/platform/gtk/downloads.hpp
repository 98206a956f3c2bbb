// Downloads in the WebKit runtime: a page of the application's own origin that
// navigates to one of its blob addresses or to a data address starts a
// download; the file goes to the application's download folder under a free
// name, and the window shows a short notice when it is saved or has failed.
#pragma once

#include "shell/downloads.hpp"

#include <webkit2/webkit2.h>

namespace zq::shell::gtk {

// Connect before the view's other "decide-policy" handlers: it takes the
// navigations that become downloads and leaves every other one to them. When
// the options name a folder, the view's pages also get the download script
// (shell/downloads.hpp) and its channel: one download navigation at a time,
// and an announced download that has not started within 10 s is told as
// failed (the warning line and the failure notice). Call before the view
// loads its first page.
void watch_view_downloads(WebKitWebView* view, const DownloadOptions* options);

// Handles every download of the context; any download not started by a page
// of the application's own origin from a download address is cancelled.
void watch_context_downloads(WebKitWebContext* context, const DownloadOptions* options);

}  // namespace zq::shell::gtk
