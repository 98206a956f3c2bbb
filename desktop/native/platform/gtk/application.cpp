// The shell's runtime on GTK 3 and WebKitGTK: single instance through
// GApplication on the session bus and a lock file beside the page data,
// windows with one web view each, the application's URI scheme serving the
// embedded files, and the command bridge.

#include "platform/gtk/caret.hpp"
#include "platform/gtk/downloads.hpp"
#include "platform/gtk/notice.hpp"
#include "platform/gtk/page_recovery.hpp"
#include "platform/gtk/single_instance.hpp"
#include "platform/paths.hpp"
#include "shell/application.hpp"
#include "shell/log.hpp"
#include "shell/rendering.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

namespace zq::shell {
namespace {

constexpr const char* kMessageHandler = "zqInvoke";

// The command bench's reference: with ZQ_BENCH_BRIDGE_FLOOR=1 every view also
// gets a handler that answers each message with the message itself, at once,
// with no JSON, no checks and no commands: WebKit's own round trip, timed by
// the bench beside the bridge's.
constexpr const char* kFloorHandler = "zqFloor";
constexpr const char* kFloorVariable = "ZQ_BENCH_BRIDGE_FLOOR";

class GtkApp;
struct BridgeEndpoint;

class GtkWindowImpl final : public Window {
public:
    GtkWindowImpl(GtkApp& app, std::string label) : app_(app), label_(std::move(label)) {}
    const std::string& label() const override { return label_; }
    std::optional<std::string> show() override;
    std::optional<std::string> focus() override;

    GtkApp& app_;
    std::string label_;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    bool iconified = false;
};

class GtkApp final : public App {
public:
    GtkApp(AppContext context, GtkApplication* application, std::filesystem::path data_folder, InvokeHandler handler,
           SetupHook setup, SecondInstanceCallback second_instance, DownloadOptions downloads,
           std::vector<std::string> args)
        : context_(std::move(context)),
          application_(application),
          data_folder_(std::move(data_folder)),
          handler_(std::move(handler)),
          setup_(std::move(setup)),
          second_instance_(std::move(second_instance)),
          downloads_(std::move(downloads)),
          args_(std::move(args)) {}

    const AppContext& context() const override { return context_; }
    Window* get_window(std::string_view label) override {
        auto it = windows_.find(std::string(label));
        return it == windows_.end() ? nullptr : it->second.get();
    }
    std::variant<Window*, std::string> create_window(const WindowSpec& spec) override;
    int run() override;

    void init_web_context();
    void on_command_line(GApplicationCommandLine* command_line);
    void on_invoke(BridgeEndpoint& endpoint, JSCValue* value, WebKitScriptMessageReply* reply);
    void on_window_destroyed(const std::string& label) { windows_.erase(label); }
    WebKitWebView* automation_view();

