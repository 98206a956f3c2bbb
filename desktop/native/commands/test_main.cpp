// Test main of the command tests: a private configuration home for the
// settings and session files, and a recording logger behind the log facade.
#include "commands/test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zq::commands::testing {
namespace {
std::filesystem::path g_config_home;
CapturedLog* g_captured = nullptr;
}  // namespace

const std::filesystem::path& config_home() { return g_config_home; }
CapturedLog& captured_log() { return *g_captured; }

}  // namespace zq::commands::testing

int main(int argc, char** argv) {
    using namespace zq::commands::testing;
    ::testing::InitGoogleTest(&argc, argv);

    char tmpl[] = "/tmp/zq-commands-test-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return 1;
    g_config_home = std::filesystem::path(tmpl) / "config";
    // Before anything asks GLib for the directory: it reads the variable once.
    ::setenv("XDG_CONFIG_HOME", g_config_home.c_str(), 1);

    g_captured = new CapturedLog;  // owned by the facade from here on
    if (!zq::log::set_logger(g_captured)) return 1;
    zq::log::set_max_level(zq::log::LevelFilter::Info);

    const int status = RUN_ALL_TESTS();
    std::error_code ignored;
    // Read-only directories left by a failed test must not stop the clean-up.
    for (auto& entry : std::filesystem::recursive_directory_iterator(tmpl, ignored))
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(tmpl, ignored);
    return status;
}
