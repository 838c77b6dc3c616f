// Generated water tables of chunk columns and the generated water cells of chunks.
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "base/json/reader.hpp"

#include "voxel_core/worldgen/chunkgen.hpp"
#include "voxel_core/worldgen/lakes.hpp"
#include "voxel_core/worldgen/rivers.hpp"
#include "voxel_core/worldgen/water.hpp"
#include "voxel_core/worldgen/worldgen.hpp"

namespace voxel_core_worldgen_water_test {

namespace vw = voxel_core::worldgen;
using vw::WaterKind;
using vw::WorldgenKind;

namespace {

// Ground of one height over the whole chunk column, so a test controls which columns lie below the
// sea.
vw::ColumnHeights heights_of(std::int16_t h) {
    vw::ColumnHeights a{};
    a.fill(h);
    return a;
}

// Index of a local column, x running fastest: col(5, 9) is 5 + 32 * 9 = 293. The loops below undo
// it with i % 32 and i / 32.
std::size_t col(std::int32_t x, std::int32_t z) { return static_cast<std::size_t>(x + 32 * z); }

TEST(WorldgenWaterTable, KindsWithoutRiversOrLakes) {
    // Ground at 10 is far below sea level, yet these kinds must give no table at all.
    for (WorldgenKind k : {WorldgenKind::TerrainV1, WorldgenKind::TerrainV2, WorldgenKind::Flat}) {
        EXPECT_FALSE(vw::generated_water_table(1, k, 0, 0, heights_of(10)));
    }
    for (WorldgenKind k : {WorldgenKind::TerrainV3, WorldgenKind::FlatCoast}) {
        // The sea fills up to block 62, so ground whose top is 62 is dry and the table is left
        // out; ground at 61 is the highest that gets sea.
        EXPECT_FALSE(vw::generated_water_table(1, k, 0, 0, heights_of(62)));
        vw::ColumnHeights h = heights_of(70);
        // One low column is enough to create the table, and the other 1023 must then read as dry.
        h[col(5, 9)] = 61;
        const auto t = vw::generated_water_table(1, k, 0, 0, h);
        ASSERT_TRUE(t);
        for (std::size_t i = 0; i < 1024; ++i) {
            EXPECT_EQ(t->kind_at(i), i == col(5, 9) ? WaterKind::Sea : WaterKind::None);
            EXPECT_EQ(t->level[i], i == col(5, 9) ? 62 : vw::NO_WATER_LEVEL);
        }
        EXPECT_FALSE(t->piece_of);
    }
}

TEST(WorldgenWaterTable, FlatRiverLayout) {
    // Ground at 120 would be dry land if heights decided, so this shows that the flat river world
    // lays its sea by position.
    const auto west = vw::generated_water_table(0, WorldgenKind::FlatRiver, -1, 3, heights_of(120));
    ASSERT_TRUE(west);
    for (std::size_t i = 0; i < 1024; ++i) EXPECT_EQ(west->kind_at(i), WaterKind::Sea);

    const auto basin = vw::flat_river_table(4, 2);
    ASSERT_TRUE(basin);
    EXPECT_EQ(basin->lakes, (std::vector<vw::LakeId>{{0, 0}}));
    EXPECT_FALSE(basin->piece_of);
    for (std::size_t i = 0; i < 1024; ++i) {
        const std::int64_t x = 128 + static_cast<std::int64_t>(i % 32);
        const std::int64_t z = 64 + static_cast<std::int64_t>(i / 32);
        // The chunk starts at block (128, 64), which is also the centre of the basin, so only a
        // quarter disc of radius 24 shows. Local (24, 0) gives 576 and is in; local (17, 17) gives
        // 578 and is out.
        const bool in = (x - 128) * (x - 128) + (z - 64) * (z - 64) <= 576;
        EXPECT_EQ(basin->kind[i], in ? vw::lake_kind_byte(0) : 0) << x << "," << z;
        if (in) {
            EXPECT_EQ(basin->level[i], 71);
        }
    }

    const auto mouth = vw::flat_river_table(0, 0);
    ASSERT_TRUE(mouth);
    // Both chunks that the river touches here must name the same piece, since the lookup by reach
    // has to agree across the chunk border.
    const vw::ReachId piece{0, 0, 31};
    EXPECT_EQ(mouth->pieces, std::vector<vw::ReachId>{piece});
    for (std::int32_t z = 0; z < 32; ++z) {
        const std::size_t i = col(7, z);
        // Rows 0 to 4 here and rows 28 to 31 of the chunk to the north (z = -4 to -1) together
        // make a river nine blocks wide, centred on z = 0.
        if (z <= 4) {
            EXPECT_EQ(mouth->kind_at(i), WaterKind::River);
            EXPECT_EQ(mouth->level[i], 62);
            EXPECT_EQ(mouth->current[i], 0x84);
            EXPECT_EQ(mouth->piece_at(i), piece);
        } else {
            EXPECT_EQ(mouth->kind_at(i), WaterKind::None) << z;
        }
    }
    const auto north = vw::flat_river_table(0, -1);
    ASSERT_TRUE(north);
    EXPECT_EQ(north->piece_at(col(3, 28)), piece);
    EXPECT_EQ(north->piece_at(col(3, 27)), std::nullopt);
    // Piece numbers fall towards +x: chunk 0 holds piece 31 and chunk 13 holds 31 - 13 = 18. Chunk
    // 32 would need a negative number and has no table.
    EXPECT_EQ(vw::flat_river_table(13, 0)->pieces, (std::vector<vw::ReachId>{{0, 0, 18}}));
    EXPECT_FALSE(vw::flat_river_table(32, 0));
}

TEST(WorldgenWaterTable, ReachIdJsonForm) {
    // Takes the largest values of both fields, 2147483647 for a cell coordinate and 65535 for a
    // piece, through JSON and back.
    const vw::ReachId id{-3, 2147483647, 65535};
    const auto back = vw::reach_id_from_json(vw::reach_id_to_json(id));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, id);
    const auto parsed = base::json::parse(R"({"a": [4, -1], "piece": 7})");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(vw::reach_id_from_json(*parsed), (vw::ReachId{4, -1, 7}));
    // Each text is valid JSON, so the refusal must come from reach_id_from_json. The cases are a
    // cell list too short and too long, a piece and a coordinate one past their range, a fraction,
    // a missing piece and an array in place of the object.
    for (const char* bad : {R"({"a": [4], "piece": 7})", R"({"a": [4, -1, 0], "piece": 7})",
                            R"({"a": [4, -1], "piece": 65536})", R"({"a": [4, 2147483648], "piece": 1})",
                            R"({"a": [4, 1.5], "piece": 1})", R"({"a": [4, 1]})", R"([1, 2])"}) {
        const auto v = base::json::parse(bad);
        ASSERT_TRUE(v) << bad;
        EXPECT_FALSE(vw::reach_id_from_json(*v)) << bad;
    }
}

TEST(WorldgenWaterTable, PiecesAreSortedWhateverTheColumnOrder) {
    vw::WaterTable a;
    vw::WaterTable b;
    // Columns 5 and 8 share a piece, so four columns must give three pieces. They sort by first
    // cell coordinate, then second, then piece number.
    const std::vector<vw::RiverColumnPiece> cols = {{5, {3, -1, 2}}, {6, {-2, 4, 9}}, {7, {3, -1, 1}}, {8, {3, -1, 2}}};
    std::vector<vw::RiverColumnPiece> reversed(cols.rbegin(), cols.rend());
    vw::collect_pieces(a, cols);
    vw::collect_pieces(b, reversed);
    EXPECT_EQ(a.pieces, (std::vector<vw::ReachId>{{-2, 4, 9}, {3, -1, 1}, {3, -1, 2}}));
    // Slots are numbered after sorting, so the order in which columns were found must not reach
    // the table; otherwise equal chunks could compare as different.
    EXPECT_EQ(a.pieces, b.pieces);
    EXPECT_EQ(a.piece_of, b.piece_of);
    EXPECT_EQ(a.piece_at(5), (vw::ReachId{3, -1, 2}));
    EXPECT_EQ(a.piece_at(6), (vw::ReachId{-2, 4, 9}));
    EXPECT_EQ(a.piece_at(0), std::nullopt);
    // Collecting an empty list must also clear what an earlier call left, including the per-column
    // slots.
    vw::collect_pieces(a, {});
    EXPECT_TRUE(a.pieces.empty());
    EXPECT_FALSE(a.piece_of);
}

// Chunk columns of terrain-v4 worlds with river or lake water.
std::vector<std::pair<std::int32_t, std::int32_t>> wet_chunk_columns(std::uint64_t seed) {
    // For each of the 36 cells this lists the chunk a third of the way along its river, then the
    // chunk at its lake's centre. The shift by 5 divides by 32 and rounds down, so block -1 falls
    // in chunk -1. A chunk can appear twice.
    std::vector<std::pair<std::int32_t, std::int32_t>> out;
    for (int cz = -3; cz < 3; ++cz) {
        for (int cx = -3; cx < 3; ++cx) {
            if (const auto s = vw::valley_cached(false, seed, cx, cz)) {
                out.emplace_back((s->a_x + (s->b_x - s->a_x) / 3) >> 5, (s->a_z + (s->b_z - s->a_z) / 3) >> 5);
            }
            if (const auto l = vw::pit_lake_at(0, seed, cx, cz)) out.emplace_back(l->centre_x >> 5, l->centre_z >> 5);
        }
    }
    return out;
}

TEST(WorldgenWaterTable, TerrainV4TablesMatchTheirSources) {
    for (std::uint64_t seed : {1ULL, 7ULL}) {
        const auto spots = wet_chunk_columns(seed);
        // The loop below reads the first four spots without a bounds check.
        ASSERT_GT(spots.size(), 3U);
        for (std::size_t n = 0; n < 4; ++n) {
            const auto [cx, cz] = spots[n];
            const vw::ColumnHeights h = vw::chunk_column_heights(seed, WorldgenKind::TerrainV4, cx, cz);
            const auto t = vw::generated_water_table(seed, WorldgenKind::TerrainV4, cx, cz, h);
            ASSERT_TRUE(t);
            // The table belongs to the whole chunk column, so generating a single layer, here cy =
            // 2, must hand back the same table and heights.
            const vw::GeneratedChunk g =
                vw::generate_chunk_with_water(seed, WorldgenKind::TerrainV4, {cx, 2, cz}, false, nullptr);
            ASSERT_TRUE(g.water_table);
            EXPECT_EQ(*g.water_table, *t);
            EXPECT_EQ(g.heights, h);
            // The rectangle includes its far edge, hence 32 * cx + 31 for the last block of the
            // chunk.
            const auto lakes = vw::lakes_in_rect(0, seed, 32 * cx, 32 * cz, 32 * cx + 31, 32 * cz + 31);
            for (std::size_t i = 0; i < 1024; ++i) {
                const std::int32_t x = 32 * cx + static_cast<std::int32_t>(i % 32);
                const std::int32_t z = 32 * cz + static_cast<std::int32_t>(i / 32);
                // The per-column sample is the second source: kind and level in the table must
                // agree with it block by block.
                const vw::ColumnSample s = vw::column_sample(seed, WorldgenKind::TerrainV4, x, z);
                switch (t->kind_at(i)) {
                    case WaterKind::Lake: {
                        // The kind byte of a lake column also holds the lake's index in the
                        // table's list; at() throws if that index is out of range.
                        const vw::LakeId id = t->lakes.at(vw::lake_number(t->kind[i]));
                        EXPECT_EQ(s.has_water, 1);
                        EXPECT_EQ(s.water_level, t->level[i]);
                        bool listed = false;
                        for (const auto& l : lakes) listed = listed || (l.cell_x == id.first && l.cell_z == id.second);
                        EXPECT_TRUE(listed);
                        break;
                    }
                    case WaterKind::River:
                        EXPECT_EQ(s.has_water, 1) << x << "," << z;
                        EXPECT_EQ(s.water_level, t->level[i]);
                        EXPECT_TRUE(t->piece_at(i));
                        break;
                    // The sample reports no river or lake water for a sea column. Either the
                    // ground is low enough for the sea, or the sample names 62 as its water level.
                    case WaterKind::Sea: EXPECT_TRUE(s.has_water == 0 && (h[i] <= 61 || s.water_level == 62)); break;
                    case WaterKind::None: EXPECT_EQ(s.has_water, 0) << x << "," << z; break;
                }
            }
            // A lake column keeps its lake over ground below the sea.
            const auto low = vw::generated_water_table(seed, WorldgenKind::TerrainV4, cx, cz, heights_of(30));
            for (std::size_t i = 0; i < 1024; ++i) {
                if (t->kind_at(i) == WaterKind::Lake || t->kind_at(i) == WaterKind::River) {
                    EXPECT_EQ(low->kind[i], t->kind[i]);
                    EXPECT_EQ(low->level[i], t->level[i]);
                } else {
                    // With the ground lowered to 30, each column that is neither lake nor river
                    // must turn to sea.
                    EXPECT_EQ(low->kind_at(i), WaterKind::Sea);
                }
            }
        }
    }
}

// Many seeds, many chunk columns: the table invariants are checked as the tables are built
// (a breach stops the program); here the tables' own shape is checked too.
TEST(WorldgenWaterTable, ManySeedsKeepTheInvariants) {
    // Counts river columns over all seeds, so that the checks below cannot pass merely because no
    // river was met.
    std::size_t rivers = 0;
    for (std::uint64_t seed = 100; seed < 124; ++seed) {
        for (const auto& [cx, cz] : wet_chunk_columns(seed)) {
            // This builds the river and lake part alone, without heights, so no sea columns are
            // expected from it.
            const vw::WaterTable t = vw::rivers_and_lakes_table(false, seed, cx, cz);
            ASSERT_LE(t.pieces.size(), vw::MAX_TABLE_PIECES);
            EXPECT_TRUE(std::is_sorted(t.pieces.begin(), t.pieces.end()));
            // Because the list is sorted, equal pieces would be neighbours, and looking at
            // adjacent pairs finds each duplicate.
            EXPECT_TRUE(std::adjacent_find(t.pieces.begin(), t.pieces.end()) == t.pieces.end());
            // Marks the pieces that at least one river column points to; a listed piece without a
            // column would fail at the end.
            std::vector<bool> used(t.pieces.size());
            for (std::size_t i = 0; i < 1024; ++i) {
                const bool river = t.kind_at(i) == WaterKind::River;
                EXPECT_EQ(river, t.piece_at(i).has_value());
                if (river) {
                    ++rivers;
                    // Slots in piece_of count from 1, so slot 1 is pieces[0].
                    used[(*t.piece_of)[i] - 1U] = true;
                }
                if (t.kind_at(i) == WaterKind::Lake) {
                    EXPECT_LT(vw::lake_number(t.kind[i]), t.lakes.size());
                }
            }
            for (bool u : used) EXPECT_TRUE(u);
        }
    }
    EXPECT_GT(rivers, 1000U);
}

// A table with a single wet column; the others keep their default state.
vw::WaterTable table_with(std::size_t i, WaterKind kind, std::int16_t level) {
    vw::WaterTable t;
    t.kind[i] = static_cast<std::uint8_t>(kind);
    t.level[i] = level;
    return t;
}

TEST(WorldgenWaterCells, SeaChunks) {
    vw::WaterTable sea;
    sea.level.fill(62);
    sea.kind.fill(static_cast<std::uint8_t>(WaterKind::Sea));
    // Layer 2 starts at block 64, above the sea at 62, so it holds no water cells. A missing table
    // gives none either.
    EXPECT_FALSE(vw::water_cells_from_table(sea, heights_of(40), 2));
    EXPECT_FALSE(vw::water_cells_from_table(std::nullopt, heights_of(40), 1));
    struct Case { std::int32_t cy; std::int16_t ground; std::uint8_t bottom; std::int32_t top; };
    // Bottom is the first cell above the ground and top the surface, both local to the chunk. In
    // layer 1, ground 40 gives 41 - 32 = 9 and the surface 62 - 32 = 30. In layer 0, ground 10
    // gives 11, and the surface lies above the chunk, so the top is capped at 31.
    for (const Case c : {Case{1, 40, 9, 30}, Case{0, 10, 11, 31}}) {
        const auto w = vw::water_cells_from_table(sea, heights_of(c.ground), c.cy);
        ASSERT_TRUE(w);
        EXPECT_TRUE(w->all_sea);
        EXPECT_EQ(w->water.bottom[123], c.bottom);
        // A chunk of plain sea stores no per-column arrays beyond bottom; water_level_at has to
        // work out the surface from the layer.
        EXPECT_FALSE(w->water.top);
        EXPECT_FALSE(w->water.current || w->water.lake_slot || w->water.piece_slot || w->water.above);
        EXPECT_EQ(vw::water_level_at(w->water, c.cy, 123), c.top);
        EXPECT_TRUE(w->water.lakes.empty() && w->water.pieces.empty());
    }
}

TEST(WorldgenWaterCells, RiverAboveTheChunk) {
    vw::WaterTable t = table_with(40, WaterKind::River, 69);
    t.current[40] = 0x53;
    vw::collect_pieces(t, {{40, {2, 3, 4}}});
    // Layer 1 covers blocks 32 to 63, so the surface at 69 is local 37. The top is capped at 31,
    // and above keeps how far up the surface is, counted from 1 in the top cell: 37 - 31 + 1 = 7.
    auto w = vw::water_cells_from_table(t, heights_of(50), 1);
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->all_sea);
    ASSERT_TRUE(w->water.top && w->water.above && w->water.piece_slot && w->water.current);
    EXPECT_EQ((*w->water.top)[40], 31);
    EXPECT_EQ((*w->water.top)[41], 0);
    EXPECT_EQ((*w->water.above)[40], 7);
    EXPECT_EQ((*w->water.current)[40], 0x53);
    EXPECT_EQ(w->water.pieces, (std::vector<vw::ChunkPiece>{{{2, 3, 4}, 0}}));
    // A piece's offset lowers its surface, which starts at local 37. An offset of 6 gives 31, 10
    // gives 27, and 0 or -3 stay above the chunk and are capped at 31.
    const std::pair<std::int8_t, std::int32_t> offsets[] = {{0, 31}, {6, 31}, {10, 27}, {-3, 31}};
    for (const auto& [offset, level] : offsets) {
        w->water.pieces[0].offset = offset;
        EXPECT_EQ(vw::water_level_at(w->water, 1, 40), level) << int(offset);
    }
    // Seen from the layer that holds its surface, the river's top is its level and `above` is 1.
    const auto up = vw::water_cells_from_table(t, heights_of(50), 2);
    ASSERT_TRUE(up);
    EXPECT_EQ((*up->water.top)[40], 69 - 64);
    EXPECT_FALSE(up->water.above);
    EXPECT_EQ(vw::water_level_at(up->water, 2, 40), 5);
    // A cell index holds the column in its low 10 bits and the local height above them. The
    // surface cell has mass 4096, and each cell further down adds 82, so height 1, four below the
    // surface, gets 4096 + 328.
    EXPECT_EQ(vw::generated_water_cell(up->water, t, 2, 40 | (5U << 10)).mass, 4096U);
    EXPECT_EQ(vw::generated_water_cell(up->water, t, 2, 40 | (1U << 10)).mass, 4096U + 82 * 4);
    EXPECT_FALSE(vw::generated_water_cell(up->water, t, 2, 40 | (6U << 10)).water);
}

