// The reach fields of saves: snapshot, JSON, restore and snapshot again give equal fields; bad
// entries are dropped with their lines and their water booked as retired.
#include <gtest/gtest.h>

#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "voxel_core/tests/reach_fixture.hpp"
#include "voxel_core/tests/reach_restore_host.hpp"

namespace voxel_core_reach_store_test {

namespace vw = voxel_core::worldgen;

namespace {

using namespace reach_fixture;
using vf::ReachId;

// JSON text and back, as the level record's writer and reader do.
vf::LevelReachState through_json(const vf::LevelReachState& s, std::vector<std::string>& lines) {
    // The text round trip shows what survives printing and parsing, which comparing the in-memory
    // values alone would miss. The river net is carried across directly, so only the three JSON
    // fields are tested as text.
    const vf::LevelReachJson j = vf::level_reach_to_json(s);
    vf::LevelReachJson back;
    back.river_net = j.river_net;
    const auto text = [](const std::optional<base::json::Value>& v) -> std::optional<base::json::Value> {
        // An absent field stays absent instead of turning into a JSON null, so the reader still
        // sees which fields were never written.
        if (!v) return std::nullopt;
        auto parsed = base::json::parse(base::json::to_json_text(*v));
        EXPECT_TRUE(parsed.has_value());
        // EXPECT does not stop the helper, so a failed parse has to return an empty optional here
        // rather than dereference the missing value.
        return parsed ? std::optional<base::json::Value>(std::move(*parsed)) : std::nullopt;
    };
    back.reach_ledger = text(j.reach_ledger);
    back.river_faces = text(j.river_faces);
    back.reaches = text(j.reaches);
    return vf::level_reach_from_json(back, lines);
}

// Builds a state with an awake, a sleeping and a pending reach plus owed water, edits and faces,
// saves it, sends it through JSON, restores it into a fresh state and saves again. Both saves use
// tick 100, the same as the host's clock, so that delays relative to the tick can match.
TEST(ReachStore, SaveJsonRestoreSaveAgree) {
    const vf::ReachContext ctx = flat_river();
    vf::ReachState state;
    state.net = flat_river_net(2, 32 * 6912);
    state.net.refresh(ctx);
    // For t from 1 to 30 the remainder by 32 is t itself, so the draws visit pieces 1 to 30 of (1,
    // 0) once each. The net is prepared before each draw and stepped after it.
    for (std::uint64_t t = 1; t <= 30; ++t) {
        prepare(state.net);
        state.net.draw({1, 0, static_cast<std::uint16_t>(t % 32)}, 800);
        step(state.net, ctx, t);
    }
    // The record tweaks come after the loop, since a further step could change them. Records 3 and
    // 4 get the same count and differ only in the call to rest.
    state.net.records[3].quiet_ticks = 300;
    state.net.rest(3);
    state.net.records[4].quiet_ticks = 300;
    state.net.records[5].k = 3;
    // One pending reach, queued 3 ticks ahead.
    vw::NewReachRecord g;
    g.own_flow = 6912;
    // This record has water but no stage table, so it is the one the restore must queue instead of
    // building at once.
    state.net.insert({3, 0, 4}, vf::reach_record_from(g, 12345));
    state.reach_links = {{{0, 0, 2}, 0, 0}, {{1, 0, 7}, 1, 0}};
    state.reach_owed[{{0, 0, 2}, 0, 0}] = {255, -77};
    state.reach_owed[{{1, 0, 7}, 1, 0}] = {9, 1 << 20};
    // These edits belong to piece 8, which has no entry in the links above, so edits are kept for
    // reaches that are not linked.
    state.reach_edits[{{1, 0, 8}, 1, 0}] = {{10, 8, 2}, {12, 9, -1}};
    // Two faces share the chunk column (2, -3) and are inserted with the higher cell first, which
    // lets the check below show that the save sorts them.
    state.river_faces[{2, -3, 17, 1}] = -99;
    state.river_faces[{2, -3, 5, 0}] = 12;
    state.river_faces[{-1, 4, 0, 0}] = 7;
    state.river_net = 4242;
    // The due tick is absolute here, while the save stores the distance from the current tick: 103
    // - 100 gives a delay of 3.
    const std::map<ReachId, std::uint64_t> queued = {{{3, 0, 4}, 103}};
    const vf::LevelReachState first = vf::reach_save_snapshot(state, 100, queued);
    // ASSERT rather than EXPECT, because the following lines dereference the optional.
    ASSERT_TRUE(first.reaches.has_value());
    EXPECT_EQ(first.reaches->r.at("0,0,3").quiet_ticks, 255);  // asleep
    // An awake record keeps its full count of 300; only the sleeping one above is written as 255.
    EXPECT_EQ(first.reaches->r.at("0,0,4").quiet_ticks, 300);
    EXPECT_EQ(first.reaches->r.at("3,0,4").delay, 3);
    ASSERT_TRUE(first.river_faces.has_value());
    EXPECT_EQ(first.river_faces->t.at("2,-3").size(), 2u);
    // Each stored face is a triple of cell, face direction and flux, grouped under the text key of
    // its column. Cell 5 comes before cell 17.
    EXPECT_EQ(first.river_faces->t.at("2,-3")[0], (std::vector<std::int64_t>{5, 0, 12}));

    std::vector<std::string> json_lines;
    const vf::LevelReachState read = through_json(first, json_lines);
    EXPECT_TRUE(json_lines.empty());
    // Checked before the restore so that a loss in the JSON step is not mistaken for one in the
    // restore.
    EXPECT_TRUE(vf::stored_reach_section_eq(read, first));

    FlatRiverHost host;
    host.links = state.reach_links;
    vf::ReachState restored;
    const vf::RestoreLines lines = vf::reach_network_build(restored, host, read);
    EXPECT_TRUE(lines.warnings.empty()) << lines.warnings.front();
    ASSERT_EQ(lines.infos.size(), 2u);
    EXPECT_EQ(lines.infos[0], "level.json: 3 kept river face fluxes");
    // Calling rfind with position 0 tests for a prefix. The elapsed time that follows differs from
    // run to run, so the line is checked in two parts around it. The counts are 64 ready records
    // plus the pending one, which gets no table yet.
    EXPECT_EQ(lines.infos[1].rfind("level.json: 65 reach records, 64 tables built in ", 0), 0u) << lines.infos[1];
    // The mean is the host's 2.5 times the pieces built, divided by that same number, so it does
    // not depend on how many were built.
    EXPECT_NE(lines.infos[1].find(" ms (per piece mean 2.5 µs, max 4.0 µs; per batch max 30.0 µs)"), std::string::npos)
        << lines.infos[1];
    EXPECT_EQ(restored.net.ledger, state.net.ledger);
    EXPECT_EQ(restored.river_faces, state.river_faces);
    // The record was given k = 3 but the host is told stage 2, so the two numbers must not be used
    // interchangeably.
    EXPECT_EQ(host.stages.at({0, 0, 5}), 2);
    ASSERT_EQ(host.jobs.size(), 1u);
    // The stored delay of 3 is added to the host's tick 100, giving back the original due tick.
    EXPECT_EQ(host.jobs[0].due, 103u);
    EXPECT_EQ(host.materialised, (std::vector<ReachId>{{0, 0, 2}, {1, 0, 7}}));

    // The queue is read back from the host because a pending record's delay comes from its job.
    // Without it the second save could not reproduce the delay of 3.
    const vf::LevelReachState second = vf::reach_save_snapshot(restored, 100, host.queued_due());
    EXPECT_TRUE(vf::stored_reach_section_eq(second, first));
}

// The reach fields are written only when there is something to keep, and the faces are decided
// separately from the other three.
TEST(ReachStore, AWorldWithoutReachesSavesOnlyItsFacesAndBodies) {
    vf::ReachState state;
    vf::FluidBodies bodies;
    bodies.lakes[7] = {100, 3, -4};
    bodies.sea_base = 555;
    bodies.lake_counters = {10, 5, 3};
    vf::LevelFluidState saved = vf::fluid_save_snapshot(state, bodies, 0, {});
    EXPECT_FALSE(saved.reach.reaches || saved.reach.reach_ledger || saved.reach.river_net || saved.reach.river_faces);
    // The three lake counters 10, 5 and 3 are saved as one net number: 10 + 5 - 3 = 12.
    EXPECT_EQ(saved.lake_net, 12);
    EXPECT_EQ(saved.sea_base, 555);
    EXPECT_EQ(saved.lakes.at(7), std::make_tuple(std::int64_t{100}, 3, -4));
    state.river_faces[{1, 1, 3, 0}] = 9;
    EXPECT_TRUE(vf::fluid_save_snapshot(state, bodies, 0, {}).reach.river_faces.has_value());
    // One owed entry with an all-zero ledger writes the reach fields.
    state.reach_owed[{{0, 0, 1}, 0, 0}] = {1, 0};
    saved = vf::fluid_save_snapshot(state, bodies, 0, {});
    EXPECT_TRUE(saved.reach.reaches && saved.reach.reach_ledger && saved.reach.river_net);
    // A zero net is written as a present 0, not left out, once the reach fields are saved.
    EXPECT_EQ(*saved.reach.river_net, 0);
}

// Feeds the restore one bad entry of each kind. A dropped or trimmed record must not lose its
// water: the mass moves to the retired ledger entry, on top of the 1000 already there.
TEST(ReachStore, MalformedEntriesAreDroppedWithTheirLines) {
    vf::LevelReachState s;
    s.reach_ledger = vf::Ledger{};
    s.reach_ledger->v[vf::L_RETIRED] = 1000;
    vf::StoredFaces faces;
    // The bad keys and the entries give 9 malformed: four under "3,x", one for "4," although it is
    // empty, and four of the five under "2,2". Only cell 1023 with direction 1 and the lowest
    // 32-bit flux is within range.
    faces.t["3,x"] = {{1, 0, 1}, {1, 0, 1}, {1, 0, 1}, {1, 0, 1}};
    faces.t["4,"] = {};
    faces.t["2,2"] = {{1024, 0, 5}, {3, 2, 5}, {3, 0, 2147483648LL}, {1023, 1, -2147483648LL}, {}};
    s.river_faces = faces;
    vf::StoredReaches r;
    const auto ready = [](std::int64_t mass, std::int64_t level) {
        vf::StoredRecord rec;
        rec.mass = mass;
        rec.level = level;
        return rec;
    };
    // This key names the same piece as "1,0,3". The plus sign sorts before the digit, so the
    // record with 10 is read first and kept, and the one with 20 is retired.
    r.r["+1,0,3"] = ready(10, 0);
    r.r["1,0,3"] = ready(20, 0);    // the same key again
    r.r["1,0,-3"] = ready(1, 0);
    r.r["1,0"] = ready(2, 0);
    r.r["1,0,3,4"] = ready(3, 0);
    r.r["1,,3"] = ready(4, 0);
    // Cut to 16 bits, 65537 would become 1 and land on another reach, so the number must be
    // refused at full width.
    r.r["65537,0,0"] = ready(5, 0);
    r.r["2,0,1"] = ready(100, 300);  // level byte 300, not 44
    r.r["2,0,2"] = ready(7, 4);      // past a five-stage table
    // A negative level is not a reason to drop the record: it is restored with k = 0 and its 8
    // units stay in the net.
    r.r["2,0,3"] = ready(8, -1);
    r.r["2,0,4"] = ready((std::int64_t{1} << 40) + 5, 0);  // over the bound: the rest is retired
    // A pending record has no table to take a level from, so level 1 makes it malformed and its 50
    // units are retired.
    vf::StoredRecord pending = ready(50, 1);
    pending.pending = true;
    r.r["2,0,5"] = pending;
    vf::StoredRecord quiet = ready(9, 0);
    quiet.quiet_ticks = -5;
    r.r["2,0,6"] = quiet;
    // Only the first owed entry and the first edit survive. The two other owed entries and the
    // other edit make up the 3 in the warning.
    r.owed = {{0, 0, {0, 0, 2}, 3, 100, true}, {5, 5, {0, 0, 2}, 3, 100, true}, {0, 0, {0, 0, 2}, 40, 100, true}};
    r.edits = {{0, 0, {0, 0, 2}, {{1, 2, 3}}, true}, {4, 0, {0, 0, 9}, {{1, 2, 3}}, true}};
    s.reaches = r;

    FlatRiverHost host;
    host.links = {{{0, 0, 2}, 0, 0}};
    vf::ReachState state;
    const vf::RestoreLines lines = vf::reach_network_build(state, host, s);
    // Keys that cannot be read as a piece are reported first, in text order and with the raw key.
    // Records with a readable key but bad contents follow, named by the parsed piece.
    const std::vector<std::string> want = {
        "level.json: 9 river_faces entries malformed; dropped",
        "level.json: 3 reach owed or edit entries malformed; dropped",
        "level.json: reach record 1,,3 is no piece of this world; dropped",
        "level.json: reach record 1,0 is no piece of this world; dropped",
        "level.json: reach record 1,0,-3 is no piece of this world; dropped",
        "level.json: reach record 1,0,3,4 is no piece of this world; dropped",
        "level.json: reach record 65537,0,0 is no piece of this world; dropped",
        "level.json: reach record {a: [1, 0], piece: 3} is malformed; dropped",
        "level.json: reach record {a: [2, 0], piece: 1} is malformed; dropped",
        "level.json: reach record {a: [2, 0], piece: 2} is malformed; dropped",
        "level.json: reach record {a: [2, 0], piece: 5} is malformed; dropped",
    };
    EXPECT_EQ(lines.warnings, want);
    EXPECT_EQ(lines.infos.front(), "level.json: 1 kept river face fluxes");
    // The terms are the starting 1000, the five unreadable keys (1 to 5), the levels out of range
    // (100 and 7), the pending record (50), the duplicate (20) and the 5 above the volume bound.
    EXPECT_EQ(state.net.ledger[vf::L_RETIRED], 1000 + 1 + 2 + 3 + 4 + 5 + 100 + 7 + 50 + 20 + 5);
    // Kept are (1, 0, 3) and pieces 3, 4 and 6 of (2, 0).
    EXPECT_EQ(state.net.records.size(), 4u);
    EXPECT_EQ(state.net.find({1, 0, 3})->volume, 10);
    EXPECT_EQ(state.net.find({2, 0, 4})->volume, std::int64_t{1} << 40);
    EXPECT_EQ(state.net.find({2, 0, 3})->k, 0u);
    EXPECT_EQ(state.net.find({2, 0, 6})->quiet_ticks, 0u);
    EXPECT_EQ(state.reach_owed.size(), 1u);
    EXPECT_EQ(state.reach_edits.size(), 1u);
}

// An unknown faces version drops the whole field with a single line instead of one per entry.
// Links without stored records still have their reaches materialised.
TEST(ReachStore, FacesOfAnotherVersionAndNothingStored) {
    vf::LevelReachState s;
    s.river_faces = vf::StoredFaces{2, {{"1,1", {{1, 0, 1}}}}};
    FlatRiverHost host;
    host.links = {{{0, 0, 2}, 0, 0}, {{0, 0, 2}, 1, 0}, {{0, 0, 3}, 0, 0}};
    vf::ReachState state;
    const vf::RestoreLines lines = vf::reach_network_build(state, host, s);
    EXPECT_EQ(lines.warnings, (std::vector<std::string>{"level.json: river_faces v 2 unknown; dropped"}));
    EXPECT_TRUE(lines.infos.empty());
    EXPECT_TRUE(state.river_faces.empty());
    // Piece 2 is linked from two columns but is asked for once. The host only notes the request,
    // so the net stays empty.
    EXPECT_EQ(host.materialised, (std::vector<ReachId>{{0, 0, 2}, {0, 0, 3}}));
    EXPECT_TRUE(state.net.records.empty());
}

// The stored delay is not trusted beyond 8 ticks: 20 and -4 both become 8, while 3 is kept.
// Records with the same due tick share one job, and jobs are queued in order of due tick.
TEST(ReachStore, PendingDelaysRequeueAtMostEightTicksOut) {
    vf::LevelReachState s;
    vf::StoredReaches r;
    for (const auto& [key, delay] : {std::pair{"0,0,1", 20}, std::pair{"0,0,2", 3}, std::pair{"0,0,3", -4}}) {
        vf::StoredRecord p;
        p.pending = true;
        p.delay = delay;
        r.r[key] = p;
    }
    s.reaches = r;
    FlatRiverHost host;
    vf::ReachState state;
    static_cast<void>(vf::reach_network_build(state, host, s));
    ASSERT_EQ(host.jobs.size(), 2u);
    EXPECT_EQ(host.jobs[0].due, 103u);
    // The earliest start is 8 ticks before the due tick, 103 - 8 = 95, which may already lie in
    // the past.
    EXPECT_EQ(host.jobs[0].not_before, 95u);
    EXPECT_EQ(host.jobs[1].due, 108u);
    EXPECT_EQ(host.jobs[1].not_before, 100u);
    EXPECT_EQ(host.jobs[1].keys, (std::vector<ReachId>{{0, 0, 1}, {0, 0, 3}}));
}

// Badly shaped rows are only marked unreadable here and produce no line, which leaves dropping and
// reporting them to the restore. A malformed ledger is dropped as a whole at once.
TEST(ReachStore, JsonNumbersAreRangeChecked) {
    auto reaches = base::json::parse(R"({"v":2,"r":{"0,0,1":[5,300,0,0,0,0],"0,0,2":[5,0,0,0,0],
        "0,0,3":[null,0,0,0,9,1,0,0],"0,0,4":[1.5,0,0,0,0,0]},"owed":[[1,2,{"a":[0,0],"piece":1},3,4],[1,2]],
        "edits":[[1,2,{"a":[0,0],"piece":1},[[1,2,3]]],[1,2,3,[]]]})");
    ASSERT_TRUE(reaches.has_value());
    vf::LevelReachJson j;
    j.reaches = *reaches;
    j.reach_ledger = *base::json::parse("[1,2,3]");
    std::vector<std::string> lines;
    const vf::LevelReachState s = vf::level_reach_from_json(j, lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"level.json: reach_ledger malformed; dropped"}));
    ASSERT_TRUE(s.reaches.has_value());
    // The reader keeps 300 at full width, so the restore can refuse it instead of seeing a wrapped
    // value.
    EXPECT_EQ(s.reaches->r.at("0,0,1").level, 300);
    EXPECT_FALSE(s.reaches->r.at("0,0,2").readable);
    // A null in the first place marks a pending row, whose mass then sits in the fifth place.
    EXPECT_TRUE(s.reaches->r.at("0,0,3").pending);
    EXPECT_EQ(s.reaches->r.at("0,0,3").mass, 9);
    EXPECT_FALSE(s.reaches->r.at("0,0,4").readable);
    EXPECT_TRUE(s.reaches->owed[0].readable);
    EXPECT_FALSE(s.reaches->owed[1].readable);
    EXPECT_TRUE(s.reaches->edits[0].readable);
    EXPECT_FALSE(s.reaches->edits[1].readable);
}

