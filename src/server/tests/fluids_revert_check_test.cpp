// The revert check of one request on a flat-coast world (sea from its bed at 53 up to 62 at
// x < 0, land up to 64 at x >= 0): what gives a request up, what makes it wait and for how long,
// which neighbours its plan lists, and the background block checks of edited chunks.
#include <memory>
#include <set>
#include <thread>
#include <variant>

#include <gtest/gtest.h>

#include "server/fluids/reaches/reach_jobs.hpp"
#include "server/fluids/reaches/reach_ledger.hpp"
#include "server/fluids/bodies/revert_check.hpp"
#include "server/fluids/bodies/sea.hpp"
#include "server/fluids/bodies/sea_revert.hpp"
#include "server/fluids/step.hpp"
#include "server/fluids/water_bodies.hpp"
#include "server/tests/generated_world.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/blocks.hpp"

namespace server_fluids_revert_check_test {

namespace {

namespace fl = server::fluids;
using fl::RevertKey;
using voxel_core::BlockPos;
using voxel_core::ChunkPos;
using voxel_core::worldgen::WorldgenKind;
namespace blocks = voxel_core::blocks;

// The tick handed to the direct checks below. The expected retry ticks count from it, so a wait of
// 8 ends at 1008 and a wait of 256 at 1256.
constexpr std::uint64_t NOW = 1000;

// Fixture that writes the state a request looks at straight into the simulation, without running
// fluid ticks. Its helpers clear the activity they cause, so a request is held up by what the case
// arranged and not by the arranging itself.
struct Coast {
    server::world::World world{42, WorldgenKind::FlatCoast, std::make_shared<server::world::WorldgenColumns>()};
    fl::FluidSim fluid;

    // The box covers chunks x -3 to 1, y 1 to 3 and z -1 to 0, so both sides of the shore at x = 0
    // are loaded, with room above the sea.
    Coast() { server_test::insert_generated_chunks(world, {-3, 1, -1}, {1, 3, 0}); }