    AppContext context_;
    GtkApplication* application_;
    std::filesystem::path data_folder_;  // the pages' stored data; this process holds its lock
    InvokeHandler handler_;
    SetupHook setup_;
    SecondInstanceCallback second_instance_;
    DownloadOptions downloads_;
    std::vector<std::string> args_;
    WebKitWebContext* web_context_ = nullptr;
    bool automation_ = false;
    Compositing compositing_ = Compositing::Default;
    bool setup_done_ = false;
    std::optional<FatalError> fatal_;
    std::map<std::string, std::unique_ptr<GtkWindowImpl>> windows_;
};

// ---- asset protocol ------------------------------------------------------

void serve_request(WebKitURISchemeRequest* request, gpointer user_data) {
    auto* app = static_cast<GtkApp*>(user_data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto response = serve_asset(*app->context_.assets, app->context_.config.security_policy, path ? path : "/");
    if (!response) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s not found", path ? path : "/");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const auto size = static_cast<gint64>(response->body.size());
    auto* body = new std::string(std::move(response->body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);

    WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, size);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(reply, 200, "OK");
    webkit_uri_scheme_response_set_content_type(reply, response->media_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response_headers(*response))
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(reply, headers);
    webkit_uri_scheme_request_finish_with_response(request, reply);
    g_object_unref(reply);
}

// ---- windows -------------------------------------------------------------

// A page of ours never shows in a frame when its policy forbids framing. The
// engine leaves frame-ancestors unapplied to the asset protocol's responses, so
// the frame's response is refused here; the frame keeps its empty document.
gboolean refuse_framed_page(WebKitResponsePolicyDecision* decision, const GtkApp& app) {
    if (webkit_response_policy_decision_is_main_frame_main_resource(decision)) return FALSE;
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
    const char* uri = webkit_uri_response_get_uri(response);
    const char* media_type = webkit_uri_response_get_mime_type(response);
    if (!uri || !is_own_origin(uri) || !media_type ||
        !refused_in_frame(media_type, app.context_.config.security_policy))
        return FALSE;
    log::write(log::Level::Warn, log::kLibTarget, "refused to show {} in a frame", uri);
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
    return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer user_data) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return refuse_framed_page(WEBKIT_RESPONSE_POLICY_DECISION(decision), *static_cast<const GtkApp*>(user_data));
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    // Pages never open other windows, and windows never leave our origin.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !uri || !is_own_origin(uri)) {
        log::write(log::Level::Warn, log::kLibTarget, "refused navigation to {}", uri ? uri : "(none)");
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer user_data) {
    static_cast<GtkWindowImpl*>(user_data)->iconified = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    return FALSE;
}

// The native end of one web view's command bridge. It belongs to the view:
// it is freed with the view, and the message handler is disconnected from the
// view's content manager first, so a message that arrives while a window is
// being torn down never reaches freed memory. It never refers to the window
// object, which goes earlier.
struct BridgeEndpoint {
    GtkApp* app;
    std::string label;
    GWeakRef view;
    WebKitUserContentManager* content = nullptr;  // a reference of our own
    gulong handler = 0;

    ~BridgeEndpoint() {
        if (content && handler) g_signal_handler_disconnect(content, handler);
        if (content) g_object_unref(content);
        g_weak_ref_clear(&view);
    }
};

gboolean on_script_message_with_reply(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                      gpointer data) {
    auto* endpoint = static_cast<BridgeEndpoint*>(data);
    endpoint->app->on_invoke(*endpoint, value, reply);
    return TRUE;
}

std::optional<std::string> GtkWindowImpl::show() {
    if (!window) return "the window is gone";
    gtk_widget_show(window);
    return std::nullopt;
}

std::optional<std::string> GtkWindowImpl::focus() {
    if (!window) return "the window is gone";
    GdkWindow* gdk = gtk_widget_get_window(window);
    // Only a visible window that is not minimised takes the focus; it is never
    // restored or shown by this request.
    if (!gdk || !gtk_widget_get_visible(window) || iconified) return std::nullopt;
    gdk_window_raise(gdk);
    gdk_window_focus(gdk, GDK_CURRENT_TIME);
    return std::nullopt;
}

std::variant<Window*, std::string> GtkApp::create_window(const WindowSpec& spec) {
    if (windows_.contains(spec.label)) return "a window with label `" + spec.label + "` already exists";
    auto url = app_url(spec.url);
    if (!url) return "the page `" + spec.url + "` is not an application page";
    if (!web_context_) return "the web view runtime is not available";

    auto impl = std::make_unique<GtkWindowImpl>(*this, spec.label);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    auto add_script = [content](const std::string& source, bool main_frame_only) {
        WebKitUserScript* script = webkit_user_script_new(
            source.c_str(), main_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    };
    add_script(bridge_script(), true);
    for (const auto& script : spec.init_scripts) add_script(script.source, script.main_frame_only);
    auto* endpoint = new BridgeEndpoint{this, spec.label, {}, WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content)), 0};
    g_weak_ref_init(&endpoint->view, nullptr);
    endpoint->handler =
        g_signal_connect(content, (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
                         G_CALLBACK(on_script_message_with_reply), endpoint);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, nullptr)) {
        delete endpoint;
        g_object_unref(content);
        return std::string("the command bridge could not be registered");
    }
    if (const char* floor = g_getenv(kFloorVariable); floor && std::string_view(floor) == "1") {
        g_signal_connect(content, (std::string("script-message-with-reply-received::") + kFloorHandler).c_str(),
                         G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                        gpointer) -> gboolean {
                             webkit_script_message_reply_return_value(reply, value);
                             return TRUE;
                         }),
                         nullptr);
        webkit_user_content_manager_register_script_message_handler_with_reply(content, kFloorHandler, nullptr);
    }

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                              "user-content-manager", content, "is-controlled-by-automation",
                                              automation_ ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    g_weak_ref_set(&endpoint->view, view);
    g_object_set_data_full(G_OBJECT(view), "zq-bridge-endpoint", endpoint,
                           [](gpointer data) { delete static_cast<BridgeEndpoint*>(data); });
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    if (compositing_ == Compositing::Off)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    gtk::watch_view_downloads(view, &downloads_);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    gtk::recover_when_process_ends(view, spec.label, *url);

    GtkWidget* window = gtk_application_window_new(application_);
    gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
    if (spec.min_size) {
        GdkGeometry hints{};
        hints.min_width = spec.min_size->first;
        hints.min_height = spec.min_size->second;
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(GTK_WINDOW(window), spec.resizable);
    if (spec.centered) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(window), gtk::notice_host(GTK_WIDGET(view), downloads_.more_failed_notice));
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), impl.get());

    struct DestroyData {
        GtkApp* app;
        std::string label;
    };
    g_signal_connect_data(
        window, "destroy",
        G_CALLBACK(+[](GtkWidget*, gpointer data) {
            auto* d = static_cast<DestroyData*>(data);
            d->app->on_window_destroyed(d->label);
        }),
        new DestroyData{this, spec.label}, [](gpointer data, GClosure*) { delete static_cast<DestroyData*>(data); },
        G_CONNECT_DEFAULT);

    // A page or a WebDriver session asking to close the view closes its window.
    g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);

    impl->window = window;
    impl->view = view;
    webkit_web_view_load_uri(view, url->c_str());
    gtk_widget_show_all(window);
    Window* result = impl.get();
    windows_.emplace(spec.label, std::move(impl));
    return result;
}

