/*
 * These tests pin the scene table and the lookups that hang on it: fixture names, ground heights,
 * blast cells, cloud setups and fire records. Scene names are the key that joins them, so several
 * tests walk the table and check that a second list agrees with it. Others compare exact figures,
 * because a mistyped coordinate would still compile and only move a camera. Adding, removing or
 * reordering rows means updating the counts and indices here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <vector>
#include <string>
#include <string_view>

#include "client/scene_harness/setups.hpp"
#include "client/scene_harness/table.hpp"

namespace client::scene_harness::scene_harness_table_test {
namespace {

TEST(SceneTable, HoldsTheRowsInOrderWithDistinctNames) {
    const auto table = scene_table();
    // An assertion that stops the test, since the lines below index up to row 122.
    ASSERT_EQ(table.size(), 123u);
    EXPECT_EQ(table[0].name, "overview");
    EXPECT_EQ(table[39].name, "ui-kit");
    EXPECT_EQ(table[122].name, "contact");

    std::set<std::string_view> names;
    for (const SceneRow& row : table) names.insert(row.name);
    for (const SceneRow& row : by_name_rows()) names.insert(row.name);
    for (const CloudWorldRow& cloud : cloud_world_rows()) names.insert(cloud.row.name);
    // The set drops duplicates, so the full sum of 141 is reached only if no name repeats within
    // or between the three lists.
    EXPECT_EQ(names.size(), 123u + 3u + 15u);

    // Rows whose figures are easy to mistype.
    const SceneRow& cave = table[31];
    EXPECT_EQ(cave.name, "cave-deep-noon");
    // Vectors compare exactly, so the literal must round to the same float as the one in the
    // table.
    EXPECT_EQ(cave.eye, glm::vec3(1.5f, -24.400002f, 0.5f));
    EXPECT_EQ(cave.fixture, (WorldFixture{14, 0}));
    const SceneRow& overlook = table[81];
    EXPECT_EQ(overlook.target, glm::vec3(64.782845f, 149.81348f, -543.78284f));
    const SceneRow& leak = table[62];
    // The word holds the kind in the low byte and the variant above it: kind 15 with variant 1
    // gives 15 + 256 = 271.
    EXPECT_EQ(leak.fixture.word(), 15u | (1u << 8));
    EXPECT_EQ(table[36].name, "river_lake");
    EXPECT_EQ(table[36].fixture, (WorldFixture{8, 0}));
    EXPECT_EQ(table[28].sun_elevation_deg, -0.7f);
    EXPECT_EQ(table[6].target, glm::vec3(289.1f, -4.56f, 249.7f));
}

TEST(SceneTable, NamesAFixtureByKindAndVariant) {
    // Scene and fixture names are separate sets: the light-day scene stands in the light-night
    // fixture, and both v5 scenes here share terrain-v5.
    const struct {
        std::string_view scene;
        std::string_view fixture;
    } cases[] = {
        {"overview", "terrain-v2"},    {"v5-overview", "terrain-v5"},     {"v5-desert", "terrain-v5"},
        {"river", "flat-river"},       {"light-cave-leak", "light-cave-leak"}, {"light-night-nolantern", "light-night-nolantern"},
        {"light-debris", "light-debris"}, {"light-day", "light-night"},   {"shafts", "shafts-hall"},
        {"fire-night", "fire-hut"},    {"torch-close", "fire-torch"},     {"magma-pool", "fire-magma"},
        {"blast-smoke", "fire-field"}, {"fire-forest", "fire-forest"},    {"blast", "blast"},
        {"cave-deep-night", "cave-deep"},
    };
    for (const auto& c : cases) {
        const auto found = scene_row_by_name(c.scene);
        ASSERT_TRUE(found) << c.scene;
        EXPECT_EQ(fixture_name(found->row->fixture), c.fixture) << c.scene;
    }
    EXPECT_EQ(fixture_name({17, 5}), "fire-bench");
    // One past the last named variant, then an unknown kind: both give an empty name, not an
    // error.
    EXPECT_EQ(fixture_name({17, 6}), "");
    EXPECT_EQ(fixture_name({18, 0}), "");
}

TEST(SceneTable, FindsRowsByExactNameOnly) {
    const auto flight = scene_row_by_name("cloud-world-flight");
    ASSERT_TRUE(flight);
    // The cloud pointer is what tells a cloud-world row from an ordinary one, for which it is
    // null.
    ASSERT_NE(flight->cloud, nullptr);
    EXPECT_EQ(flight->cloud->cloud_seed, 0x5EEDC10Du);
    EXPECT_EQ(flight->row->eye, glm::vec3(64.5f, 198.0f, -543.5f));

    const auto coast = scene_row_by_name("v5-coast");
    ASSERT_TRUE(coast);
    EXPECT_EQ(coast->cloud, nullptr);
    EXPECT_EQ(coast->row->target, glm::vec3(276.327f, 65.095f, -70.261f));

    const auto lake = scene_row_by_name("lake");
    ASSERT_TRUE(lake);
    // Compares addresses: the lookup must point into the table itself, not at a copy.
    EXPECT_EQ(lake->row, &scene_table()[12]);

    EXPECT_FALSE(scene_row_by_name("Lake"));
    // The help text offers "all", but it is no row, so a caller has to handle it before looking up
    // a scene.
    EXPECT_FALSE(scene_row_by_name("all"));
    EXPECT_FALSE(scene_row_by_name(""));

    // Only the table's names are offered, in table order.
    const std::string text = unknown_scene_text("nosuch");
    EXPECT_TRUE(text.starts_with("--scene nosuch: expected all, overview, materials, ground, shadows,")) << text;
    EXPECT_TRUE(text.ends_with(", colours, target-outline, walls, contact")) << text;
    // Rows outside the main table can be found by name but are not advertised.
    EXPECT_EQ(text.find("cloud-world-flight"), std::string::npos);
    EXPECT_EQ(text.find("decal-axis"), std::string::npos);
    std::size_t commas = 0;
    for (char ch : scene_names_joined()) commas += ch == ',';
    // 123 names need 122 separators, which also shows that no name contains a comma.
    EXPECT_EQ(commas, 122u);
}

TEST(SceneTable, TellsTheSpotScenes) {
    std::size_t spots = 0;
    for (const SceneRow& row : scene_table()) {
        // The v5 prefix is not enough to be a spot, as the two names at the end show. The loop
        // checks one direction only: each spot has the absolute fixture, but a row with that
        // fixture need not be a spot.
        if (!scene_is_v5_spot(row.name)) continue;
        ++spots;
        EXPECT_EQ(row.fixture.kind, FIXTURE_V5_ABSOLUTE) << row.name;
    }
    EXPECT_EQ(spots, 7u);
    EXPECT_FALSE(scene_is_v5_spot("v5-coast"));
    EXPECT_FALSE(scene_is_v5_spot("v5-overview"));
}

TEST(FixtureColumnTop, PlacesTheGroundOfTheHandMadeWorlds) {
    // Many columns come in neighbouring pairs on either side of an edge, so a bound that is off by
    // one shows up. For kind 11, x = 4 is 69 and x = 5 is already 64, the level of the surrounding
    // ground.
    const struct {
        std::uint8_t kind;
        std::int32_t x, z, top;
    } cases[] = {
        {9, 0, 0, 65},   {9, -7, -10, 67}, {9, 1, 0, 64},  {9, 13, -4, 70},  {9, 9, -12, 66},
        {10, 16, 16, 60}, {10, 4, 4, 61},  {10, 28, 28, 62}, {10, -8, -8, 63}, {10, 40, 16, 64}, {10, 21, 22, 61},
        {12, 2, -8, 60}, {12, 3, -8, 61},  {12, 5, -8, 62}, {12, 6, -8, 64},
        {11, 4, -4, 69}, {11, 5, -4, 64},  {11, 0, -8, 69}, {11, 0, -9, 64},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fixture_column_top(c.kind, 42, c.x, c.z), c.top) << int(c.kind) << " at " << c.x << ", " << c.z;
    }
    // These kinds report level ground at 64 in every column tried, far ones and negative ones
    // included.
    for (std::uint8_t kind = 13; kind <= 17; ++kind) {
        for (const auto& [x, z] : {std::pair{0, 0}, std::pair{-300, 77}, std::pair{2, -8}})
            EXPECT_EQ(fixture_column_top(kind, 7, x, z), 64) << int(kind);
    }
}

TEST(FixtureColumnTop, KeepsTheCoastAndRiverOnSeedZero) {
    for (const std::uint8_t kind : {std::uint8_t{7}, std::uint8_t{8}}) {
        // Seeds 42 and 0 must agree, so the seed passed in has no effect on these columns.
        for (const auto& [x, z] : {std::pair{0, 0}, std::pair{128, 64}, std::pair{-175, -255}})
            EXPECT_EQ(fixture_column_top(kind, 42, x, z), fixture_column_top(kind, 0, x, z)) << int(kind);
    }
    // The flat generator's ground is the one the hand-made worlds stand beside.
    EXPECT_EQ(fixture_column_top(FIXTURE_FLAT, 42, 0, 0), 64);
}

TEST(BlastCells, WalkTheCraterLayerByLayer) {
    // Layer 65 lies above the ground at 64, so the walk is empty from the first call.
    EXPECT_FALSE(BlastCells(65).next());

    BlastCells top(64);
    const auto first = top.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->y, 64);
    // next() consumes a cell, so the one already taken has to be put in by hand or the order check
    // would miss it.
    std::vector<voxel_core::BlockPos> cells{*first};
    while (auto c = top.next()) cells.push_back(*c);
    std::int32_t smallest_z = 0;
    for (const auto& c : cells) smallest_z = std::min(smallest_z, c.z);
    EXPECT_EQ(first->z, smallest_z);
    for (std::size_t i = 1; i < cells.size(); ++i) {
        const auto& a = cells[i - 1];
        const auto& b = cells[i];
        // Strictly rising by z, then by x. Being strict, it also rules out a cell that comes
        // twice.
        EXPECT_TRUE(a.z < b.z || (a.z == b.z && a.x < b.x)) << i;
    }

    // The cells of layers 60..64 are exactly what the column tops miss of the ground at 64.
    std::map<std::pair<std::int32_t, std::int32_t>, std::int32_t> taken;
    for (std::int32_t y = 60; y <= 64; ++y) {
        // A walker covers a single layer, so each y needs a new one. The map then counts how many
        // cells each column loses.
        BlastCells layer(y);
        while (auto c = layer.next()) ++taken[{c->x, c->z}];
    }
    // A window of 13 by 13 columns centred on x = 2, z = -8. Columns that lose nothing are checked
    // too and must stay at 64.
    for (std::int32_t z = -14; z <= -2; ++z) {
        for (std::int32_t x = -4; x <= 8; ++x) {
            const auto it = taken.find({x, z});
            const std::int32_t removed = it == taken.end() ? 0 : it->second;
            // This holds only if each column is emptied from the top without gaps: three cells
            // taken must mean 64, 63 and 62, leaving the top at 61.
            EXPECT_EQ(fixture_column_top(FIXTURE_BLAST, 0, x, z), 64 - removed) << x << ", " << z;
        }
    }
}

TEST(SceneSetups, LookUpCloudFieldsByExactName) {
    EXPECT_FALSE(cloud_setup_for("night"));
    EXPECT_FALSE(cloud_setup_for("Cloud-shadow"));
    EXPECT_EQ(cloud_setup_for("cloud-shadow"), (CloudSetup{1000.0, 0.5f, 0x5EEDC10Du, true}));
    // Differs from the first setup in its time alone, 1240 against 1000, so cover and seed stay
    // fixed between the two.
    EXPECT_EQ(cloud_setup_for("clouds-timelapse-2"), (CloudSetup{1240.0, 0.5f, 0x5EEDC10Du, true}));
    EXPECT_EQ(cloud_setup_for("night-starlit"), (CloudSetup{1000.0, 0.5f, 0x5EEDC10Du, false}));
    // The cloud-world rows carry the same field as their setups.
    for (const CloudWorldRow& cloud : cloud_world_rows()) {
        const auto setup = cloud_setup_for(cloud.row.name);
        ASSERT_TRUE(setup) << cloud.row.name;
        // The same four values are kept in two places, so a change to one must be made in the
        // other.
        EXPECT_EQ(*setup, (CloudSetup{cloud.cloud_time_s, cloud.cloud_cover, cloud.cloud_seed, cloud.moon})) << cloud.row.name;
    }
}

TEST(SceneSetups, GiveEveryFireWorldSceneItsClockRecord) {
    const FireSceneRecord* night = fire_scene_for("fire-night");
    const FireSceneRecord* seq = fire_scene_for("fire-night-seq");
    ASSERT_NE(night, nullptr);
    ASSERT_NE(seq, nullptr);
    // Different addresses: the sequence has its own record and does not share that of the still
    // scene.
    EXPECT_NE(night, seq);
    EXPECT_EQ(seq->advance, 1);
    // A shared name prefix gives no record: blast has none, while blast-fireball does.
    EXPECT_EQ(fire_scene_for("blast"), nullptr);
    const FireSceneRecord* fireball = fire_scene_for("blast-fireball");
    ASSERT_NE(fireball, nullptr);
    EXPECT_EQ(fireball->final_time_s, 30.15f);
    // The table's fire-world rows and the hut scene are exactly the scenes with a record.
    std::size_t fire_rows = 0;
    for (const SceneRow& row : scene_table()) {
        const bool fire_world = row.fixture.kind == FIXTURE_FIRE;
        fire_rows += fire_world;
        // Comparing the two booleans checks both directions: a fire-world row without a record
        // fails, and so does a record on any other row. The scene named fire is the one exception,
        // having a record without the fire fixture kind.
        EXPECT_EQ(fire_scene_for(row.name) != nullptr, fire_world || row.name == "fire") << row.name;
    }
    EXPECT_EQ(fire_rows, 19u);
}

}  // namespace
}  // namespace client::scene_harness::scene_harness_table_test
