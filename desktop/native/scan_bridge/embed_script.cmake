# cmake -DINPUT=<script> -DOUTPUT=<file.cpp> -P embed_script.cmake
#
# Writes a C++ source that holds the script's bytes unchanged (as a byte
# array, so no character of the script needs escaping and line endings stay
# as they are in the file).
if(NOT INPUT OR NOT OUTPUT)
  message(FATAL_ERROR "embed_script.cmake needs -DINPUT=<script> and -DOUTPUT=<file.cpp>")
endif()

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")

file(WRITE "${OUTPUT}" "// Generated from ${INPUT} by embed_script.cmake; do not edit.
#include \"scan_bridge/scan_bridge.hpp\"

namespace zq::scan_bridge {
namespace {

// The script's bytes and a terminating zero that is not part of the text.
constexpr unsigned char kScript[${size} + 1] = {
    ${bytes}0x00};

}  // namespace

std::string_view script() { return std::string_view(reinterpret_cast<const char*>(kScript), ${size}); }

}  // namespace zq::scan_bridge
")