// ---- command bridge ------------------------------------------------------

// The page's pending promise: answered once, now or later on the main loop.
// It holds its own references, so it may outlive the window and its view; an
// answer for a page that is gone is dropped by WebKit.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
    void answer(bool ok, const std::string& payload) {
        if (ok) {
            JSCValue* result = jsc_value_new_string(context, payload.c_str());
            webkit_script_message_reply_return_value(reply, result);
            g_object_unref(result);
        } else {
            webkit_script_message_reply_return_error_message(reply, payload.c_str());
        }
    }
};

void GtkApp::on_invoke(BridgeEndpoint& endpoint, JSCValue* value, WebKitScriptMessageReply* reply) {
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    auto refuse = [&](std::string_view text) { pending->answer(false, std::string(text)); };

    // Only the top-level document of a page of our own origin reaches the
    // commands: the view must show our page, and the message must carry the
    // token that only the bridge script of a top-level document has.
    WebKitWebView* view = WEBKIT_WEB_VIEW(g_weak_ref_get(&endpoint.view));
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    const bool own = uri && is_own_origin(uri);
    if (view) g_object_unref(view);
    if (!own) return refuse(kForeignCaller);
    if (!jsc_value_is_string(value)) return refuse(kMalformedMessage);
    char* text = jsc_value_to_string(value);
    auto message = read_bridge_message(text ? text : "");
    g_free(text);
    if (auto* refusal = std::get_if<std::string>(&message)) return refuse(*refusal);
    auto& call = std::get<BridgeCall>(message);

    // A command answers before the handler returns, or later through the
    // responder it keeps.
    Invocation invocation{
        .command = std::move(call.command),
        .args = std::move(call.args),
        .app = this,
        .window_label = endpoint.label,
        .responder = Responder([pending](bool ok, const std::string& payload) { pending->answer(ok, payload); }),
    };
    if (!handler_ || !handler_(std::move(invocation)))
        invocation.responder.reject("Command " + invocation.command + " not found");
}

// ---- automation (WebDriver) ------------------------------------------------

WebKitWebView* GtkApp::automation_view() {
    if (auto it = windows_.find("main"); it != windows_.end()) return it->second->view;
    return windows_.empty() ? nullptr : windows_.begin()->second->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* app = static_cast<GtkApp*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, app->context_.config.product_name.c_str());
    const auto& v = app->context_.package.version;
    webkit_application_info_set_version(info, v.major, v.minor, v.patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                         return static_cast<GtkApp*>(d)->automation_view();
                     }),
                     app);
}

