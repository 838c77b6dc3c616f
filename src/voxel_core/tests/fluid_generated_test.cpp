// Generated water in fluid chunks: spans, resting masses, placing, face clamps, one cell's
// target, face scans, currents at faces and levels from stage volumes.
#include <gtest/gtest.h>

#include "voxel_core/fluid/generated.hpp"
#include "voxel_core/tests/fluid_fixture.hpp"

namespace voxel_core_fluid_generated_test {

namespace {

using namespace fluid_fixture;
namespace vw = voxel_core::worldgen;

// Gives every column of one chunk the same bottom and, if passed, the same top, both in local y. A
// bottom of 32 lies past the last cell, so the column holds no water. Without a top,
// generated_span decides where the water ends.
vw::GeneratedWater water(std::int32_t cy, std::uint8_t bottom, std::optional<std::uint8_t> top = std::nullopt) {
    vw::GeneratedWater w;
    w.cy = cy;
    w.bottom.fill(bottom);
    if (top) {
        w.top = vw::ColumnBytes{};
        w.top->fill(*top);
    }
    return w;
}

// Gives every column the same surface level, in world y, and the same kind. The default kind 1 is
// the one the face cases below list as a sea column.
vw::WaterTable table(std::int16_t level, std::uint8_t kind = 1) {
    vw::WaterTable t;
    t.level.fill(level);
    t.kind.fill(kind);
    return t;
}

TEST(FluidGenerated, SpansAndMasses) {
    EXPECT_TRUE(vf::generated_span(water(0, 32), 0).empty());
    // Local y 30 in chunk layer 1 is world y 32 + 30 = 62, where water without its own top ends.
    // Layer 2 starts at 64, so its span is empty even from bottom 0 until a top is given.
    const auto l1 = vf::generated_span(water(1, 5), 7);
    EXPECT_EQ(l1.lo, 5);
    EXPECT_EQ(l1.hi, 30);
    EXPECT_TRUE(vf::generated_span(water(2, 0), 7).empty());
    EXPECT_EQ(vf::generated_span(water(2, 4, 9), 0).hi, 9);
    // A cell at the level holds 4096 and each block of depth adds 82, so one block down gives
    // 4178. At depth 2000 the sum would be 168096, which is capped at the 16-bit maximum.
    EXPECT_EQ(vf::generated_mass(62, 61), 4178);
    EXPECT_EQ(vf::generated_mass(62, 62), 4096);
    EXPECT_EQ(vf::generated_mass(2000, 0), 65535);
    // Face order: the next axis inner; across the face the opposite side.
    EXPECT_EQ(vf::face_cell(0, 1), cell(31, 1, 0));
    // Face 3 is the y 0 layer and face 4 the z 31 layer. Index 33 on face 4 splits into 1 + 32 *
    // 1, giving x 1 and y 1.
    EXPECT_EQ(vf::face_cell(3, 1), cell(0, 0, 1));
    EXPECT_EQ(vf::face_cell(4, 33), cell(1, 1, 31));
    EXPECT_EQ(vf::across_face(0, cell(31, 4, 4)), cell(0, 4, 4));
    EXPECT_EQ(vf::across_face(3, cell(2, 0, 4)), cell(2, 31, 4));
}

TEST(FluidGenerated, PlacingFillsTheSpanOnce) {
    vf::FluidWorld world;
    // This record on the +x side has to exist before the placing: the check for a woken cell at x
    // 31 depends on it.
    world.insert_chunk({1, 1, 0}, vf::SolidMask::empty());
    const ChunkPos key{0, 1, 0};
    const auto w = water(1, 20);
    const auto t = table(62);
    const std::int64_t total = vf::place_generated(world, key, walls_at({cell(3, 25, 3)}), w, t);
    std::int64_t want = 0;
    // The level 62 is local y 30 in this layer, so the depth is 30 - y. Eleven layers of 1024
    // cells are summed.
    for (std::int32_t y = 20; y <= 30; ++y) want += 1024 * (4096 + 82 * (30 - y));
    want -= 4096 + 82 * 5;  // the wall at (3, 25, 3) holds nothing
    EXPECT_EQ(total, want);
    EXPECT_EQ(world.mass_at({0, 52, 0}), 4096 + 82 * 10);
    EXPECT_EQ(world.mass_at({3, 57, 3}), 0);
    EXPECT_TRUE(active(world, key, cell(31, 20, 4)));  // the face toward the neighbour with a record
    EXPECT_FALSE(active(world, key, cell(30, 20, 4)));
    // The first call left a record, so a second one adds nothing, even with a mask that is now
    // open at (3, 25, 3).
    EXPECT_EQ(vf::place_generated(world, key, vf::SolidMask::empty(), w, t), 0);
}

TEST(FluidGenerated, FaceClampsAndCellTargets) {
    vf::FluidWorld world;
    const ChunkPos key{0, 0, 0};
    world.insert_chunk(key, vf::SolidMask::empty());
    std::vector<BlockPos> outside;
    // The span ends at y 20 while the table's level is 40. Masses follow the level, not the span's
    // top, so even the cell at y 20 holds 4096 + 82 * 20.
    const auto w = water(0, 0, 20);
    const auto t = table(40);
    const auto [added, removed] = vf::sea_level_clamp(world, key, 0, vf::SolidMask::empty(), w, t, outside);
    std::int64_t want = 0;
    for (std::int32_t y = 0; y <= 20; ++y) want += 32 * (4096 + 82 * (40 - y));
    EXPECT_EQ(added, want);
    EXPECT_EQ(removed, 0);
    EXPECT_EQ(world.mass_at({31, 3, 9}), 4096 + 82 * 37);
    EXPECT_EQ(world.mass_at({31, 21, 9}), 0);
    EXPECT_EQ(world.active_chunks, (std::vector<ChunkPos>{key}));
    EXPECT_FALSE(outside.empty());  // the face cells woke their neighbours across it

    vf::FluidWorld walled;
    walled.insert_chunk(key, vf::SolidMask::empty());
    EXPECT_EQ(vf::sea_level_clamp(walled, key, 0, vf::SolidMask::full(), w, t, outside), (std::pair<std::int64_t, std::int64_t>{0, 0}));
    EXPECT_TRUE(walled.active_chunks.empty());

    // The cell just above the water top is emptied over open water, kept over a wall.
    vf::FluidChunk& c = *world.find_chunk(key);
    // Both cells are written straight into the store with the same mass. They differ in what lies
    // beneath: (6, 20, 6) becomes a wall, (5, 20, 5) stays open.
    c.make_dense()[cell(5, 21, 5)] = 900;
    c.make_dense()[cell(6, 21, 6)] = 900;
    c.walls = walls_at({cell(6, 20, 6)});
    // The pair is the mass added and the mass removed, so emptying the cell reports {0, 900} and
    // leaving it alone {0, 0}.
    EXPECT_EQ(vf::sea_cell_target(c, key, w, t, cell(5, 21, 5), outside), (std::pair<std::uint16_t, std::uint16_t>{0, 900}));
    EXPECT_EQ(vf::sea_cell_target(c, key, w, t, cell(6, 21, 6), outside), (std::pair<std::uint16_t, std::uint16_t>{0, 0}));
    EXPECT_EQ(vf::sea_cell_target(c, key, w, t, cell(5, 10, 5), outside),
              (std::pair<std::uint16_t, std::uint16_t>{static_cast<std::uint16_t>(4096 + 82 * 30), 0}));
    EXPECT_NE(c.dirty_rows()[10] & (1u << 5), 0u);
}

TEST(FluidGenerated, FaceScans) {
    vf::FluidCells own;
    own.dense.assign(voxel_core::CHUNK_CELLS, 0);
    own.dense[cell(31, 12, 3)] = 500;
    EXPECT_TRUE(vf::fluid_face_scan(0, own, vf::SolidMask::empty(), nullptr));
    EXPECT_FALSE(vf::fluid_face_scan(0, own, vf::SolidMask::full(), nullptr));
    const auto deep = water(0, 0, 20);
    const auto shallow = water(0, 0, 10);
    // A span reaching y 20 covers the cell opposite y 12, so the water there meets generated water
    // and the scan finds nothing. With the span ending at 10 the same cell counts again.
    EXPECT_FALSE(vf::fluid_face_scan(0, own, vf::SolidMask::empty(), &deep));
    EXPECT_TRUE(vf::fluid_face_scan(0, own, vf::SolidMask::empty(), &shallow));

    const auto sea = table(10);
    // y 12 over a span ending at 10: the cell below (11) is no generated water either.
    EXPECT_EQ(vf::generated_face_outflow(0, own, vf::SolidMask::empty(), shallow, sea), (std::pair<bool, std::uint32_t>{true, cell(0, 12, 3)}));
    own.dense[cell(31, 12, 3)] = 0;
    // One cell lower, the cell beneath the opposite one is y 10, the top of the span, and that is
    // enough to make it no outflow.
    own.dense[cell(31, 11, 3)] = 500;
    EXPECT_FALSE(vf::generated_face_outflow(0, own, vf::SolidMask::empty(), shallow, sea).first);
    own.dense[cell(31, 11, 3)] = 0;
    // With the bottom at 3, y 0 lies under the span instead of above it, and this counts as
    // outflow too.
    own.dense[cell(31, 0, 3)] = 500;
    EXPECT_TRUE(vf::generated_face_outflow(0, own, vf::SolidMask::empty(), water(0, 3, 10), sea).first);

    // Water on the face runs onto dry ground only where the neighbour's column holds no water of
    // any kind and its cell is open.
    own.dense.assign(voxel_core::CHUNK_CELLS, 0);
    own.dense[cell(31, 12, 3)] = 500;
    const auto none = water(0, 32);
    const struct {
        const char* name;
        std::uint8_t kind;
        // Refers to the records declared above, which outlive this table.
        const vw::GeneratedWater& record;
        vf::SolidMask walls;
        bool dry;
    } reaches[] = {
        {"a column without water", 0, none, vf::SolidMask::empty(), true},
        {"behind a wall", 0, none, vf::SolidMask::full(), false},
        {"a lake column above its water", 3, shallow, vf::SolidMask::empty(), false},
        {"a river column above its water", 2, shallow, vf::SolidMask::empty(), false},
        {"a sea column", 1, deep, vf::SolidMask::empty(), false},
    };
    for (const auto& r : reaches) {
        EXPECT_EQ(vf::generated_face_reaches_dry(0, own, r.walls, r.record, table(10, r.kind)), r.dry) << r.name;
    }
    own.dense[cell(31, 12, 3)] = 0;
    EXPECT_FALSE(vf::generated_face_reaches_dry(0, own, vf::SolidMask::empty(), none, table(10, 0))) << "a dry face";

    // The last two arguments are the normal. With 0x41 the second axis gives 1 for its positive
    // side and 0 for its negative one; 2 comes back for the other axis, and for 0x40 on the same
    // normal.
    EXPECT_EQ(vf::face_axis_side(0x41, 0, 1), 1);
    EXPECT_EQ(vf::face_axis_side(0x41, 0, -1), 0);
    EXPECT_EQ(vf::face_axis_side(0x41, 1, 0), 2);
    EXPECT_EQ(vf::face_axis_side(0x40, 0, 1), 2);
    EXPECT_DEATH(static_cast<void>(vf::face_axis_side(0x41, 1, 1)), "not an axis normal");
}

TEST(FluidGenerated, LevelsFromVolumes) {
    const std::vector<std::int64_t> t = {1000, 600, 200};
    // Index 0 stands for a surface at (10 + 1) * 4096 and each further index for one block less.
    // Volume 800 is halfway between 600 and 1000, hence 10.5 blocks; volumes above the first entry
    // stay at its level.
    EXPECT_EQ(vf::stage_level(t, 1000, 10), 11 * 4096);
    EXPECT_EQ(vf::stage_level(t, 5000, 10), 11 * 4096);
    EXPECT_EQ(vf::stage_level(t, 800, 10), 10 * 4096 + 2048);
    // The head is one block above the stage level but no higher than the top stage. Volume 600 has
    // stage 10 and just reaches 11; 400 has stage 9.5 and gives 10.5.
    for (const std::int64_t v : {600, 800, 1000, 9000}) EXPECT_EQ(vf::reach_head_rule(t, v, 10, 0), 11 * 4096) << v;
    for (const std::int64_t v : {400, 300, 250}) {
        EXPECT_EQ(vf::reach_head_rule(t, v, 10, 0), vf::stage_level(t, v, 10) + 4096) << v;
    }
    // The last argument sets a floor one block above itself: 9 gives 10 * 4096. With 2 the floor
    // is too low to matter, and the empty reach yields 38912, which is 9.5 * 4096.
    EXPECT_EQ(vf::reach_head_rule(t, 0, 10, 9), 10 * 4096);
    EXPECT_EQ(vf::reach_head_rule(t, 0, 10, 2), 38912);
}

}  // namespace

}  // namespace voxel_core_fluid_generated_test