    // A chunk of other generated water, as a materialisation leaves it, with no activity.
    void generated(ChunkPos c) {
        // Both steps are needed: the cells must exist and the chunk must be listed as generated.
        // The queue test at the end of the coast cases shows that a listed chunk without cells is
        // not stamped by a touch.
        fluid.cells.ensure_chunk(fl::ServerFluidChunks(world), c);
        fluid.generated_chunks.insert(c);
        settle();
    }
    // The same listing a river piece.
    void river(ChunkPos c) {
        // The chunk has to be loaded, since at() throws otherwise. The piece pushed is a default
        // key, the same one the reach network case inserts, which is how the two come to match.
        generated(c);
        world.chunks.at(c).fluid.emplace().water.pieces.push_back({});
    }
    void sea(ChunkPos c) {
        // ASSERT_TRUE needs a function returning void, and a failure leaves this helper, not the
        // test that called it.
        ASSERT_TRUE(fl::sea_room(fluid, world, c));
        settle();
    }
    // What the cell step leaves of chunks whose water came to rest.
    void settle() {
        // Activity alone makes a request wait as busy, so a case that wants an active cell has to
        // wake it after the last helper call.
        for (auto& [k, chunk] : fluid.cells.chunks) chunk.activity.reset();
    }
    // Replaces the cell's mass rather than adding to it, so pouring the generated amount again
    // undoes an earlier pour.
    void pour(BlockPos p, std::uint16_t mass) {
        fluid.cells.set_mass_at(p, mass);
        settle();
    }
    // Runs a single request at NOW, past the queue and its schedule. The pool matters to the cases
    // with edited chunks, which hand in their own.
    fl::RevertOutcome check(RevertKey r, engine::TaskPool* pool = nullptr) {
        return fl::sea_revert_check(fluid, fluid.checks, world, {}, r, NOW, pool);
    }
};

// Builds the expected postponement: a running block check is looked at again after 8 ticks, the
// other stages after 256. The reason stays 0 for stages that give none.
fl::RevertOutcome wait(std::uint32_t stage, std::uint8_t reason = 0) {
    return fl::RevertNotYet{NOW + (stage == fl::STAGE_CHECKS_RUNNING ? 8u : 256u), stage, reason};
}
// An empty plan stands for a request that passes and lists no neighbour.
fl::RevertOutcome ready(std::vector<RevertKey> plan = {}) { return fl::RevertReady{std::move(plan)}; }

// The column (-3, 0) above the sea; its chunk (-3, 2, 0) is the member the cases materialise.
TEST(RevertCheck, ColumnRequestsGiveUpWaitOrPass) {
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas in the table can capture nothing and must reach
        // everything through the Coast they are given.
        void (*arrange)(Coast&);
        fl::RevertOutcome outcome;
        // Stays last with a default, so a row names a request only if it asks about another
        // column, as the shore row does.
        RevertKey request = RevertKey::column(-3, 0);
    };
    // Rows come in near pairs that differ in one fact, such as a river piece or one unit of water,
    // so that the fact decides the outcome.
    const Case cases[] = {
        {"no member chunk", [](Coast&) {}, fl::RevertGiveUp{}},
        {"a dry member", [](Coast& c) { c.generated({-3, 2, 0}); }, ready()},
        {"a member chunk waits in the deferred openings, no river pieces",
         [](Coast& c) {
             // The deferred key lies at y 4 while the materialised chunk is at y 2: they share the
             // column, and that is enough. Without river pieces the request is dropped, not
             // postponed.
             c.generated({-3, 2, 0});
             c.fluid.openings.deferred_keys.insert({-3, 4, 0});
         },
         fl::RevertGiveUp{}},
        {"the same with a river piece listed",
         [](Coast& c) {
             // With a river piece listed, the same deferred opening merely delays the request,
             // which stays alive and is tried again after 256 ticks.
             c.river({-3, 2, 0});
             c.fluid.openings.deferred_keys.insert({-3, 4, 0});
         },
         wait(fl::STAGE_BUSY, fl::REASON_BUSY)},
        {"a river piece and an active cell",
         [](Coast& c) {
             c.river({-3, 2, 0});
             // Woken after river(), whose settle() would have cleared it. One active cell is
             // enough to hold the column.
             c.fluid.cells.find_chunk({-3, 2, 0})->wake(voxel_core::cell_index(5, 10, 5));
         },
         wait(fl::STAGE_BUSY, fl::REASON_BUSY)},
        {"a river piece the reach network holds",
         [](Coast& c) {
             c.river({-3, 2, 0});
             // The default key equals the one river() listed, so the network now has a reach for
             // the column's piece. The record itself is empty: its presence is what counts.
             c.fluid.reaches.state.net.insert({}, {});
         },
         wait(fl::STAGE_BUSY, fl::REASON_REACH)},
        {"a river piece whose chunk waits for its reach",
         [](Coast& c) {
             c.river({-3, 2, 0});
             // Here the network holds no reach yet, but the chunk is queued for one, and the
             // request waits for the same reason as in the row before.
             c.fluid.rivers.waiting_chunks.push_back({{-3, 2, 0}, {}});
         },
         wait(fl::STAGE_BUSY, fl::REASON_REACH)},
        {"an awake surface tile",
         [](Coast& c) {
             // Creating the tile is all it takes: it carries no water here, yet the column waits
             // for it to go.
             c.generated({-3, 2, 0});
             (void)c.fluid.tiles.tile_or_insert(-3, 0);
         },
         wait(fl::STAGE_BUSY, fl::REASON_TILE)},
        {"a river face on the tile's west border",
         [](Coast& c) {
             c.generated({-3, 2, 0});
             // Index 5 * 32 + 31 = 191 is row 5, last cell, of tile (-4, 0), so x = -128 + 31 =
             // -97. The column starts at x = -96, so the face belongs to the neighbouring tile but
             // touches this one's border.
             c.fluid.tiles.river_faces[{-4, 0, 5 * 32 + 31, 0}] = 10;
         },
         wait(fl::STAGE_BUSY, fl::REASON_TILE)},
        {"cells 150 off summing to 8244",
         [](Coast& c) {
             c.generated({-3, 2, 0});
             // This height lies above the sea, so the poured water is all difference. 54 cells of
             // 150 make 8100 and the last cell adds 144, giving 8244, the largest sum that passes.
             // No cell exceeds 150, so the limit for a single cell stays out of it.
             for (int i = 0; i < 54; ++i) c.pour({-94 + i % 20, 70 + i / 20, 9}, 150);
             c.pour({-94, 75, 9}, 144);
         },
         ready()},
        {"summing to 8245",
         [](Coast& c) {
             c.generated({-3, 2, 0});
             for (int i = 0; i < 54; ++i) c.pour({-94 + i % 20, 70 + i / 20, 9}, 150);
             // 8100 + 145 = 8245, one unit over the sum that passes, with each cell still within
             // 150.
             c.pour({-94, 75, 9}, 145);
         },
         wait(fl::STAGE_BUSY, fl::REASON_WATER_DIFFERS)},
        {"one cell 151 off",
         [](Coast& c) {
             c.generated({-3, 2, 0});
             // The sum, 151, is far below 8244, so it is the limit of 150 for a single cell that
             // holds the request.
             c.pour({-90, 70, 5}, 151);
         },
         wait(fl::STAGE_BUSY, fl::REASON_WATER_DIFFERS)},
        {"water touching the sea through an opened shore cell",
         [](Coast& c) {
             // The cell at x = 0, y = 58 is land beside the sea at x = -1. Its 100 units stay
             // within the 150 a cell may differ, so the contact with the sea is what stops the
             // request, at a stage of its own.
             ASSERT_TRUE(c.world.set_block({0, 58, 5}, blocks::AIR).has_value());
             c.generated({0, 1, 0});
             c.pour({0, 58, 5}, 100);
         },
         wait(fl::STAGE_ALONE), RevertKey::column(0, 0)},
    };
    for (const Case& k : cases) {
        // A new world and simulation for each row keeps one arrangement from leaking into the
        // next.
        Coast c;
        k.arrange(c);
        EXPECT_EQ(c.check(k.request), k.outcome) << k.what;
    }
}

// A sea chunk has no tolerance: one unit too many makes it wait, where a column accepts up to 150
// in a cell.
TEST(RevertCheck, AChunkRequestMatchesItsSeaExactly) {
    const RevertKey request = RevertKey::sea({-2, 1, 0});
    Coast c;
    EXPECT_EQ(c.check(request), fl::RevertOutcome{fl::RevertGiveUp{}}) << "not materialised";
    c.sea({-2, 1, 0});
    EXPECT_EQ(c.check(request), ready());
    const BlockPos cell{-60, 55, 4};
    // The generated mass is read from the chunk instead of being written down, so the test can go
    // one unit over it and later return to it exactly.
    const std::uint16_t generated = c.fluid.cells.mass_at(cell);
    c.pour(cell, static_cast<std::uint16_t>(generated + 1));
    EXPECT_EQ(c.check(request), wait(fl::STAGE_BUSY, fl::REASON_WATER_DIFFERS)) << "one unit off";
    // Puts the water back first, so that the tile is the one reason left. For a sea request a tile
    // is reported as REASON_BUSY, not as the REASON_TILE a column gives.
    c.pour(cell, generated);
    (void)c.fluid.tiles.tile_or_insert(-2, 0);
    EXPECT_EQ(c.check(request), wait(fl::STAGE_BUSY, fl::REASON_BUSY)) << "a surface tile";
}

// A plan names neighbours that a request cannot be judged without. The cases cover sea chunks side
// by side, a chunk above, and columns.
TEST(RevertCheck, ThePlanListsTheWatchedNeighboursTheWaterTouches) {
    const RevertKey request = RevertKey::sea({-2, 1, 0});
    const ChunkPos above{-2, 2, 0};
    {
        // The sea chunk beside it, whose water meets this one's across the face.
        Coast c;
        c.sea({-2, 1, 0});
        c.sea({-1, 1, 0});
        EXPECT_EQ(c.check(request), ready({RevertKey::sea({-1, 1, 0})}));
        // The relation holds both ways: whichever of the two is asked first lists the other.
        EXPECT_EQ(c.check(RevertKey::sea({-1, 1, 0})), ready({request}));
    }
    {
        // The chunk above: dry and calm it is ignored; wet over an open cell it must be watched.
        Coast c;
        c.sea({-2, 1, 0});
        c.generated(above);
        // Leaves the chunk with cells but in neither the generated nor the sea set, so no request
        // key covers it.
        c.fluid.generated_chunks.erase(above);
        EXPECT_EQ(c.check(request), ready());
        // y = 64 is the lowest layer of the upper chunk, right above y = 63, the open top layer of
        // the sea chunk. The water therefore touches across the face, and with an unwatched chunk
        // there no plan can be made.
        c.pour({-60, 64, 4}, 2000);
        EXPECT_EQ(c.check(request), wait(fl::STAGE_NO_PLAN));
        // Now that the chunk is watched as sea it can be listed, under its sea key. The water is
        // the same as in the check before.
        c.fluid.sea_chunks.insert(above);
        EXPECT_EQ(c.check(request), ready({RevertKey::sea(above)}));
    }
    {
        // Watched columns join by their water; water that merely reaches its chunk's top layer does
        // not pull in the chunk above.
        Coast c;
        c.generated({0, 2, 0});
        c.generated({1, 2, 0});
        // x = 31 is the last cell of chunk 0, so this water touches chunk 1, which is dry. One wet
        // side is enough to join the two columns, whichever of them is asked.
        c.pour({31, 70, 5}, 100);
        // y = 95 is the top layer of chunk 2. The chunk above it is given cells and watched as sea
        // below, so it could be listed, yet the expected plan leaves it out.
        c.pour({20, 95, 5}, 100);
        c.fluid.cells.ensure_chunk(fl::ServerFluidChunks(c.world), {0, 3, 0});
        c.fluid.sea_chunks.insert({0, 3, 0});
        EXPECT_EQ(c.check(RevertKey::column(0, 0)), ready({RevertKey::column(1, 0)}));
        EXPECT_EQ(c.check(RevertKey::column(1, 0)), ready({RevertKey::column(0, 0)}));
    }
}

TEST(RevertCheck, EditedChunksWaitForTheirBlockChecks) {
    // Declared ahead of each Coast, so the pool outlives the checks that hold its tasks.
    engine::TaskPool pool("revert-check-test", 1);
    const RevertKey column = RevertKey::column(0, 0);
    // Waits for the tasks to finish but takes no result; the next check() call does that.
    const auto settle_checks = [](Coast& c) {
        for (auto& [k, check] : c.fluid.checks.block_checks) {
            while (check.task && !check.task->is_finished()) std::this_thread::yield();
        }
    };
    {
        // A block put back as generated: the first check starts a task and waits 8 ticks; its
        // result lets the request pass.
        Coast c;
        ASSERT_TRUE(c.world.set_block({5, 80, 5}, blocks::STONE).has_value());
        // The blocks equal the generated ones again, but the chunk still counts as edited, so they
        // have to be compared before the request can pass.
        ASSERT_TRUE(c.world.set_block({5, 80, 5}, blocks::AIR).has_value());
        c.generated({0, 2, 0});
        EXPECT_EQ(c.check(column, &pool), wait(fl::STAGE_CHECKS_RUNNING));
        EXPECT_EQ(c.fluid.checks.checks_started, 1u);
        settle_checks(c);
        EXPECT_EQ(c.check(column, &pool), ready());
        // Still one: the second call used the finished result and started no new comparison.
        EXPECT_EQ(c.fluid.checks.checks_started, 1u);
    }
    {
        // A block left changed holds it 256 ticks until the chunk's revision changes.
        Coast c;
        ASSERT_TRUE(c.world.set_block({5, 80, 5}, blocks::STONE).has_value());
        c.generated({0, 2, 0});
        EXPECT_EQ(c.check(column, &pool), wait(fl::STAGE_CHECKS_RUNNING));
        settle_checks(c);
        EXPECT_EQ(c.check(column, &pool), wait(fl::STAGE_BLOCKS_DIFFER));
        // Asked again at the same revision, it answers from the stored result. The total of two
        // started checks at the end confirms that this call started none.
        EXPECT_EQ(c.check(column, &pool), wait(fl::STAGE_BLOCKS_DIFFER));
        // Restoring the block does not help by itself, because the stored result belongs to the
        // old revision. The blocks are compared afresh first.
        ASSERT_TRUE(c.world.set_block({5, 80, 5}, blocks::AIR).has_value());
        EXPECT_EQ(c.check(column, &pool), wait(fl::STAGE_CHECKS_RUNNING)) << "a new revision starts over";
        EXPECT_EQ(c.fluid.checks.checks_started, 2u);
    }
}

// Drives the same check through the queue and the schedule: a first pass starts the block check, a
// second one at the retry tick finishes the revert.
TEST(RevertCheck, TheRevertPassRetriesAtTheCheckTickAndForgetsWhatIsGone) {
    engine::TaskPool pool("revert-pass-test", 1);
    Coast c;
    ASSERT_TRUE(c.world.set_block({5, 80, 5}, blocks::STONE).has_value());
    ASSERT_TRUE(c.world.set_block({5, 80, 5}, blocks::AIR).has_value());
    c.generated({0, 2, 0});
    const RevertKey column = RevertKey::column(0, 0);
    fl::sea_revert_queue(c.fluid.bodies, column, 0);
    fl::sea_revert_queue(c.fluid.bodies, RevertKey::column(1, 0), 0);  // nothing materialised there
    // A request queued at tick 0 falls due at 256, so both requests are handled by this pass.
    c.fluid.tick = 256;
    fl::sea_revert(c.fluid, c.world, false, &pool);
    const fl::RevertEntry& e = c.fluid.bodies.revert_entries.at(column);
    EXPECT_EQ(e.status, fl::RevertStatus::NotReady);
    EXPECT_EQ(e.code, fl::STAGE_CHECKS_RUNNING);
    // 256 + 8, the short wait for a running check, not another full 256.
    EXPECT_EQ(e.due, 264u);
    EXPECT_FALSE(c.fluid.bodies.revert_entries.contains(RevertKey::column(1, 0))) << "given up";
    EXPECT_EQ(c.fluid.bodies.given_up, 1u);
    while (!c.fluid.checks.block_checks.at({0, 2, 0}).task->is_finished()) std::this_thread::yield();
    // The exact retry tick: an entry is taken up once the tick reaches its due tick.
    c.fluid.tick = 264;
    fl::sea_revert(c.fluid, c.world, false, &pool);
    EXPECT_EQ(c.fluid.bodies.reverted, 1u);
    EXPECT_FALSE(c.fluid.cells.chunks.contains({0, 2, 0}));
    EXPECT_TRUE(c.fluid.checks.block_checks.empty());
    // The cells are gone by now, so the water they held must have been accounted for as well, or
    // the sum would be off.
    EXPECT_EQ(fl::mass_error(c.fluid), 0);
    base::json::Value section = base::json::Value::object();
    fl::add_sea_metrics(c.fluid, section);
    const base::json::Value* longest = section.at_pointer("/revert/regen_ms_max");
    ASSERT_NE(longest, nullptr);
    EXPECT_TRUE(longest->is_number());
    // Both passes together started one check; the second pass read its result.
    EXPECT_EQ(c.fluid.checks.checks_started, 1u);
}

// Covers the bookkeeping around the requests: the schedule, the entry it points to, and which key
// a touched chunk stamps.
TEST(RevertQueue, OneScheduleElementAKeyAndTouchesStampTheChunksKey) {
    Coast c;
    const fl::WaterBodies& b = c.fluid.bodies;
    const RevertKey col = RevertKey::column(0, 0);
    fl::sea_revert_queue(c.fluid.bodies, col, 10);
    fl::sea_revert_queue(c.fluid.bodies, col, 10);
    // Queued at 10 and due 256 later, at 266. Queuing the key twice must leave one element, or the
    // pass would meet it again.
    EXPECT_EQ(b.revert_schedule, (std::set<std::pair<std::uint64_t, RevertKey>>{{266, col}}));
    // Rescheduling a key without an entry makes one, touched at its due tick.
    fl::revert_reschedule(c.fluid.bodies, RevertKey::column(1, 0), 300);
    const fl::RevertEntry& fresh = b.revert_entries.at(RevertKey::column(1, 0));
    EXPECT_EQ(fresh.status, fl::RevertStatus::Queued);
    EXPECT_EQ(fresh.last_touched, 300u);
    EXPECT_EQ(fresh.due, 300u);
    EXPECT_EQ(b.revert_schedule.size(), 2u);

    // A chunk both sea and generated stamps its sea key; a generated chunk without cells nothing.
    const ChunkPos both{-2, 1, 0};
    c.sea(both);
    c.fluid.generated_chunks.insert(both);
    // Gives the column an entry touched at 0, so a stamp put on the wrong key would show as 50.
    fl::sea_revert_queue(c.fluid.bodies, RevertKey::column(-2, 0), 0);
    fl::revert_touch(c.fluid.bodies, c.fluid.sea_chunks, c.fluid.generated_chunks, c.fluid.cells, both, 50);
    EXPECT_EQ(b.revert_entries.at(RevertKey::sea(both)).last_touched, 50u);
    EXPECT_EQ(b.revert_entries.at(RevertKey::column(-2, 0)).last_touched, 0u);
    c.fluid.generated_chunks.insert({0, 2, 0});
    fl::revert_touch(c.fluid.bodies, c.fluid.sea_chunks, c.fluid.generated_chunks, c.fluid.cells, {0, 2, 0}, 60);
    // Still 10, from when it was queued, and not 60: the chunk is listed as generated but has no
    // cells.
    EXPECT_EQ(b.revert_entries.at(col).last_touched, 10u);
}

// Flat-river: chunk (4, 1, 4) holds the piece {1, 0, 27} of the river at level 63.
TEST(RevertCheck, ARiverBankDugAndFilledAgainRevertsItsColumnAndThePieceLosesItsLink) {
    // Chunks 3 to 5 in x and z surround the river chunk, and x = 140, z = 133 fall in chunk 4 on
    // both axes. The bank block at y = 63 is in the top layer of chunk y 1.
    server::world::World world = server_test::flat_river_world(9, {3, 0, 3}, {5, 2, 5});
    fl::FluidSim fluid;
    const ChunkPos river{4, 1, 4};
    const voxel_core::worldgen::ReachId piece{1, 0, 27};
    const BlockPos bank{140, 63, 133};
    const auto block = world.block_at(bank);
    ASSERT_TRUE(block.has_value());
    ASSERT_TRUE(world.set_block(bank, blocks::AIR).has_value());
    // The flag follows the block: false once the cell is open, true after it is filled again. Each
    // call comes after its set_block, so it sees the new block.
    fl::sea_block_edit(fluid, world, bank, false);
    ASSERT_TRUE(fluid.generated_chunks.contains(river));
    ASSERT_TRUE(fluid.reaches.state.reach_links.contains({piece, 4, 4}));
    ASSERT_TRUE(world.set_block(bank, *block).has_value());
    fl::sea_block_edit(fluid, world, bank, true);
    // The edits leave active cells, which would hold the column as busy. The refresh list is
    // emptied too, so what it holds later was put there by the revert.
    for (auto& [k, chunk] : fluid.cells.chunks) chunk.activity.reset();
    fluid.rivers.reach_refresh_keys.clear();

    fluid.tick = 256;
    // Runs without a pool, and the edited column still has to revert within this single pass, with
    // no wait for a background check.
    fl::sea_revert(fluid, world, false, nullptr);
    const auto left = fluid.bodies.revert_entries.find(RevertKey::column(4, 4));
    // The message reads through the iterator, which is valid because gtest evaluates it only on
    // failure, when an entry was found.
    ASSERT_EQ(left, fluid.bodies.revert_entries.end())
        << "status " << int(left->second.status) << " code " << int(left->second.code) << " detail "
        << int(left->second.detail);
    EXPECT_EQ(fluid.bodies.reverted, 1u);
    EXPECT_FALSE(fluid.cells.chunks.contains(river));
    EXPECT_FALSE(fluid.reaches.state.reach_links.contains({piece, 4, 4}));
    EXPECT_EQ(fluid.rivers.reach_refresh_keys, std::vector<voxel_core::worldgen::ReachId>{piece});
    EXPECT_EQ(fl::mass_error(fluid), 0);
}

// The bank column again, with reaches of the piece's pair (pieces that do not cross the column)
// in the network. With the piece's last link the piece leaves the closure states and the piece
// states, and the pair, left with no link, has each ready first-stage reach no materialisation
// holds brought to its natural water, its forced flow ended, and the pair's pending draws go.
// With a link left elsewhere the piece's closure is measured again, it is listed as missing, and
// the pair is left alone.
TEST(RevertCheck, ARevertedRiverColumnSettlesItsPieceAndThePairsFirstStageReaches) {
    namespace vf = voxel_core::fluid;
    using voxel_core::worldgen::ReachId;
    const ReachId piece{1, 0, 27};
    // One reach put into the network and what must become of it. Rows differ in one condition each
    // from a reach that is settled, so each exception is tested alone.
    struct Reach {
        ReachId key;
        bool ready;
        std::uint64_t k;
        std::vector<std::int64_t> table;
        std::int64_t held;
        bool in_states;
        bool settles;          // the pair settles it
        std::int64_t natural;  // its water then
    };
    // The natural water is the table entry at index 1. With {6000, 4000} that is 4000, so 3300
    // rises by 700 and 4500 falls by 500. {5000} has no such entry and {6000, 0} holds zero there,
    // so both fall back to the base of 900. The last four rows stay as they are: stage 2, not
    // ready, held by a closure state, and another pair.
    const std::vector<Reach> reaches = {
        {{1, 0, 1}, true, 1, {6000, 4000}, 3300, false, true, 4000},
        {{1, 0, 2}, true, 1, {6000, 4000}, 4500, false, true, 4000},
        {{1, 0, 3}, true, 1, {5000}, 100, false, true, 900},     // no natural entry: its capacity
        {{1, 0, 4}, true, 1, {6000, 0}, 100, false, true, 900},  // nor a positive one
        {{1, 0, 5}, true, 1, {6000, 4000}, 4000, false, true, 4000},
        {{1, 0, 6}, true, 2, {6000, 4000}, 3000, false, false, 0},
        {{1, 0, 7}, false, 1, {}, 1234, false, false, 0},
        {{1, 0, 8}, true, 1, {6000, 4000}, 3000, true, false, 0},
        {{2, 0, 1}, true, 1, {6000, 4000}, 3000, false, false, 0},
    };
    for (const bool linked_elsewhere : {false, true}) {
        SCOPED_TRACE(linked_elsewhere ? "a link left elsewhere" : "the last link");
        server::world::World world = server_test::flat_river_world(9, {3, 0, 3}, {5, 2, 5});
        fl::FluidSim fluid;
        const BlockPos bank{140, 63, 133};
        const auto block = world.block_at(bank);
        ASSERT_TRUE(block.has_value());
        ASSERT_TRUE(world.set_block(bank, blocks::AIR).has_value());
        fl::sea_block_edit(fluid, world, bank, false);
        ASSERT_TRUE(world.set_block(bank, *block).has_value());
        fl::sea_block_edit(fluid, world, bank, true);
        for (auto& [k, chunk] : fluid.cells.chunks) chunk.activity.reset();
        fluid.rivers.reach_refresh_keys.clear();
        const std::vector<ChunkPos> column =
            fl::revert_key_chunks(fluid.sea_chunks, fluid.generated_chunks, fluid.cells, RevertKey::column(4, 4));
        // Precondition for the rest: the column lists this piece and no other, so the effects
        // checked below come from it.
        ASSERT_EQ(vf::reach_columns_collect(fl::ServerFluidChunks(world), column), std::vector<ReachId>{piece});

        vf::ReachNet& net = fluid.reaches.state.net;
        ASSERT_EQ(net.find(piece), nullptr) << "a column whose piece has a reach does not revert";
        for (const Reach& r : reaches) {
            vf::ReachRecord rec;
            rec.ready = r.ready;
            rec.k = r.k;
            rec.stage_table = r.table;
            (r.ready ? rec.volume : rec.pending_mass) = r.held;
            rec.base = 900;
            // These three values mark an untouched record: 5000 lies well past tick 256, and 300
            // quiet ticks with asleep set would change if the revert woke the reach.
            rec.awake_until = 5000;
            rec.quiet_ticks = 300;
            rec.asleep = true;
            net.insert(r.key, std::move(rec));
            // Books the held water as created, since the ledger must add up before the pass for
            // its error afterwards to mean anything.
            net.ledger.add(vf::L_CREATED, r.held);
            if (r.in_states) fluid.reaches.closure.state[r.key] = fl::REACH_OPEN;
        }
        // Starts as closed, so that the open state expected after a new measurement can only come
        // from the revert.
        fluid.reaches.closure.state[piece] = fl::REACH_CLOSED;
        net.piece_states[piece] = fl::PIECE_PASSTHROUGH;
        net.changed.clear();
        // The column (9, 9) is outside the world built here; the link alone keeps the piece, and
        // with it the pair, in use.
        if (linked_elsewhere) fluid.reaches.state.reach_links.insert({piece, 9, 9});
        // One draw of another piece of the pair, one of the piece itself and one of a different
        // pair. With the last link gone the first two must go, whatever their sign, and the third
        // must stay.
        const std::vector<std::pair<ReachId, std::int64_t>> draws = {{{1, 0, 9}, -20}, {piece, 50}, {{2, 0, 1}, 60}};
        fluid.reaches.couplings.pending_draws = draws;
        ASSERT_EQ(fl::reach_ledger_error(net), 0);

        fluid.tick = 256;
        fl::sea_revert(fluid, world, false, nullptr);
        ASSERT_EQ(fluid.bodies.reverted, 1u);
        EXPECT_FALSE(fluid.reaches.state.reach_links.contains({piece, 4, 4}));
        EXPECT_EQ(fluid.rivers.reach_refresh_keys, std::vector<ReachId>{piece});
        for (const Reach& r : reaches) {
            SCOPED_TRACE(testing::Message() << "piece " << r.key.ax << " " << r.key.piece);
            const vf::ReachRecord* rec = net.find(r.key);
            ASSERT_NE(rec, nullptr);
            const bool settled = !linked_elsewhere && r.settles;
            // Settling and waking are separate: the row already at 4000 has its forced flow ended
            // but keeps its quiet count and stays asleep, as its water does not change.
            const bool woken = settled && r.natural != r.held;
            EXPECT_EQ(rec->held(), settled ? r.natural : r.held);
            EXPECT_EQ(rec->quiet_ticks, woken ? 0u : 300u);
            EXPECT_EQ(rec->asleep, !woken);
            EXPECT_EQ(rec->awake_until, settled ? 0u : 5000u);
        }
        if (linked_elsewhere) {
            EXPECT_EQ(fluid.reaches.closure.state.at(piece), fl::REACH_OPEN);
            EXPECT_TRUE(fluid.reaches.closure.natural_out.contains(piece)) << "measured again";
            EXPECT_EQ(fluid.rivers.reach_missing_keys, std::vector<ReachId>{piece});
            EXPECT_EQ(net.piece_states.at(piece), fl::PIECE_PASSTHROUGH);
            EXPECT_EQ(fluid.reaches.couplings.pending_draws, draws);
        } else {
            EXPECT_FALSE(fluid.reaches.closure.state.contains(piece));
            EXPECT_FALSE(net.piece_states.contains(piece));
            EXPECT_NE(std::find(net.changed.begin(), net.changed.end(), piece), net.changed.end())
                << "walks through it are linked again";
            EXPECT_TRUE(fluid.rivers.reach_missing_keys.empty());
            EXPECT_EQ(fluid.reaches.couplings.pending_draws, (std::vector<std::pair<ReachId, std::int64_t>>{{{2, 0, 1}, 60}}));
        }
        // Reaches were raised and lowered to their natural water, so this holds only if those
        // differences were booked in the ledger too.
        EXPECT_EQ(fl::reach_ledger_error(net), 0);
        EXPECT_EQ(fl::mass_error(fluid), 0);
    }
}

}  // namespace

}  // namespace server_fluids_revert_check_test
