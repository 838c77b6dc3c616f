#pragma once
// The layout audit of the UI check scenes: anchors, nodes outside the
// target, painted siblings that overlap, and the text audit (overflow, small
// text, contrast, missing glyphs). Plus the node lookups it reads through.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>

#include "base/json/value.hpp"
#include "client/ui/kit.hpp"
#include "engine/world.hpp"
#include "ui_toolkit/style/color.hpp"
#include "ui_toolkit/style/style.hpp"
#include "ui_toolkit/text/text_components.hpp"

namespace client::ui {

struct AnchorSpec {
    std::string_view id;
    float x = 0, y = 0, w = 0, h = 0;  // logical pixels
};

struct LayoutReport {
    std::vector<base::json::Value> anchors;
    std::vector<std::string> overflow, overlap, outside, contrast, small;
    std::uint64_t tofu = 0;
    std::uint64_t nodes = 0;
};

struct NodeRect {
    glm::vec2 min{0.0f}, max{0.0f};
};

std::optional<NodeRect> node_screen_rect(const engine::World& world, engine::Entity e);
std::string node_label(const engine::World& world, engine::Entity e);
LayoutReport audit_layout(engine::World& world, std::span<const AnchorSpec> anchors, float width, float height);
void audit_text(engine::World& world, LayoutReport& report);
float contrast_ratio(ui_toolkit::Color text, std::span<const ui_toolkit::Color> backgrounds);
// The lowest ratio over every choice of one colour from each layer (outermost first).
float worst_contrast(ui_toolkit::Color text, const std::vector<std::vector<ui_toolkit::Color>>& layers);
// The first problem the layout-issue check names: an anchor that is not ok,
// else the first line of overflow, overlap, outside, contrast, small, else
// the missing-glyph count. None when the report passes.
std::optional<std::string> first_layout_issue(const LayoutReport& report);
base::json::Value layout_report_json(const LayoutReport& report);

struct NodeRecord {
    UiId id;
    ui_toolkit::ComputedNode node;
    ui_toolkit::UiGlobalTransform transform;
};
std::optional<NodeRecord> find_node_by_id(const engine::World& world, std::string_view id);

struct TextRecord {
    engine::Entity entity;
    std::string text;
    ui_toolkit::Color color;
    ui_toolkit::TextFont font;
};
std::vector<TextRecord> list_text_nodes(const engine::World& world);

}  // namespace client::ui