void GtkApp::init_web_context() {
    const std::string& id = context_.config.identifier;
    gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), id.c_str(), nullptr);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_folder_.c_str(), "base-cache-directory", cache_dir, nullptr);
    g_free(cache_dir);
    web_context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);

    // Without a GPU, compositing layers are composited in software: slower to
    // the screen and heavier than painting the page straight into the window.
    const char* override_value = g_getenv(std::string(kCompositingVariable).c_str());
    const bool render_node = has_render_node();
    compositing_ = choose_compositing(override_value ? std::optional<std::string_view>(override_value) : std::nullopt,
                                      render_node);
    if (compositing_ == Compositing::Off)
        log::write(log::Level::Info, log::kLibTarget, "web views paint without compositing layers ({})",
                   override_value && std::string_view(override_value) == "0" ? std::string(kCompositingVariable) + "=0"
                                                                             : std::string("no GPU render node"));

    const std::string scheme(kScheme);
    webkit_web_context_register_uri_scheme(web_context_, scheme.c_str(), serve_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    gtk::watch_context_downloads(web_context_, &downloads_);

    // WebKitWebDriver starts the browser with this variable set; only then may
    // a WebDriver session drive our windows.
    if (g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr) {
        automation_ = true;
        webkit_web_context_set_automation_allowed(web_context_, TRUE);
        g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
    }
}

// ---- application ---------------------------------------------------------

void GtkApp::on_command_line(GApplicationCommandLine* command_line) {
    if (g_application_command_line_get_is_remote(command_line)) {
        // A later launch: hand its arguments to the callback, which reads none.
        gchar** argv = g_application_command_line_get_arguments(command_line, nullptr);
        std::vector<std::string> args;
        for (gchar** a = argv; a && *a; ++a) args.emplace_back(*a);
        g_strfreev(argv);
        const gchar* cwd = g_application_command_line_get_cwd(command_line);
        if (second_instance_) second_instance_(*this, args, cwd ? cwd : "");
        return;
    }
    if (setup_done_) return;
    setup_done_ = true;
    if (setup_) {
        if (auto error = setup_(*this)) {
            fatal_ = FatalError{"main", "Failed to setup app: error encountered during setup hook: " + *error};
            g_application_quit(G_APPLICATION(application_));
        }
    }
}

// A "--" ahead of the launch arguments keeps GApplication's own option parser
// away from them: any arguments, "--help" included, are handed over unread.
std::vector<char*> protected_argv(std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(args.empty() ? const_cast<char*>("zelqora") : args[0].data());
    static char separator[] = "--";
    argv.push_back(separator);
    for (std::size_t i = 1; i < args.size(); ++i) argv.push_back(args[i].data());
    argv.push_back(nullptr);
    return argv;
}

int GtkApp::run() {
    g_signal_connect(application_, "command-line",
                     G_CALLBACK(+[](GApplication*, GApplicationCommandLine* line, gpointer data) -> int {
                         static_cast<GtkApp*>(data)->on_command_line(line);
                         return 0;
                     }),
                     this);
    auto argv = protected_argv(args_);
    int status = g_application_run(G_APPLICATION(application_), static_cast<int>(argv.size() - 1), argv.data());
    if (fatal_) throw *fatal_;
    return status;
}

// True when a process owns `name` on the bus.
bool name_has_owner(GDBusConnection* bus, const std::string& name) {
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply == nullptr) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

// Whether `released` turns true within a few seconds, asked every 20 ms: what
// the previous process of a started-again workstation held.
bool released_within(const std::function<bool()>& released) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!released()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        g_usleep(20 * 1000);
    }
    return true;
}

GdkPixbuf* to_pixbuf(const Icon& icon) {
    auto* copy = new std::vector<std::uint8_t>(icon.rgba);
    return gdk_pixbuf_new_from_data(copy->data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                    icon.width * 4,
                                    [](guchar*, gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
                                    copy);
}

}  // namespace

