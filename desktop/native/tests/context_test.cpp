#include "shell/application.hpp"
#include "shell/context.hpp"

#include <gtest/gtest.h>

namespace {

TEST(SemVer, ParsesAndRenders) {
    const std::pair<std::string_view, std::string_view> valid[] = {
        {"0.2.0", "0.2.0"}, {"1.10.3-beta.1", "1.10.3-beta.1"}, {"2.0.0+build.5", "2.0.0+build.5"},
        {"3.1.4-rc.1+sha.9", "3.1.4-rc.1+sha.9"}};
    for (auto [text, rendered] : valid) {
        auto v = zq::shell::SemVer::parse(text);
        ASSERT_TRUE(v) << text;
        EXPECT_EQ(v->to_string(), rendered);
    }
    auto v = *zq::shell::SemVer::parse("0.2.0");
    EXPECT_EQ(v.major, 0u);
    EXPECT_EQ(v.minor, 2u);
    EXPECT_EQ(v.patch, 0u);
    for (std::string_view bad : {"", "0.2", "0.2.0.0", "01.2.0", "a.b.c", "1.2.3-", "1.2.3+", "1..3"})
        EXPECT_FALSE(zq::shell::SemVer::parse(bad)) << bad;
}

TEST(AppUrl, OnlyApplicationRelativePages) {
    EXPECT_EQ(zq::shell::app_url("index.html"), "zelqora://localhost/index.html");
    EXPECT_EQ(zq::shell::app_url("index.html#customer-display"), "zelqora://localhost/index.html#customer-display");
    EXPECT_EQ(zq::shell::app_url("/index.html"), "zelqora://localhost/index.html");
    for (std::string_view bad : {"", "https://example.com/", "//evil.test/x", "javascript:alert(1)", "data:text/html,x"})
        EXPECT_FALSE(zq::shell::app_url(bad)) << bad;
}

TEST(AppUrl, OwnOrigin) {
    EXPECT_TRUE(zq::shell::is_own_origin("zelqora://localhost/index.html"));
    EXPECT_TRUE(zq::shell::is_own_origin("zelqora://localhost"));
    for (std::string_view other : {"zelqora://localhost.evil.test/", "zelqora://localhostx/", "https://localhost/",
                                   "about:blank", "data:text/html,<p>", "zelqora://other/"})
        EXPECT_FALSE(zq::shell::is_own_origin(other)) << other;
}

}  // namespace
