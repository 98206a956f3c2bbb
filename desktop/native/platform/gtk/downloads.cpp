#include "platform/gtk/downloads.hpp"

#include "platform/downloads.hpp"
#include "platform/gtk/notice.hpp"
#include "shell/application.hpp"
#include "shell/log.hpp"

#include <list>
#include <memory>
#include <optional>
#include <string>

namespace zq::shell::gtk {
namespace {

constexpr const char* kStateKey = "zq-download";
constexpr const char* kChannelKey = "zq-download-channel";
constexpr const char* kNameKey = "zq-download-name";  // the name the page gave, when it announced the download
// How long an announced download may take to start before it is told as lost:
// it starts within milliseconds unless the page navigated elsewhere first.
constexpr guint kStartLimitSeconds = 10;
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

void notify(WebKitDownload* download, const std::string& text, NoticeKind kind) {
    if (WebKitWebView* view = webkit_download_get_web_view(download)) show_notice(GTK_WIDGET(view), text, kind);
}

void report_failure(WebKitDownload* download, DownloadState& state, const platform::DownloadFailure& failure) {
    state.ended = true;
    log::write(log::Level::Warn, log::kLibTarget, "download of {} failed: {}", state.name, failure.text);
    if (state.options->failed_notice)
        notify(download, state.options->failed_notice(state.name, platform::download_problem(failure.error)),
               NoticeKind::Failure);
}

// How many bytes the download brings, when the response says (0 when not).
std::uint64_t expected_bytes(WebKitDownload* download) {
    WebKitURIResponse* response = webkit_download_get_response(download);
    return response ? webkit_uri_response_get_content_length(response) : 0;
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
    // The engine's suggestion has lost what its own clean-up drops (a name
    // with a line break, a name that is only an extension): the page's name
    // is made safe here instead when the page announced it.
    const auto* announced = static_cast<const std::string*>(g_object_get_data(G_OBJECT(download), kNameKey));
    state.name = platform::safe_file_name(announced ? std::string_view(*announced) : suggested ? suggested : "");
    auto folder = state.options->folder();
    if (auto* reason = std::get_if<std::string>(&folder)) {
        report_failure(download, state, {0, *reason});
        webkit_download_cancel(download);
        return TRUE;
    }
    auto pending = platform::begin_download(std::get<std::filesystem::path>(folder), state.name);
    if (auto* failure = std::get_if<platform::DownloadFailure>(&pending)) {
        report_failure(download, state, *failure);
        webkit_download_cancel(download);
        return TRUE;
    }
    // A folder without room or the right to write is told as such now: the
    // engine would only tell a cancelled transfer.
    if (auto failure = platform::check_room(std::get<platform::PendingDownload>(pending), expected_bytes(download))) {
        report_failure(download, state, *failure);
        webkit_download_cancel(download);
        return TRUE;
    }
    state.pending = std::get<platform::PendingDownload>(std::move(pending));
    GError* error = nullptr;
    gchar* destination = g_filename_to_uri(state.pending->part.c_str(), nullptr, &error);
    if (destination == nullptr) {
        report_failure(download, state, {0, error ? error->message : "no address for the temporary file"});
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
    // The engine tells a disk that filled up during the transfer as a
    // cancelled load: the folder is asked again for the room it needed.
    if (state.pending)
        if (auto failure = platform::check_room(*state.pending, expected_bytes(download)))
            return report_failure(download, state, *failure);
    report_failure(download, state, {0, error ? error->message : "unknown error"});
}

void on_finished(WebKitDownload* download, gpointer data) {
    auto& state = *static_cast<DownloadState*>(data);
    // "finished" follows "failed" as well.
    if (state.ended || !state.pending) return;
    auto kept = platform::keep_download(*state.pending);
    if (auto* failure = std::get_if<platform::DownloadFailure>(&kept)) return report_failure(download, state, *failure);
    state.ended = true;
    const auto& path = std::get<std::filesystem::path>(kept);
    log::write(log::Level::Info, log::kLibTarget, "download saved as {}", path.string());
    if (state.options->saved_notice)
        notify(download, state.options->saved_notice(path.filename().string()), NoticeKind::Passing);
}

// The native end of one view's download channel, freed with the view (its
// message handler is disconnected first): the downloads the page's script
// announced, each answered once it has started, or told as lost when it has
// not started in time.
class DownloadChannel {
public:
    DownloadChannel(WebKitWebView* view, WebKitUserContentManager* content, const DownloadOptions* options)
        : content_(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content))), options_(options) {
        g_weak_ref_init(&view_, view);
    }
    DownloadChannel(const DownloadChannel&) = delete;
    DownloadChannel& operator=(const DownloadChannel&) = delete;
    ~DownloadChannel() {
        if (handler_) g_signal_handler_disconnect(content_, handler_);
        for (auto& announced : announced_) g_source_remove(announced->timeout);
        announced_.clear();
        g_object_unref(content_);
        g_weak_ref_clear(&view_);
    }
    void set_handler(gulong handler) { handler_ = handler; }

