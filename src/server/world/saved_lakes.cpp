/*
 * Puts saved lakes back by asking the model for each lake's basin and installing it over the
 * chunks its box covers, then turns the column seeds left pending into column slots.
 */
#include "server/world/saved_lakes.hpp"

#include <fmt/format.h>

#include "engine/log.hpp"

namespace server::world {

std::vector<voxel_core::ChunkPos> chunks_in_box(const voxel_core::world::IntBox& box) {
    std::vector<voxel_core::ChunkPos> out;
    const auto lo = voxel_core::chunk_pos_of(box.min);
    const auto hi = voxel_core::chunk_pos_of(box.max);
    // The 64-bit counters let a loop end when hi is the largest 32-bit value. Chunks from (0, 0,
    // 0) to (1, 0, 1) give four positions, x changing fastest.
    for (std::int64_t y = lo.y; y <= hi.y; ++y) {
        for (std::int64_t z = lo.z; z <= hi.z; ++z) {
            for (std::int64_t x = lo.x; x <= hi.x; ++x) {
                out.push_back({static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), static_cast<std::int32_t>(z)});
            }
        }
    }
    return out;
}

std::vector<std::string> restore_saved_lakes(LakeState& state, LakeModel& model, const World& world,
                                             std::map<LakeKey, SavedLake> saved) {
    std::vector<std::string> warnings;
    for (const auto& [key, record] : saved) {
        const auto basin = model.reservoir_pond_shape(world.seed, world.generator_kind, key);
        if (!basin) {
            warnings.push_back(fmt::format("level.json: lake ({}, {}) is not generated; dropped", key.x, key.z));
            engine::log::warn("server::world", "{}", warnings.back());
            continue;
        }
        // The saved record goes in before install, which receives the same state and can find it
        // there.
        state.restored.insert_or_assign(key, record);
        model.install(state, key, *basin, chunks_in_box(basin->box));
    }
    std::vector<ColumnSeed> seeds;
    seeds.swap(state.pending_seeds);
    for (const ColumnSeed& s : seeds) {
        // The first height for a column stays: seeds of 60 and then 62 at one x and z leave 60,
        // and a slot that already exists is not changed.
        state.column_slots.try_emplace({s.x, s.z}, s.height);
    }
    return warnings;
}

}  // namespace server::world
