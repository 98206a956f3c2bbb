#include "platform/gtk/caret.hpp"

#include <gtk/gtk.h>

namespace zq::shell::gtk {
namespace {

// WebKitGTK blinks a text field's caret by GTK's settings (gtk-cursor-blink
// and gtk-cursor-blink-time; gtk-cursor-blink-timeout it ignores), and every
// blink repaints the page and keeps WebKit's frame clock running for about a
// third of a second: the idle cashier screen, whose search field has the
// focus, woke more than a hundred times a second. Turning the blink off is
// worse: WebKitGTK 2.50 then repaints the caret on every frame. So the caret
// keeps blinking, with a period of eight days: WebKit shows it for the first
// half, four days from the last time it moved or the field took the focus.
constexpr gint kBlinkTimeMs = 8 * 24 * 60 * 60 * 1000;

// GTK's own text fields (in dialogs) multiply the period by three in an int.
static_assert(kBlinkTimeMs <= G_MAXINT / 3);

}  // namespace

void keep_caret_steady() {
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr) return;
    g_object_set(settings, "gtk-cursor-blink", TRUE, "gtk-cursor-blink-time", kBlinkTimeMs, nullptr);
}

}  // namespace zq::shell::gtk
