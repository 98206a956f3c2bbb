/*
 * Decides which addresses a page may turn into downloads and builds the page script that announces
 * them. The script posts each download's address and name, signed with the bridge token, and
 * read_download_message checks those messages on the shell side. It repeats the address test
 * there, so both sides take the blob prefix from kOrigin.
 */
#include "shell/downloads.hpp"

#include "shell/application.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace zq::shell {
namespace {

// Scheme names compare without regard to ASCII case.
bool has_scheme(std::string_view uri, std::string_view scheme) {
    // The scheme must be followed by ':' and the address must be longer than the scheme, so "data"
    // alone fails. Only the address characters are lowered, so `scheme` has to be given in lower
    // case.
    if (uri.size() <= scheme.size() || uri[scheme.size()] != ':') return false;
    return std::equal(scheme.begin(), scheme.end(), uri.begin(),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

}  // namespace

bool is_download_address(std::string_view uri) {
    if (has_scheme(uri, "data")) return true;
    if (!has_scheme(uri, "blob")) return false;
    // A blob address names the origin that made it: "blob:" + origin + "/" + id.
    std::string_view inner = uri.substr(5);
    // At least one character must follow the origin's '/', as in the script's own check, so
    // "blob:" + origin + "/" alone is not a download address.
    return inner.starts_with(kOrigin) && inner.size() > kOrigin.size() + 1 && inner[kOrigin.size()] == '/';
}

std::string download_script() {
    // The script does nothing outside the top-level window or without the channel handler. It
    // keeps the original revokeObjectURL and click before replacing them on the page, so its own
    // calls bypass the replacements.
    std::string script = R"JS((function () {
  "use strict";
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.@CHANNEL@;
  if (!channel || window !== window.top) return;
  var post = channel.postMessage.bind(channel);
  var stringify = JSON.stringify, toText = String, createElement = document.createElement.bind(document);
  var Anchor = HTMLAnchorElement, Area = HTMLAreaElement;
  var revoke = URL.revokeObjectURL, click = HTMLElement.prototype.click;
  var ownBlobs = "blob:@ORIGIN@/";
  var held = new Map();   // address -> { count, revoked }: kept valid while a download of it waits
  var waiting = [];       // downloads clicked while another was on its way
  var busy = false;       // a download navigation is on its way to the shell

  function isDownloadAddress(href) {
    return /^data:/i.test(href) || (href.length > ownBlobs.length && href.slice(0, ownBlobs.length) === ownBlobs);
  }
  function hold(href) {
    var entry = held.get(href);
    if (!entry) held.set(href, (entry = { count: 0, revoked: false }));
    entry.count += 1;
  }
  function release(href) {
    var entry = held.get(href);
    entry.count -= 1;
    if (entry.count > 0) return;
    held.delete(href);
    if (entry.revoked) revoke.call(URL, href);
  }
  // Tells the shell that a navigation to `href` is to become a download; the
  // answer comes once it has (or once the shell has given up on it).
  function announce(href, name) {
    busy = true;
    var next = function () {
      release(href);
      busy = false;
      var download = waiting.shift();
      if (!download) return;
      announce(download.href, download.name);
      var link = createElement("a");
      link.href = download.href;
      link.setAttribute("download", download.name);
      click.call(link);
    };
    post('{"token":"@TOKEN@","uri":' + stringify(href) + ',"name":' + stringify(name) + "}").then(next, next);
  }
  function take(link, event) {
    if (event.defaultPrevented || !link.hasAttribute("download")) return;
    var href = toText(link.href);
    if (!isDownloadAddress(href)) return;
    var name = toText(link.getAttribute("download"));
    hold(href);
    if (!busy) return announce(href, name);
    // The navigation would cancel the one on its way: it follows once that one is a download.
    event.preventDefault();
    waiting.push({ href: href, name: name });
  }
  function linkOf(event) {
    var path = event.composedPath();
    for (var i = 0; i < path.length; i++)
      if (path[i] instanceof Anchor || path[i] instanceof Area) return path[i];
    return null;
  }

  URL.revokeObjectURL = function revokeObjectURL(url) {
    var entry = held.get(toText(url));
    if (entry) entry.revoked = true;
    else revoke.call(URL, url);
  };
  // Links in the document: after the page's own handlers have had their say.
  window.addEventListener("click", function (event) {
    var link = linkOf(event);
    if (link) take(link, event);
  });
  // Links outside the document, clicked from a script.
  HTMLElement.prototype.click = function () {
    if (!(this instanceof Anchor || this instanceof Area) || this.isConnected) return click.apply(this, arguments);
    var link = this;
    var listener = function (event) { take(link, event); };
    link.addEventListener("click", listener);
    try {
      return click.apply(this, arguments);
    } finally {
      link.removeEventListener("click", listener);
    }
  };
})();
)JS";
    // Only the first occurrence is replaced; each placeholder appears exactly once in the script.
    auto replace = [&script](std::string_view key, std::string_view value) {
        const auto at = script.find(key);
        script.replace(at, key.size(), value);
    };
    replace("@CHANNEL@", kDownloadChannel);
    replace("@ORIGIN@", kOrigin);
    // The token ties each message to this script; read_download_message refuses any message
    // without it.
    replace("@TOKEN@", bridge_token());
    return script;
}

std::variant<DownloadRequest, std::string> read_download_message(std::string_view text) {
    // With exceptions disabled, invalid JSON yields a discarded value rather than throwing.
    const nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object()) return std::string(kMalformedMessage);
    // The token is checked before the other fields, so an unsigned message is reported as foreign
    // even when it is also malformed.
    const auto token = message.find("token");
    if (token == message.end() || !token->is_string() || token->get_ref<const std::string&>() != bridge_token())
        return std::string(kForeignCaller);
    const auto uri = message.find("uri");
    const auto name = message.find("name");
    if (uri == message.end() || !uri->is_string() || name == message.end() || !name->is_string())
        return std::string(kMalformedMessage);
    DownloadRequest request{uri->get<std::string>(), name->get<std::string>()};
    // The address is tested here as well as in the script, so a correctly signed message naming
    // any other address is still refused.
    if (!is_download_address(request.uri)) return "not a download address";
    return request;
}

}  // namespace zq::shell
