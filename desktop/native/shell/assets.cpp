/*
 * Serves the embedded client files from the generated table, with no state of its own. A request
 * path is percent-decoded and resolved through fallbacks. The file is then Brotli-decompressed and
 * typed by its extension or its leading bytes. An HTML file also gets the configured policy, with
 * the global and per-page script hashes added to script-src. The other helpers turn a response
 * into header fields and read a policy's frame-ancestors, so the runtime can refuse framing
 * itself.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <utility>
#include <vector>

namespace zq::shell {
namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Returns -1 for a non-hex character, which makes percent_decode keep that escape as literal text.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Only a '%' followed by two hex digits becomes one byte ("a%2Fb" gives "a/b"). A malformed or
// truncated escape such as "%4" or "%zz" is copied unchanged.
std::string percent_decode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size()) {
            int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(in[i]);
    }
    return out;
}

// Strips spaces and tabs only, not other whitespace.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

// The buffer holds exactly plain_size bytes. A stream that fails to decode, or that decodes to any
// other length, yields nullopt rather than a partial body.
std::optional<std::string> decompress(const EmbeddedFile& file) {
    std::string out(file.plain_size, '\0');
    std::size_t decoded = out.size();
    if (BrotliDecoderDecompress(file.brotli_size, file.brotli, &decoded,
                                reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
        decoded != file.plain_size) {
        return std::nullopt;
    }
    return out;
}

// Splits on ';', trims each directive, drops empty ones and rejoins them with "; ". For example,
// "default-src 'self';script-src 'self'" with hash 'sha256-x' gives "default-src 'self';
// script-src 'self' 'sha256-x'".
std::string policy_with_script_hashes(std::string_view policy, std::span<const std::string_view> hashes) {
    std::string out;
    bool done = false;
    std::size_t start = 0;
    // Using <= also visits the text after the last ';', which may be empty and is then skipped.
    while (start <= policy.size()) {
        std::size_t end = policy.find(';', start);
        if (end == std::string_view::npos) end = policy.size();
        std::string_view directive = trim(policy.substr(start, end - start));
        if (!directive.empty()) {
            if (!out.empty()) out += "; ";
            out += directive;
            // The name is the text up to the first space. Only an exact, case-sensitive
            // "script-src" receives the hashes, and only its first occurrence does.
            std::string_view name = directive.substr(0, directive.find(' '));
            if (!done && name == "script-src") {
                for (auto h : hashes) (out += ' ') += h;
                done = true;
            }
        }
        start = end + 1;
    }
    // With no script-src present, one is added with 'self' plus the hashes. With no hashes, the
    // policy is only normalised.
    if (!done && !hashes.empty()) {
        if (!out.empty()) out += "; ";
        out += "script-src 'self'";
        for (auto h : hashes) (out += ' ') += h;
    }
    return out;
}

// Extensions are matched case-sensitively, so "/a.HTML" falls through to sniffing its bytes. A
// body starting with '<' after spaces or tabs counts as HTML.
std::string_view content_type(std::string_view path, std::string_view bytes) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kByExtension{{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".map", "application/json"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/vnd.microsoft.icon"},
        {".woff2", "font/woff2"},
        {".txt", "text/plain"},
        {".wasm", "application/wasm"},
    }};
    for (const auto& [ext, type] : kByExtension)
        if (ends_with(path, ext)) return type;
    if (bytes.starts_with("\x89PNG")) return "image/png";
    if (trim(bytes).starts_with("<")) return "text/html";
    return "application/octet-stream";
}

// Only the four text types get a charset. All other media types pass through unchanged.
std::string content_type_header(std::string_view media_type) {
    std::string value(media_type);
    if (media_type == "text/html" || media_type == "text/css" || media_type == "text/javascript" ||
        media_type == "text/plain")
        value += "; charset=utf-8";
    return value;
}

std::vector<std::pair<std::string, std::string>> response_headers(const AssetResponse& response) {
    std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", content_type_header(response.media_type)}};
    if (response.content_security_policy)
        headers.emplace_back("Content-Security-Policy", *response.content_security_policy);
    return headers;
}

// Directive names and sources are compared in lower case and split on spaces or tabs.
// "frame-ancestors 'none'" or a bare "frame-ancestors" gives true. "'none' 'self'" gives false,
// and so does a policy with no such directive.
bool policy_forbids_framing(std::string_view policy) {
    auto lower = [](std::string_view text) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    };
    std::size_t start = 0;
    while (start <= policy.size()) {
        std::size_t end = policy.find(';', start);
        if (end == std::string_view::npos) end = policy.size();
        const std::string directive = lower(trim(policy.substr(start, end - start)));
        const std::size_t gap = directive.find_first_of(" \t");
        if (directive.substr(0, gap) == "frame-ancestors") {
            // Only the first directive of a name counts. Its sources match
            // nothing when there are none, or when 'none' stands alone.
            std::vector<std::string_view> sources;
            std::string_view rest = gap == std::string::npos ? std::string_view() : std::string_view(directive).substr(gap);
            while (!(rest = trim(rest)).empty()) {
                const std::size_t next = rest.find_first_of(" \t");
                sources.push_back(rest.substr(0, next));
                rest = next == std::string_view::npos ? std::string_view() : rest.substr(next);
            }
            return sources.empty() || (sources.size() == 1 && sources[0] == "'none'");
        }
        start = end + 1;
    }
    return false;
}

bool refused_in_frame(std::string_view media_type, std::string_view policy) {
    return media_type == "text/html" && policy_forbids_framing(policy);
}

std::optional<AssetResponse> serve_asset(const EmbeddedAssets& assets, std::string_view policy,
                                         std::string_view request_path) {
    // A request for "/settings" tries "/settings", "/settings.html", "/settings/index.html" and
    // then "/index.html". Any unknown path therefore gets the index page.
    std::string path = percent_decode(request_path);
    if (path.empty() || path == "/") path = "/index.html";
    if (path.front() != '/') path.insert(path.begin(), '/');

    const std::string candidates[] = {path, path + ".html", path + "/index.html", "/index.html"};
    const EmbeddedFile* file = nullptr;
    for (const auto& candidate : candidates)
        if ((file = assets.find(candidate)) != nullptr) break;
    if (file == nullptr) return std::nullopt;

    auto body = decompress(*file);
    if (!body) return std::nullopt;

    AssetResponse response;
    response.path = std::string(file->path);
    response.media_type = std::string(content_type(file->path, *body));
    // A page is recognised by the extension of its resolved table key. It gets the global hashes
    // first, then those of every matching page entry.
    if (ends_with(file->path, ".html")) {
        std::vector<std::string_view> hashes(assets.global_script_hashes.begin(), assets.global_script_hashes.end());
        for (const auto& page : assets.page_script_hashes)
            if (page.path == file->path) hashes.insert(hashes.end(), page.hashes.begin(), page.hashes.end());
        response.content_security_policy = policy_with_script_hashes(policy, hashes);
    }
    response.body = std::move(*body);
    return response;
}

}  // namespace zq::shell
