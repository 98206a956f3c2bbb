/*
 * Attaches a Recovery record to a web view and loads its page again when the view's web process
 * ends. recover_when_process_ends hands the record to the view as object data, so it is deleted
 * with the view, and connects the handlers. on_process_ended asks the record's PageRecovery how
 * long to pause, then reloads at once or through a one-shot GLib timeout whose id is kept in
 * `due`. While `due` is nonzero, further ends are ignored, so at most one reload is pending. The
 * view's destroy handler and the destructor both cancel it.
 */
#include "platform/gtk/page_recovery.hpp"

#include "shell/application.hpp"
#include "shell/log.hpp"
#include "shell/page_recovery.hpp"

#include <utility>

namespace zq::shell::gtk {
namespace {

// Owned by its view: freed with it, and a reload still due goes with it.
struct Recovery {
    WebKitWebView* view;
    std::string label;
    std::string start_url;
    PageRecovery pauses;
    guint due = 0;  // a reload due after a pause

    ~Recovery() {
        if (due != 0) g_source_remove(due);
    }

    // Only a page of the application's own origin is reloaded in place. A null URI or any other
    // origin loads start_url instead, so a view that had navigated elsewhere comes back to the
    // application.
    void reload() {
        const char* uri = webkit_web_view_get_uri(view);
        if (uri && is_own_origin(uri))
            webkit_web_view_reload(view);
        else
            webkit_web_view_load_uri(view, start_url.c_str());
    }
};

// Gives the phrase for the warning. Any reason not listed here reads the same as a crash.
const char* ending_reason(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return "it went over its memory limit";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
            return "the shell ended it";
        case WEBKIT_WEB_PROCESS_CRASHED:
        default:
            return "it crashed or was killed";
    }
}

void on_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* recovery = static_cast<Recovery*>(data);
    if (recovery->due != 0) return;  // a reload is due already
    // The pause is worked out from the time of this end. Zero means the page is loaded again now,
    // with no timer.
    const auto pause = recovery->pauses.ended(PageRecovery::Clock::now());
    if (pause.count() == 0) {
        log::write(log::Level::Warn, log::kLibTarget,
                   "the web process of window `{}` ended ({}): its page is loaded again now", recovery->label,
                   ending_reason(reason));
        recovery->reload();
        return;
    }
    log::write(log::Level::Warn, log::kLibTarget,
               "the web process of window `{}` ended again soon after a reload ({}): its page is loaded again in {} ms",
               recovery->label, ending_reason(reason), pause.count());
    // The callback clears `due` before reloading, so a later end can schedule again. Returning
    // G_SOURCE_REMOVE makes the timer one-shot, so its id never needs removing afterwards.
    recovery->due = g_timeout_add(static_cast<guint>(pause.count()), +[](gpointer data) -> gboolean {
        auto* recovery = static_cast<Recovery*>(data);
        recovery->due = 0;
        recovery->reload();
        return G_SOURCE_REMOVE;
    }, recovery);
}

}  // namespace

void recover_when_process_ends(WebKitWebView* view, std::string label, std::string start_url) {
    auto* recovery = new Recovery{view, std::move(label), std::move(start_url), {}, 0};
    g_object_set_data_full(G_OBJECT(view), "zq-page-recovery", recovery,
                           [](gpointer data) { delete static_cast<Recovery*>(data); });
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_ended), recovery);
    // A view being torn down loads nothing more.
    g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* recovery = static_cast<Recovery*>(data);
                         // std::exchange zeroes `due`, so the destructor, which runs later when
                         // the object data is freed, does not remove the same source a second
                         // time.
                         if (recovery->due != 0) g_source_remove(std::exchange(recovery->due, 0));
                     }),
                     recovery);
}

}  // namespace zq::shell::gtk
