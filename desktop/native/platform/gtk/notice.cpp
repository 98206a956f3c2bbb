#include "platform/gtk/notice.hpp"

namespace zq::shell::gtk {
namespace {

constexpr const char* kNoticeKey = "zq-notice";
constexpr guint kShownSeconds = 6;

// Dark and quiet, like the frame's sidebar; it never takes input.
constexpr const char* kNoticeCss =
    "box.zq-notice { background-color: #181c24; color: #ffffff; border-radius: 8px;"
    " padding: 10px 18px; margin-bottom: 24px; }"
    "box.zq-notice label { color: #ffffff; font-size: 11pt; }";

struct Notice {
    GtkWidget* revealer = nullptr;
    GtkWidget* label = nullptr;
    guint timer = 0;

    ~Notice() {
        if (timer != 0) g_source_remove(timer);
    }
};

gboolean hide_notice(gpointer data) {
    auto* notice = static_cast<Notice*>(data);
    notice->timer = 0;
    gtk_revealer_set_reveal_child(GTK_REVEALER(notice->revealer), FALSE);
    return G_SOURCE_REMOVE;
}

}  // namespace

GtkWidget* notice_host(GtkWidget* content) {
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), content);

    auto* notice = new Notice;
    notice->revealer = gtk_revealer_new();
    gtk_revealer_set_transition_type(GTK_REVEALER(notice->revealer), GTK_REVEALER_TRANSITION_TYPE_CROSSFADE);
    gtk_revealer_set_transition_duration(GTK_REVEALER(notice->revealer), 150);
    gtk_widget_set_halign(notice->revealer, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(notice->revealer, GTK_ALIGN_END);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    GtkStyleContext* style = gtk_widget_get_style_context(box);
    gtk_style_context_add_class(style, "zq-notice");
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, kNoticeCss, -1, nullptr);
    gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    notice->label = gtk_label_new(nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(notice->label), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    gtk_label_set_line_wrap(GTK_LABEL(notice->label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(notice->label), 60);
    gtk_container_add(GTK_CONTAINER(box), notice->label);
    gtk_container_add(GTK_CONTAINER(notice->revealer), box);

    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), notice->revealer);
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), notice->revealer, TRUE);
    g_object_set_data_full(G_OBJECT(overlay), kNoticeKey, notice, [](gpointer p) { delete static_cast<Notice*>(p); });
    return overlay;
}

void show_notice(GtkWidget* content, const std::string& text) {
    GtkWidget* overlay = content ? gtk_widget_get_parent(content) : nullptr;
    auto* notice = overlay ? static_cast<Notice*>(g_object_get_data(G_OBJECT(overlay), kNoticeKey)) : nullptr;
    if (notice == nullptr) return;
    gtk_label_set_text(GTK_LABEL(notice->label), text.c_str());
    gtk_revealer_set_reveal_child(GTK_REVEALER(notice->revealer), TRUE);
    if (notice->timer != 0) g_source_remove(notice->timer);
    notice->timer = g_timeout_add_seconds(kShownSeconds, hide_notice, notice);
}

}  // namespace zq::shell::gtk
