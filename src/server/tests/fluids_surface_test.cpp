// The surface solver inside the server's fluid tick: a stone basin of river water settles into
// owned columns whose chunk and tile then cost the schedule nothing; a block edit in its wall
// gives the columns around back to the cells, the water runs out and the rest is owned again;
// every unit is booked after every tick, and 1 and 8 workers give the same water.
#include <gtest/gtest.h>

#include <map>

#include "engine/tasks.hpp"
#include "server/fluids/changes.hpp"
#include "server/fluids/metrics_json.hpp"
#include "server/fluids/step.hpp"
#include "server/fluids/surface/surface.hpp"
#include "server/tests/fluid_block_world.hpp"
#include "server/tests/fluid_views.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/tests/surface_fixture.hpp"

namespace server_fluids_surface_test {

namespace {

namespace sf = server::fluids;
namespace vf = voxel_core::fluid;
namespace blocks = voxel_core::blocks;
using surface_fixture::HI;
using surface_fixture::LO;
using voxel_core::BlockPos;
using voxel_core::ChunkPos;
using voxel_core::worldgen::WorldgenKind;

using fluid_test::BlockWorld;

const sf::RegionView NO_REGIONS{};
const sf::SimLevelOf LEVEL_ZERO = [](ChunkPos) { return sf::SimLevel{}; };
const std::size_t INTERIOR = static_cast<std::size_t>((HI - LO - 1) * (HI - LO - 1));

// The fixture's basin as the server holds it: its blocks in the chunk world, its water in the
// fluid cells as generated water laid there, and a water table naming its columns river columns.
struct Pond {
    server::world::World tables{7, WorldgenKind::Flat, std::make_shared<server::world::WorldgenColumns>()};
    BlockWorld blocks;
    sf::FluidSim fluid;

