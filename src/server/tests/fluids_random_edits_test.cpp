// Random edits over seeds, mixed with fluid ticks: on a block world of eight chunks springs,
// drains, walls dug and built, pours and chunks that leave the world; on a sea shore and round a
// lake's rim blocks dug, built and dropped as rubble and pours, taken as the server takes a
// tick's writes. Every unit of water stays booked after every batch, and one and six threads end
// with the same cells.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "engine/tasks.hpp"
#include "server/fluids/changes.hpp"
#include "server/fluids/prepare.hpp"
#include "server/fluids/step.hpp"
#include "server/fluids/water_bodies.hpp"
#include "server/tests/fluid_block_world.hpp"
#include "server/tests/fluid_views.hpp"
#include "server/tests/generated_world.hpp"
#include "server/tests/lake_tables.hpp"
#include "server/world/chunk_changes.hpp"
#include "voxel_core/blocks.hpp"

namespace server_fluids_random_edits_test {

namespace {

namespace sf = server::fluids;
namespace vf = voxel_core::fluid;
namespace blocks = voxel_core::blocks;
using voxel_core::BlockPos;
using voxel_core::ChunkPos;

const sf::RegionView NO_REGIONS{};
const sf::SimLevelOf LEVEL_ZERO = [](ChunkPos) { return sf::SimLevel{}; };

// Every chunk's cell masses, to hold two runs' water to one another.
std::vector<std::pair<ChunkPos, std::vector<std::uint16_t>>> masses(const sf::FluidSim& fluid) {
    std::vector<std::pair<ChunkPos, std::vector<std::uint16_t>>> out;
    for (const auto& [k, c] : fluid.cells.chunks) {
        std::vector<std::uint16_t> m(voxel_core::CHUNK_CELLS);
        for (std::uint32_t i = 0; i < voxel_core::CHUNK_CELLS; ++i) m[i] = c.mass(i);
        out.emplace_back(k, std::move(m));
    }
    return out;
}

struct EditRun {
    fluid_test::BlockWorld world;
    sf::FluidSim fluid;
    std::mt19937 rng;
    engine::TaskPool* pool;
    bool unloads;

    EditRun(std::uint32_t seed, engine::TaskPool* p, bool with_unloads) : rng(seed), pool(p), unloads(with_unloads) {
        // Stone up to y 20 in the lower layer, air above: a floor across all four chunk columns.
        voxel_core::Chunk ground(blocks::AIR);
        for (std::uint32_t i = 0; i < voxel_core::CHUNK_CELLS; ++i) {
            if (voxel_core::local_pos_of_cell(i).y <= 20) voxel_core::chunk_set_block(ground, i, blocks::STONE);
        }
        for (std::int32_t cx = 0; cx < 2; ++cx)
            for (std::int32_t cz = 0; cz < 2; ++cz) {
                world.chunks.emplace(ChunkPos{cx, 0, cz}, ground);
                world.chunks.emplace(ChunkPos{cx, 1, cz}, voxel_core::Chunk(blocks::AIR));
            }
    }
    std::int32_t pick(std::int32_t lo, std::int32_t hi) { return std::uniform_int_distribution<std::int32_t>(lo, hi)(rng); }
    // Cells near the floor and around the chunk borders at 32, where the edits do most.
    BlockPos near_floor() {
        const auto coord = [&] { return pick(0, 3) == 0 ? pick(0, 63) : pick(26, 37); };
        return {coord(), pick(14, 36), coord()};
    }
    void batch() {
        std::vector<BlockPos> writes;
        const int edits = pick(1, 12);
        for (int e = 0; e < edits; ++e) {
            const BlockPos p = near_floor();
            if (world.world_chunk(voxel_core::chunk_pos_of(p)) == nullptr) continue;
            const int kind = pick(0, 9);
            if (kind == 9) {
                (void)sf::pour_water(fluid_test::block_writes(fluid), world, p);
                continue;
            }
            const voxel_core::BlockId b = kind < 4 ? blocks::AIR : kind < 7 ? blocks::STONE : kind < 8 ? blocks::SPRING : blocks::DRAIN;
            world.set(p, b);
            writes.push_back(p);
        }
        sf::apply_block_writes(fluid_test::block_writes(fluid), world, writes);
        if (unloads && pick(0, 7) == 0) {
            // An upper chunk leaves; its water is booked as held by its save.
            world.chunks.erase(ChunkPos{pick(0, 1), 1, pick(0, 1)});
            sf::unload_missing_chunks(fluid, world);
        }
        const int ticks = pick(1, 40);
        for (int t = 0; t < ticks; ++t) sf::fluid_tick(fluid, world, NO_REGIONS, LEVEL_ZERO, pool);
    }
    std::vector<std::pair<ChunkPos, std::vector<std::uint16_t>>> cells() const { return masses(fluid); }
};

TEST(FluidsRandomEdits, EveryUnitStaysBookedAndOneAndSixThreadsAgree) {
    engine::TaskPool six("fluid-test", 6);
    for (const bool unloads : {false, true}) {
        for (std::uint32_t seed = 1; seed <= 6; ++seed) {
            EditRun one(seed, nullptr, unloads);
            EditRun many(seed, &six, unloads);
            for (int b = 0; b < 40; ++b) {
                one.batch();
                many.batch();
                ASSERT_EQ(sf::mass_error(one.fluid), 0) << "seed " << seed << " batch " << b << " unloads " << unloads;
                ASSERT_EQ(sf::mass_error(many.fluid), 0) << "seed " << seed << " batch " << b << " unloads " << unloads;
            }
            EXPECT_GT(one.fluid.mass.sourced, 0u) << seed;
            EXPECT_EQ(one.cells(), many.cells()) << "seed " << seed << " unloads " << unloads;
        }
    }
}

// A flat-coast world (sea from its bed at 53 up to 62 at x < 0, land at x >= 0) or a flat-river
// world's lake, its tables built; each tick is followed by the water-body passes.
struct ShoreRun {
    server::world::World world;
    sf::FluidSim fluid;
    std::mt19937 rng;
    engine::TaskPool* pool;
    bool lake;