TEST(WorldgenWaterCells, LakeSlotsFollowLakeIds) {
    vw::WaterTable t;
    // The table lists the lakes out of order on purpose for the check below: the chunk must sort
    // its own list by id.
    t.lakes = {{9, 1}, {-4, 2}, {0, 0}};
    const std::pair<std::size_t, std::size_t> columns[] = {{10, 0}, {11, 1}, {300, 0}};  // lake 2 has no column here
    for (const auto& [c, j] : columns) {
        t.kind[c] = vw::lake_kind_byte(j);
        t.level[c] = 70;
    }
    t.kind[500] = vw::lake_kind_byte(2);
    t.level[500] = 40;  // below this chunk's ground: dry here
    auto w = vw::water_cells_from_table(t, heights_of(60), 1);
    ASSERT_TRUE(w);
    // Only lakes with water in this chunk are listed, so {0, 0} is left out. The level 32767 lies
    // above any level used here and so lowers nothing.
    EXPECT_EQ(w->water.lakes, (std::vector<vw::ChunkLake>{{{-4, 2}, 32767}, {{9, 1}, 32767}}));
    ASSERT_TRUE(w->water.lake_slot);
    // Lake slots count from 1 in the chunk's sorted order: {-4, 2} is slot 1 and {9, 1} slot 2,
    // while 0 means no lake.
    EXPECT_EQ((*w->water.lake_slot)[10], 2);
    EXPECT_EQ((*w->water.lake_slot)[11], 1);
    EXPECT_EQ((*w->water.lake_slot)[500], 0);
    EXPECT_EQ(w->water.bottom[500], vw::NO_WATER_BOTTOM);

    // A lake level lowered by the fluid side caps the water.
    vw::WaterTable t71 = t;
    t71.level[10] = 71;
    auto w71 = vw::water_cells_from_table(t71, heights_of(50), 1);
    // Index 1 is slot 2, the lake of column 10. Its surface drops from 71 to 60: local height 29
    // is block 61 and dry, while 26 is block 58, two below the surface, with mass 4096 + 164.
    w71->water.lakes[1].level = 60;
    EXPECT_FALSE(vw::generated_water_cell(w71->water, t71, 1, 10 | (29U << 10)).water);
    const vw::GeneratedCell at58 = vw::generated_water_cell(w71->water, t71, 1, 10 | (26U << 10));
    EXPECT_TRUE(at58.water);
    EXPECT_EQ(at58.mass, 4096U + 82 * 2);
    EXPECT_EQ(vw::water_level_at(w71->water, 1, 10), 28);
}

