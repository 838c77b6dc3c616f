#pragma once
// The object tool's frame: what the view aims at, where the held object would
// stand and why it cannot, clicks turned into place, remove and use requests,
// and the server's answer turned into feedback.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include <glm/glm.hpp>

#include "client/hud/object_tool.hpp"
#include "engine/world.hpp"
#include "game/objects/world_objects.hpp"

namespace client::objects {

inline constexpr std::string_view HINT_TOP = "Aim at the top of solid ground";
inline constexpr std::string_view HINT_BOUNDS = "Cannot place here";
inline constexpr std::string_view HINT_LOADING = "Wait for terrain to load";
inline constexpr std::string_view HINT_BLOCKED = "Space blocked by terrain, an object or you";
inline constexpr std::string_view HINT_FEET = "All feet need solid ground";
inline constexpr std::string_view FEEDBACK_APPLIED = "Action applied";
inline constexpr std::string_view FEEDBACK_REJECTED = "Server rejected the action";
inline constexpr std::string_view FEEDBACK_NOT_SENT = "Action not sent; try again shortly";
inline constexpr std::string_view FEEDBACK_WAITING = "Waiting for server";

// The footprint's origin for a top-face hit at `cell`: one above, centred by the turned size.
game::objects::Cell preview_origin(game::objects::Cell cell, std::uint16_t kind, std::uint8_t rotation);

struct Preview {
    std::optional<hud::ObjectTool::Candidate> candidate;
    std::optional<std::string_view> hint;
};
// `block`: the block at a cell, none where its chunk is not loaded. `normal`: the hit face.
Preview object_preview(const game::objects::WorldObjects& objects, game::objects::Cell hit, game::objects::Cell normal, std::uint16_t kind,
                       std::uint8_t rotation, glm::vec3 feet, const std::function<std::optional<std::uint16_t>(game::objects::Cell)>& block);

void update_object_tool(engine::World& w);

}  // namespace client::objects
