#include "platform/gtk/notice.hpp"

#include <algorithm>
#include <vector>

namespace zq::shell::gtk {
namespace {

constexpr const char* kNoticeKey = "zq-notice";
constexpr guint kShownSeconds = 6;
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

struct Entry {
    Notices* notices;
    GtkWidget* widget;  // in the stack: the notice, or for a failure the event box around it
    NoticeKind kind;
    guint timer = 0;
};

// The notices of one window, oldest first.
struct Notices {
    GtkWidget* overlay = nullptr;
    GtkWidget* stack = nullptr;
    GtkCssProvider* css = nullptr;
    std::vector<Entry*> entries;

    ~Notices() {
        for (Entry* entry : entries) {
            if (entry->timer != 0) g_source_remove(entry->timer);
            delete entry;
        }
        g_object_unref(css);
    }

    // Clicks pass through to the page unless a failure's close button is shown.
    void update_input() {
        const bool failure = std::any_of(entries.begin(), entries.end(),
                                         [](const Entry* e) { return e->kind == NoticeKind::Failure; });
        gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), stack, !failure);
    }

    void remove(Entry* entry) {
        const auto it = std::find(entries.begin(), entries.end(), entry);
        if (it == entries.end()) return;
        entries.erase(it);
        if (entry->timer != 0) g_source_remove(entry->timer);
        gtk_widget_destroy(entry->widget);
        delete entry;
        update_input();
    }
};

gboolean on_shown_long_enough(gpointer data) {
    auto* entry = static_cast<Entry*>(data);
    entry->timer = 0;
    entry->notices->remove(entry);
    return G_SOURCE_REMOVE;
}

void styled(GtkWidget* widget, GtkCssProvider* css, const char* style_class = nullptr) {
    GtkStyleContext* style = gtk_widget_get_style_context(widget);
    if (style_class) gtk_style_context_add_class(style, style_class);
    gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void close(GtkWidget*, gpointer data) {
    auto* entry = static_cast<Entry*>(data);
    entry->notices->remove(entry);
}

}  // namespace

GtkWidget* notice_host(GtkWidget* content) {
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), content);

    auto* notices = new Notices;
    notices->overlay = overlay;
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
    GtkWidget* overlay = content ? gtk_widget_get_parent(content) : nullptr;
    auto* notices = overlay ? static_cast<Notices*>(g_object_get_data(G_OBJECT(overlay), kNoticeKey)) : nullptr;
    if (notices == nullptr) return;
    if (static_cast<int>(notices->entries.size()) >= kMaxNotices) {
        const auto passing = std::find_if(notices->entries.begin(), notices->entries.end(),
                                          [](const Entry* e) { return e->kind == NoticeKind::Passing; });
        notices->remove(passing != notices->entries.end() ? *passing : notices->entries.front());
    }

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 14);
    auto* entry = new Entry{notices, box, kind};
    styled(box, notices->css, "zq-notice");
    GtkWidget* label = gtk_label_new(text.c_str());
    styled(label, notices->css);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
    gtk_container_add(GTK_CONTAINER(box), label);
    if (kind == NoticeKind::Failure) {
        gtk_style_context_add_class(gtk_widget_get_style_context(box), "zq-notice--failure");
        GtkWidget* button = gtk_button_new_with_label(kCloseText);
        styled(button, notices->css);
        gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
        gtk_widget_set_can_focus(button, FALSE);  // the page keeps the keyboard
        g_signal_connect(button, "clicked", G_CALLBACK(close), entry);
        gtk_container_add(GTK_CONTAINER(box), button);
        // A click anywhere on the notice closes it as well.
        entry->widget = gtk_event_box_new();
        gtk_container_add(GTK_CONTAINER(entry->widget), box);
        g_signal_connect(entry->widget, "button-release-event",
                         G_CALLBACK(+[](GtkWidget* widget, GdkEventButton*, gpointer data) -> gboolean {
                             close(widget, data);
                             return TRUE;
                         }),
                         entry);
    } else {
        entry->timer = g_timeout_add_seconds(kShownSeconds, on_shown_long_enough, entry);
    }
    gtk_container_add(GTK_CONTAINER(notices->stack), entry->widget);
    gtk_widget_show_all(entry->widget);
    notices->entries.push_back(entry);
    notices->update_input();
}

}  // namespace zq::shell::gtk
