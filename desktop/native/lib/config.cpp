#include "lib/config.hpp"

#include "shell/log.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace zq::lib {
namespace {

constexpr int kStandardIconSize = 32;

}  // namespace

std::optional<shell::Icon> load_default_window_icon(std::span<const unsigned char> png, std::string* error) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    GError* failure = nullptr;
    std::optional<shell::Icon> icon;
    if (loader && gdk_pixbuf_loader_write(loader, png.data(), png.size(), &failure) &&
        gdk_pixbuf_loader_close(loader, &failure)) {
        GdkPixbuf* full = gdk_pixbuf_loader_get_pixbuf(loader);
        GdkPixbuf* rgba = full ? gdk_pixbuf_add_alpha(full, FALSE, 0, 0, 0) : nullptr;
        GdkPixbuf* scaled =
            rgba ? gdk_pixbuf_scale_simple(rgba, kStandardIconSize, kStandardIconSize, GDK_INTERP_HYPER) : nullptr;
        if (scaled) {
            shell::Icon out{kStandardIconSize, kStandardIconSize, {}};
            const int stride = gdk_pixbuf_get_rowstride(scaled);
            const guchar* pixels = gdk_pixbuf_read_pixels(scaled);
            for (int y = 0; y < out.height; ++y)
                out.rgba.insert(out.rgba.end(), pixels + y * stride, pixels + y * stride + out.width * 4);
            icon = std::move(out);
            g_object_unref(scaled);
        } else if (error) {
            *error = "the icon image could not be converted";
        }
        if (rgba) g_object_unref(rgba);
    } else if (error) {
        *error = failure ? failure->message : "the icon image could not be decoded";
    }
    if (loader) {
        if (!icon) gdk_pixbuf_loader_close(loader, nullptr);
        g_object_unref(loader);
    }
    g_clear_error(&failure);
    return icon;
}

shell::AppContext build_app_context(const shell::EmbeddedAssets& assets) {
    shell::AppContext context;
    context.config = {std::string(kProductName), std::string(kVersion), std::string(kIdentifier),
                      std::string(kSecurityPolicy)};
    context.package = {std::string(kProductName), *shell::SemVer::parse(kVersion),
                       "Point-of-sale workstation for retail tills", "zelqora-desktop"};
    context.capabilities = {{
        "default",
        {"auth", "main", "settings", "utility"},
        {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
         "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
         "core:tray:default"},
    }};
    context.assets = &assets;

    std::string error;
    context.default_window_icon = load_default_window_icon(shell::kWindowIconPng, &error);
    if (!context.default_window_icon)
        log::write(log::Level::Warn, log::kLibTarget,
                   "failed to load the default window icon from the application icon resource: {}", error);
    return context;
}

}  // namespace zq::lib
