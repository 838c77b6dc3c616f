#pragma once
// Clicks into block edits: a left click breaks the aimed block, a right click
// uses the held item at a cell that depends on the item; and the agent
// bridge's single edit with its JSON report.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <glm/glm.hpp>

#include "base/json/value.hpp"
#include "client/hud/hotbar.hpp"
#include "engine/world.hpp"
#include "game/mirror/client_world.hpp"

namespace client::hud {

// The aimed block of this frame, written by the game app's aim.
struct Target {
    struct Hit {
        voxel_core::BlockPos cell;
        std::array<std::int32_t, 3> normal{};  // all zero: the hit has no face
        friend bool operator==(const Hit&, const Hit&) = default;
    };
    std::optional<Hit> hit;
    friend bool operator==(const Target&, const Target&) = default;
};

struct EditChoice {
    voxel_core::BlockPos cell;
    hotbar::HotbarItem item;
    friend bool operator==(const EditChoice&, const EditChoice&) = default;
};

std::optional<EditChoice> edit_for_click(const std::optional<Target::Hit>& target, const std::optional<glm::vec3>& eye,
                                         bool breaking, bool using_item, const hotbar::HotbarItem& item,
                                         const game::mirror::ClientWorld* world);

// Yaw about the vertical axis, then pitch about the sideways one, applied to -z.
glm::vec3 look_direction(float yaw, float pitch);

struct BridgeError {
    std::int32_t code = -32000;
    std::string message;
};
inline constexpr std::string_view ERR_PLAYER_VIEW_UNAVAILABLE = "not_connected: player view unavailable";
inline constexpr std::string_view ERR_NO_USABLE_TARGET = "no_target: selected action has no usable target";
inline constexpr std::string_view ERR_EYE_UNAVAILABLE = "not_connected: predicted eye unavailable";

// One edit through the prediction, for the bridge.
std::expected<base::json::Value, BridgeError> send_edit(engine::World& w, voxel_core::BlockPos cell,
                                                        const hotbar::HotbarItem& item, glm::vec3 look);
// The report of an accepted edit, members in key order.
base::json::Value edit_report(std::uint32_t sequence, voxel_core::BlockPos cell, const hotbar::HotbarItem& item);

// Clicks count only with the cursor grabbed, no blocking overlay, the chat
// closed, and none of Escape, T, E, Tab, F1, F2 pressed this frame.
bool input_gate(const engine::World& w);
void use_held_item(engine::World& w);

}  // namespace client::hud
