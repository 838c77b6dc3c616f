#pragma once
// Debris bodies: detached pieces of blocks (and, later, tool balls) as rigid bodies of the
// server's rigid-body world. A piece's blocks leave the world when its body is made; the body
// is held until the chunks around it have voxel colliders, then falls and tumbles, and once it
// rests (or ages out) its blocks land as rubble at the nearest free cells.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/world.hpp"
#include "game/protocol/debris.hpp"
#include "sim/physics_world.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/structure/groups.hpp"

namespace server::debris {

using voxel_core::BlockId;
using voxel_core::BlockPos;
using voxel_core::ChunkPos;
using voxel_core::structure::PieceCell;

inline constexpr std::uint64_t LIVE_CAP = 1750;
inline constexpr std::uint32_t FIRST_ID = 1;
inline constexpr std::uint32_t ID_LIMIT = 0xFFFFFF00;  // ids stop short of the world's own origins

inline constexpr std::uint8_t KIND_PIECE = 0;
inline constexpr std::uint8_t KIND_CANNON_BALL = 1;
inline constexpr std::uint8_t KIND_WRECKING_BALL = 2;

inline constexpr std::int32_t MARK_KEPT_WHOLE = 1;

inline constexpr std::uint8_t OUTCOME_UNDECIDED = 255;
inline constexpr std::uint8_t OUTCOME_RESTED = 1;
inline constexpr std::uint8_t OUTCOME_AGED = 2;
inline constexpr std::uint8_t OUTCOME_SETTLED = 3;
inline constexpr std::uint8_t OUTCOME_FROZEN = 4;

// The component of a debris entity.
struct Debris {
    std::uint32_t id = 0;
    std::uint8_t kind = KIND_PIECE;
    std::vector<PieceCell> cells;  // world cells when made; the body's frame sits on their minimum
    BlockPos origin;               // the minimum corner of the cells
    sim::BodyHandle body;
    std::uint64_t created = 0;
    float size = 0.0f;  // the bounding-box diagonal in blocks, or the ball's radius
    bool held = false;
    bool held_unloaded = false;
    sim::Vec3 held_linvel;
    sim::Vec3 held_angvel;
    bool frozen = false;
    std::uint32_t frozen_ticks = 0;
    std::uint32_t rest_ticks = 0;
    std::uint32_t age = 0;
    sim::Vec3 last_position;
    sim::Quat last_rotation;
    bool settle_now = false;
    bool long_lived = false;
    std::uint8_t outcome = OUTCOME_UNDECIDED;
    bool floating = false;  // lighter than its water and in it, this tick
    // Started by a strike of 13 m/s or more: the sim time in seconds, state 0; -1 while unset;
    // MARK_KEPT_WHOLE once a strike found no room under the live cap for its fragments.
    std::int32_t mark_state = -1;
    float mark_stamp = 0.0f;
};

struct DebrisStats {
    std::uint64_t live_cap = LIVE_CAP;
    std::uint32_t next_id = FIRST_ID;
    bool ids_exhausted_logged = false;
    std::uint64_t bodies_created = 0;
    std::uint64_t blocks_to_bodies = 0;
    std::uint64_t quarantined = 0;
    std::uint64_t cells_lost = 0;
    std::uint64_t landed = 0;
    std::uint64_t balls_removed = 0;  // balls whose life ended, removed without landing
    std::array<std::uint64_t, 5> landed_by_outcome{};
    std::uint64_t rubble_placed = 0;
    std::uint32_t age_max = 0;
    std::uint64_t floating_peak = 0;
    std::uint64_t cover_bodies = 0;
    std::uint64_t cover_bodies_peak = 0;
    std::uint64_t held_peak = 0;
    std::uint64_t admitted = 0;
    std::uint64_t refused_changed = 0;
    std::uint64_t shattered = 0;  // bodies broken up by a hard strike
    std::uint64_t fragments = 0;  // the bodies they broke into
};

// One cuboid of a body's shape, in world block coordinates.
struct BlockBox {
    BlockPos min;
    std::int32_t sx = 1, sy = 1, sz = 1;
    BlockId block = 0;
    friend bool operator==(const BlockBox&, const BlockBox&) = default;
};

// Without `merge`, or for a bounding box of more than 4096 cells, one unit box per cell;
// otherwise runs of one block grown along +x, then +z, then +y.
std::vector<BlockBox> merge_blocks_into_boxes(const std::vector<PieceCell>& cells, bool merge);

// The piece's block grid for the clients; none when the cells do not fit one body (over 32 on
// an axis, over 4096 cells, over 16 kinds).
std::optional<game::protocol::debris::DebrisShape> shape_from_cells(const std::vector<PieceCell>& cells,
                                                                    std::uint32_t id);

// The rigid body of the boxes: mass from each block's density, friction the volume-weighted
// mean; the frame sits at `origin`.
sim::PieceBody piece_body_of(const std::vector<BlockBox>& boxes, BlockPos origin);

// The next debris body id; none (logged once) once they ran out.
std::optional<std::uint32_t> take_debris_id(DebrisStats& stats);

// Takes the cells out of the world and makes their body, held, with its entity; none (the
// world unchanged) when the cells cannot form one body.
std::optional<engine::Entity> make_debris_body(engine::World& world, std::vector<PieceCell> cells, std::uint32_t id,
                                               sim::Vec3 velocity);

// Removes the body and despawns the entity.
void remove_debris_body(engine::World& world, engine::Entity entity, const Debris& debris);

// The fragments a struck piece breaks into: its cells by the 2-block cubes of its own grid, or
// one cell each when they all lie in one such cube. Fewer than two cells give none.
std::vector<std::vector<PieceCell>> shatter_fragments(const std::vector<PieceCell>& cells, BlockPos origin);

// The debris bodies that count against the live cap: awake or held, not frozen.
std::uint64_t live_debris_bodies(engine::World& world);

// Every piece whose hit mark is started and that is not held breaks into its fragments: each a
// body of its own at the piece's pose, moving as that part of the piece moved. A piece whose
// fragments would take the live bodies past the cap stays whole. Returns the number of pieces
// broken up.
std::size_t shatter_struck_pieces(engine::World& world);

// Names of the systems this folder adds.
inline constexpr std::string_view ADMIT_DEBRIS = "server::physics::admit::admit_debris";
inline constexpr std::string_view COLLIDER_TOUCH = "server::debris::collider_touch";

}  // namespace server::debris