TEST(ReachTables, ProfileOfTheColumnsNotHeld) {
    const ReachId key{0, 0, 1};
    std::vector<vf::ReachColumn> cols = {{1, 1, {1, 2, 3}}, {2, 1, {10, 20, 30, 40, 50}}, {3, 1, {100}}};
    // With no links there is nothing to subtract, so the result is empty and the columns are left
    // alone.
    EXPECT_FALSE(vf::reach_profile_unlinked({}, key, cols).has_value());
    EXPECT_EQ(cols.size(), 3u);
    const auto sum = vf::reach_profile_unlinked({{key, 3, 1}}, key, cols);
    // Column (3, 1) is held by a link and is removed from the list. The other two are summed stage
    // by stage, with the shorter one counting as zero past its end: 1 + 10, 2 + 20, 3 + 30, 40,
    // 50.
    EXPECT_EQ(sum, (std::vector<std::int64_t>{11, 22, 33, 40, 50}));
    EXPECT_EQ(cols.size(), 2u);
    // With every column held the profile is two zeros, not an empty list.
    EXPECT_EQ(vf::reach_profile_unlinked({{key, 1, 1}, {key, 2, 1}}, key, cols), (std::vector<std::int64_t>{0, 0}));
    EXPECT_TRUE(cols.empty());
}