TEST(WorldgenWaterCells, LakesBeyondFourStayDryAndAreCounted) {
    vw::WaterTable t;
    for (std::size_t j = 0; j < 6; ++j) {
        t.lakes.push_back({static_cast<std::int32_t>(10 - j), 0});
        t.kind[j] = vw::lake_kind_byte(j);
        t.level[j] = 70;
    }
    // The counter outlives a single call, so the test compares it with its value before.
    const std::uint64_t before = vw::water_cells_lakes_over_limit();
    const auto w = vw::water_cells_from_table(t, heights_of(50), 1);
    ASSERT_TRUE(w);
    // Two lakes are over the limit but the count rises by one, so it counts chunks and not lakes.
    EXPECT_EQ(vw::water_cells_lakes_over_limit(), before + 1);
    EXPECT_EQ(w->water.lakes.size(), 4U);
    // The first four lakes in table order, x = 10 to 7, are kept and then sorted, which puts 7 in
    // front. Sorting first would have kept 5 to 8.
    EXPECT_EQ(w->water.lakes.front().id, (vw::LakeId{7, 0}));
    for (std::size_t j = 4; j < 6; ++j) {
        EXPECT_EQ(w->water.bottom[j], vw::NO_WATER_BOTTOM);
        EXPECT_FALSE(vw::generated_water_cell(w->water, t, 1, static_cast<std::uint32_t>(j) | (25U << 10)).water);
    }
}

