// The structural search jobs: the budget each run gets, five searches in one tick with the
// top-up, a search whose chunk went away giving its origin back, and the chunks a cell read back
// with its chunk waits for before its search starts.
#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "engine/world.hpp"
#include "server/destruction/search_jobs.hpp"
#include "server/destruction/structural_state.hpp"
#include "server/destruction/structure_world.hpp"
#include "server/world/chunk_changes.hpp"
#include "server/runtime/spans.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/worldgen/chunkgen.hpp"

namespace server_destruction_jobs_test {

namespace {

namespace blocks = voxel_core::blocks;
namespace d = server::destruction;
using voxel_core::BlockPos;

constexpr auto FLAT = voxel_core::worldgen::WorldgenKind::Flat;

// Fixture holding one world with its destruction resources and timings, so a test can queue work,
// call run with a chosen tick and read back what the jobs left in the shared state. Only the
// column at chunk x 0, z 0 is loaded, which spans cells 0 to 31 on both axes; test cells must stay
// inside it.
struct Jobs {
    engine::World app;
    server::runtime::SimTimings timings;

    Jobs() {
        app.insert_resource(server::world::World(7, FLAT, std::make_shared<server::world::WorldgenColumns>()));
        app.insert_resource(d::StructuralState{});
        app.insert_resource(server::world::ChunkChanges{});
        // Both bounds are inclusive, so the column has no gap from the lowest layer to the
        // highest. The seed 7 and the world kind match those given to the World above.
        for (std::int32_t cy = voxel_core::MIN_CHUNK_Y; cy <= voxel_core::MAX_CHUNK_Y; ++cy) {
            server::world::ChunkLoad load;
            load.chunk = std::make_shared<voxel_core::Chunk>(voxel_core::worldgen::generate_chunk(7, FLAT, {0, cy, 0}));
            world().insert_chunk({0, cy, 0}, std::move(load), 1);
        }
    }
    server::world::World& world() { return app.resource_mut<server::world::World>(); }
    d::StructuralState& state() { return app.resource_mut<d::StructuralState>(); }
    server::world::ChunkChanges& changes() { return app.resource_mut<server::world::ChunkChanges>(); }
    // The same timings object goes into each call, so samples from successive runs collect in one
    // series.
    void run(std::uint64_t now) { d::structural_search_jobs(app, world(), changes(), state(), now, &timings); }
    std::vector<float>& series(server::runtime::Span s) { return timings.phase_ms[server::runtime::span_index(s)]; }
};

TEST(DestructionJobs, TheBudgetOfEachRun) {
    // Up to four jobs share 16384 evenly, rounded down: 16384 / 3 gives 5461. From four on the
    // share stays at 4096, so nine jobs get 4096 each and not 1820.
    const std::vector<std::pair<std::size_t, std::uint32_t>> table{{1, 16384}, {2, 8192}, {3, 5461}, {4, 4096}, {9, 4096}};
    for (const auto& [n, cost] : table) EXPECT_EQ(d::job_cost(n), cost) << n;
}

TEST(DestructionJobs, FiveSearchesRunInOneTickWithTheTopUp) {
    Jobs j;
    // An idle run must still record one sample of exactly zero for each of the two spans.
    j.run(1);
    EXPECT_EQ(j.series(server::runtime::Span::StructuralJobs), std::vector<float>{0.0f}) << "nothing pending";
    EXPECT_EQ(j.series(server::runtime::Span::StructuralCommit), std::vector<float>{0.0f});
    for (std::int32_t i = 0; i < 5; ++i) {
        // The stones sit at x 2, 6, 10, 14 and 18, so none touches another and each needs its own
        // search.
        const BlockPos p{2 + 4 * i, 120, 5};
        ASSERT_TRUE(j.world().set_block(p, blocks::STONE));
        d::queue_support_search(j.state().jobs, p, {static_cast<std::uint64_t>(i), 3, 1}, 3);
    }
    // Each of the five requests is queued at a cost of 1.
    EXPECT_EQ(j.state().jobs.queued_cost, 5u);
    j.run(10);
    EXPECT_TRUE(j.state().jobs.searches.empty());
    EXPECT_EQ(j.state().jobs.jobs_max, 5u) << "four served, the fifth by the top-up";
    EXPECT_EQ(j.state().jobs.committed, 5u);
    EXPECT_EQ(j.state().jobs.queued_cost, 0u);
    ASSERT_EQ(j.state().core.debris_groups.size(), 5u);
    for (const auto& g : j.state().core.debris_groups) {
        // The tick is the 3 given when the request was queued, not the 10 passed to run.
        EXPECT_EQ(g.cut_tick, 3u) << "a request's cut tick is its own";
        EXPECT_TRUE(g.pieces[0].reserved) << "its cost pays for one piece";
    }
    // Five searches ran, yet no more than four workspaces may stay in the pool.
    EXPECT_LE(j.state().jobs.pool.size(), 4u);
}

TEST(DestructionJobs, ASearchIntoAnUnloadedChunkGivesItsOriginBack) {
    Jobs j;
    // Two searches that have reached into the chunk, which then goes away.
    const BlockPos request_seed{30, 120, 5};
    ASSERT_TRUE(j.world().set_block(request_seed, blocks::STONE));
    d::queue_support_search(j.state().jobs, request_seed, {9, 2, 1}, 2);
    // The second search is built by hand because its origin is a list of cells, where the first
    // one's is a request. The two kinds are given back to different places, checked at the end.
    d::PendingSearch cells;
    cells.grid = d::take_workspace(j.state().jobs);
    voxel_core::structure::reset(cells.grid, {request_seed});
    cells.origin = std::vector<BlockPos>{{29, 120, 5}};
    cells.seed = {29, 120, 5};
    cells.serial = ++j.state().jobs.started;
    j.state().jobs.searches.push_back(std::move(cells));
    const d::SupportView view(j.world());
    // A probe with a budget of 1 makes each search hold one chunk slot, so both depend on the
    // chunk that is erased next.
    for (auto& s : j.state().jobs.searches) {
        (void)voxel_core::structure::support_probe(s.grid, view, 1);
        ASSERT_EQ(s.grid.slot_count, 1u);
    }
    j.world().chunks.erase(voxel_core::chunk_pos_of(request_seed));
    j.run(5);
    EXPECT_TRUE(j.state().jobs.searches.empty());
    EXPECT_EQ(j.state().jobs.unloaded, 2u);
    // The request returns under its seed with all three values unchanged.
    EXPECT_EQ(j.state().core.recheck.at(request_seed), (voxel_core::structure::SearchRequest{9, 2, 1}));
    // The cell origin goes back to the support cells in the chunk changes instead.
    EXPECT_TRUE(j.changes().support_cells.cells.contains({29, 120, 5}));
}

// Only the chunk column at the origin is loaded: a cell's reach is in when it stays two cells
// clear of the column's sides; the layers above and below the world never count as missing.
TEST(DestructionJobs, ACellsReachIsInWhenEveryChunkWithinTwoCellsIsLoaded) {
    Jobs j;
    d::ReachCheck reach(j.world());
    // At x 2 the reach ends at 0 and at x 29 it ends at 31, both loaded; x 1 reaches -1 and x 30
    // reaches 32, in columns that are not. Heights -64 and 191 reach past the world's ends and
    // still pass.
    const std::pair<BlockPos, bool> cases[] = {
        {{16, 100, 16}, true}, {{2, 100, 16}, true},  {{1, 100, 16}, false}, {{29, 100, 16}, true},
        {{30, 100, 16}, false}, {{16, 100, 0}, false}, {{16, 100, 31}, false}, {{16, -64, 16}, true},
        {{16, 191, 16}, true}, {{16, 95, 16}, true},  {{-1, 100, 16}, false},
    };
    // One checker answers every case in turn, so an earlier answer must not affect a later one.
    for (const auto& [cell, in] : cases) EXPECT_EQ(reach(cell), in) << cell.x << " " << cell.y << " " << cell.z;
}

}  // namespace

}  // namespace server_destruction_jobs_test
