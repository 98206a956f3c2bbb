#include "shell/application.hpp"

#include <unicode/utf8.h>

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace zq::shell {

std::string_view bridge_token() {
    // Fresh for every process: 128 random bits as hex.
    static const std::string token = [] {
        unsigned char bytes[16] = {};
        std::size_t got = 0;
        while (got < sizeof bytes) {
            const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
            if (n > 0) got += static_cast<std::size_t>(n);
            else if (n < 0 && errno != EINTR) break;
        }
        if (got < sizeof bytes) {
            // No random source at all: the bridge must not run unguarded.
            std::abort();
        }
        static constexpr char kHex[] = "0123456789abcdef";
        std::string text;
        for (unsigned char b : bytes) {
            text += kHex[b >> 4];
            text += kHex[b & 0xf];
        }
        return text;
    }();
    return token;
}

std::string bridge_script() {
    // Injected into the top-level document only. It captures the native
    // channel when the document starts, so the page cannot redirect it later,
    // and it signs every message with the process's bridge token, which no
    // script of the page (nor of a frame inside it) can read: the native side
    // answers only signed messages. The message text is built by hand so that
    // no page-defined toJSON ever sees the token. The native side answers with
    // JSON text; a refusal reaches the page as the bare text of the refusal,
    // not an Error object.
    std::string script = R"JS((function () {
  "use strict";
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.zqInvoke;
  if (!channel || window.__NATIVE_BRIDGE__ || window !== window.top) return;
  var post = channel.postMessage.bind(channel);
  var parse = JSON.parse, stringify = JSON.stringify, toText = String;
  var head = '{"token":"@TOKEN@","cmd":';
  function textOf(reason) {
    if (reason && typeof reason === "object" && typeof reason.message === "string") return reason.message;
    return toText(reason);
  }
  function invoke(cmd, args) {
    var message;
    try {
      var argsText = stringify(args === undefined || args === null ? {} : args);
      if (typeof argsText !== "string") argsText = "{}";
      message = head + stringify(toText(cmd)) + ',"args":' + argsText + "}";
    } catch (e) {
      return Promise.reject(textOf(e));
    }
    return post(message).then(function (text) {
      return typeof text === "string" ? parse(text) : null;
    }, function (reason) {
      throw textOf(reason);
    });
  }
  Object.defineProperty(window, "__NATIVE_BRIDGE__", {
    value: Object.freeze({ invoke: invoke }),
    enumerable: false, configurable: false, writable: false
  });
})();
)JS";
    const auto at = script.find("@TOKEN@");
    script.replace(at, 7, bridge_token());
    return script;
}

std::variant<BridgeCall, std::string> read_bridge_message(std::string_view text) {
    nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object()) return std::string(kMalformedMessage);
    const auto token = message.find("token");
    if (token == message.end() || !token->is_string() || token->get_ref<const std::string&>() != bridge_token())
        return std::string(kForeignCaller);
    const auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string()) return std::string(kMalformedMessage);
    BridgeCall call;
    call.command = cmd->get<std::string>();
    if (const auto args = message.find("args"); args != message.end())
        call.args = std::move(*args);
    else
        call.args = nlohmann::json::object();
    return call;
}

std::optional<std::string> app_url(std::string_view relative) {
    if (relative.empty() || relative.find("://") != std::string_view::npos || relative.starts_with("//") ||
        relative.find(':') < relative.find_first_of("/?#"))
        return std::nullopt;
    while (relative.starts_with("/")) relative.remove_prefix(1);
    return std::string(kOrigin) + "/" + std::string(relative);
}

bool is_own_origin(std::string_view uri) {
    if (!uri.starts_with(kOrigin)) return false;
    return uri.size() == kOrigin.size() || uri[kOrigin.size()] == '/';
}

std::string valid_utf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = static_cast<std::int64_t>(bytes.size());
    for (std::int64_t i = 0; i < length;) {
        const std::int64_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0)
            text += "\xEF\xBF\xBD";
        else
            text.append(bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
    return text;
}

bool is_utf8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = static_cast<std::int64_t>(bytes.size());
    for (std::int64_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

namespace {

// Hands `payload` to the sink as valid UTF-8, copied only when it is not.
void answer(const Responder::Sink& sink, bool ok, const std::string& payload) {
    if (is_utf8(payload))
        sink(ok, payload);
    else
        sink(ok, valid_utf8(payload));
}

}  // namespace

void Responder::resolve_json(const std::string& json) {
    if (!sink_) return;
    auto sink = std::move(sink_);
    sink_ = nullptr;
    answer(sink, true, json);
}

void Responder::reject(const std::string& text) {
    if (!sink_) return;
    auto sink = std::move(sink_);
    sink_ = nullptr;
    answer(sink, false, text);
}

void Responder::drop() noexcept {
    if (!sink_) return;
    try {
        reject("the command ended without an answer");
    } catch (...) {
        sink_ = nullptr;
    }
}

}  // namespace zq::shell