// A fluid world holding one chunk with its table.
class FakeFluidWorld final : public vw::FluidWaterView {
public:
    vw::ChunkKey key{};
    vw::GeneratedWater water;
    vw::WaterTable table;
    std::uint8_t override_byte = 0;
    std::map<vw::ReachId, std::uint8_t> status;

    std::uint8_t cell_override_at(const vw::ChunkKey& k) const override { return k == key ? override_byte : 2; }
    std::optional<Entry> fluid_chunk_entry(const vw::ChunkKey& k) const override {
        if (!(k == key)) return std::nullopt;
        return Entry{&water, &table};
    }
    // The value varies with the column, so a result shows which column was asked for.
    std::int32_t cached_column_info(std::int32_t x, std::int32_t z) const override { return 55 + (x & 1) + (z & 2); }
    bool reach_status_empty() const override { return status.empty(); }
    std::optional<std::uint8_t> reach_status(const vw::ReachId& id) const override {
        const auto it = status.find(id);
        if (it == status.end()) return std::nullopt;
        return it->second;
    }
};

TEST(WorldgenWaterLookups, RiverColumnsOfALoadedChunk) {
    FakeFluidWorld f;
    // The chunk's first block is x = -32, z = 64, so local column (10, 10) is block (-22, 74) and
    // (20, 20) is (-12, 84).
    f.key = {-1, 1, 2};
    const vw::ReachId r1{1, 1, 3}, r2{1, 1, 4};
    f.table.kind[col(10, 10)] = f.table.kind[col(12, 10)] = f.table.kind[col(20, 20)] = 2;
    f.table.level[col(10, 10)] = 66;
    vw::collect_pieces(f.table, {{static_cast<std::uint16_t>(col(10, 10)), r1},
                                 {static_cast<std::uint16_t>(col(12, 10)), r1},
                                 {static_cast<std::uint16_t>(col(20, 20)), r2}});
    // Block (-22, 40, 74) lies in column (10, 10) of chunk (-1, 1, 2).
    EXPECT_EQ(vw::generated_river_at(f, -22, 40, 74), (vw::GeneratedRiver{-22, 74, r1, 66, 55 + 0 + 2}));
    EXPECT_FALSE(vw::generated_river_at(f, -21, 40, 74));
    // Equally far from (11, 10): the lower column index wins.
    EXPECT_EQ(vw::nearest_river_column(f, -21, 40, 74, std::nullopt), (vw::NearestRiver{r1, -22, 74}));
    // Asking for r2 must pass over the nearer columns of r1.
    EXPECT_EQ(vw::nearest_river_column(f, -21, 40, 74, r2), (vw::NearestRiver{r2, -12, 84}));
    EXPECT_FALSE(vw::nearest_river_column(f, 100, 40, 74, std::nullopt));

    // Column (11, 10) has no river of its own, so the answer rests on the nearest reach, r1. With
    // no entry for r1, or status 1, it is live; status 2 ends it.
    EXPECT_TRUE(vw::river_reach_live_at(f, -21, 40, 74));
    f.status[r2] = 5;
    EXPECT_TRUE(vw::river_reach_live_at(f, -21, 40, 74));  // not in the map
    f.status[r1] = 1;
    EXPECT_TRUE(vw::river_reach_live_at(f, -21, 40, 74));
    f.status[r1] = 2;
    EXPECT_FALSE(vw::river_reach_live_at(f, -21, 40, 74));
    // An override of 2 on the chunk hides its generated river even though the table is still
    // there.
    f.override_byte = 2;
    EXPECT_FALSE(vw::generated_river_at(f, -22, 40, 74));
    EXPECT_FALSE(vw::river_reach_live_at(f, -22, 40, 74));
}

}  // namespace

}  // namespace voxel_core_worldgen_water_test
