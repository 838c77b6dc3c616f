// Chunk openings within the tick's budgets, and the water and block checks of the sea revert.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "server/fluids/cells/openings.hpp"
#include "server/fluids/edit_hold.hpp"
#include "server/fluids/bodies/revert.hpp"
#include "server/fluids/metrics_json.hpp"

namespace server_fluids_openings_test {

namespace {

namespace sf = server::fluids;
namespace vf = voxel_core::fluid;
using voxel_core::BlockPos;
using voxel_core::ChunkPos;

// Loaded chunks of air, none with generated water.
class AirWorld : public vf::FluidWorldChunks {
public:
    explicit AirWorld(std::set<ChunkPos> loaded) : loaded_(std::move(loaded)) {}
    // A null return is how a chunk counts as not loaded. Each loaded key gets the same air chunk,
    // so the pointer is good only while this object lives.
    const voxel_core::Chunk* world_chunk(ChunkPos key) const override { return loaded_.contains(key) ? &air_ : nullptr; }
    std::optional<voxel_core::worldgen::FluidWaterView::Entry> generated_water_of(ChunkPos) const override {
        return std::nullopt;
    }
    bool sea_flag(ChunkPos) const override { return false; }

private:
    std::set<ChunkPos> loaded_;
    voxel_core::Chunk air_{voxel_core::blocks::AIR};
};

// The level is the distance along x alone: {1, 0, 0} and {1, 0, 11} both get 1 and tie, while {40,
// 0, 0} gets 40.
const sf::SimLevelOf by_x = [](ChunkPos k) { return sf::SimLevel{static_cast<std::uint32_t>(std::abs(k.x)), 0}; };

TEST(FluidsOpenWater, EightOfNineCandidatesOpenNearestFirstAndEditRequestsBeforeAll) {
    std::set<ChunkPos> loaded;
    for (std::int32_t x = 0; x < 10; ++x) loaded.insert({x, 0, 0});
    loaded.insert({40, 0, 0});
    const AirWorld world(loaded);
    sf::FluidSim fluid;
    fluid.now = 100;
    // Nine candidates and the edit request below make ten chunks for eight openings: the request
    // takes one, x 1 to 7 take the rest, and 8 and 9 wait.
    for (std::int32_t x = 1; x <= 9; ++x) fluid.openings.open_candidates.push_back({x, 0, 0});
    fluid.openings.edit_requests.push_back({40, 0, 0});  // far beyond the radius, still first
    const std::vector<std::uint32_t> labels{0};
    // With the flag true the 20 acts as a limit on the level from by_x: candidates 1 to 9 are
    // within it, chunk 40 is not.
    const sf::RegionView regions{true, 20, labels};
    sf::open_water(fluid.openings, fluid.cells, fluid.now, world, regions, by_x);
    EXPECT_EQ(fluid.openings.open_stats.opened_tick, 8u);
    EXPECT_TRUE(fluid.cells.chunks.contains({40, 0, 0}));
    for (std::int32_t x = 1; x <= 7; ++x) EXPECT_TRUE(fluid.cells.chunks.contains({x, 0, 0})) << x;
    EXPECT_FALSE(fluid.cells.chunks.contains({8, 0, 0}));
    EXPECT_FALSE(fluid.cells.chunks.contains({9, 0, 0}));
    ASSERT_EQ(fluid.openings.open_wait.size(), 2u);
    EXPECT_EQ(fluid.openings.open_wait[0].first_seen, 100u);
    // The next tick the two left open, keeping the tick they were first seen.
    fluid.now = 101;
    // No candidate is added between the two calls, so 8 and 9 come from the wait list. They were
    // first seen at 100 and open at 101, which makes the longest wait 1.
    sf::open_water(fluid.openings, fluid.cells, fluid.now, world, regions, by_x);
    EXPECT_TRUE(fluid.cells.chunks.contains({9, 0, 0}));
    EXPECT_EQ(fluid.openings.open_stats.longest_wait, 1u);
    EXPECT_TRUE(fluid.openings.open_wait.empty());
}

TEST(FluidsOpenWater, EqualRanksOpenInKeyOrderAndFarOrUnloadedChunksDoNotWait) {
    std::set<ChunkPos> loaded;
    for (std::int32_t z = 0; z < 12; ++z) loaded.insert({1, 0, z});
    const AirWorld world(loaded);
    sf::FluidSim fluid;
    // Pushed from z 11 down, so that opening in order of arrival would take 11 to 4 and fail the
    // check for 0 to 7.
    for (std::int32_t z = 11; z >= 0; --z) fluid.openings.open_candidates.push_back({1, 0, z});
    fluid.openings.open_candidates.push_back({1, 0, 50});  // not loaded
    const std::vector<std::uint32_t> labels{0};
    // With the flag false the radius of 0 is not applied, and chunks at level 1 still open. The
    // same radius with the flag true empties the wait list below.
    sf::open_water(fluid.openings, fluid.cells, fluid.now, world, sf::RegionView{false, 0, labels}, by_x);
    for (std::int32_t z = 0; z < 8; ++z) EXPECT_TRUE(fluid.cells.chunks.contains({1, 0, z})) << z;
    // Twelve loaded chunks less eight opened leaves z 8 to 11. A count of 5 would mean that the
    // unloaded z 50 was kept waiting as well.
    EXPECT_EQ(fluid.openings.open_wait.size(), 4u);
    // Beyond the radius a candidate leaves the wait list.
    sf::open_water(fluid.openings, fluid.cells, fluid.now, world, sf::RegionView{true, 0, labels}, by_x);
    EXPECT_TRUE(fluid.openings.open_wait.empty());
}

// The fluid tick's share of the edit hold: the waiting pours are granted oldest first, a session
// once, up to the limit, and the rest ask again; the chunks held pours asked for open among the
// tick's edit requests; the tick's allowance of new chunks starts afresh.
TEST(FluidsHeldEdits, TheTickGrantsWaitingPoursOldestFirstAndOpensTheChunksPoursAskedFor) {
    sf::FluidSim fluid;
    sf::EditHoldState& hold = fluid.hold;
    hold.pour_grant_limit = 2;
    hold.pour_grants = {9};  // last tick's, unspent: it lapses
    // Each entry starts with its order value, then its session. Sorted they read 5/1, 5/3, 6/1,
    // 7/3, 9/2: sessions 1 and 3 fill the limit of 2, their later requests add nothing, and
    // session 2 gets no grant.
    hold.pour_requests = {{7, 3, {}}, {5, 1, {}}, {5, 3, {}}, {9, 2, {}}, {6, 1, {}}};
    hold.new_fluid_chunk_requests = {{2, 0, 0}};
    hold.new_fluid_chunks_this_tick = 8;
    sf::edit_hold_tick(hold, fluid.openings);
    EXPECT_EQ(hold.pour_grants, (std::vector<std::uint64_t>{1, 3}));
    EXPECT_TRUE(hold.pour_requests.empty());
    EXPECT_TRUE(hold.new_fluid_chunk_requests.empty());
    EXPECT_EQ(hold.new_fluid_chunks_this_tick, 0u);
    const AirWorld world({{2, 0, 0}});
    const std::vector<std::uint32_t> labels{0};
    // The chunk's level is 2 against a radius of 0, so as a plain candidate it would be dropped.
    // It opens only because edit_hold_tick moved it to the edit requests.
    sf::open_water(fluid.openings, fluid.cells, fluid.now, world, sf::RegionView{true, 0, labels}, by_x);
    EXPECT_TRUE(fluid.cells.chunks.contains({2, 0, 0})) << "asked for by an edit: opened beyond the radius too";

    // A limit of 0 grants nobody, and the grants to 1 and 3 from the call before must not survive
    // it.
    hold.pour_grant_limit = 0;
    hold.pour_requests = {{1, 4, {}}};
    sf::edit_hold_tick(hold, fluid.openings);
    EXPECT_TRUE(hold.pour_grants.empty());
}

TEST(FluidsHeldEdits, EightGrantsLeaveNoBudgetForDeferredOpenings) {
    sf::FluidSim fluid;
    // The order value falls as the id rises: edit 1 has 99 and edit 10 has 90, so the highest ids
    // are the oldest.
    for (std::uint64_t id = 1; id <= 10; ++id) fluid.openings.held_edits.push_back({100 - id, id, {0, 0, 0}});
    fluid.openings.held_edits.push_back({1, 3, {0, 0, 0}});  // edit 3 again, older
    const std::vector<std::uint32_t> labels{0};
    // Ten distinct edits compete for eight grants. Edits 1 and 2, with orders 99 and 98, are the
    // youngest and miss out, yet they leave held_edits too.
    sf::grant_held_edits(fluid.openings, sf::RegionView{false, 0, labels}, by_x);
    EXPECT_EQ(fluid.openings.grant_count(), 8u);
    EXPECT_TRUE(fluid.openings.held_edits.empty());
    // The oldest order values win: edit 3 (order 1) and edits 10 down to 4.
    EXPECT_EQ(fluid.openings.held_grants, (std::vector<std::uint64_t>{3, 4, 5, 6, 7, 8, 9, 10}));
    int opened = 0;
    // Counts its calls and reports success each time, so a count still at 0 shows that no opening
    // was even tried.
    const sf::ChunkOpener open = [&](ChunkPos, std::optional<BlockPos>) { return ++opened > 0; };
    fluid.openings.deferred.push_back({{0, 0, 0}, 0, {}});
    // The key set mirrors the deferred list and has to be filled along with it; it is what tells
    // whether a chunk is already deferred.
    fluid.openings.deferred_keys.insert({0, 0, 0});
    sf::run_deferred_openings(fluid.openings, fluid.cells, fluid.generated_chunks, open);
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(fluid.openings.deferred.size(), 1u);
    // Over budget a request is deferred once; a second one with a cell waits as a spill.
    sf::open_or_defer_chunk(fluid.openings, fluid.generated_chunks, {5, 0, 0}, std::nullopt, open);
    // The chunk is already in the list, so only the cell is recorded, as a spill request; x 160 is
    // the first column of chunk 5. The list holds 2 because one entry was pushed by hand, which
    // deferred_count does not include.
    sf::open_or_defer_chunk(fluid.openings, fluid.generated_chunks, {5, 0, 0}, BlockPos{160, 3, 4}, open);
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(fluid.openings.deferred.size(), 2u);
    EXPECT_EQ(fluid.openings.deferred_count, 1u);
    EXPECT_EQ(fluid.openings.spill_requests.size(), 1u);
}

TEST(FluidsHeldEdits, DeferredSeaOpeningsSpendTheBudgetOneByOne) {
    sf::FluidSim fluid;
    for (std::int32_t x = 0; x < 9; ++x) {
        fluid.openings.deferred.push_back({{x, 0, 0}, 0, {}});
        fluid.openings.deferred_keys.insert({x, 0, 0});
    }
    std::vector<ChunkPos> opened;
    const sf::ChunkOpener open = [&](ChunkPos k, std::optional<BlockPos>) {
        opened.push_back(k);
        // The opener has to lower the budget itself, since run_deferred_openings goes by it
        // between openings. Without this line all nine would open.
        --fluid.openings.budget;  // each generated opening lowers the budget
        return true;
    };
    sf::run_deferred_openings(fluid.openings, fluid.cells, fluid.generated_chunks, open);
    EXPECT_EQ(opened.size(), 8u);
    ASSERT_EQ(fluid.openings.deferred.size(), 1u);
    // The list is served from the front, so the ninth entry is the one left, and the keys of the
    // opened eight leave the set with them.
    EXPECT_EQ(fluid.openings.deferred[0].key, (ChunkPos{8, 0, 0}));
    EXPECT_EQ(fluid.openings.deferred_keys, (std::set<ChunkPos>{{8, 0, 0}}));
}

TEST(FluidsRevert, TolerancesOfTheWaterCheck) {
    std::vector<std::uint16_t> masses(voxel_core::CHUNK_CELLS, 0);
    const vf::SolidMask none = vf::SolidMask::empty();
    masses[5] = 150;
    // The expected mass is 0 in every cell here, so the delta is the chunk's whole mass, 150, and
    // a cell exactly 150 off still passes.
    EXPECT_EQ(sf::chunk_generated_mass_delta(0, masses, none, nullptr, nullptr), std::optional<std::int64_t>{150});
    masses[6] = 151;
    // One cell past the tolerance fails the whole chunk: the result is empty, not the sum 301.
    EXPECT_EQ(sf::chunk_generated_mass_delta(0, masses, none, nullptr, nullptr), std::nullopt);
    struct Case {
        std::int64_t sum;
        bool passes;
    };
    for (const Case c : {Case{8244, true}, Case{-8244, true}, Case{8245, false}, Case{-8245, false}, Case{0, true}}) {
        // The sum is split over two chunks, 8245 into 4122 and 4123, so each half is far inside
        // the limit and only their total can fail.
        const std::vector<std::optional<std::int64_t>> deltas{c.sum / 2, c.sum - c.sum / 2};
        const auto out = sf::revert_water_outcome(deltas, 1000);
        EXPECT_EQ(!out.has_value(), c.passes) << c.sum;
        if (out) {
            // The next try is 256 ticks after the tick passed in: 1000 + 256.
            EXPECT_EQ(*out, (sf::RevertNotYet{1256, sf::STAGE_BUSY, sf::REASON_WATER_DIFFERS}));
        }
    }
    // A chunk that failed its own check holds back the whole set, however small the other delta
    // is.
    const std::vector<std::optional<std::int64_t>> failed{std::int64_t{1}, std::nullopt};
    EXPECT_TRUE(sf::revert_water_outcome(failed, 0).has_value());
}

TEST(FluidsRevert, AFirstBlockCheckWaitsEightTicksAndItsResultIsTakenLater) {
    engine::TaskPool pool("revert-test", 1);
    sf::FluidSim fluid;
    bool equal = true;
    int started = 0;
    const sf::BlockCheckStarter start = [&](ChunkPos, std::shared_ptr<const voxel_core::Chunk>) {
        ++started;
        // Copied on the test's thread, so the task neither reads the shared flag while the test
        // changes it nor sees a later value.
        const bool e = equal;
        return pool.spawn([e] { return sf::BlockCheckResult{e, 0.25f}; });
    };
    auto blocks = std::make_shared<const voxel_core::Chunk>(voxel_core::blocks::AIR);
    // The last value is the chunk's revision. At 0 the chunk counts as unedited and no check is
    // started for it, so two keys start one check.
    std::vector<sf::BlockCheckKey> keys{{{0, 0, 0}, blocks, 3}, {{1, 0, 0}, blocks, 0}};
    // Builds the metrics section afresh on each call. The value stays null until a check's result
    // has been taken, which keeps "none yet" apart from a time of 0.
    const auto longest = [&] { return *sf::fluid_section(fluid).at_pointer("/revert/regen_ms_max"); };
    EXPECT_TRUE(longest().is_null()) << "no check yet";
    EXPECT_EQ(sf::revert_block_checks(fluid.checks, keys, 500, start), (sf::RevertNotYet{508, sf::STAGE_CHECKS_RUNNING, 0}));
    EXPECT_EQ(fluid.checks.checks_started, 1u);  // the unedited chunk needs none
    EXPECT_TRUE(longest().is_null()) << "a check running has no time yet";
    while (!fluid.checks.block_checks.at({0, 0, 0}).task->is_finished()) std::this_thread::yield();
    // The wait above is needed: if the task were still running at 508, this call would have no
    // result to take. An empty return means that nothing holds the revert.
    EXPECT_EQ(sf::revert_block_checks(fluid.checks, keys, 508, start), std::nullopt);
    EXPECT_FLOAT_EQ(fluid.checks.longest_check, 0.25f);
    EXPECT_EQ(longest().as_f64(), 0.25);
    EXPECT_EQ(started, 1);
    // A new revision starts over; blocks that differ hold the revert for 256 ticks.
    equal = false;
    // The stored result belongs to revision 3, so it no longer answers for this key and a second
    // check has to start.
    keys[0].revision = 4;
    (void)sf::revert_block_checks(fluid.checks, keys, 600, start);
    while (!fluid.checks.block_checks.at({0, 0, 0}).task->is_finished()) std::this_thread::yield();
    // The hold runs from the tick at which the result is taken, not from the start of the check:
    // 608 + 256 = 864.
    EXPECT_EQ(sf::revert_block_checks(fluid.checks, keys, 608, start), (sf::RevertNotYet{864, sf::STAGE_BLOCKS_DIFFER, 0}));
    EXPECT_EQ(started, 2);
}

TEST(FluidsRevert, BlockCheckComparesWithTheGeneratedChunk) {
    const voxel_core::Chunk air(voxel_core::blocks::AIR);
    // In the flat world the chunk at y 5 is generated as nothing but air and matches; the one at y
    // -2 holds ground, so the same air chunk differs there.
    EXPECT_TRUE(sf::check_chunk_blocks(7, voxel_core::worldgen::WorldgenKind::Flat, {0, 5, 0}, air).equal);
    EXPECT_FALSE(sf::check_chunk_blocks(7, voxel_core::worldgen::WorldgenKind::Flat, {0, -2, 0}, air).equal);
}

}  // namespace

}  // namespace server_fluids_openings_test
