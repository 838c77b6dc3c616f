#pragma once
// The running world as the structural code sees it: loaded blocks and generated heights for
// the searches (read only, so that jobs may share it), and for the falling blocks the write
// path, the tick's edit bytes and the players standing in cells.
#include <vector>

#include "engine/world.hpp"
#include "game/protocol/wire.hpp"
#include "server/fluids/state/fluid_sim.hpp"
#include "server/world/chunk_changes.hpp"
#include "server/world/columns.hpp"
#include "sim/physics_world.hpp"
#include "voxel_core/structure/falling.hpp"

namespace server::destruction {

class SupportView final : public voxel_core::structure::SupportWorld {
public:
    explicit SupportView(const world::World& world) : world_(world) {}
    std::optional<voxel_core::BlockId> loaded_block_at(voxel_core::BlockPos p) const override {
        return world_.block_at(p);
    }
    std::int32_t column_height(std::int32_t x, std::int32_t z) const override {
        return world_.cached_column_info(x, z);
    }

private:
    const world::World& world_;
};

class StructureView final : public voxel_core::structure::StructureWorld {
public:
    // `bodies`, when given, holds the debris bodies that block cells beside the players; `fluid`
    // the water that cells hold beside the untouched generated water.
    StructureView(world::World& world, world::ChunkChanges& changes, std::vector<game::protocol::Vec3> players,
                  const sim::PhysicsWorld* bodies = nullptr, const fluids::FluidSim* fluid = nullptr)
        : world_(world),
          changes_(changes),
          reads_(world),
          players_(std::move(players)),
          bodies_(bodies),
          fluid_(fluid) {}

    std::optional<voxel_core::BlockId> loaded_block_at(voxel_core::BlockPos p) const override {
        return reads_.loaded_block_at(p);
    }
    std::int32_t column_height(std::int32_t x, std::int32_t z) const override { return reads_.column_height(x, z); }
    // Any water at all counts: a light piece over it drifts rather than coming down as a group.
    std::uint8_t fluid_level_of_cell(voxel_core::BlockPos p) const override;
    void apply_block_edit(voxel_core::BlockPos p, voxel_core::BlockId block) override {
        world::apply_block_edit(world_, changes_, p, block, world::ORIGIN_EDIT);
    }
    // A player's box or a debris body's shape reaches into the cell (faces not counting).
    bool cell_blocked(voxel_core::BlockPos p) const override;
    std::uint64_t edit_bytes() const override { return changes_.estimated_bytes; }

private:
    world::World& world_;
    world::ChunkChanges& changes_;
    SupportView reads_;
    std::vector<game::protocol::Vec3> players_;
    const sim::PhysicsWorld* bodies_ = nullptr;
    const fluids::FluidSim* fluid_ = nullptr;
};

// The feet of every player that is not a spectator.
std::vector<game::protocol::Vec3> player_feet(engine::World& world);
// A player's body box (0.6 wide, 1.8 high over its feet) overlaps the cell, faces not counting.
bool player_in_cell(const game::protocol::Vec3& feet, voxel_core::BlockPos cell);

}  // namespace server::destruction