AppBuilder& AppBuilder::plugin_single_instance(SecondInstanceCallback callback) {
    second_instance_ = std::move(callback);
    return *this;
}
AppBuilder& AppBuilder::invoke_handler(InvokeHandler handler) {
    invoke_handler_ = std::move(handler);
    return *this;
}
AppBuilder& AppBuilder::setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}
AppBuilder& AppBuilder::downloads(DownloadOptions options) {
    downloads_ = std::move(options);
    return *this;
}
AppBuilder& AppBuilder::restarted(bool after_abnormal_end) {
    restarted_ = after_abnormal_end;
    return *this;
}

AppBuilder::BuildResult AppBuilder::build(AppContext context, std::vector<std::string> args) {
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = g_getenv("DISPLAY");
        return BuildError{std::string("failed to open the display") + (display ? std::string(" ") + display : "")};
    }
    const std::string& id = context.config.identifier;
    if (!g_application_id_is_valid(id.c_str())) return BuildError{"invalid application identifier `" + id + "`"};

    GtkApplication* application = gtk_application_new(id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
    // The session bus, held over the registration so that GApplication uses
    // this same connection (null without a bus).
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    std::string failure;
    const Registration registered = register_instance({
        .workstation_running =
            [&] {
                if (bus == nullptr) return false;
                // The bus lets go of an ended process's name once it has seen
                // its connection close.
                if (restarted_) return !released_within([&] { return !name_has_owner(bus, id); });
                return name_has_owner(bus, id);
            },
        .register_app =
            [&] {
                GError* error = nullptr;
                if (!g_application_register(G_APPLICATION(application), nullptr, &error)) {
                    failure = error ? error->message : "the application could not be registered";
                    g_clear_error(&error);
                    return Registration::Failed;
                }
                return g_application_get_is_remote(G_APPLICATION(application)) ? Registration::Remote
                                                                                : Registration::Primary;
            },
        .hand_over =
            [&] {
                auto argv = protected_argv(args);
                g_application_run(G_APPLICATION(application), static_cast<int>(argv.size() - 1), argv.data());
            },
    });
    if (bus) g_object_unref(bus);
    if (registered != Registration::Primary) {
        // Failed, or another process of this user is the workstation and
        // has been handed over to.
        g_object_unref(application);
        if (registered == Registration::Failed) return BuildError{failure};
        return SecondInstance{};
    }
    // The bus keeps one workstation per session, and none without a bus
    // (GApplication then runs every launch as the first one). The instance
    // lock beside the page data keeps one per page database: launches that
    // would share it meet there, whatever their bus. One that finds it held
    // ends as a later launch (with no bus between the two, there is no one
    // to hand over to); one that cannot take it cannot know that it is
    // alone, and does not start.
    auto data_folder = platform::app_data_dir(id);
    if (auto* error = std::get_if<std::string>(&data_folder)) {
        g_object_unref(application);
        return BuildError{*error};
    }
    const auto& folder = std::get<std::filesystem::path>(data_folder);
    std::optional<InstanceLock> lock(take_instance_lock(folder, id));
    // A process the ended one started may hold a copy of the lock for a
    // moment longer.
    if (restarted_ && lock->state() == InstanceLock::State::HeldByAnother)
        released_within([&] {
            lock.emplace(take_instance_lock(folder, id));
            return lock->state() != InstanceLock::State::HeldByAnother;
        });
    switch (lock->state()) {
        case InstanceLock::State::HeldByAnother:
            g_object_unref(application);
            log::write(log::Level::Warn, log::kLibTarget,
                       "another workstation is using the page data in {}: this one does not start", folder.string());
            return SecondInstance{};
        case InstanceLock::State::Unavailable:
            g_object_unref(application);
            return BuildError{"the instance lock " + lock->file().string() + " cannot be taken (" + lock->reason() +
                              "): another workstation may be using the page data in " + folder.string() +
                              ", so this one does not start"};
        case InstanceLock::State::Taken:
            lock->hold_until_exit();
            break;
    }

    if (context.default_window_icon) {
        GdkPixbuf* icon = to_pixbuf(*context.default_window_icon);
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
    }
    gtk::keep_caret_steady();
    auto app = std::make_unique<GtkApp>(std::move(context), application, folder, std::move(invoke_handler_), std::move(setup_),
                                        std::move(second_instance_), std::move(downloads_), std::move(args));
    app->init_web_context();
    return app;
}

}  // namespace zq::shell
