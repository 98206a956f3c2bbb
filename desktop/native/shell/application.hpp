// The web-view shell: an application built from a context and three hooks
// (single-instance callback, command handler, setup hook), windows that show
// pages of the application's own origin, and the command bridge between them.
#pragma once

#include "shell/context.hpp"
#include "shell/downloads.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zq::shell {

// The scheme and host of every page the shell serves. Pages' stored data is
// keyed by this origin: it must never change.
inline constexpr std::string_view kScheme = "zelqora";
inline constexpr std::string_view kOrigin = "zelqora://localhost";

// The global object every page of the shell's windows gets.
inline constexpr std::string_view kBridgeGlobal = "__NATIVE_BRIDGE__";

// The page-side half of the command bridge, injected at document start into
// the top-level document of every window.
std::string bridge_script();

// The secret the bridge script signs each message with; fresh per process.
std::string_view bridge_token();

// Refusal texts of the bridge itself.
inline constexpr std::string_view kForeignCaller = "the command bridge answers only the application's own pages";
inline constexpr std::string_view kMalformedMessage = "malformed command message";

// One call as the bridge script sends it.
struct BridgeCall {
    std::string command;
    nlohmann::json args;
};

// Reads a message posted to the bridge: the call, or the refusal text. A
// message without the process's token (one posted by anything but the bridge
// script of a top-level document, such as a frame inside the page) is
// refused with kForeignCaller.
std::variant<BridgeCall, std::string> read_bridge_message(std::string_view text);

// Turns an application-relative URL ("index.html#x") into an absolute one of
// our origin; nullopt for anything that is not application-relative.
std::optional<std::string> app_url(std::string_view relative);

// True when `uri` is a page of the application's own origin.
bool is_own_origin(std::string_view uri);

struct InitScript {
    std::string source;
    bool main_frame_only = true;
};

struct WindowSpec {
    std::string label;
    std::string url;  // application-relative
    std::string title;
    int width = 800, height = 600;
    std::optional<std::pair<int, int>> min_size;
    bool resizable = true;
    bool centered = false;
    std::vector<InitScript> init_scripts;
};

class App;

class Window {
public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;
    // Both may fail; failures are reported, never thrown.
    virtual std::optional<std::string> show() = 0;
    virtual std::optional<std::string> focus() = 0;
};

// `bytes` as well-formed UTF-8, each ill-formed sequence (its maximal subpart)
// replaced by U+FFFD. Every text handed to a page goes through it: the web
// view drops a text that is not UTF-8, and a rejection would reach the page as
// a success.
std::string valid_utf8(std::string_view bytes);
// True when `bytes` is well-formed UTF-8.
bool is_utf8(std::string_view bytes);

// One-shot answer to a page's pending call. Exactly one of the two is used,
// either before the handler returns or later on the main loop (a command that
// waits for a device keeps the responder until its run has ended). A
// responder dropped without an answer rejects the call, so no page promise is
// left pending for ever.
class Responder {
public:
    using Sink = std::function<void(bool ok, const std::string& payload)>;
    explicit Responder(Sink sink) : sink_(std::move(sink)) {}
    Responder(Responder&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
    Responder& operator=(Responder&& other) noexcept {
        if (this != &other) {
            drop();
            sink_ = std::exchange(other.sink_, nullptr);
        }
        return *this;
    }
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    ~Responder() { drop(); }

    // `json` is the result as JSON text ("null" for no value). Both texts
    // reach the page as valid UTF-8 (see valid_utf8).
    void resolve_json(const std::string& json);
    void resolve(const nlohmann::json& value) {
        resolve_json(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    void reject(const std::string& text);
    bool used() const { return !sink_; }

private:
    void drop() noexcept;
    Sink sink_;
};

struct Invocation {
    std::string command;
    nlohmann::json args;  // what the page passed; commands refuse anything but an object
    App* app = nullptr;
    std::string window_label;
    Responder responder;
};

// True when the command was handled (and the responder used); false leaves the
// responder untouched and the call is refused as an unknown command.
using InvokeHandler = std::function<bool(Invocation&&)>;
// nullopt on success, else the error text.
using SetupHook = std::function<std::optional<std::string>(App&)>;
using SecondInstanceCallback =
    std::function<void(App&, const std::vector<std::string>& args, const std::string& cwd)>;

class App {
public:
    virtual ~App() = default;
    virtual const AppContext& context() const = 0;
    virtual Window* get_window(std::string_view label) = 0;
    // The window, or the builder's error text.
    virtual std::variant<Window*, std::string> create_window(const WindowSpec& spec) = 0;
    // Hands the thread to the event loop. Returns the loop's exit status, or
    // throws FatalError when the setup hook failed.
    virtual int run() = 0;
};

struct FatalError {
    std::string thread;
    std::string message;
};

class AppBuilder {
public:
    AppBuilder& plugin_single_instance(SecondInstanceCallback callback);
    AppBuilder& invoke_handler(InvokeHandler handler);
    AppBuilder& setup(SetupHook hook);
    // Lets pages of our origin save files (see shell/downloads.hpp); without
    // it every download is refused.
    AppBuilder& downloads(DownloadOptions options);
    // This process starts again after the previous one ended abnormally:
    // what that one held (its name on the session bus, the instance lock) is
    // waited for, a few seconds at most, before this one decides whether it
    // is the first instance.
    AppBuilder& restarted(bool after_abnormal_end);

    struct SecondInstance {};
    struct BuildError {
        std::string text;
    };
    using BuildResult = std::variant<std::unique_ptr<App>, SecondInstance, BuildError>;

    // Creates the runtime and decides whether this process is the first
    // instance. A later instance hands its arguments to the first and the
    // result says so; the caller then ends with status 0.
    BuildResult build(AppContext context, std::vector<std::string> args);

private:
    SecondInstanceCallback second_instance_;
    InvokeHandler invoke_handler_;
    SetupHook setup_;
    DownloadOptions downloads_;
    bool restarted_ = false;
};

}  // namespace zq::shell