TEST(ReachTables, EditsReplayOnlyTheirReach) {
    vf::ReachState state;
    vf::ReachRecord r;
    r.ready = true;
    r.stage_table = {0, 0, 0};
    r.columns = {{4, 0, {0, 0, 0}}};
    state.net.insert({0, 0, 1}, r);
    state.net.insert({0, 0, 2}, r);
    // The second edit has a count of 0 and must change nothing, so the expected values come from
    // the first edit alone.
    state.reach_edits[{{0, 0, 1}, 4, 0}] = {{2, 1, -3}, {2, 1, 0}};
    state.reach_edits[{{0, 0, 2}, 4, 0}] = {{2, 1, 1}};
    vf::reach_edits_apply(state, {0, 0, 1});
    // s = top + 1 - j = 3, 2, 1 over bottom 1: 4096 + 82 (s - 1), removed three times.
    EXPECT_EQ(state.net.find({0, 0, 1})->stage_table[0], -3 * (4096 + 164));
    EXPECT_EQ(state.net.find({0, 0, 1})->stage_table[2], -3 * 4096);
    // The other reach has an edit on the same column, which must wait until that reach is applied
    // itself.
    EXPECT_EQ(state.net.find({0, 0, 2})->stage_table[0], 0);
}

}  // namespace

