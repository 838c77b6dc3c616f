#pragma once
// A stone basin of still water in one chunk, with the generated water table that names its
// columns lake columns, and one fluid tick of the surface solver around the cell model.
#include <cstdint>

#include "engine/tasks.hpp"
#include "voxel_core/fluid/surface/iface.hpp"
#include "voxel_core/fluid/surface/kernel.hpp"
#include "voxel_core/fluid/surface/mirror.hpp"
#include "voxel_core/fluid/surface/own.hpp"
#include "voxel_core/tests/fluid_fixture.hpp"

namespace surface_fixture {

namespace vf = voxel_core::fluid;
namespace vs = voxel_core::fluid::surface;
using voxel_core::BlockPos;
using voxel_core::ChunkPos;

// The basin's walls stand at x or z = LO and HI (LO..HI), from the floor at y = 0 up to WALL_TOP.
inline constexpr std::int32_t LO = 4;
inline constexpr std::int32_t HI = 20;
inline constexpr std::int32_t WALL_TOP = 8;
inline constexpr std::int32_t LEVEL = 5;

inline bool basin_wall(std::int32_t x, std::int32_t y, std::int32_t z) {
    if (y == 0) return true;
    if (y > WALL_TOP || x < LO || x > HI || z < LO || z > HI) return false;
    return x == LO || x == HI || z == LO || z == HI;
}
inline bool inside(std::int32_t x, std::int32_t z) { return x > LO && x < HI && z > LO && z < HI; }

inline std::uint16_t resting_mass(std::int32_t y) { return static_cast<std::uint16_t>(4096 + 82 * (LEVEL - y)); }

struct Basin {
    vf::FluidWorld world;
    vs::SurfaceTiles tiles;
    vs::SurfaceOwnState state;
    voxel_core::worldgen::WaterTable table;
    std::vector<vf::CellStepOut> pool;
    std::uint64_t own_column = 0;

    Basin() {
        vf::RowWords w{};
        for (std::uint32_t i = 0; i < voxel_core::CHUNK_CELLS; ++i) {
            const auto l = voxel_core::local_pos_of_cell(i);
            if (basin_wall(l.x, l.y, l.z)) w[i >> 5] |= 1u << (i & 31u);
        }
        world.insert_chunk({0, 0, 0}, vf::SolidMask::bits(w));
        table.lakes.push_back({0, 0});
        for (std::int32_t x = 0; x < 32; ++x) {
            for (std::int32_t z = 0; z < 32; ++z) {
                if (!inside(x, z)) continue;
                const auto c = static_cast<std::size_t>(x + 32 * z);
                table.kind[c] = voxel_core::worldgen::lake_kind_byte(0);
                table.level[c] = LEVEL;
                for (std::int32_t y = 1; y <= LEVEL; ++y) world.set_mass_at({x, y, z}, resting_mass(y));
            }
        }
    }

    // Total cell mass with what clamps and overfull fills took out of the cells.
    std::int64_t mass() const { return world.total_mass() + world.clamped + state.lists.dropped; }

    // One fluid tick: own pass, kernel, cell step and apply, interface pass, mirror jobs.
    void tick(engine::TaskPool* tasks, std::size_t workers) {
        if (own_column != 0 || !vs::tile_settled(state, world, 0, 0)) {
            if (!state.ownership.contains({0, 0})) state.ownership[{0, 0}] = vs::TileOwnership::create(std::nullopt, table);
            const auto [next, used] = vs::surface_own_pass(state, world, tiles, 0, 0, table, own_column, 0);
            (void)used;
            own_column = next == vs::TILE_COLUMNS ? 0 : next;
        }
        if (!tiles.tiles.empty()) {
            const std::vector<std::uint8_t> due(tiles.tiles.size(), 1);
            vs::surface_flag_jobs(tiles, due);
            vs::surface_kernel_step(tiles, tasks, workers);
        }
        fluid_fixture::tick(world, pool, workers, tasks);
        vs::surface_iface_pass(state, world, tiles, true);
        vs::surface_mirror_jobs(state, world, tiles, tasks, workers);
        state.lists.touched_chunks.clear();
    }

    // Opens the wall cell at p as a block edit does: the walls change, the cells around wake and
    // the owned columns around are released.
    void remove_wall(BlockPos p) {
        vf::FluidChunk& ch = *world.find_chunk(voxel_core::chunk_pos_of(p));
        const std::uint32_t cell = voxel_core::cell_index(voxel_core::local_pos_of(p));
        (*ch.walls.words)[cell >> 5] &= ~(1u << (cell & 31u));
        if (ch.owned_walls && !ch.owned(cell)) (*ch.owned_walls->mask.words)[cell >> 5] &= ~(1u << (cell & 31u));
        vs::surface_disown_around(state, world, tiles, p);
        world.wake_around(p);
    }

    bool live(std::int32_t x, std::int32_t z) const {
        return !tiles.tiles.empty() && tiles.tiles[0].is_live(static_cast<std::uint32_t>(x + 32 * z));
    }

    std::uint64_t hash() const {
        std::uint64_t h = fluid_fixture::state_hash(world);
        for (const auto& t : tiles.tiles) {
            for (std::uint32_t c = 0; c < vs::TILE_COLUMNS; ++c) {
                h = (h ^ static_cast<std::uint32_t>((*t.mass)[c])) * 0x100000001b3ULL;
                h = (h ^ static_cast<std::uint32_t>((*t.flow_x)[c])) * 0x100000001b3ULL;
                h = (h ^ static_cast<std::uint32_t>((*t.flow_z)[c])) * 0x100000001b3ULL;
            }
            for (const std::uint32_t w : t.live) h = (h ^ w) * 0x100000001b3ULL;
        }
        return h;
    }
};

}  // namespace surface_fixture
