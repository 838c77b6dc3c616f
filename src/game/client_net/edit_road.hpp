#pragma once
// Edits the client shows before the server answers: the check against the mirror, the
// prediction into the mirror and the ledger, and the request sent.
#include <cstdint>
#include <variant>

#include "engine/world.hpp"
#include "game/protocol/messages.hpp"

namespace game::client_net {

// The server's refusal codes, so a refusal reads the same whichever side made it.
enum class EditRejectReason : std::uint8_t {
    Stale = 0, Rate = 1, Range = 2, Id = 3, NotLoaded = 4, Reach = 5, Occupied = 6, NoSupport = 7,
    Air = 8, Spectator = 9, Debris = 10, PourSolid = 11, ToolTarget = 12, ToolCap = 13,
};

inline constexpr float EYE_HEIGHT = 1.62f;
inline constexpr float EDIT_REACH_M = 5.0f;

using EditResult = std::variant<std::uint32_t, EditRejectReason>;

// The block and tool check for set, pour, ignite and cannon requests against the mirror, the
// objects and the players; none when the edit may go ahead.
std::optional<EditRejectReason> check_block_edit(engine::World& world, protocol::BlockPos cell,
                                                 const protocol::EditOp& op, protocol::Vec3 aim);

// The object check for place, remove and open or close; on success the request is recorded
// and sent and its sequence answered.
EditResult check_object_place(engine::World& world, protocol::BlockPos cell, const protocol::ObjectOp& op);

// Writes the block into the mirror, records the prediction and sends the request; no check.
std::uint32_t apply_predicted_edit(engine::World& world, protocol::BlockPos cell, std::uint16_t block, bool scripted);

// Checks, predicts and sends a set or a pour; tools and object actions are sent once checked.
EditResult predict_edit(engine::World& world, protocol::BlockPos cell, const protocol::EditOp& op,
                        protocol::Vec3 aim = {});

}  // namespace game::client_net
