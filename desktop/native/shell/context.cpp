/*
 * Reads and writes version strings of the form major.minor.patch with an optional "-pre-release"
 * and "+build" part. parse splits the suffixes off before reading the three numbers, and to_string
 * adds each suffix back only when it is non-empty, so a parsed value prints as it was read.
 */
#include "shell/context.hpp"

#include <charconv>

namespace zq::shell {
namespace {

bool parse_number(std::string_view text, std::uint64_t& out) {
    // Rejects empty fields and leading zeros such as "01"; "0" alone passes.
    if (text.empty() || (text.size() > 1 && text.front() == '0')) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc{} && end == text.data() + text.size();
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
    SemVer v;
    // The build is cut off first, at the first '+', so a '-' inside it stays there: "1.0.0-rc+b-2"
    // gives build "b-2" and pre-release "rc".
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        v.build = std::string(text.substr(plus + 1));
        if (v.build.empty()) return std::nullopt;
        text = text.substr(0, plus);
    }
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        v.pre_release = std::string(text.substr(dash + 1));
        if (v.pre_release.empty()) return std::nullopt;
        text = text.substr(0, dash);
    }
    std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        // Major and minor end at the next '.', and patch takes all that is left: "1.2" fails at
        // the minor step because no second '.' is found.
        auto dot = i < 2 ? text.find('.') : text.size();
        if (dot == std::string_view::npos || !parse_number(text.substr(0, dot), *parts[i])) return std::nullopt;
        text = i < 2 ? text.substr(dot + 1) : std::string_view{};
    }
    return v;
}

std::string SemVer::to_string() const {
    std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre_release.empty()) s += "-" + pre_release;
    if (!build.empty()) s += "+" + build;
    return s;
}

}  // namespace zq::shell
