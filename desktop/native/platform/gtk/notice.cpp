/*
 * Shows short notices in a stack laid over a window's content. notice_host wraps the content in an
 * overlay and ties a Notices object to it, which is freed with the overlay. show_notice reaches
 * that object through the content's parent, asks its NoticeList which lines to drop, show or
 * gather, and mirrors that answer in widgets. A passing notice goes after six seconds through its
 * timer, and a failure only when clicked. Entries are handed by address to timers and signal
 * handlers, so each must live until its widget is destroyed and its timer removed.
 */
#include "platform/gtk/notice.hpp"

#include "shell/notices.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace zq::shell::gtk {
namespace {

// The key under which the overlay keeps its Notices, deleted with the overlay.
constexpr const char* kNoticeKey = "zq-notice";
// How long a passing notice stays before its timer removes it.
constexpr guint kShownSeconds = 6;
// The label of a failure's close button.
constexpr const char* kCloseText = "إغلاق";

// Dark and quiet, like the frame's sidebar; a failure in the page's danger
// colour. Only a failure's close button takes input.
constexpr const char* kNoticeCss =
    "box.zq-notice { background-color: #181c24; color: #ffffff; border-radius: 8px;"
    " padding: 10px 18px; }"
    "box.zq-notice.zq-notice--failure { background-color: #9b2c2c; }"
    "box.zq-notice label { color: #ffffff; font-size: 11pt; }"
    "box.zq-notice button { color: #ffffff; background: none; border: 1px solid #ffffff; border-radius: 6px;"
    " box-shadow: none; text-shadow: none; padding: 2px 10px; }";

struct Notices;

// One line of the stack: a notice, or the line of the failures gathered.
struct Entry {
    // The owner, reached by timers and click handlers that get only the entry.
    Notices* notices;
    NoticeList::Id id;  // 0 for the gathered line
    GtkWidget* widget = nullptr;  // in the stack: the notice, or for a failure the event box around it
    GtkWidget* label = nullptr;
    // The timer source of a passing notice: 0 for a failure, or once the timer has fired.
    guint timer = 0;
};

// The notices of one window: which are shown is the list's business, this
// draws them.
struct Notices {
    GtkWidget* overlay = nullptr;
    GtkWidget* stack = nullptr;
    GtkCssProvider* css = nullptr;
    // Gives the gathered line its text from the count of gathered failures; when unset, that line
    // is drawn empty.
    std::function<std::string(int)> gathered_text;
    NoticeList list;
    std::vector<Entry*> entries;  // in the order of list.shown()
    Entry* gathered = nullptr;    // always the last line

    // Widgets are not destroyed here, since they go with the overlay whose data destructor runs
    // this; timers are removed so none fires on a deleted entry.
    ~Notices() {
        for (Entry* entry : entries) {
            if (entry->timer != 0) g_source_remove(entry->timer);
            delete entry;
        }
        delete gathered;
        g_object_unref(css);
    }

    // Clicks pass through to the page unless a failure's close button is shown.
    void update_input() {
        // The gathered line is drawn as a failure, so it counts as one.
        const bool failure = gathered != nullptr || std::any_of(list.shown().begin(), list.shown().end(), [](const auto& s) {
                                 return s.kind == NoticeKind::Failure;
                             });
        // With pass-through on, clicks reach the content under the stack.
        gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), stack, !failure);
    }

    // The timer goes before the entry is deleted, so on_shown_long_enough never sees freed memory.
    // Destroying the widget drops the handlers that hold the entry. Callers take the entry out of
    // entries or gathered first.
    void destroy(Entry* entry) {
        if (entry->timer != 0) g_source_remove(entry->timer);
        gtk_widget_destroy(entry->widget);
        delete entry;
    }

    // A notice closed or gone by itself.
    void remove(NoticeList::Id id) {
        // An id no longer among the entries, for example one closed twice, is ignored.
        const auto it = std::find_if(entries.begin(), entries.end(), [id](const Entry* e) { return e->id == id; });
        if (it == entries.end()) return;
        Entry* entry = *it;
        entries.erase(it);
        list.remove(id);
        destroy(entry);
        update_input();
    }

    void close_gathered() {
        if (gathered == nullptr) return;
        list.clear_gathered();
        destroy(std::exchange(gathered, nullptr));
        update_input();
    }
};

gboolean on_shown_long_enough(gpointer data) {
    auto* entry = static_cast<Entry*>(data);
    // Cleared first so destroy does not remove the source that ends anyway by returning
    // G_SOURCE_REMOVE.
    entry->timer = 0;
    entry->notices->remove(entry->id);
    return G_SOURCE_REMOVE;
}