namespace {

// One loaded chunk at the origin crossed by river piece (0, 0, 4).
class RiverChunk : public vf::FluidWorldChunks {
public:
    RiverChunk() {
        water_.pieces = {{{0, 0, 4}, 0}};
        table_.level.fill(10);
    }
    const voxel_core::Chunk* world_chunk(voxel_core::ChunkPos key) const override {
        // The pointers handed out by this class refer to its own members, so the object must
        // outlive their use.
        return key == voxel_core::ChunkPos{} ? &chunk_ : nullptr;
    }
    std::optional<vw::FluidWaterView::Entry> generated_water_of(voxel_core::ChunkPos key) const override {
        if (key != voxel_core::ChunkPos{}) return std::nullopt;
        return vw::FluidWaterView::Entry{&water_, &table_};
    }
    bool sea_flag(voxel_core::ChunkPos) const override { return false; }

private:
    voxel_core::Chunk chunk_;
    vw::GeneratedWater water_;
    vw::WaterTable table_;
};

// Records what the release asks for and lets each test choose whether opening succeeds. The fluid
// pointer must be set before a release that may open a chunk, since opening writes through it.
class Openings : public vf::ReachReleaseHost {
public:
    vf::FluidWorld* fluid = nullptr;
    std::uint8_t state = 0;
    bool opens = true;
    std::uint32_t open_calls = 0;
    std::vector<voxel_core::BlockPos> own_columns;
    std::vector<std::pair<voxel_core::ChunkPos, voxel_core::BlockPos>> spills;
    std::optional<std::vector<voxel_core::BlockPos>> pending;

