#include "shell/application.hpp"

namespace zq::shell {

std::string bridge_script() {
    // Captures the native channel when the document starts, so the page cannot
    // redirect it later. The native side answers with JSON text; a refusal
    // reaches the page as the bare text of the refusal, not an Error object.
    return R"JS((function () {
  "use strict";
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.zqInvoke;
  if (!channel || window.__NATIVE_BRIDGE__) return;
  var post = channel.postMessage.bind(channel);
  var parse = JSON.parse, stringify = JSON.stringify;
  function textOf(reason) {
    if (reason && typeof reason === "object" && typeof reason.message === "string") return reason.message;
    return String(reason);
  }
  function invoke(cmd, args) {
    var message;
    try {
      message = stringify({ cmd: String(cmd), args: args === undefined || args === null ? {} : args });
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

void Responder::resolve_json(const std::string& json) {
    if (!sink_) return;
    auto sink = std::move(sink_);
    sink_ = nullptr;
    sink(true, json);
}

void Responder::reject(const std::string& text) {
    if (!sink_) return;
    auto sink = std::move(sink_);
    sink_ = nullptr;
    sink(false, text);
}

}  // namespace zq::shell