void styled(GtkWidget* widget, GtkCssProvider* css, const char* style_class = nullptr) {
    GtkStyleContext* style = gtk_widget_get_style_context(widget);
    if (style_class) gtk_style_context_add_class(style, style_class);
    gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void close(GtkWidget*, gpointer data) {
    auto* entry = static_cast<Entry*>(data);
    // Id 0 marks the gathered line, which the list clears as a whole rather than by id.
    if (entry->id == 0)
        entry->notices->close_gathered();
    else
        entry->notices->remove(entry->id);
}

// Makes the line of `entry` with `text`, added at the bottom of the stack.
void draw(Notices& notices, Entry& entry, const std::string& text, NoticeKind kind) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 14);
    entry.widget = box;
    styled(box, notices.css, "zq-notice");
    entry.label = gtk_label_new(text.c_str());
    styled(entry.label, notices.css);
    gtk_label_set_line_wrap(GTK_LABEL(entry.label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(entry.label), 60);
    gtk_container_add(GTK_CONTAINER(box), entry.label);
    // A failure has no timer: it stays until a click on its button or anywhere on it.
    if (kind == NoticeKind::Failure) {
        gtk_style_context_add_class(gtk_widget_get_style_context(box), "zq-notice--failure");
        GtkWidget* button = gtk_button_new_with_label(kCloseText);
        styled(button, notices.css);
        gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
        gtk_widget_set_can_focus(button, FALSE);  // the page keeps the keyboard
        g_signal_connect(button, "clicked", G_CALLBACK(close), &entry);
        gtk_container_add(GTK_CONTAINER(box), button);
        // A click anywhere on the notice closes it as well.
        entry.widget = gtk_event_box_new();
        gtk_container_add(GTK_CONTAINER(entry.widget), box);
        g_signal_connect(entry.widget, "button-release-event",
                         G_CALLBACK(+[](GtkWidget* widget, GdkEventButton*, gpointer data) -> gboolean {
                             close(widget, data);
                             return TRUE;
                         }),
                         &entry);
    } else {
        entry.timer = g_timeout_add_seconds(kShownSeconds, on_shown_long_enough, &entry);
    }
    gtk_container_add(GTK_CONTAINER(notices.stack), entry.widget);
    gtk_widget_show_all(entry.widget);
}

}  // namespace

GtkWidget* notice_host(GtkWidget* content, std::function<std::string(int count)> gathered_text) {
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), content);

    auto* notices = new Notices;
    notices->overlay = overlay;
    notices->gathered_text = std::move(gathered_text);
    notices->css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(notices->css, kNoticeCss, -1, nullptr);
    notices->stack = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_widget_set_halign(notices->stack, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(notices->stack, GTK_ALIGN_END);
    gtk_widget_set_margin_bottom(notices->stack, 24);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), notices->stack);
    notices->update_input();
    g_object_set_data_full(G_OBJECT(overlay), kNoticeKey, notices, [](gpointer p) { delete static_cast<Notices*>(p); });
    return overlay;
}

void show_notice(GtkWidget* content, const std::string& text, NoticeKind kind) {
    // Only content placed by notice_host has the overlay as its parent; for any other widget, or
    // for null, nothing is shown.
    GtkWidget* overlay = content ? gtk_widget_get_parent(content) : nullptr;
    auto* notices = overlay ? static_cast<Notices*>(g_object_get_data(G_OBJECT(overlay), kNoticeKey)) : nullptr;
    if (notices == nullptr) return;
    // One add can drop an older line, show a new one and change the gathered count, handled below
    // in that order.
    const auto change = notices->list.add(kind);
    if (change.removed) {
        const auto it = std::find_if(notices->entries.begin(), notices->entries.end(),
                                     [id = *change.removed](const Entry* e) { return e->id == id; });
        if (it != notices->entries.end()) {
            Entry* entry = *it;
            notices->entries.erase(it);
            // Unlike remove, this does not tell the list, since the drop came from the list's own
            // answer.
            notices->destroy(entry);
        }
    }
    if (change.shown) {
        auto* entry = new Entry{notices, *change.shown};
        draw(*notices, *entry, text, kind);
        notices->entries.push_back(entry);
        // The new line was appended after the gathered one; -1 moves the gathered line back to the
        // end.
        if (notices->gathered) gtk_box_reorder_child(GTK_BOX(notices->stack), notices->gathered->widget, -1);
    }
    if (change.gathered_changed) {
        const std::string line = notices->gathered_text ? notices->gathered_text(notices->list.gathered()) : std::string();
        if (notices->gathered == nullptr) {
            notices->gathered = new Entry{notices, 0};
            // Drawn as a failure, it gets the close button and no timer.
            draw(*notices, *notices->gathered, line, NoticeKind::Failure);
        } else {
            gtk_label_set_text(GTK_LABEL(notices->gathered->label), line.c_str());
        }
    }
    // Run in every case, since each branch above can change whether a failure is shown.
    notices->update_input();
}

}  // namespace zq::shell::gtk
