// The embedded client files and the asset protocol that serves them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zq::shell {

// One embedded file: its absolute path in the application ("/index.html",
// "/assets/…") and its contents as one Brotli stream.
struct EmbeddedFile {
    std::string_view path;
    const unsigned char* brotli;
    std::size_t brotli_size;
    std::size_t plain_size;
};

struct PageScriptHashes {
    std::string_view path;
    std::span<const std::string_view> hashes;
};

// The table generated at build time from the client's build output.
struct EmbeddedAssets {
    const EmbeddedFile* (*find)(std::string_view path);
    std::span<const EmbeddedFile> files;
    // "'sha256-…'" sources added to script-src of every page.
    std::span<const std::string_view> global_script_hashes;
    std::span<const PageScriptHashes> page_script_hashes;
};

// FNV-1a, shared by the generator (which lays out the hash table) and lookups.
constexpr std::uint32_t path_hash(std::string_view path) {
    std::uint32_t h = 2166136261u;
    for (char c : path) {
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    return h;
}

// Decompresses one embedded file; nullopt when the stream is damaged.
std::optional<std::string> decompress(const EmbeddedFile& file);

// The configured policy with `hashes` appended to its script-src directive.
std::string policy_with_script_hashes(std::string_view policy, std::span<const std::string_view> hashes);

// Media type of a served file, from its name (and, for unknown names, its bytes).
std::string_view content_type(std::string_view path, std::string_view bytes);

// The Content-Type header value: the media type plus a charset for HTML.
std::string content_type_header(std::string_view media_type);

struct AssetResponse {
    std::string path;         // the table key that was served
    std::string body;         // decompressed bytes
    std::string media_type;   // e.g. "text/javascript"
    std::optional<std::string> content_security_policy;  // HTML only
};

// The response's header fields, in order: its Content-Type and, for a page,
// its Content-Security-Policy.
std::vector<std::pair<std::string, std::string>> response_headers(const AssetResponse& response);

// True when `policy` forbids every frame ancestor: its (first) frame-ancestors
// directive matches nothing ('none', or an empty source list).
bool policy_forbids_framing(std::string_view policy);

// True when a document of the asset protocol, answered as `media_type` under
// the page `policy`, must not be shown in a frame. The engine applies
// frame-ancestors only to what its network stack loads, never to a custom
// protocol's responses, so the runtime applies it with this: every page the
// protocol serves carries the policy, and nothing else does.
bool refused_in_frame(std::string_view media_type, std::string_view policy);

// Resolves a request path against the table with the protocol's fallbacks
// (path, path + ".html", path + "/index.html", "/index.html") and builds the
// response. nullopt only when nothing resolves or a stream is damaged.
std::optional<AssetResponse> serve_asset(const EmbeddedAssets& assets, std::string_view policy,
                                         std::string_view request_path);

// Generated at build time (embedded_assets.cpp).
extern const EmbeddedAssets kEmbeddedAssets;
// The application icon as PNG bytes (the default window icon).
extern const std::span<const unsigned char> kWindowIconPng;

}  // namespace zq::shell
