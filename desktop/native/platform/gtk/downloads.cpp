#include "platform/gtk/downloads.hpp"

#include "platform/downloads.hpp"
#include "platform/gtk/notice.hpp"
#include "shell/application.hpp"
#include "shell/log.hpp"

#include <optional>
#include <string>

namespace zq::shell::gtk {
namespace {

constexpr const char* kStateKey = "zq-download";
constexpr std::size_t kLoggedUriBytes = 120;  // data addresses carry the whole file

struct DownloadState {
    const DownloadOptions* options;
    std::string name;  // the safe form of the name the page suggested
    std::optional<platform::PendingDownload> pending;
    bool ended = false;  // failed, refused or already reported
};

std::string shortened(const char* uri) {
    std::string text = uri ? uri : "(none)";
    if (text.size() > kLoggedUriBytes) text = text.substr(0, kLoggedUriBytes) + "…";
    return text;
}

bool started_by_own_page(WebKitWebView* view) {
    const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
    return page != nullptr && is_own_origin(page);
}

void notify(WebKitDownload* download, const std::string& text) {
    if (WebKitWebView* view = webkit_download_get_web_view(download)) show_notice(GTK_WIDGET(view), text);
}

void report_failure(WebKitDownload* download, DownloadState& state, const std::string& reason) {
    state.ended = true;
    log::write(log::Level::Warn, log::kLibTarget, "download of {} failed: {}", state.name, reason);
    if (state.options->failed_notice) notify(download, state.options->failed_notice(state.name));
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    const auto* options = static_cast<const DownloadOptions*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || !options->folder) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri == nullptr || !is_download_address(uri) || !started_by_own_page(view)) return FALSE;
    webkit_policy_decision_download(decision);
    return TRUE;
}

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer data) {
    auto& state = *static_cast<DownloadState*>(data);
    state.name = platform::safe_file_name(suggested ? suggested : "");
    auto folder = state.options->folder();
    if (auto* reason = std::get_if<std::string>(&folder)) {
        report_failure(download, state, *reason);
        webkit_download_cancel(download);
        return TRUE;
    }
    auto pending = platform::begin_download(std::get<std::filesystem::path>(folder), state.name);
    if (auto* reason = std::get_if<std::string>(&pending)) {
        report_failure(download, state, *reason);
        webkit_download_cancel(download);
        return TRUE;
    }
    state.pending = std::get<platform::PendingDownload>(std::move(pending));
    GError* error = nullptr;
    gchar* destination = g_filename_to_uri(state.pending->part.c_str(), nullptr, &error);
    if (destination == nullptr) {
        report_failure(download, state, error ? error->message : "no address for the temporary file");
        g_clear_error(&error);
        webkit_download_cancel(download);
        return TRUE;
    }
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, destination);
    g_free(destination);
    return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer data) {
    auto& state = *static_cast<DownloadState*>(data);
    if (state.pending) platform::discard_download(*state.pending);
    if (state.ended) return;
    report_failure(download, state, error ? error->message : "unknown error");
}

void on_finished(WebKitDownload* download, gpointer data) {
    auto& state = *static_cast<DownloadState*>(data);
    // "finished" follows "failed" as well.
    if (state.ended || !state.pending) return;
    auto kept = platform::keep_download(*state.pending);
    if (auto* reason = std::get_if<std::string>(&kept)) return report_failure(download, state, *reason);
    state.ended = true;
    const auto& path = std::get<std::filesystem::path>(kept);
    log::write(log::Level::Info, log::kLibTarget, "download saved as {}", path.string());
    if (state.options->saved_notice) notify(download, state.options->saved_notice(path.filename().string()));
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    const auto* options = static_cast<const DownloadOptions*>(data);
    const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
    if (!options->folder || uri == nullptr || !is_download_address(uri) ||
        !started_by_own_page(webkit_download_get_web_view(download))) {
        log::write(log::Level::Warn, log::kLibTarget, "refused download from {}", shortened(uri));
        webkit_download_cancel(download);
        return;
    }
    auto* state = new DownloadState{options, {}, std::nullopt, false};
    g_object_set_data_full(G_OBJECT(download), kStateKey, state, [](gpointer p) { delete static_cast<DownloadState*>(p); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), state);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), state);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), state);
}

}  // namespace

void watch_view_downloads(WebKitWebView* view, const DownloadOptions* options) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), const_cast<DownloadOptions*>(options));
}

void watch_context_downloads(WebKitWebContext* context, const DownloadOptions* options) {
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started),
                     const_cast<DownloadOptions*>(options));
}

}  // namespace zq::shell::gtk
