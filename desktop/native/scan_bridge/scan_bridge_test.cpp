/*
 * Checks that script() returns exactly the bytes of the file named by ZQ_SCAN_BRIDGE_SCRIPT, read
 * in binary mode, and that this file is not empty.
 */
#include "scan_bridge/scan_bridge.hpp"

#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(ScanBridge, EmbedsTheScriptFileByteForByte) {
    std::ifstream file(ZQ_SCAN_BRIDGE_SCRIPT, std::ios::binary);
    ASSERT_TRUE(file) << "cannot open " << ZQ_SCAN_BRIDGE_SCRIPT;
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(zq::scan_bridge::script(), bytes);
}

}  // namespace
