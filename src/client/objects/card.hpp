#pragma once
// The object tool's card near the bottom of the screen: what the held or aimed
// object is, its size and turn, whether it can be placed or used, the keys,
// and how the last request went.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/hud/object_tool.hpp"
#include "engine/world.hpp"
#include "game/objects/world_objects.hpp"
#include "ui_toolkit/style/color.hpp"

namespace client::objects {

struct ObjectHelp {};
struct ObjectHelpBuilt {};
enum class ActionTag : std::uint8_t { Place = 0, Use = 1, Rotate = 2, Remove = 3 };
enum class FieldTag : std::uint8_t { Name = 0, Mode = 1, Metadata = 2, Condition = 3, Feedback = 4, Primary = 5 };
struct Action {
    ActionTag tag;
};
struct Field {
    FieldTag tag;
};

struct PanelView {
    std::string_view name, action, condition, feedback;
    std::array<std::uint32_t, 3> size{};
    ui_toolkit::Color condition_colour, feedback_colour;
    std::uint8_t rotation = 0;
    bool aimed = false;
    friend bool operator==(const PanelView&, const PanelView&) = default;
};

std::optional<PanelView> panel_view(const hud::ObjectTool& tool, const game::objects::WorldObjects& objects);
// "{w} × {h} × {d} m · {deg}°", empty for an unknown kind.
std::string metadata_text(const PanelView& v);

void update_object_hud(engine::World& w);

}  // namespace client::objects
