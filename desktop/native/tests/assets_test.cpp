/*
 * Checks the embedded client build and the functions that serve it. Each stored file must be found
 * under its own key and decompress to its recorded size. The three global script hashes must equal
 * SHA-256 of the plain script bytes, in the order the policy lists them. serve_asset must fall
 * back to the page for unknown, extensionless or percent-encoded paths. Pages carry a
 * Content-Security-Policy built from kPolicy plus those hashes and are refused in frames, while
 * other files carry only a Content-Type. sha256_source and key_matching derive expected values
 * from the build itself, so no hashed file name is written into the tests.
 */
#include "shell/assets.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <regex>

namespace {

using zq::shell::kEmbeddedAssets;

// The base policy passed to serve_asset in every test. Its script-src holds only 'self', so any
// hash found in a served header must have been added by the serving code. Its last directive,
// frame-ancestors 'none', is what the framing checks look for.
constexpr std::string_view kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "font-src 'self' data:; connect-src 'self' http: https: ws: wss:; object-src 'none'; base-uri 'none'; "
    "frame-ancestors 'none'";

// Turns raw bytes into a CSP hash source. GLib's SHA-256 gives a 32-byte digest, and base64 makes
// that 44 characters with padding. Wrapping it as 'sha256-…' makes every result 8 + 44 + 1 = 53
// characters, the length checked below.
std::string sha256_source(const std::string& bytes) {
    GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(sum, reinterpret_cast<const guchar*>(bytes.data()), static_cast<gssize>(bytes.size()));
    // len goes in as the buffer size and comes back as the number of digest bytes written; the
    // buffer must hold the full 32-byte SHA-256 digest.
    guint8 digest[32];
    gsize len = sizeof digest;
    g_checksum_get_digest(sum, digest, &len);
    g_checksum_free(sum);
    // g_base64_encode returns GLib-allocated text, so it is copied into the std::string before
    // g_free releases it.
    gchar* b64 = g_base64_encode(digest, len);
    std::string out = std::string("'sha256-") + b64 + "'";
    g_free(b64);
    return out;
}

// Returns the first embedded path that the whole pattern matches, or an empty string when none
// does. Build names carry an eight-character part, so /assets/index-.{8}\.js finds the one index
// script whatever those characters are.
std::string key_matching(const std::string& pattern) {
    for (const auto& f : kEmbeddedAssets.files)
        if (std::regex_match(std::string(f.path), std::regex(pattern))) return std::string(f.path);
    return {};
}

TEST(EmbeddedAssets, HoldsTheClientBuild) {
    // The build holds exactly eight files. The loop checks that find returns the very entry it was
    // given, compared by address, and that decompression succeeds with plain_size bytes.
    EXPECT_EQ(kEmbeddedAssets.files.size(), 8u);
    for (const auto& f : kEmbeddedAssets.files) {
        EXPECT_EQ(kEmbeddedAssets.find(f.path), &f) << f.path;
        auto plain = zq::shell::decompress(f);
        ASSERT_TRUE(plain) << f.path;
        EXPECT_EQ(plain->size(), f.plain_size);
    }
    EXPECT_EQ(kEmbeddedAssets.find("/missing.js"), nullptr);
    // find is an exact lookup and adds no slash, unlike serve_asset below, which answers
    // index.html with /index.html.
    EXPECT_EQ(kEmbeddedAssets.find("index.html"), nullptr) << "keys begin with a slash";
}

TEST(EmbeddedAssets, ScriptHashesMatchTheFilesInPolicyOrder) {
    // Position i of global_script_hashes must belong to the file matching order[i], so any
    // reordering of the stored hashes fails here.
    const std::string order[] = {"/assets/schemas-.{8}\\.js", "/assets/native-.{8}\\.js", "/assets/index-.{8}\\.js"};
    ASSERT_EQ(kEmbeddedAssets.global_script_hashes.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const std::string key = key_matching(order[i]);
        ASSERT_FALSE(key.empty()) << order[i];
        auto plain = zq::shell::decompress(*kEmbeddedAssets.find(key));
        ASSERT_TRUE(plain);
        EXPECT_EQ(kEmbeddedAssets.global_script_hashes[i], sha256_source(*plain)) << key;
        EXPECT_EQ(kEmbeddedAssets.global_script_hashes[i].size(), 53u);
    }
}

TEST(AssetProtocol, ResolvesPathsWithFallbacks) {
    struct Case {
        std::string_view request, served;
    };
    // A real script key taken from the build, so the last case checks that an existing asset is
    // served as itself rather than falling back.
    const std::string script = key_matching("/assets/index-.{8}\\.js");
    // Every request that names no embedded file is answered with the page instead of failing. That
    // includes a script name with an eight-character part the build lacks, and a routed path such
    // as /cashier/checkout.
    const Case cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"index.html", "/index.html"},
        {"/index", "/index.html"},                      // path + ".html"
        {"/assets/index-00000000.js", "/index.html"},   // a script the build never produced
        {"/cashier/checkout", "/index.html"},           // no extension
        {"/%69ndex.html", "/index.html"},               // percent-encoded
        {script, script},
    };
    for (const auto& c : cases) {
        auto response = zq::shell::serve_asset(kEmbeddedAssets, kPolicy, c.request);
        ASSERT_TRUE(response) << c.request;
        EXPECT_EQ(response->path, c.served) << c.request;
    }
    // The two spellings must also give identical bodies, not only the same reported path.
    auto a = zq::shell::serve_asset(kEmbeddedAssets, kPolicy, "index.html");
    auto b = zq::shell::serve_asset(kEmbeddedAssets, kPolicy, "/index.html");
    EXPECT_EQ(a->body, b->body);
}

