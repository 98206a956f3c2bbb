// Build-time generator: takes the client's build output, checks that it is the
// expected set of files, compresses each with Brotli (quality 11), computes the
// script hashes for the page policy and writes a C++ source holding the
// constant table and its build-time hash index.
//
//   embed_assets --dist DIR --icon PNG --out FILE.cpp

#include "shell/assets.hpp"

#include <brotli/encode.h>
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& message) {
    std::cerr << "embed_assets: " << message << "\n";
    std::exit(1);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read " + path.string());
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

std::string brotli(const std::string& plain) {
    std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(11, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                               reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data())))
        fail("brotli compression failed");
    out.resize(size);
    return out;
}

std::string script_hash(const std::string& bytes) {
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(bytes.data()), static_cast<gssize>(bytes.size()));
    guint8 digest[32];
    gsize length = sizeof digest;
    g_checksum_get_digest(checksum, digest, &length);
    g_checksum_free(checksum);
    gchar* encoded = g_base64_encode(digest, length);
    std::string source = std::string("'sha256-") + encoded + "'";
    g_free(encoded);
    return source;
}

void write_bytes(std::ostream& out, const std::string& name, const std::string& bytes) {
    out << "const unsigned char " << name << "[] =\n";
    static const char* hex = "0123456789abcdef";
    for (std::size_t i = 0; i < bytes.size(); i += 64) {
        out << "    \"";
        for (std::size_t j = i; j < std::min(bytes.size(), i + 64); ++j) {
            const auto b = static_cast<unsigned char>(bytes[j]);
            out << "\\x" << hex[b >> 4] << hex[b & 15];
        }
        out << "\"\n";
    }
    if (bytes.empty()) out << "    \"\"\n";
    out << "    ;\n";
}

std::string cpp_string(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> args;
    for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
    if (!args.contains("--dist") || !args.contains("--icon") || !args.contains("--out"))
        fail("usage: embed_assets --dist DIR --icon PNG --out FILE.cpp");
    const fs::path dist = args["--dist"];

    // The client build must be exactly: the page, three script chunks, the
    // stylesheet and a source map per script.
    const std::string hash = "[A-Za-z0-9_-]{8}";
    const std::vector<std::pair<std::string, std::regex>> expected = {
        {"page", std::regex("/index\\.html")},
        {"schemas", std::regex("/assets/schemas-" + hash + "\\.js")},
        {"native", std::regex("/assets/native-" + hash + "\\.js")},
        {"index", std::regex("/assets/index-" + hash + "\\.js")},
        {"stylesheet", std::regex("/assets/index-" + hash + "\\.css")},
        {"schemas map", std::regex("/assets/schemas-" + hash + "\\.js\\.map")},
        {"native map", std::regex("/assets/native-" + hash + "\\.js\\.map")},
        {"index map", std::regex("/assets/index-" + hash + "\\.js\\.map")},
    };
    if (!fs::is_directory(dist)) fail("no client build at " + dist.string());
    std::vector<std::string> keys;
    for (const auto& entry : fs::recursive_directory_iterator(dist))
        if (entry.is_regular_file()) keys.push_back("/" + fs::relative(entry.path(), dist).generic_string());
    std::sort(keys.begin(), keys.end());

    std::map<std::string, std::string> role_of_key;
    for (const auto& key : keys) {
        auto it = std::find_if(expected.begin(), expected.end(),
                               [&](const auto& e) { return std::regex_match(key, e.second); });
        if (it == expected.end()) fail("unexpected file in the client build: " + key);
        for (const auto& [k, role] : role_of_key)
            if (role == it->first) fail("two files for the " + it->first + ": " + k + " and " + key);
        role_of_key[key] = it->first;
    }
    for (const auto& [role, pattern] : expected) {
        bool found = std::any_of(role_of_key.begin(), role_of_key.end(), [&](const auto& kv) { return kv.second == role; });
        if (!found) fail("the client build lacks its " + role);
    }

    struct File {
        std::string key, plain, compressed;
    };
    std::vector<File> files;
    std::map<std::string, std::string> hash_of_role;
    for (const auto& key : keys) {
        File f{key, read_file(dist / key.substr(1)), {}};
        f.compressed = brotli(f.plain);
        const std::string& role = role_of_key[key];
        if (role == "schemas" || role == "native" || role == "index") hash_of_role[role] = script_hash(f.plain);
        files.push_back(std::move(f));
    }

    // Open-addressing index over the keys, laid out here so start-up builds nothing.
    std::size_t slots = 1;
    while (slots < files.size() * 2) slots <<= 1;
    std::vector<int> table(slots, -1);
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::size_t s = zq::shell::path_hash(files[i].key) & (slots - 1);
        while (table[s] != -1) s = (s + 1) & (slots - 1);
        table[s] = static_cast<int>(i);
    }

    std::ostringstream out;
    out << "// Generated by embed_assets from the client build. Do not edit.\n"
        << "#include \"shell/assets.hpp\"\n\n#include <array>\n\nnamespace zq::shell {\nnamespace {\n\n";
    for (std::size_t i = 0; i < files.size(); ++i) write_bytes(out, "kData" + std::to_string(i), files[i].compressed);
    write_bytes(out, "kIcon", read_file(args["--icon"]));
    out << "\nconstexpr std::array<EmbeddedFile, " << files.size() << "> kFiles{{\n";
    for (std::size_t i = 0; i < files.size(); ++i)
        out << "    {" << cpp_string(files[i].key) << ", kData" << i << ", " << files[i].compressed.size() << ", " << files[i].plain.size() << "},\n";
    out << "}};\n\nconstexpr std::array<int, " << slots << "> kSlots{{";
    for (std::size_t s = 0; s < slots; ++s) out << (s ? ", " : "") << table[s];
    out << "}};\n\n"
        << "constexpr std::array<std::string_view, 3> kGlobalScriptHashes{{\n"
        << "    " << cpp_string(hash_of_role["schemas"]) << ",\n"
        << "    " << cpp_string(hash_of_role["native"]) << ",\n"
        << "    " << cpp_string(hash_of_role["index"]) << ",\n}};\n\n"
        << "constexpr std::array<PageScriptHashes, 1> kPageScriptHashes{{{\"/index.html\", {}}}};\n\n"
        << "const EmbeddedFile* find(std::string_view path) {\n"
        << "    for (std::size_t s = path_hash(path) & (kSlots.size() - 1);; s = (s + 1) & (kSlots.size() - 1)) {\n"
        << "        if (kSlots[s] < 0) return nullptr;\n"
        << "        if (kFiles[kSlots[s]].path == path) return &kFiles[kSlots[s]];\n"
        << "    }\n}\n\n}  // namespace\n\n"
        << "const EmbeddedAssets kEmbeddedAssets{&find, kFiles, kGlobalScriptHashes, kPageScriptHashes};\n"
        << "const std::span<const unsigned char> kWindowIconPng{kIcon, sizeof kIcon - 1};\n\n}  // namespace zq::shell\n";

    const fs::path target = args["--out"];
    const fs::path temp = target.string() + ".tmp";
    {
        std::ofstream file(temp, std::ios::binary);
        file << out.str();
        if (!file) fail("cannot write " + temp.string());
    }
    fs::rename(temp, target);
    std::size_t stored = 0, plain = 0;
    for (const auto& f : files) stored += f.compressed.size(), plain += f.plain.size();
    std::cout << "embedded " << files.size() << " client files: " << stored << " bytes stored, " << plain
              << " bytes decompressed\n";
    return 0;
}
