#pragma once

// How the web views draw: with WebKit's compositing layers, which want a GPU,
// or without them, painting in software straight into the window. A machine
// without a usable GPU render node paints faster and in less memory without
// layers.

#include <optional>
#include <string>
#include <string_view>

namespace zq::shell {

enum class Compositing {
    Default,  // WebKit's own choice (layers when it wants them)
    Off,      // never: software painting without layers
};

// The environment variable that overrides the choice: "1" keeps WebKit's own
// choice even without a render node, "0" turns compositing off.
inline constexpr std::string_view kCompositingVariable = "ZQ_COMPOSITING";

// The mode for a machine with (or without) a usable render node, unless
// `override_value` (the variable's value, if set) says otherwise. Values other
// than "0" and "1" are ignored.
Compositing choose_compositing(std::optional<std::string_view> override_value, bool has_render_node);

// True when `dri_dir` holds a GPU render node (renderD*) this process may open.
bool has_render_node(const std::string& dri_dir = "/dev/dri");

}  // namespace zq::shell
