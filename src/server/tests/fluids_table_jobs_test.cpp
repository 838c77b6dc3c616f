// Lake table jobs: the first chunk that needs a lake without tables queues one job for it and
// waits; lake jobs fall due 8 ticks apart; a job is applied (its lake registered) only when due,
// from its task's result, by waiting for a task still running, or inline when never started,
// never built twice; and the chunks that waited materialise once their lakes have tables.
#include <chrono>
#include <cstdlib>
#include <optional>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "base/tests/waits.hpp"
#include "engine/tasks.hpp"
#include "server/fluids/state/fluid_sim.hpp"
#include "server/fluids/bodies/sea.hpp"
#include "server/fluids/edit_hold.hpp"
#include "server/fluids/water_bodies.hpp"
#include "server/fluids/reaches/water_table_jobs.hpp"
#include "server/fluids/step.hpp"
#include "server/tests/generated_world.hpp"
#include "server/tests/held_worker.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/fluid/lakes.hpp"

namespace server_fluids_table_jobs_test {

namespace {

namespace fl = server::fluids;
using voxel_core::ChunkPos;

constexpr ChunkPos LAKE_CHUNK{4, 2, 2};
constexpr voxel_core::worldgen::LakeId LAKE{0, 0};

struct Scene {
    server::world::World world = server_test::flat_river_lake_world(9);
    fl::FluidSim fluid;
};

// The lake tables the chunk needs, asked for at the fluid's tick.
bool request_tables(fl::FluidSim& fluid, const server::world::World& world, ChunkPos chunk) {
    return fl::lake_tables_request(fluid.table_jobs, fluid.rivers, fluid.bodies, fluid.tick, world, chunk);
}

void apply_jobs(fl::FluidSim& fluid, const server::world::World& world, std::uint64_t now) {
    fl::table_jobs_apply(fluid.table_jobs, fluid.bodies, fluid.reaches, fluid.cells, world, now);
}

TEST(TableJobs, AChunkAskedForTwiceQueuesOneJobAndWaitsOnceAndIsAppliedOnlyWhenDue) {
    Scene s;
    s.fluid.tick = 100;
    EXPECT_FALSE(request_tables(s.fluid, s.world, LAKE_CHUNK));
    EXPECT_FALSE(request_tables(s.fluid, s.world, LAKE_CHUNK));
    EXPECT_FALSE(request_tables(s.fluid, s.world, {3, 2, 1})) << "another chunk of the same lake";
    const fl::TableJobs& t = s.fluid.table_jobs;
    ASSERT_EQ(t.jobs.size(), 1u);
    EXPECT_EQ(t.jobs[0].tag, fl::LAKE_JOB);
    EXPECT_EQ(t.jobs[0].enqueued, 100u);
    EXPECT_EQ(t.jobs[0].due, 108u);
    ASSERT_EQ(s.fluid.rivers.waiting_chunks.size(), 2u);
    EXPECT_EQ(s.fluid.rivers.waiting_chunks[0].key, LAKE_CHUNK);
    EXPECT_EQ(t.started, 0u) << "no pool: nothing starts";
    EXPECT_TRUE(request_tables(s.fluid, s.world, {0, 2, 0})) << "a chunk without lakes is ready";

    // Not due: nothing; due: built inline (it never started) and registered full.
    apply_jobs(s.fluid, s.world, 107);
    EXPECT_FALSE(s.fluid.bodies.lakes.lakes.contains(LAKE));
    apply_jobs(s.fluid, s.world, 108);
    ASSERT_TRUE(s.fluid.bodies.lakes.lakes.contains(LAKE));
    const auto& lake = s.fluid.bodies.lakes.lakes.at(LAKE);
    EXPECT_EQ(lake.level_index, 0u);
    EXPECT_EQ(lake.mass, lake.volumes[0]);
    EXPECT_EQ(t.ran_inline, 1u);
    EXPECT_EQ(t.applied, 1u);
    EXPECT_EQ(t.wait_max, 8u);
    EXPECT_TRUE(t.jobs.empty());
    EXPECT_TRUE(request_tables(s.fluid, s.world, LAKE_CHUNK)) << "never asked for again";

    // The waiting chunks materialise now.
    fl::materialise_waiting_chunks(s.fluid, s.world);
    EXPECT_TRUE(s.fluid.rivers.waiting_chunks.empty());
    EXPECT_TRUE(s.fluid.generated_chunks.contains(LAKE_CHUNK));
    EXPECT_TRUE(s.fluid.generated_chunks.contains({3, 2, 1}));
}

TEST(TableJobs, TwoLakeJobsAskedForInOneTickFallDueEightTicksApart) {
    Scene s;
    s.fluid.tick = 40;
    // A second lake named by the chunk's record (its job is never run here).
    auto& lakes = s.world.chunks.at(LAKE_CHUNK).fluid->water.lakes;
    lakes.push_back(lakes.front());
    lakes.back().id = {1, 0};
    EXPECT_FALSE(request_tables(s.fluid, s.world, LAKE_CHUNK));
    const fl::TableJobs& t = s.fluid.table_jobs;
    ASSERT_EQ(t.jobs.size(), 2u);
    EXPECT_EQ(t.jobs[0].due, 48u);
    EXPECT_EQ(t.jobs[1].due, 56u);
    EXPECT_EQ(t.lake_due_tick, 56u);
    EXPECT_EQ(t.lake_tables_queued, 1u) << "one job was queued ahead of the second";
}

TEST(TableJobs, AJobDueWhileItsTaskRunsIsWaitedForAndNotBuiltTwice) {
    struct Case {
        const char* name;
        bool still_running;
        std::uint64_t waited;
    };
    for (const Case k : {Case{"still running when due", true, 1}, Case{"finished before due", false, 0}}) {
        Scene s;
        engine::TaskPool pool("tables", 1);
        std::optional<server_test::HeldWorker> held;
        if (k.still_running) {
            held.emplace(pool);
            ASSERT_TRUE(held->holding()) << k.name;
        }
        s.fluid.table_jobs.pool = &pool;
        EXPECT_FALSE(request_tables(s.fluid, s.world, LAKE_CHUNK));
        const fl::TableJobs& t = s.fluid.table_jobs;
        EXPECT_EQ(t.started, 1u) << k.name;
        ASSERT_TRUE(t.running.has_value());
        // A further request while the task runs queues nothing new and starts nothing.
        EXPECT_FALSE(request_tables(s.fluid, s.world, {3, 2, 1}));
        EXPECT_EQ(t.started, 1u);
        if (!k.still_running) {
            const auto give_up = std::chrono::steady_clock::now() + test_waits::LIMIT;
            while (std::chrono::steady_clock::now() < give_up && !t.running->is_finished())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        apply_jobs(s.fluid, s.world, std::numeric_limits<std::uint64_t>::max());
        EXPECT_TRUE(s.fluid.bodies.lakes.lakes.contains(LAKE)) << k.name;
        EXPECT_EQ(t.waited, k.waited) << k.name;
        EXPECT_EQ(t.ran_inline, 0u) << k.name;
        EXPECT_EQ(t.started, 1u) << k.name;
        EXPECT_FALSE(t.running.has_value());
        EXPECT_TRUE(t.results.empty());
    }
}

// The lake chunk of a trench dug before its lake has tables materialises 8 ticks later; the
// opened cell is woken then, as it would have been at once, so the cells carry the water in.
// Unwoken, only the surface solver reached it and kept trading with the lake's clamps, and the
// chunk never went quiet enough to revert.
TEST(TableJobs, ATrenchDugBeforeTheLakeHasTablesIsWokenWhenItsChunkMaterialises) {
    Scene s;
    const voxel_core::BlockPos trench{153, 71, 64};
    ASSERT_TRUE(s.world.set_block(trench, voxel_core::blocks::AIR).has_value());
    fl::sea_block_edit(s.fluid, s.world, trench, false);
    EXPECT_FALSE(s.fluid.generated_chunks.contains(LAKE_CHUNK));
    const auto& waiting = s.fluid.rivers.waiting_chunks;
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].key, LAKE_CHUNK);
    EXPECT_EQ(waiting[0].origins, std::vector<voxel_core::BlockPos>{trench});

