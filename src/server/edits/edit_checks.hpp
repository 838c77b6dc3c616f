#pragma once
// The cell tests a player's block edit must pass: the world's bounds, the blocks players may
// place, the player's reach, the room a new block needs and the support it must touch.
#include <span>

#include "game/objects/object_geometry.hpp"
#include "game/protocol/wire.hpp"
#include "server/persistence/object_edits.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/chunk.hpp"

namespace sim {
class PhysicsWorld;
}

namespace server::edits {

using game::objects::ObjectBox;
using game::protocol::Vec3;
using voxel_core::BlockId;
using voxel_core::BlockPos;

inline constexpr std::int32_t EDIT_HALF_WIDTH = 15000;
using persistence::EYE_HEIGHT;
using persistence::REACH;
inline constexpr float PLAYER_HALF_WIDTH = 0.3f;
inline constexpr float PLAYER_HEIGHT = 1.8f;

// y within -64..191, x and z within +-15000.
bool in_edit_bounds(BlockPos cell);

// Ids players may put with a Set: the table's, less lit TNT, fire and the ores.
bool placeable_by_players(BlockId id);

// The cell's box x..x+1, y..y+1, z..z+1.
ObjectBox cell_box(BlockPos cell);

// From the eye above the player's feet to the nearest point of the cell; a distance that is not
// finite is out of reach.
bool within_reach(Vec3 feet, BlockPos cell);

// The player's box around its feet overlaps the cell's box (strictly, on every axis).
bool player_overlaps(Vec3 feet, const ObjectBox& box);

// The world's solid mask: solid below the world and where no chunk is loaded, empty above it.
bool solid_cell_at(const world::World& world, BlockPos cell);

// A solid cell among the six face neighbours.
bool touches_solid(const world::World& world, BlockPos cell);

// A debris body (a loose piece, a ball or a swinging load) lies in the cell; null bodies: none do.
bool debris_in_cell(const sim::PhysicsWorld* bodies, BlockPos cell);

}  // namespace server::edits