    std::uint8_t chunk_open_state(voxel_core::ChunkPos) const override { return state; }
    void open_or_defer_chunk(voxel_core::ChunkPos key) override {
        ++open_calls;
        // When opening is switched off the call is counted but no chunk appears, as with a
        // deferred opening.
        if (opens) fluid->insert_chunk(key, vf::SolidMask::empty());
    }
    bool is_generated_chunk(voxel_core::ChunkPos) const override { return true; }
    void add_own_column_request(voxel_core::BlockPos cell) override { own_columns.push_back(cell); }
    std::vector<voxel_core::BlockPos>* reach_pending_cells(voxel_core::ChunkPos) override {
        // The pointer goes into the optional itself, so cells added by the release show up in
        // pending. Null means the chunk has no such list.
        return pending ? &*pending : nullptr;
    }
    void add_spill_request(voxel_core::ChunkPos key, voxel_core::BlockPos cell) override { spills.push_back({key, cell}); }
};

// A return of true means the entry must be kept and tried again, and false that it is finished.
// Opening is not even asked for while the crossing piece lacks its table.
TEST(ReachRelease, PendingReachesHoldTheChunkBack) {
    const RiverChunk world;
    vf::FluidWorld fluid;
    vf::ReachNet net;
    vf::ReachRecord pending_reach;
    net.insert({0, 0, 4}, pending_reach);
    Openings host;
    host.fluid = &fluid;
    const vf::ReleaseEntry entry{{0, 0, 0}, {{3, 4, 5}, {3, 4, 5}}};
    for (int tick = 0; tick < 3; ++tick) EXPECT_TRUE(vf::reach_chunk_release(fluid, world, net, host, entry));
    EXPECT_EQ(host.open_calls, 0u);

    ASSERT_TRUE(net.install_table({0, 0, 4}, {100, 50}, {}));
    EXPECT_FALSE(vf::reach_chunk_release(fluid, world, net, host, entry));
    EXPECT_EQ(host.open_calls, 1u);
    // The same cell is listed twice and gives two requests, so duplicates are not removed on this
    // path.
    EXPECT_EQ(host.own_columns.size(), 2u);
    EXPECT_TRUE(fluid.find_chunk({0, 0, 0})->activity != nullptr);
}

// The net holds no record for the crossing piece, and that does not hold the chunk back: the entry
// is finished at once, and its cells go wherever the host can take them.
TEST(ReachRelease, CellsOfUnopenedChunksGoToPendingOrSpills) {
    const RiverChunk world;
    vf::FluidWorld fluid;
    const vf::ReachNet net;
    Openings host;
    host.fluid = &fluid;
    host.opens = false;
    const vf::ReleaseEntry entry{{0, 0, 0}, {{3, 4, 5}, {3, 4, 5}, {1, 1, 1}}};
    EXPECT_FALSE(vf::reach_chunk_release(fluid, world, net, host, entry));
    // Without a pending list all three cells become spill requests, including the repeated one.
    EXPECT_EQ(host.spills.size(), 3u);
    host.pending.emplace();
    EXPECT_FALSE(vf::reach_chunk_release(fluid, world, net, host, entry));
    // The pending list takes each cell once, so three cells become two.
    EXPECT_EQ(host.pending->size(), 2u);
    host.state = 1;
    EXPECT_FALSE(vf::reach_chunk_release(fluid, world, net, host, vf::ReleaseEntry{{0, 0, 0}, {}}));
    // The count stays at the 2 from the earlier calls: with open state 1 and no cells, opening is
    // not requested again.
    EXPECT_EQ(host.open_calls, 2u);
}

}  // namespace

}  // namespace voxel_core_reach_store_test