    void on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
        WebKitWebView* view = WEBKIT_WEB_VIEW(g_weak_ref_get(&view_));
        std::variant<DownloadRequest, std::string> request = std::string(kForeignCaller);
        if (view && started_by_own_page(view) && jsc_value_is_string(value)) {
            char* text = jsc_value_to_string(value);
            request = read_download_message(text ? text : "");
            g_free(text);
        }
        if (view) g_object_unref(view);
        if (auto* refusal = std::get_if<std::string>(&request)) {
            log::write(log::Level::Warn, log::kLibTarget, "refused download announcement: {}", *refusal);
            webkit_script_message_reply_return_error_message(reply, refusal->c_str());
            return;
        }
        auto& download = std::get<DownloadRequest>(request);
        auto announced = std::make_unique<Announced>(this, std::move(download.uri), std::move(download.name), reply);
        announced->timeout = g_timeout_add_seconds(kStartLimitSeconds, &DownloadChannel::on_timeout, announced.get());
        announced_.push_back(std::move(announced));
    }

    // The download of `uri` has started: its announcement is answered, and
    // the download takes the name the page gave, as the page wrote it.
    void started(WebKitDownload* download, std::string_view uri) {
        for (auto it = announced_.begin(); it != announced_.end(); ++it) {
            if ((*it)->uri != uri) continue;
            if (!(*it)->name.empty())
                // Kept whole: a NUL in the name must not cut off its extension.
                g_object_set_data_full(G_OBJECT(download), kNameKey, new std::string((*it)->name),
                                       [](gpointer p) { delete static_cast<std::string*>(p); });
            g_source_remove((*it)->timeout);
            (*it)->outcome = "started";
            announced_.erase(it);
            return;
        }
    }

private:
    struct Announced {
        DownloadChannel* channel;
        std::string uri;
        std::string name;
        WebKitScriptMessageReply* reply;
        guint timeout = 0;
        const char* outcome = "not started";

        Announced(DownloadChannel* c, std::string u, std::string n, WebKitScriptMessageReply* r)
            : channel(c), uri(std::move(u)), name(std::move(n)), reply(webkit_script_message_reply_ref(r)) {}
        Announced(const Announced&) = delete;
        Announced& operator=(const Announced&) = delete;
        // Answered when it goes, whatever the reason: the page then goes on
        // with its next download. The answer is a bare text the script does
        // not read: an answer with a value would keep the engine's script
        // context alive until then, past the page it served.
        ~Announced() {
            webkit_script_message_reply_return_error_message(reply, outcome);
            webkit_script_message_reply_unref(reply);
        }
    };

    static gboolean on_timeout(gpointer data) {
        auto* announced = static_cast<Announced*>(data);
        announced->timeout = 0;
        announced->channel->lost(announced);
        return G_SOURCE_REMOVE;
    }

    void lost(Announced* announced) {
        const std::string name = platform::safe_file_name(announced->name);
        log::write(log::Level::Warn, log::kLibTarget, "download of {} failed: it did not start within {} s", name,
                   kStartLimitSeconds);
        WebKitWebView* view = WEBKIT_WEB_VIEW(g_weak_ref_get(&view_));
        if (view) {
            if (options_->failed_notice)
                show_notice(GTK_WIDGET(view), options_->failed_notice(name, DownloadProblem::Other), NoticeKind::Failure);
            g_object_unref(view);
        }
        announced_.remove_if([announced](const auto& entry) { return entry.get() == announced; });
    }

    GWeakRef view_;
    WebKitUserContentManager* content_;  // a reference of our own
    const DownloadOptions* options_;
    gulong handler_ = 0;
    std::list<std::unique_ptr<Announced>> announced_;
};

gboolean on_announcement(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    static_cast<DownloadChannel*>(data)->on_message(value, reply);
    return TRUE;
}

// Answers the page's announcement of the download that has just started.
void answer_announcement(WebKitDownload* download, const char* uri) {
    WebKitWebView* view = webkit_download_get_web_view(download);
    auto* channel = view ? static_cast<DownloadChannel*>(g_object_get_data(G_OBJECT(view), kChannelKey)) : nullptr;
    if (channel && uri) channel->started(download, uri);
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
    answer_announcement(download, uri);
}

}  // namespace

void watch_view_downloads(WebKitWebView* view, const DownloadOptions* options) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), const_cast<DownloadOptions*>(options));
    if (!options->folder) return;

    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    const std::string channel_name(kDownloadChannel);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, channel_name.c_str(),
                                                                                nullptr)) {
        log::write(log::Level::Warn, log::kLibTarget, "the download channel could not be registered");
        return;
    }
    auto* channel = new DownloadChannel(view, content, options);
    channel->set_handler(g_signal_connect(content, ("script-message-with-reply-received::" + channel_name).c_str(),
                                          G_CALLBACK(on_announcement), channel));
    g_object_set_data_full(G_OBJECT(view), kChannelKey, channel,
                           [](gpointer p) { delete static_cast<DownloadChannel*>(p); });
    WebKitUserScript* script =
        webkit_user_script_new(download_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

void watch_context_downloads(WebKitWebContext* context, const DownloadOptions* options) {
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started),
                     const_cast<DownloadOptions*>(options));
}

}  // namespace zq::shell::gtk