    apply_jobs(s.fluid, s.world, s.fluid.tick + fl::LAKE_JOB_SPACING);
    fl::materialise_waiting_chunks(s.fluid, s.world);
    ASSERT_TRUE(s.fluid.generated_chunks.contains(LAKE_CHUNK));
    EXPECT_TRUE(waiting.empty());
    server_test::tick_until_wet(s.fluid, s.world, trench, 64);
    EXPECT_GT(s.fluid.cells.mass_at(trench), 0);
}


// A pour into the air over the lake, before the lake has tables: the water holds it and asks for
// the tables, and nothing is listed to materialise behind its back; once the tables are in it is
// let through, materialises the chunk and then pours, the pour booked once. A lake that never
// gets tables holds nothing back, and a pour there is dropped without booking anything.
TEST(TableJobs, APourIntoUnmaterialisedLakeWaterWaitsForTheTablesThenMaterialisesItAndPours) {
    Scene s;
    const voxel_core::BlockPos above{128, 72, 64};  // one over the lake's surface at y = 71
    ASSERT_EQ(s.world.block_at(above), voxel_core::blocks::AIR);
    const fl::HoldAsk pour{.session = 1, .key = 1, .since = 0, .cell = above, .pour = true, .solid = false};
    EXPECT_TRUE(fl::water_holds_edit(s.fluid, s.world, pour));
    ASSERT_EQ(s.fluid.table_jobs.jobs.size(), 1u) << "the lake's tables are asked for";
    EXPECT_TRUE(s.fluid.rivers.waiting_chunks.empty());
    EXPECT_EQ(s.fluid.cells.find_chunk(LAKE_CHUNK), nullptr);

    apply_jobs(s.fluid, s.world, s.fluid.table_jobs.jobs[0].due);
    EXPECT_FALSE(fl::water_holds_edit(s.fluid, s.world, pour));
    EXPECT_TRUE(fl::pour_into_water(s.fluid, s.world, above));
    ASSERT_TRUE(s.fluid.generated_chunks.contains(LAKE_CHUNK));
    EXPECT_EQ(s.fluid.mass.pours, 1u);
    EXPECT_EQ(s.fluid.mass.poured, voxel_core::fluid::UNIT);
    EXPECT_EQ(s.fluid.cells.mass_at(above), voxel_core::fluid::UNIT);
    EXPECT_GT(s.fluid.cells.mass_at({128, 71, 64}), 0) << "the lake's own water is cells under it";

    Scene t;
    t.fluid.table_jobs.shapeless.insert(LAKE);
    EXPECT_FALSE(fl::water_holds_edit(t.fluid, t.world, pour));
    EXPECT_FALSE(fl::pour_into_water(t.fluid, t.world, above));
    EXPECT_EQ(t.fluid.mass.poured, 0u);
    EXPECT_EQ(t.fluid.cells.find_chunk(LAKE_CHUNK), nullptr);
}

// On the default world (terrain-v5) a lake is a reservoir too: the bed dug out under a lake
// column materialises the lake's chunk once its tables are in, the water runs into the hole,
// and what the chunk's cells took left the lake's mass exactly.
TEST(TableJobs, ADigUnderATerrainV5LakeMaterialisesItAndTheWaterRunsIn) {
    server::world::World world{42, voxel_core::worldgen::WorldgenKind::TerrainV5,
                               std::make_shared<server::world::WorldgenColumns>()};
    std::optional<voxel_core::BlockPos> hole;
    ChunkPos chunk{};
    for (std::int32_t ring = 0; ring < 48 && !hole; ++ring) {
        for (std::int32_t x = -ring; x <= ring && !hole; ++x) {
            for (std::int32_t z = -ring; z <= ring && !hole; ++z) {
                if (std::max(std::abs(x), std::abs(z)) != ring) continue;
                for (std::int32_t y = 1; y <= 3 && !hole; ++y) {
                    server_test::insert_generated_chunks(world, {x, y, z}, {x, y, z});
                    const auto* e = world.chunk_at({x, y, z});
                    if (e == nullptr || !e->fluid || e->fluid->water.lakes.empty() || !e->fluid->water.lake_slot) continue;
                    for (std::uint32_t col = 0; col < 1024 && !hole; ++col) {
                        const std::uint8_t bottom = e->fluid->water.bottom[col];
                        if ((*e->fluid->water.lake_slot)[col] == 0 || bottom == 0 || bottom >= 32) continue;
                        const voxel_core::BlockPos below{32 * x + static_cast<std::int32_t>(col % 32), 32 * y + bottom - 1,
                                                         32 * z + static_cast<std::int32_t>(col / 32)};
                        if (!voxel_core::block_is_solid(*world.block_at(below))) continue;
                        hole = below;
                        chunk = {x, y, z};
                    }
                }
            }
        }
    }
    ASSERT_TRUE(hole.has_value()) << "no terrain-v5 lake near the origin";
    server_test::insert_generated_chunks(world, {chunk.x - 1, chunk.y - 1, chunk.z - 1}, {chunk.x + 1, chunk.y + 1, chunk.z + 1});
    const auto lake_id = world.chunk_at(chunk)->fluid->water.lakes.front().id;
    ASSERT_TRUE(voxel_core::fluid::reservoir_pond_shape(world.seed, world.generator_kind, lake_id.first, lake_id.second));

    fl::FluidSim fluid;
    ASSERT_TRUE(world.set_block(*hole, voxel_core::blocks::AIR).has_value());
    fl::sea_block_edit(fluid, world, *hole, false);
    ASSERT_FALSE(fluid.table_jobs.jobs.empty());
    apply_jobs(fluid, world, std::numeric_limits<std::uint64_t>::max());
    ASSERT_TRUE(fluid.bodies.lakes.lakes.contains(lake_id));
    const std::int64_t full = fluid.bodies.lakes.lakes.at(lake_id).mass;
    EXPECT_EQ(full, fluid.bodies.lakes.lakes.at(lake_id).volumes[0]) << "a new lake starts full";
    fl::materialise_waiting_chunks(fluid, world);
    ASSERT_TRUE(fluid.generated_chunks.contains(chunk));
    EXPECT_EQ(full - fluid.bodies.lakes.lakes.at(lake_id).mass, static_cast<std::int64_t>(fluid.bodies.lake_in))
        << "the cells took from the lake exactly what they hold of it";
    server_test::tick_until_wet(fluid, world, *hole, 64);
    EXPECT_GT(fluid.cells.mass_at(*hole), 0) << "the water ran into the dug bed";
}

// A terrain-v5 lake chunk from a walk out from the origin, its lake renamed to a key outside
// every lake lattice: such a lake has no basin shape and is carried by no tables.
std::optional<ChunkPos> shapeless_lake_chunk(server::world::World& world) {
    for (std::int32_t ring = 0; ring < 48; ++ring) {
        for (std::int32_t x = -ring; x <= ring; ++x) {
            for (std::int32_t z = -ring; z <= ring; ++z) {
                if (std::max(std::abs(x), std::abs(z)) != ring) continue;
                for (std::int32_t y = 0; y <= 3; ++y) {
                    server_test::insert_generated_chunks(world, {x, y, z}, {x, y, z});
                    auto it = world.chunks.find({x, y, z});
                    if (it == world.chunks.end() || !it->second.fluid || it->second.fluid->water.lakes.empty()) continue;
                    const voxel_core::worldgen::LakeId nowhere{0x7FFFFFFF, 0};
                    EXPECT_FALSE(voxel_core::fluid::reservoir_pond_shape(world.seed, world.generator_kind, nowhere.first,
                                                                         nowhere.second));
                    it->second.fluid->water.lakes.front().id = nowhere;
                    return ChunkPos{x, y, z};
                }
            }
        }
    }
    return std::nullopt;
}

TEST(TableJobs, ALakeWithoutABasinShapeGetsNoTablesAndItsChunksStayGenerated) {
    server::world::World world{42, voxel_core::worldgen::WorldgenKind::TerrainV5,
                               std::make_shared<server::world::WorldgenColumns>()};
    const auto chunk = shapeless_lake_chunk(world);
    ASSERT_TRUE(chunk.has_value()) << "no terrain-v5 lake chunk near the origin";
    fl::FluidSim fluid;
    EXPECT_FALSE(request_tables(fluid, world, *chunk));
    ASSERT_EQ(fluid.table_jobs.jobs.size(), 1u);
    apply_jobs(fluid, world, fluid.table_jobs.jobs[0].due);
    EXPECT_EQ(fluid.table_jobs.applied, 1u);
    EXPECT_EQ(fluid.table_jobs.shapeless.size(), 1u);
    EXPECT_TRUE(fluid.bodies.lakes.lakes.empty());
    // Asked again it answers at once, queues nothing, and the chunk stops waiting.
    EXPECT_FALSE(request_tables(fluid, world, *chunk));
    EXPECT_TRUE(fluid.table_jobs.jobs.empty());
    fl::materialise_waiting_chunks(fluid, world);
    EXPECT_TRUE(fluid.rivers.waiting_chunks.empty());
    EXPECT_FALSE(fluid.generated_chunks.contains(*chunk));
    EXPECT_FALSE(fl::sea_room(fluid, world, *chunk));
    EXPECT_FALSE(fluid.cells.chunks.contains(*chunk));
}

}  // namespace

}  // namespace server_fluids_table_jobs_test
