/*
 * Answers what the falling-block code asks of the running world: how much water a cell holds, and
 * whether a player or a body stands in it. The players are a list of feet positions handed in when
 * the view is made, so their later moves are not seen.
 */
#include "server/destruction/structure_world.hpp"

#include <algorithm>

#include "game/protocol/messages.hpp"
#include "server/fluids/wire/lookups.hpp"
#include "server/movement/bodies.hpp"
#include "voxel_core/fluid/fluid_chunk.hpp"

namespace server::destruction {

bool player_in_cell(const game::protocol::Vec3& feet, voxel_core::BlockPos cell) {
    const auto overlaps = [](float lo, float hi, std::int32_t c) {
        // Strict on both ends: feet at y 5.0 do not overlap cell 4, whose top is 5.0.
        return lo < static_cast<float>(c) + 1.0f && static_cast<float>(c) < hi;
    };
    return overlaps(feet.x - 0.3f, feet.x + 0.3f, cell.x) && overlaps(feet.y, feet.y + 1.8f, cell.y) &&
           overlaps(feet.z - 0.3f, feet.z + 0.3f, cell.z);
}

std::uint8_t StructureView::fluid_level_of_cell(voxel_core::BlockPos p) const {
    const std::uint32_t mass = fluids::fluid_mass_in(fluid_, world_, p);
    if (mass == 0) return 0;
    // The division rounds down, so a trace of water would give 0; the lower clamp lifts it to 1.
    return static_cast<std::uint8_t>(std::clamp<std::uint32_t>(mass * 15 / voxel_core::fluid::UNIT, 1, 15));
}

bool StructureView::cell_blocked(voxel_core::BlockPos p) const {
    for (const auto& feet : players_)
        if (player_in_cell(feet, p)) return true;
    if (bodies_ == nullptr) return false;
    // Debris and tool bodies carry their id; players' bodies carry none.
    const sim::Vec3 centre{static_cast<float>(p.x) + 0.5f, static_cast<float>(p.y) + 0.5f, static_cast<float>(p.z) + 0.5f};
    // Half sizes just under 0.5 keep a body that merely touches a face from blocking the cell.
    return bodies_->box_meets_body(centre, {0.499f, 0.499f, 0.499f}, std::nullopt,
                                   [](sim::UserValue u) { return u.lo != 0; });
}

std::vector<game::protocol::Vec3> player_feet(engine::World& world) {
    std::vector<game::protocol::Vec3> out;
    world.query<const game::protocol::PlayerState>().without<movement::Spectator>().each(
        [&](const game::protocol::PlayerState& s) { out.push_back(s.pos); });
    return out;
}

}  // namespace server::destruction
