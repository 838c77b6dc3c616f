#pragma once
// The reference layouts of the UI scenes (node ids and rectangles in logical pixels of a
// 1920 x 1080 frame), the verdict over an audited layout, and the UI scale of a capture. A
// scene is a UI scene exactly when it has a reference layout.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/ui/audit.hpp"

namespace client::scene_harness {

struct ExpectedNode {
    std::string_view id;
    float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;
    friend bool operator==(const ExpectedNode&, const ExpectedNode&) = default;
};

// The scene's reference list in order; none for a scene that is not a UI scene. The two
// update scenes drop their update rows when TZINT_UPDATE_EDGE or TZINT_UPDATE_NOTES is "1".
std::optional<std::vector<ExpectedNode>> expected_ui_layout(std::string_view scene);

bool is_ui_scene(std::string_view scene);

// The list as the layout audit takes it.
std::vector<ui::AnchorSpec> anchor_specs(const std::vector<ExpectedNode>& nodes);

// The first failure of an audited layout: an anchor that is not ok, then the first text of
// the overflow, overlap, outside, contrast and small-text lists, then missing glyphs.
std::optional<std::string> ui_layout_issues(const ui::LayoutReport& report);

// clamp(height / 1080, 0.5, 3).
float ui_scale_for_height(std::uint32_t height);

}  // namespace client::scene_harness
