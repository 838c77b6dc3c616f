#include "server/destruction/structure_world.hpp"

#include "game/protocol/messages.hpp"
#include "server/movement/bodies.hpp"

namespace server::destruction {

bool player_in_cell(const game::protocol::Vec3& feet, voxel_core::BlockPos cell) {
    const auto overlaps = [](float lo, float hi, std::int32_t c) {
        return lo < static_cast<float>(c) + 1.0f && static_cast<float>(c) < hi;
    };
    return overlaps(feet.x - 0.3f, feet.x + 0.3f, cell.x) && overlaps(feet.y, feet.y + 1.8f, cell.y) &&
           overlaps(feet.z - 0.3f, feet.z + 0.3f, cell.z);
}

bool StructureView::cell_blocked(voxel_core::BlockPos p) const {
    for (const auto& feet : players_)
        if (player_in_cell(feet, p)) return true;
    if (bodies_ == nullptr) return false;
    // Debris and tool bodies carry their id; players' bodies carry none.
    const sim::Vec3 centre{static_cast<float>(p.x) + 0.5f, static_cast<float>(p.y) + 0.5f, static_cast<float>(p.z) + 0.5f};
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
