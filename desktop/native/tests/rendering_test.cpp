/*
 * Tests the choice of compositing mode and the probe for a usable render node. choose_compositing
 * takes an optional environment value and whether a render node exists. has_render_node scans a
 * folder: here a private temporary one, filled with one-byte files whose permissions each case
 * sets.
 */
#include "shell/rendering.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

namespace zq::shell {
namespace {

TEST(Compositing, FollowsTheRenderNodeUnlessOverridden) {
    struct Case {
        std::optional<std::string_view> variable;
        bool render_node;
        Compositing expected;
    };
    // Only "1" and "0" override the render node; unset and "yes" both follow it.
    const Case cases[] = {
        {std::nullopt, false, Compositing::Off},
        {std::nullopt, true, Compositing::Default},
        {"1", false, Compositing::Default},
        {"0", true, Compositing::Off},
        {"", false, Compositing::Off},
        {"yes", true, Compositing::Default},
        {"yes", false, Compositing::Off},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(choose_compositing(c.variable, c.render_node), c.expected)
            << "variable " << (c.variable ? std::string(*c.variable) : "(unset)") << ", render node " << c.render_node;
    }
}

class RenderNode : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the name keeps concurrent test processes apart.
        dir_ = std::filesystem::temp_directory_path() / ("zq-dri-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    void touch(const char* name, std::filesystem::perms perms) {
        std::ofstream(dir_ / name).put('\0');
        std::filesystem::permissions(dir_ / name, perms);
    }
    std::filesystem::path dir_;
};

TEST_F(RenderNode, OnlyAnOpenableRenderNodeCounts) {
    // Neither an empty folder nor a missing one counts.
    EXPECT_FALSE(has_render_node(dir_.string()));
    EXPECT_FALSE(has_render_node((dir_ / "missing").string()));
    touch("card0", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_FALSE(has_render_node(dir_.string())) << "a primary node is not a render node";
    // Skipped as root, which can open the file whatever its mode bits say.
    if (::geteuid() != 0) {
        touch("renderD128", std::filesystem::perms::none);
        EXPECT_FALSE(has_render_node(dir_.string())) << "a node this user may not open";
    }
    // One openable render node is enough, even beside the unopenable renderD128.
    touch("renderD129", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_TRUE(has_render_node(dir_.string()));
}

}  // namespace
}  // namespace zq::shell
