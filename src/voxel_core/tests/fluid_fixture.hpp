#pragma once
// Small fluid worlds for the fluid tests: chunks with given walls, masses set without waking.
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "engine/tasks.hpp"
#include "voxel_core/fluid/apply.hpp"
#include "voxel_core/fluid/cell_step.hpp"
#include "voxel_core/fluid/fluid_chunk.hpp"

namespace fluid_fixture {

namespace vf = voxel_core::fluid;
using voxel_core::BlockPos;
using voxel_core::ChunkPos;

inline std::uint32_t cell(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return voxel_core::cell_index(x, y, z); }

inline vf::SolidMask walls_at(std::initializer_list<std::uint32_t> cells) {
    vf::RowWords w{};
    for (const std::uint32_t c : cells) w[c >> 5] |= 1u << (c & 31u);
    return vf::SolidMask::bits(w);
}

inline void put(vf::FluidWorld& world, ChunkPos key, std::uint32_t c, std::uint16_t mass) {
    world.find_chunk(key)->make_dense()[c] = mass;
}

inline bool active(const vf::FluidWorld& world, ChunkPos key, std::uint32_t c) {
    const vf::FluidChunk* ch = world.find_chunk(key);
    return ch->activity && ((ch->activity->active[c >> 5] >> (c & 31u)) & 1u) != 0;
}

// One cell step of `key`.
inline vf::CellStepOut step(const vf::FluidWorld& world, ChunkPos key) {
    vf::CellStepOut out;
    vf::fluid_cell_step(vf::fluid_chunk_view(world, key), out);
    return out;
}

inline std::vector<ChunkPos> active_keys(const vf::FluidWorld& world) {
    std::vector<ChunkPos> keys;
    for (const auto& [k, c] : world.chunks) {
        if (c.activity) keys.push_back(k);
    }
    return keys;
}

// Steps every active chunk and applies the results: one fluid tick.
inline void tick(vf::FluidWorld& world, std::vector<vf::CellStepOut>& pool, std::size_t workers,
                 engine::TaskPool* tasks) {
    const std::vector<ChunkPos> keys = active_keys(world);
    if (pool.size() < keys.size()) pool.resize(keys.size());
    vf::fluid_world_step_apply(world, keys, pool, workers, tasks);
}

// The same tick with all the steps before the apply, as the server runs them.
inline void tick_apart(vf::FluidWorld& world, std::vector<vf::CellStepOut>& pool, std::size_t workers,
                       engine::TaskPool* tasks) {
    const std::vector<ChunkPos> keys = active_keys(world);
    if (pool.size() < keys.size()) pool.resize(keys.size());
    const auto run = [&](std::size_t begin, std::size_t end, std::size_t) {
        for (std::size_t i = begin; i < end; ++i) vf::fluid_cell_step(vf::fluid_chunk_view(world, keys[i]), pool[i]);
    };
    if (tasks != nullptr && workers > 1) {
        engine::parallel_for(*tasks, keys.size(), 4, run);
    } else {
        run(0, keys.size(), 0);
    }
    vf::fluid_world_apply(world, std::span<vf::CellStepOut>(pool.data(), keys.size()), workers, tasks);
}

// A closed box of 3 x 3 x 3 chunks: a floor of walls at y = 0, a basin walled in at x and z 19 and
// 44 up to y 31 with a pillar in it, and a tower of full cells (x, z 29..34, y 1..40) that stands
// across the chunk borders at 32.
inline bool tower_wall(std::int32_t x, std::int32_t y, std::int32_t z) {
    if (y == 0) return true;
    if (y > 31 || x < 19 || x > 44 || z < 19 || z > 44) return false;
    if (x == 19 || x == 44 || z == 19 || z == 44) return true;
    return x == 24 && z == 24 && y < 6;
}

inline vf::FluidWorld tower_world() {
    vf::FluidWorld world;
    for (std::int32_t cx = 0; cx < 3; ++cx) {
        for (std::int32_t cy = 0; cy < 3; ++cy) {
            for (std::int32_t cz = 0; cz < 3; ++cz) {
                vf::RowWords w{};
                for (std::uint32_t i = 0; i < voxel_core::CHUNK_CELLS; ++i) {
                    const auto l = voxel_core::local_pos_of_cell(i);
                    const BlockPos p = voxel_core::block_pos_of({cx, cy, cz}, l);
                    if (tower_wall(p.x, p.y, p.z)) w[i >> 5] |= 1u << (i & 31u);
                }
                world.insert_chunk({cx, cy, cz}, vf::SolidMask::bits(w));
            }
        }
    }
    for (std::int32_t y = 1; y <= 40; ++y) {
        for (std::int32_t x = 29; x <= 34; ++x) {
            for (std::int32_t z = 29; z <= 34; ++z) world.set_mass_at({x, y, z}, vf::UNIT);
        }
    }
    return world;
}

// Every record's key, masses and active bits.
inline std::uint64_t state_hash(const vf::FluidWorld& world) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    const auto mix = [&h](std::uint64_t v) {
        for (int i = 0; i < 8; ++i) {
            h ^= (v >> (8 * i)) & 0xFFu;
            h *= 0x100000001b3ULL;
        }
    };
    for (const auto& [k, c] : world.chunks) {
        mix(static_cast<std::uint32_t>(k.x));
        mix(static_cast<std::uint32_t>(k.y));
        mix(static_cast<std::uint32_t>(k.z));
        for (std::uint32_t i = 0; i < voxel_core::CHUNK_CELLS; ++i) mix(c.mass(i));
        mix(c.activity ? c.activity->active_count : 0xFFFFFFFFu);
        if (c.activity) {
            for (const std::uint32_t a : c.activity->active) mix(a);
        }
    }
    return h;
}

}  // namespace fluid_fixture