TEST(AssetProtocol, PolicyHeaderOnHtmlOnly) {
    // A path that does not exist falls back to the page, so this response must carry a policy.
    auto page = zq::shell::serve_asset(kEmbeddedAssets, kPolicy, "/does-not-exist");
    ASSERT_TRUE(page && page->content_security_policy);
    const std::string& csp = *page->content_security_policy;
    std::string expected_script_src = "script-src 'self'";
    // The expected script-src is 'self' followed by each build hash, space separated, in stored
    // order. Searching with the trailing semicolon ensures that no other source follows the
    // hashes.
    for (auto h : kEmbeddedAssets.global_script_hashes) (expected_script_src += ' ') += h;
    EXPECT_NE(csp.find(expected_script_src + ";"), std::string::npos) << csp;
    EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos);
    EXPECT_EQ(page->media_type, "text/html");

    for (const auto& f : kEmbeddedAssets.files) {
        // The page is skipped because it carries the policy; every other embedded file must be
        // served without one.
        if (f.path == "/index.html") continue;
        auto r = zq::shell::serve_asset(kEmbeddedAssets, kPolicy, f.path);
        ASSERT_TRUE(r);
        EXPECT_FALSE(r->content_security_policy) << f.path;
    }
}

// What the runtime sends with each answer: a page carries the policy that
// forbids framing, so a page of ours is refused in a frame; other files carry
// no policy and are not.
TEST(AssetProtocol, ResponseHeaders) {
    // page marks requests answered with the page: the root, an unknown path and a script name the
    // build lacks all fall back to it. The three keys of real files are served as themselves.
    const struct {
        std::string request;
        bool page;
    } cases[] = {
        {"/index.html", true}, {"/", true}, {"/no/such/page", true}, {"/assets/index-00000000.js", true},
        {key_matching("/assets/index-.*\\.js"), false}, {key_matching("/assets/index-.*\\.css"), false},
        {key_matching("/assets/native-.*\\.js\\.map"), false},
    };
    for (const auto& c : cases) {
        auto response = zq::shell::serve_asset(kEmbeddedAssets, kPolicy, c.request);
        ASSERT_TRUE(response) << c.request;
        const auto headers = zq::shell::response_headers(*response);
        ASSERT_FALSE(headers.empty()) << c.request;
        // Content-Type always comes first, in its header form, e.g. text/html; charset=utf-8 for a
        // page.
        EXPECT_EQ(headers[0], (std::pair<std::string, std::string>{"Content-Type",
                                                                   zq::shell::content_type_header(response->media_type)}));
        if (c.page) {
            ASSERT_EQ(headers.size(), 2u) << c.request;
            EXPECT_EQ(headers[1].first, "Content-Security-Policy");
            EXPECT_EQ(headers[1].second, *response->content_security_policy);
            EXPECT_TRUE(zq::shell::policy_forbids_framing(headers[1].second)) << headers[1].second;
        } else {
            EXPECT_EQ(headers.size(), 1u) << c.request;
        }
        // refused_in_frame decides from the media type and the base policy alone, and must agree
        // with the header: true only for the page.
        EXPECT_EQ(zq::shell::refused_in_frame(response->media_type, kPolicy), c.page) << c.request;
    }
}