    ShoreRun(std::uint32_t seed, engine::TaskPool* p, bool at_lake)
        : world(at_lake ? server_test::flat_river_lake_world(9)
                        : server::world::World{42, voxel_core::worldgen::WorldgenKind::FlatCoast,
                                               std::make_shared<server::world::WorldgenColumns>()}),
          rng(seed), pool(p), lake(at_lake) {
        if (lake) {
            server_test::build_lake_tables(fluid, world);
        } else {
            server_test::insert_generated_chunks(world, {-2, 1, -1}, {1, 2, 0});
        }
    }
    BlockPos where() {
        if (!lake) return {pick(-12, 12), pick(50, 66), pick(-4, 12)};
        // Around the lake's rim (centre (128, 64), radius 24, rim 71).
        const double a = pick(0, 359) * 3.14159265 / 180.0;
        const double r = pick(18, 28);
        return {128 + static_cast<std::int32_t>(std::lround(r * std::cos(a))), pick(64, 74),
                64 + static_cast<std::int32_t>(std::lround(r * std::sin(a)))};
    }
    std::int32_t pick(std::int32_t lo, std::int32_t hi) { return std::uniform_int_distribution<std::int32_t>(lo, hi)(rng); }
    void tick() {
        const sf::ServerFluidChunks view(world);
        const std::vector<std::uint32_t> labels{0};
        const sf::RegionView regions{false, 0, labels};
        sf::fluid_tick(fluid, view, regions, LEVEL_ZERO, pool, &world);
        sf::water_body_passes(fluid, world, [](ChunkPos) { return true; }, pool);
    }
    void batch() {
        server::world::ChunkChanges changes;
        const int edits = pick(1, 10);
        for (int e = 0; e < edits; ++e) {
            const BlockPos p = where();
            const int kind = pick(0, 9);
            if (kind == 9) {
                changes.pours.push_back(p);
                continue;
            }
            const voxel_core::BlockId block = kind < 5 ? blocks::AIR : kind < 8 ? blocks::STONE : blocks::RUBBLE;
            server::world::apply_block_edit(world, changes, p, block, 0);
        }
        const sf::ServerFluidChunks view(world);
        sf::apply_block_writes(fluid_test::block_writes(fluid), view, changes.changed_cells);
        sf::water_body_edits(fluid, world, changes);
        sf::water_body_pours(fluid, world, changes.pours);
        sf::refresh_snapshots(fluid.snapshot_stale, fluid.cells, world);
        const int ticks = pick(1, 40);
        for (int t = 0; t < ticks; ++t) tick();
    }
    std::vector<std::pair<ChunkPos, std::vector<std::uint16_t>>> cells() const { return masses(fluid); }
};

TEST(FluidsRandomEdits, ShoreEditsKeepEveryUnitBookedAndOneAndSixThreadsAgree) {
    engine::TaskPool six("fluid-test", 6);
    for (const bool lake : {false, true}) {
        for (std::uint32_t seed = 1; seed <= (lake ? 2u : 4u); ++seed) {
            ShoreRun one(seed, nullptr, lake);
            ShoreRun many(seed, &six, lake);
            for (int b = 0; b < 40; ++b) {
                one.batch();
                many.batch();
                ASSERT_EQ(sf::mass_error(one.fluid), 0) << "lake " << lake << " seed " << seed << " batch " << b;
                ASSERT_EQ(sf::mass_error(many.fluid), 0) << "lake " << lake << " seed " << seed << " batch " << b;
                ASSERT_EQ(one.fluid.bodies.sea_base_faults, 0u) << "lake " << lake << " seed " << seed << " batch " << b;
            }
            for (int t = 0; t < 300; ++t) {
                one.tick();
                many.tick();
            }
            EXPECT_EQ(sf::mass_error(one.fluid), 0) << "lake " << lake << " seed " << seed << " after the quiet";
            EXPECT_EQ(one.fluid.bodies.sea_base, many.fluid.bodies.sea_base) << "lake " << lake << " seed " << seed;
            EXPECT_EQ(one.cells(), many.cells()) << "lake " << lake << " seed " << seed;
        }
    }
}

}  // namespace

}  // namespace server_fluids_random_edits_test

