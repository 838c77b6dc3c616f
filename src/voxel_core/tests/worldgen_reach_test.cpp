// River reaches and the water volume tables of lakes and reaches.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "voxel_core/worldgen/hydro.hpp"
#include "voxel_core/worldgen/reach.hpp"
#include "voxel_core/worldgen/rivers.hpp"
#include "voxel_core/worldgen/water.hpp"
#include "voxel_core/worldgen/worldgen.hpp"

namespace voxel_core_worldgen_reach_test {

namespace vw = voxel_core::worldgen;
using vw::ReachId;
using vw::ReachOutflow;
using vw::WorldgenKind;

namespace {

// The flat river has fixed straight channels, so its expected numbers can be worked out by hand.
// Terrain-v4 follows the seed, and its tests check relations instead.
constexpr WorldgenKind FR = WorldgenKind::FlatRiver;
constexpr WorldgenKind V4 = WorldgenKind::TerrainV4;

// Channels 0 to 7 run 1024 blocks towards lower x into the sea, cut into 32 pieces of 32 blocks.
// The position along a channel is 1023 - x, so piece 0 is the inland head at x 992..1023 and piece
// 31 is the mouth at x 0..31.
TEST(WorldgenReach, FlatRiverChannels) {
    struct Case { ReachId id; std::optional<ReachOutflow> down; };
    // The mouth piece drains to the sea and the one before it into the mouth. The other ids each
    // break one bound: a second coordinate other than 0, channel 8, channel -1 and piece 32. They
    // must give no outflow at all, which differs from draining to the sea.
    const Case cases[] = {
        {{3, 0, 31}, ReachOutflow{ReachOutflow::Kind::Sea, {}}},
        {{3, 0, 30}, ReachOutflow{ReachOutflow::Kind::Next, {3, 0, 31}}},
        {{3, 1, 0}, std::nullopt},
        {{8, 0, 0}, std::nullopt},
        {{-1, 0, 0}, std::nullopt},
        {{0, 0, 32}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(vw::reach_downstream(0, FR, c.id), c.down) << c.id.ax << "/" << c.id.piece;
    EXPECT_TRUE(vw::reach_upstream(0, FR, {0, 0, 0}).empty());
    // Water enters a channel only at piece 0. Every later piece gets its flow from the piece
    // before it, so its head inflow is 0. The flow of 6912 equals 256 * 9 * 3, in line with a
    // channel nine blocks wide and three deep.
    EXPECT_EQ(vw::reach_head_inflow(0, FR, {0, 0, 0}), 6912);
    EXPECT_EQ(vw::reach_upstream(0, FR, {0, 0, 5}), (std::vector<ReachId>{{0, 0, 4}}));
    EXPECT_EQ(vw::reach_head_inflow(0, FR, {0, 0, 5}), 0);
    EXPECT_EQ(vw::reach_flow(0, FR, {7, 0, 2}), 6912);
    EXPECT_EQ(vw::reach_flow(0, FR, {7, 1, 2}), 0);
    // Channel 2 is centred on z 256 and spans 252..260, which crosses from chunk row 7 into row 8.
    // Its last piece lies at x 0..31, chunk column 0.
    EXPECT_EQ(vw::reach_chunk_rect(vw::FlatRiverChannel{}, 2, 31), (vw::ChunkRect{0, 0, 7, 8}));
    // 1023 - 900 = 123. The answer is the position along the whole channel, not within piece 3,
    // whose own range is 96..127.
    EXPECT_EQ(vw::reach_along_at(0, FR, {2, 0, 3}, 900, 256), 123U);
    // Kinds without rivers have no reaches at all.
    EXPECT_FALSE(vw::reach_downstream(0, WorldgenKind::TerrainV3, {0, 0, 0}));
    EXPECT_TRUE(vw::reach_piece_columns(0, WorldgenKind::Flat, {0, 0, 0}).empty());
    EXPECT_EQ(vw::reach_flow(0, WorldgenKind::TerrainV2, {0, 0, 0}), 0);

    // Channel 0 covers z -4..4, so four of its rows lie in chunk row -1 and five in row 0. Each
    // entry lists a position along the river once, however many rows share it: 32 positions per
    // chunk, against 9 * 32 single columns below.
    const auto cols = vw::reach_piece_columns(0, FR, {0, 0, 31});
    ASSERT_EQ(cols.size(), 2U);
    EXPECT_EQ(cols[0].cz, -1);
    EXPECT_EQ(cols[1].cz, 0);
    for (const auto& c : cols) {
        EXPECT_EQ(c.cx, 0);
        EXPECT_EQ(c.along.front(), 992);
        EXPECT_EQ(c.along.back(), 1023);
        EXPECT_EQ(c.along.size(), 32U);
    }
    EXPECT_EQ(vw::reach_chunk_columns(0, FR, {0, 0, 31}), (std::vector<std::pair<int, int>>{{0, -1}, {0, 0}}));
    EXPECT_EQ(vw::reach_column_list(0, FR, {0, 0, 31}).size(), 9U * 32U);
}

// 7680 is 256 * 10 * 3, twice the half width by the depth. A negative depth must give no flow, not
// a negative one.
TEST(WorldgenReach, SegmentFlow) {
    vw::RiverSegment s;
    s.depth = 3;
    s.style = 0x74;
    s.half_width = 5;
    EXPECT_EQ(vw::segment_reach_flow(s), 7680);
    s.depth = -1;
    EXPECT_EQ(vw::segment_reach_flow(s), 0);
}

// Segments of a terrain-v4 world around the origin.
std::vector<vw::RiverSegment> segments(std::uint64_t seed) {
    // Cells that have no segment return nothing and are skipped, so the list can be much shorter
    // than the 64 cells searched.
    std::vector<vw::RiverSegment> out;
    for (int cz = -4; cz < 4; ++cz)
        for (int cx = -4; cx < 4; ++cx)
            if (auto s = vw::valley_cached(false, seed, cx, cz)) out.push_back(*s);
    return out;
}

// Checks the links between pieces from both ends for each segment found: downstream against
// upstream, listed columns against listed chunks, and head inflow against the flows that arrive.
TEST(WorldgenReach, TerrainV4LinksAndColumns) {
    bool pit_lake_seen = false;
    int pieces_with_columns = 0;
    for (std::uint64_t seed : {0ULL, 1ULL, 7ULL}) {
        for (const vw::RiverSegment& s : segments(seed)) {
            // Valid pieces are 0..n-1. Piece n is therefore the first invalid one, and it must
            // have neither an outflow nor columns.
            const auto n = static_cast<std::uint16_t>(vw::segment_piece_count(s));
            const ReachId first{s.cell_x, s.cell_z, 0};
            const ReachId last{s.cell_x, s.cell_z, static_cast<std::uint16_t>(n - 1)};
            EXPECT_FALSE(vw::reach_downstream(seed, V4, {s.cell_x, s.cell_z, n}));
            EXPECT_TRUE(vw::reach_piece_columns(seed, V4, {s.cell_x, s.cell_z, n}).empty());
            EXPECT_EQ(vw::reach_downstream(seed, V4, first)->kind, n > 1 ? ReachOutflow::Kind::Next : ReachOutflow::Kind::Sea);
            const ReachOutflow out = *vw::reach_downstream(seed, V4, last);
            const std::int32_t bx = s.b_x >> 0;
            // The last piece ends in one of three ways. It runs on into piece 0 of another
            // segment, or into a pit lake when nothing drains the end cell, or into the sea. Only
            // the sea case goes with a mouth flag of 1.
            if (out.kind == ReachOutflow::Kind::Next) {
                EXPECT_EQ(out.next.piece, 0);
                // The next segment starts at this one's node B and lists it upstream.
                const auto up = vw::reach_upstream(seed, V4, out.next);
                EXPECT_NE(std::find(up.begin(), up.end(), last), up.end());
            } else if (out.kind == ReachOutflow::Kind::PitLake) {
                pit_lake_seen = true;
                EXPECT_EQ(s.mouth, 0);
                EXPECT_TRUE(vw::pit_lake_at(0, seed, out.lake_x, out.lake_z)) << bx;
            } else {
                EXPECT_EQ(s.mouth, 1);
            }
            // The position is a projection onto the chord, clamped to 0..len-1. The second point
            // lies a full segment length beyond node B, so without the clamp it would give about 2
            // * len.
            EXPECT_EQ(vw::reach_along_at(seed, V4, first, s.a_x, s.a_z), 0U);
            EXPECT_EQ(vw::reach_along_at(seed, V4, first, s.b_x + (s.b_x - s.a_x), s.b_z + (s.b_z - s.a_z)),
                      static_cast<std::uint32_t>(s.len - 1));
            // Every column listed for piece 1 lies in the piece and in a listed chunk column.
            const ReachId p1{s.cell_x, s.cell_z, 1};
            const auto chunks = vw::reach_chunk_columns(seed, V4, p1);
            const std::set<std::pair<int, int>> chunk_set(chunks.begin(), chunks.end());
            // (Sea and lake water of a piece belong to no reach, so a piece may have no columns.)
            const auto cols = vw::reach_column_list(seed, V4, p1);
            pieces_with_columns += !cols.empty();
            // Positions count from the start of the segment, so piece 1 owns 32..63. The shift x
            // >> 5 rounds down for negative blocks too: x -1 belongs to chunk -1, where a division
            // would give 0.
            for (const auto& [x, z] : cols) {
                const std::uint32_t along = *vw::reach_along_at(seed, V4, p1, x, z);
                EXPECT_TRUE(along >= 32 && along < 64) << along;
                EXPECT_TRUE(chunk_set.count({x >> 5, z >> 5}));
            }
            std::size_t counted = 0;
            for (const auto& pc : vw::reach_piece_columns(seed, V4, p1)) {
                EXPECT_TRUE(chunk_set.count({pc.cx, pc.cz}));
                EXPECT_TRUE(std::is_sorted(pc.along.begin(), pc.along.end()));
                counted += pc.along.size();
            }
            // Columns side by side across the river share a position, so the positions listed per
            // chunk can be fewer than the columns but never more. One list is empty exactly when
            // the other is.
            EXPECT_LE(counted, cols.size());
            EXPECT_EQ(counted == 0, cols.empty());
            // Head inflow: own flow less the flows arriving from upstream.
            std::int64_t inflow = vw::segment_reach_flow(s);
            for (const ReachId& up : vw::reach_upstream(seed, V4, first)) inflow -= vw::reach_flow(seed, V4, up);
            EXPECT_EQ(vw::reach_head_inflow(seed, V4, first), inflow);
            EXPECT_EQ(vw::reach_head_inflow(seed, V4, p1), 0);
        }
    }
    // Guards against a run that proves nothing: at least one segment must have reached a pit lake,
    // and more than five second pieces must have had columns.
    EXPECT_TRUE(pit_lake_seen);
    EXPECT_GT(pieces_with_columns, 5);
}

// The stream function is taken at a block corner from the four columns around it. It must stay
// within 0 and the segment's flow q, reach q next to one bank, and be 0 where none of the four
// columns is river. The first inland segment is enough, so the loop returns after it.
TEST(WorldgenReach, StreamFunctionAcrossAChannel) {
    const std::uint64_t seed = 7;
    for (const vw::RiverSegment& s : segments(seed)) {
        if (s.mouth != 0) continue;
        vw::WaterColumnCache cache(seed, V4);
        const std::int64_t q = vw::segment_reach_flow(s);
        // A cross-section through the middle of the segment, perpendicular to it.
        const std::int32_t mx = s.a_x + (s.b_x - s.a_x) / 2;
        const std::int32_t mz = s.a_z + (s.b_z - s.a_z) / 2;
        // The walk crosses the river along the axis in which the chord moves less. On a slanted
        // chord this is only roughly perpendicular, but 40 blocks to each side still clear both
        // banks.
        const bool along_x = std::abs(s.b_x - s.a_x) > std::abs(s.b_z - s.a_z);
        int rivers = 0;
        bool saw_full = false;
        for (std::int32_t d = -40; d <= 40; ++d) {
            const std::int32_t x = along_x ? mx : mx + d;
            const std::int32_t z = along_x ? mz + d : mz;
            const std::int32_t psi = vw::reach_psi(cache, x, z);
            EXPECT_TRUE(psi >= 0 && psi <= q) << psi;
            const auto info = vw::water_column_cached(cache, x, z);
            if (info.reach) ++rivers;
            if (std::abs(d) > 30) {
                EXPECT_EQ(psi, 0);  // no river column at any of its four columns
            }
            saw_full = saw_full || psi == q;
        }
        EXPECT_GT(rivers, 0);
        EXPECT_TRUE(saw_full);  // the bank on the negative side of the chord carries the whole flow
        return;
    }
    FAIL() << "no inland segment";
}

// In-memory FluidReachWorld for the two tests below. Some maps are answers set up by a test
// (flows, held, registered, overridden), and others record what the functions did (net, created,
// queued, the counters). The sections map is both: a test may fill it beforehand, or the wake
// stores it on first use.
class FakeReachWorld final : public vw::FluidReachWorld {
public:
    std::map<ReachId, vw::NewReachRecord> net;
    std::vector<ReachId> created;
    std::uint64_t created_count = 0;
    std::map<ReachId, std::int64_t> flows;
    std::map<ReachId, std::vector<vw::ReachPieceColumns>> sections;
    std::set<std::tuple<ReachId, int, int>> held;
    std::vector<vw::ChunkKey> registered;
    std::set<vw::ChunkKey> overridden;
    std::vector<vw::ChunkKey> queued;
    std::size_t wakes = 0, largest = 0;

    std::optional<std::int64_t> stored_flow(const ReachId& id) const override {
        const auto it = flows.find(id);
        return it == flows.end() ? std::nullopt : std::optional(it->second);
    }
    bool holds_reach(const ReachId& id) const override { return net.count(id) != 0; }
    // emplace leaves an existing record alone, so inserting the same reach twice would keep the
    // first record.
    void insert_reach(const ReachId& id, vw::NewReachRecord r) override { net.emplace(id, std::move(r)); }
    void note_new_reach(const ReachId& id) override { created.push_back(id); }
    void add_created_reaches(std::uint64_t n) override { created_count += n; }
    // The pointer leads into the map. Map nodes do not move, so it stays valid while other reaches
    // are added, but storing the same reach again replaces the list it points to.
    const std::vector<vw::ReachPieceColumns>* cross_section(const ReachId& id) const override {
        const auto it = sections.find(id);
        return it == sections.end() ? nullptr : &it->second;
    }
    void store_cross_section(const ReachId& id, std::vector<vw::ReachPieceColumns> c) override { sections[id] = std::move(c); }
    bool held_chunk_column(const ReachId& id, std::int32_t cx, std::int32_t cz) const override {
        return held.count({id, cx, cz}) != 0;
    }
    void count_wake(std::size_t n) override {
        ++wakes;
        largest = std::max(largest, n);
    }
    std::vector<vw::ChunkKey> registered_chunks(const ReachId&) const override { return registered; }
    // Any nonzero answer marks the chunk as overridden. The wake test relies on such a chunk not
    // being queued.
    std::uint8_t cell_override_at(const vw::ChunkKey& k) const override { return overridden.count(k) ? 2 : 0; }
    void queue_cell_change(const vw::ChunkKey& k, std::uint64_t) override { queued.push_back(k); }
};

// The request holds a duplicate, the invalid channel 9 and a channel head, so two of its four ids
// create records. Creation follows the order of the request.
TEST(WorldgenReach, EnsureReachesAddsOnlyNewValidReaches) {
    FakeReachWorld w;
    w.flows[{1, 0, 4}] = 99;
    EXPECT_EQ(vw::ensure_reaches(w, 0, FR, {{1, 0, 4}, {1, 0, 4}, {9, 0, 0}, {1, 0, 0}}, 17), 2U);
    EXPECT_EQ(w.created, (std::vector<ReachId>{{1, 0, 4}, {1, 0, 0}}));
    // The stored flow of 99 wins over the generated 6912 for this piece only. Its inflow still
    // shows 6912, because the piece upstream has no stored flow.
    const vw::NewReachRecord& r = w.net.at({1, 0, 4});
    EXPECT_EQ(r.own_flow, 99);
    EXPECT_EQ(r.inflows, (std::vector<vw::ReachInflow>{{{1, 0, 3}, 6912}}));
    EXPECT_EQ(r.outflow, (ReachOutflow{ReachOutflow::Kind::Next, {1, 0, 5}}));
    EXPECT_EQ(r.owner, 17U);
    EXPECT_EQ(w.net.at({1, 0, 0}).head_inflow, 6912);
    // One id is invalid and the other is already held, so nothing is added and the created count
    // stays at 2.
    EXPECT_EQ(vw::ensure_reaches(w, 0, FR, {{9, 0, 0}, {1, 0, 4}}), 0U);
    EXPECT_EQ(w.created_count, 2U);
}

TEST(WorldgenReach, CrossSectionWakeQueuesNearLoadedChunks) {
    // Channel 0, piece 31 lies in chunk columns (0, -1) and (0, 0), along 992..1023 in both.
    FakeReachWorld w;
    const ReachId r{0, 0, 31};
    // Of the four registered chunks, two are queued: (0, 2, 0) is overridden, and (5, 1, 5) lies
    // outside the chunk columns of the reach. The queue comes out in key order, not in the order
    // of registration.
    w.registered = {{0, 2, 0}, {0, 1, 0}, {0, 1, -1}, {5, 1, 5}};
    w.overridden = {{0, 2, 0}};
    vw::reach_cross_section_wake(w, 0, FR, r, 20, 2, 42);
    EXPECT_EQ(w.queued, (std::vector<vw::ChunkKey>{{0, 1, -1}, {0, 1, 0}}));
    EXPECT_EQ(w.wakes, 1U);
    EXPECT_EQ(w.largest, 2U);
    ASSERT_TRUE(w.cross_section(r));
    // Held columns pull in the ones between them and the shorter outer group (the earlier on a tie).
    FakeReachWorld h;
    // The entries are deliberately out of order along the river, and the chunks are registered
    // from cx 4 down to 0. Block x 983 is position 1023 - 983 = 40, which is in the entry of cx 1.
    // The queue must still come out ascending, without the held column 3.
    h.sections[r] = {{{10, 11}, 0, 0}, {{130}, 4, 0}, {{70}, 2, 0}, {{100}, 3, 0}, {{40}, 1, 0}};
    h.held = {{r, 3, 0}};
    for (int cx = 4; cx >= 0; --cx) h.registered.push_back({cx, 1, 0});
    vw::reach_cross_section_wake(h, 0, FR, r, 1023 - 40, 2, 7);
    EXPECT_EQ(h.queued, (std::vector<vw::ChunkKey>{{0, 1, 0}, {1, 1, 0}, {2, 1, 0}}));
    EXPECT_EQ(h.largest, 3U);
    // An invalid reach has no along position: nothing happens.
    vw::reach_cross_section_wake(w, 0, FR, {0, 3, 1}, 20, 2, 42);
    EXPECT_EQ(w.wakes, 1U);
}

// Entry k is the lake's water in this chunk with the level lowered by k blocks, from 0 to the
// depth, hence 7 entries. A cell holds 4096 plus 82 for each water cell above it. Ground 66 under
// level 70 leaves four cells, y 67..70: 4 * 4096 + 82 * 6 = 16876. Lowered by 4, the level meets
// the ground and the mass is 0.
TEST(WorldgenVolumes, LakeChunkMasses) {
    // The flat-river basin column (128, 64) stands at 66; a lake of radius 0 holds only it.
    vw::LakeSite lake;
    lake.centre_x = 128;
    lake.centre_z = 64;
    lake.radius = 0;
    lake.level = 70;
    lake.depth = 6;
    const auto in_layer = vw::lake_chunk_masses(lake, 0, FR, 4, 2, 2);
    ASSERT_EQ(in_layer.size(), 7U);
    EXPECT_EQ(in_layer[0], 4096U * 4 + 82 * (3 + 2 + 1 + 0));
    EXPECT_EQ(in_layer[0], 16876U);
    EXPECT_EQ(in_layer[1], 4096U * 3 + 82 * 3);
    EXPECT_EQ(in_layer[4], 0U);
    // Layer 1 ends at y 63, below the lake's water. The table keeps its seven entries and they are
    // all zero.
    EXPECT_EQ(vw::lake_chunk_masses(lake, 0, FR, 4, 1, 2), std::vector<std::uint64_t>(7, 0));
    lake.centre_x = 127;  // the chunk's square now starts one block beyond the radius
    EXPECT_EQ(vw::lake_chunk_masses(lake, 0, FR, 4, 2, 2), std::vector<std::uint64_t>(7, 0));
}

// A reach curve starts one block above the generated level. With ground 63 and level 65, entry 0
// is three cells (3 * 4096 + 3 * 82 = 12534), entry 1 the generated two cells (8274), then one
// cell (4096) and none.
TEST(WorldgenVolumes, ReachCurves) {
    vw::WaterTable t;
    t.kind[7] = 2;
    t.level[7] = 65;
    vw::collect_pieces(t, {{7, {1, 2, 3}}});
    vw::ColumnHeights h{};
    h[7] = 63;
    EXPECT_EQ(vw::reach_volume_curve(t, h, {1, 2, 3}), (std::vector<std::uint64_t>{12534, 8274, 4096, 0}));
    EXPECT_EQ(vw::reach_volume_curve(t, h, {1, 2, 4}), (std::vector<std::uint64_t>{0, 0}));
    h[7] = 67;  // the water lies below the ground
    EXPECT_TRUE(vw::reach_volume_curve(t, h, {1, 2, 3}).empty());

    // The generated water of a reach's cells is entry 1 of its table.
    const std::vector<ReachId> ten = {{0, 0, 31}, {1, 0, 31}, {0, 0, 30}, {9, 0, 0}, {2, 0, 29},
                                      {3, 0, 31}, {4, 0, 28}, {5, 0, 31}, {6, 0, 20}, {7, 0, 0}};
    const auto vols = vw::reach_volume_tables(0, FR, ten);
    ASSERT_EQ(vols.size(), ten.size());
    // Results stand in the order of the request, whatever the order of the ids. The invalid reach
    // at index 3 keeps its place with a zero table and no columns, so callers can match results by
    // index.
    for (std::size_t i = 0; i < ten.size(); ++i) EXPECT_EQ(vols[i].reach, ten[i]);
    EXPECT_EQ(vols[3].totals, (std::vector<std::uint64_t>{0, 0}));
    EXPECT_TRUE(vols[3].columns.empty());
    const vw::ReachVolume& v = vols[0];
    ASSERT_EQ(v.columns.size(), 2U);
    std::uint64_t generated = 0;
    for (const auto& c : v.columns) {
        const vw::ColumnHeights ch = vw::chunk_column_heights(0, FR, c.cx, c.cz);
        const auto table = vw::generated_water_table(0, FR, c.cx, c.cz, ch);
        const auto cells = vw::water_cells_from_table(table, ch, 1);
        ASSERT_TRUE(cells);
        // Adds up the generated water cell by cell as an independent check. The index holds the
        // column in its low ten bits and y above them. Layer 1 covers y 32..63, which contains all
        // the water between ground 59 and level 62.
        for (std::uint32_t i = 0; i < 1024; ++i) {
            if (table->piece_at(i) != v.reach) continue;
            for (std::uint32_t y = 0; y < 32; ++y) generated += vw::generated_water_cell(cells->water, *table, 1, i | (y << 10)).mass;
        }
    }
    // Five entries run from level 63, one above the generated level, down to 59, where the water
    // is gone.
    ASSERT_EQ(v.totals.size(), 5U);  // level 62 over ground 59
    EXPECT_EQ(v.totals[1], generated);
    EXPECT_EQ(v.totals[4], 0U);
    EXPECT_EQ(v.totals[0], v.columns[0].curve[0] + v.columns[1].curve[0]);
}

}  // namespace

}  // namespace voxel_core_worldgen_reach_test