// Directive names match case-insensitively and may be separated by tabs or spaces. Only the first
// frame-ancestors directive counts. It forbids framing only when its source list is empty or
// exactly 'none'. No other directive, default-src included, stands in for it, and a name that
// merely ends in frame-ancestors does not count.
TEST(AssetProtocol, FramingUnderAPolicy) {
    const std::pair<std::string_view, bool> cases[] = {
        {kPolicy, true},
        {"frame-ancestors 'none'", true},
        {"FRAME-ANCESTORS 'NONE'", true},
        {"default-src 'self';frame-ancestors\t'none' ;", true},
        {"frame-ancestors", true},  // an empty source list matches nothing
        {"frame-ancestors 'none'; frame-ancestors 'self'", true},  // the first of a name counts
        {"frame-ancestors 'self'; frame-ancestors 'none'", false},
        {"frame-ancestors 'self'", false},
        {"frame-ancestors 'none' 'self'", false},  // 'none' among other sources is ignored
        {"frame-ancestors zelqora://localhost", false},
        {"default-src 'none'", false},  // frame-ancestors has no fallback
        {"script-src 'self'; x-frame-ancestors 'none'", false},
        {"", false},
    };
    for (auto [policy, forbids] : cases) EXPECT_EQ(zq::shell::policy_forbids_framing(policy), forbids) << policy;
    // refused_in_frame needs both an HTML type and a policy that forbids framing.
    EXPECT_TRUE(zq::shell::refused_in_frame("text/html", kPolicy));
    EXPECT_FALSE(zq::shell::refused_in_frame("text/html", "default-src 'self'"));
    EXPECT_FALSE(zq::shell::refused_in_frame("text/javascript", kPolicy));
}

// The cases expect extensions to decide the type, and for the extensionless /icon and /blob the
// leading bytes: a PNG signature gives image/png, anything else octet-stream. Only the text types
// gain charset=utf-8 in the header; JSON and binary types do not.
TEST(AssetProtocol, ContentTypes) {
    struct Case {
        std::string_view path, bytes, type, header;
    };
    const Case cases[] = {
        {"/index.html", "<!doctype html>", "text/html", "text/html; charset=utf-8"},
        {"/assets/index-abcdefgh.js", "import", "text/javascript", "text/javascript; charset=utf-8"},
        {"/assets/index-abcdefgh.css", ":root{}", "text/css", "text/css; charset=utf-8"},
        {"/assets/index-abcdefgh.js.map", "{}", "application/json", "application/json"},
        {"/icon", "\x89PNG\r\n", "image/png", "image/png"},
        {"/blob", "\x01\x02", "application/octet-stream", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zq::shell::content_type(c.path, c.bytes), c.type) << c.path;
        EXPECT_EQ(zq::shell::content_type_header(c.type), c.header) << c.path;
    }
}

// The hashes are appended to the existing script-src directive, in the given order. An empty list
// leaves the policy unchanged. A policy with no script-src gets a new script-src 'self' directive
// appended at its end.
TEST(AssetProtocol, PolicyComposition) {
    const std::string_view hashes[] = {"'sha256-A'", "'sha256-B'", "'sha256-C'"};
    EXPECT_EQ(zq::shell::policy_with_script_hashes(kPolicy, hashes),
              "default-src 'self'; script-src 'self' 'sha256-A' 'sha256-B' 'sha256-C'; style-src 'self' "
              "'unsafe-inline'; img-src 'self' data:; font-src 'self' data:; connect-src 'self' http: https: ws: "
              "wss:; object-src 'none'; base-uri 'none'; frame-ancestors 'none'");
    EXPECT_EQ(zq::shell::policy_with_script_hashes(kPolicy, {}), kPolicy);
    EXPECT_EQ(zq::shell::policy_with_script_hashes("default-src 'self'", hashes),
              "default-src 'self'; script-src 'self' 'sha256-A' 'sha256-B' 'sha256-C'");
}

}  // namespace