    Pond() {
        surface_fixture::Basin basin;
        fluid.cells = std::move(basin.world);
        for (auto& k : basin.table.kind) {
            if (k != 0) k = static_cast<std::uint8_t>(voxel_core::worldgen::WaterKind::River);
        }
        basin.table.lakes.clear();
        tables.column_data(0, 0, voxel_core::worldgen::ColumnHeights{}, basin.table);
        voxel_core::Chunk ground(blocks::AIR);
        for (std::uint32_t i = 0; i < voxel_core::CHUNK_CELLS; ++i) {
            const auto l = voxel_core::local_pos_of_cell(i);
            if (surface_fixture::basin_wall(l.x, l.y, l.z)) voxel_core::chunk_set_block(ground, i, blocks::STONE);
        }
        blocks.chunks.emplace(ChunkPos{0, 0, 0}, std::move(ground));
        fluid.generated_chunks.insert({0, 0, 0});
        // Laid before the test starts: no tile reset claims the pond at once, the own pass does.
        fluid.upkeep.generated_seen = fluid.generated_chunks;
        fluid.mass.poured = static_cast<std::uint64_t>(fluid.cells.total_mass());
    }
    void tick(engine::TaskPool* pool) { sf::fluid_tick(fluid, blocks, NO_REGIONS, LEVEL_ZERO, pool, &tables); }
    bool live(std::int32_t x, std::int32_t z) const {
        return !fluid.tiles.tiles.empty() && fluid.tiles.tiles[0].is_live(static_cast<std::uint32_t>(x + 32 * z));
    }
    std::size_t live_count() const {
        std::size_t n = 0;
        for (std::int32_t x = 0; x < 32; ++x)
            for (std::int32_t z = 0; z < 32; ++z) n += live(x, z) ? 1 : 0;
        return n;
    }
    void break_wall(BlockPos p) {
        blocks.set(p, blocks::AIR);
        const std::vector<BlockPos> writes{p};
        sf::apply_block_writes(fluid_test::block_writes(fluid), blocks, writes);
    }
    std::uint64_t hash() const {
        std::uint64_t h = 0xcbf29ce484222325ULL;
        for (const auto& [k, c] : fluid.cells.chunks)
            for (std::uint32_t i = 0; i < voxel_core::CHUNK_CELLS; ++i) h = (h ^ c.mass(i)) * 0x100000001b3ULL;
        for (const auto& t : fluid.tiles.tiles) {
            for (std::uint32_t c = 0; c < 1024; ++c) {
                h = (h ^ static_cast<std::uint32_t>((*t.mass)[c])) * 0x100000001b3ULL;
                h = (h ^ static_cast<std::uint32_t>((*t.flow_x)[c])) * 0x100000001b3ULL;
            }
            for (const std::uint32_t w : t.live) h = (h ^ w) * 0x100000001b3ULL;
        }
        return h;
    }
};

std::vector<std::uint64_t> run_pond(engine::TaskPool* pool) {
    Pond p;
    std::vector<std::uint64_t> hashes;
    int claimed_at = -1;
    for (int t = 0; t < 40 && claimed_at < 0; ++t) {
        p.tick(pool);
        EXPECT_EQ(sf::mass_error(p.fluid), 0) << "tick " << t;
        if (p.live_count() != 0) claimed_at = t;
    }
    EXPECT_GE(claimed_at, 15) << "claimed before the 16th still scan";
    EXPECT_EQ(p.live_count(), INTERIOR);
    EXPECT_EQ(p.fluid.surface.claims, INTERIOR);

    // Calm: the tile sleeps, and then neither the chunk nor the tile is stepped.
    int asleep_at = -1;
    for (int t = 0; t < 400 && asleep_at < 0; ++t) {
        p.tick(pool);
        EXPECT_EQ(sf::mass_error(p.fluid), 0) << "settling tick " << t;
        if (p.fluid.tiles.steps[0].awake == 0 && p.fluid.step.chunk_jobs_last == 0) asleep_at = t;
    }
    EXPECT_GE(asleep_at, 0) << "the pond never came to rest";
    if (asleep_at < 0) return hashes;
    const std::uint64_t solved = p.fluid.schedule.tiles_solved;
    const std::uint64_t steps = p.fluid.solver.surface_steps;
    for (int t = 0; t < 64; ++t) {
        p.tick(pool);
        EXPECT_EQ(p.fluid.step.chunk_jobs_last, 0u);
    }
    EXPECT_EQ(p.fluid.schedule.tiles_solved, solved);
    EXPECT_EQ(p.fluid.solver.surface_steps, steps);
    EXPECT_EQ(p.live_count(), INTERIOR);
    const base::json::Value metrics = sf::fluid_section(p.fluid);
    EXPECT_EQ(metrics.find("surface")->find("owned_columns")->as_u64(), std::optional<std::uint64_t>(INTERIOR));
    EXPECT_EQ(metrics.find("mass_error")->as_i64(), std::optional<std::int64_t>(0));
    hashes.push_back(p.hash());

    // A block edit in the wall gives the 3 x 3 columns around back to the cells.
    const std::uint64_t releases = p.fluid.surface.releases;
    p.break_wall({HI, 3, 12});
    EXPECT_EQ(p.fluid.surface.releases, releases + 3);
    for (std::int32_t z = 11; z <= 13; ++z) EXPECT_FALSE(p.live(HI - 1, z)) << z;
    EXPECT_TRUE(p.live(HI - 1, 10));
    EXPECT_EQ(sf::mass_error(p.fluid), 0);
    bool reclaimed = false;
    for (int t = 0; t < 600 && !reclaimed; ++t) {
        p.tick(pool);
        EXPECT_EQ(sf::mass_error(p.fluid), 0) << "draining tick " << t;
        reclaimed = t > 40 && p.live(HI - 1, 11) && p.live(HI - 1, 12) && p.live(HI - 1, 13);
    }
    std::int64_t outside = 0;
    for (std::int32_t x = HI + 1; x < 32; ++x)
        for (std::int32_t z = 0; z < 32; ++z)
            for (std::int32_t y = 1; y < 32; ++y) outside += p.fluid.cells.mass_at({x, y, z});
    EXPECT_GT(outside, 0) << "no water ran out through the gap";
    EXPECT_TRUE(reclaimed) << "the released columns were not owned again";
    hashes.push_back(p.hash());
    return hashes;
}

TEST(FluidsSurface, APondSettlesIntoOwnedColumnsFreeWhileCalmAndAWallEditReleasesThemOnOneAndEightWorkers) {
    const auto one = run_pond(nullptr);
    engine::TaskPool eight("fluid-surface", 8);
    EXPECT_EQ(one, run_pond(&eight));
}

TEST(FluidsSurface, AChunkLeavingReleasesTheColumnsInItWithTheirWater) {
    Pond p;
    for (int t = 0; t < 20 && p.live_count() == 0; ++t) p.tick(nullptr);
    ASSERT_EQ(p.live_count(), INTERIOR);
    const std::int64_t mass = p.fluid.cells.total_mass();
    sf::surface_chunk_leaving(p.fluid.surface, p.fluid.cells, p.fluid.tiles, {0, 1, 0});  // not a chunk of the fluid world
    EXPECT_EQ(p.live_count(), INTERIOR);
    sf::surface_chunk_leaving(p.fluid.surface, p.fluid.cells, p.fluid.tiles, {0, 0, 0});
    EXPECT_EQ(p.live_count(), 0u);
    EXPECT_EQ(p.fluid.surface.releases, INTERIOR);
    EXPECT_EQ(p.fluid.cells.total_mass(), mass);
    EXPECT_FALSE(p.fluid.cells.find_chunk({0, 0, 0})->owned(voxel_core::cell_index(10, 1, 10)));
}

// Water poured into the partial top cell of an owned column goes into that column's water: the
// columns around the cell go back to the cells first, as a block edit's do, so the column's next
// write neither overwrites the poured water nor leaves it unbooked.
TEST(FluidsSurface, WaterPouredIntoAnOwnedColumnStaysAndIsBooked) {
    Pond p;
    // A cell of water on the pond's surface leaves its columns a partial top once they own it.
    const BlockPos drop{12, surface_fixture::LEVEL + 1, 12};
    ASSERT_TRUE(sf::pour_water(fluid_test::block_writes(p.fluid), p.blocks, drop));
    for (int t = 0; t < 200 && p.live_count() != INTERIOR; ++t) p.tick(nullptr);
    ASSERT_EQ(p.live_count(), INTERIOR);
    ASSERT_EQ(sf::mass_error(p.fluid), 0);
    std::optional<BlockPos> top;
    for (std::int32_t y = 1; y < 16 && !top; ++y) {
        const BlockPos c{12, y, 12};
        const std::uint16_t m = p.fluid.cells.mass_at(c);
        if (p.fluid.cells.find_chunk({0, 0, 0})->owned(voxel_core::cell_index(12, y, 12)) && m > 0 && m < vf::UNIT) top = c;
    }
    ASSERT_TRUE(top.has_value()) << "no owned partial cell";
    const auto pour = [&](BlockPos c) {
        return sf::pour_water(fluid_test::block_writes(p.fluid), p.blocks, c);
    };
    ASSERT_TRUE(pour(*top));
    EXPECT_EQ(p.fluid.cells.mass_at(*top), vf::UNIT);
    // More water on the surface elsewhere stirs the tile, so that every column is written again.
    ASSERT_TRUE(pour({8, top->y + 1, 8}));
    EXPECT_EQ(sf::mass_error(p.fluid), 0);
    for (int t = 0; t < 100; ++t) {
        p.tick(nullptr);
        ASSERT_EQ(sf::mass_error(p.fluid), 0) << "tick " << t;
    }
}

}  // namespace

}  // namespace server_fluids_surface_test
