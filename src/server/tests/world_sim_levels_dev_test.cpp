/*
 * Checks the developer's method that reads and changes the simulation levels through JSON
 * parameters, and the metrics section that counts loaded chunks by level. The method changes the
 * settings at once, but the anchors follow only at the next rebuild_sim_levels, so the tests
 * alternate the two calls. Anchors are the columns that simulation is measured from, and distances
 * are in chunks.
 */
#include <gtest/gtest.h>

#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "engine/app.hpp"
#include "server/world/columns.hpp"
#include "server/world/sim_levels_dev.hpp"

namespace server::world::world_sim_levels_dev_test {
namespace {

// Text that does not parse fails the test without ending it, so a default value is returned
// instead of reading an empty result.
base::json::Value json(std::string_view text) {
    auto v = base::json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : base::json::Value{};
}

// One player at column (0, 0) and distance 8. The rebuild counts as the first transition, which is
// why the tests below start from 1.
SimLevels one_anchor() {
    SimLevels l;
    l.enabled = true;
    l.distance = 8;
    const std::vector<ColumnPos> players{{0, 0}};
    rebuild_sim_levels(l, players, {}, nullptr, 0);
    return l;
}

TEST(WorldSimLevelsDevTest, RefusesBadParametersAndChangesNothing) {
    struct Case {
        const char* params;
        const char* message;
    };
    // Two cases pair a bad `cp` or `pin` with a `distance`. The first shows that `cp` is reported
    // ahead of a bad distance, the second that a good distance is not applied when another
    // parameter is refused.
    const Case cases[] = {
        {R"({"distance": 1})", "`distance` must be 0 or 2..=32, got 1"},
        {R"({"distance": 33})", "`distance` must be 0 or 2..=32, got 33"},
        {R"({"distance": -1})", "`distance` must be 0 or 2..=32, got -1"},
        {R"({"distance": 2.5})", "`distance` must be 0 or 2..=32, got 2.5"},
        {R"({"distance": "8"})", "`distance` must be 0 or 2..=32, got \"8\""},
        {R"({"cp": [1, 2]})", "`cp` must be [x, y, z] integers (a chunk), got [1,2]"},
        {R"({"cp": [1, 2, 3, 4]})", "`cp` must be [x, y, z] integers (a chunk), got [1,2,3,4]"},
        {R"({"cp": [1.5, 0, 0], "distance": 1})", "`cp` must be [x, y, z] integers (a chunk), got [1.5,0,0]"},
        {R"({"cp": [2147483648, 0, 0]})", "`cp` must be [x, y, z] integers (a chunk), got [2147483648,0,0]"},
        {R"({"pin": [0]})", "`pin` must be [cx, cz] or null, got [0]"},
        {R"({"pin": [0, 0, 0], "distance": 4})", "`pin` must be [cx, cz] or null, got [0,0,0]"},
    };
    for (const auto& c : cases) {
        // Starts from fresh levels in each case, so a change left by one refusal cannot hide
        // behind the next.
        SimLevels l = one_anchor();
        const auto r = sim_levels_method(l, json(c.params));
        ASSERT_FALSE(r) << c.params;
        EXPECT_EQ(r.error().code, -32602);
        EXPECT_EQ(r.error().message, c.message) << c.params;
        EXPECT_EQ(l.distance, 8);
        EXPECT_FALSE(l.dirty) << c.params;
    }
}

TEST(WorldSimLevelsDevTest, AnswersAndChanges) {
    SimLevels l = one_anchor();
    auto r = sim_levels_method(l, json("{}"));
    ASSERT_TRUE(r);
    // The text is compared whole, which also fixes the order of the keys. Without `cp` there is no
    // level and no d in the answer.
    EXPECT_EQ(base::json::to_json_text(*r, base::json::Style::compact()),
              R"({"distance":8,"columns":[[0,0]],"transitions":1,"resumes":0,"paused_work":0,"paused_bodies":0})");
    EXPECT_FALSE(l.dirty);

    // d is the larger of the x and z offsets from the anchor, and y plays no part: [9, 0, -9] is 9
    // away, not 18. At distance 8, 6 is still active, 7 is slow and 9 is paused.
    const std::pair<const char*, std::pair<const char*, std::uint32_t>> cps[] = {
        {R"({"cp": [7, 5, 0]})", {"slow", 7}},
        {R"({"cp": [9, 0, -9]})", {"paused", 9}},
        {R"({"cp": [6, -3, 6]})", {"active", 6}},
    };
    for (const auto& [params, expect] : cps) {
        r = sim_levels_method(l, json(params));
        ASSERT_TRUE(r);
        EXPECT_EQ(*r->find("level")->as_string(), expect.first) << params;
        EXPECT_EQ(r->find("d")->as_u64(), expect.second) << params;
    }

    // Distance 0 switches the limit off, and the answer already reflects it: chunk 100 is active
    // at d 0 although the anchor is still (0, 0).
    r = sim_levels_method(l, json(R"({"distance": 0, "pin": [3, 4], "cp": [100, 0, 0]})"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->find("distance")->as_u64(), 0u);
    EXPECT_EQ(*r->find("level")->as_string(), "active");
    EXPECT_EQ(r->find("d")->as_u64(), 0u);
    EXPECT_TRUE(l.dirty);
    EXPECT_EQ(l.pin, (ColumnPos{3, 4}));
    EXPECT_EQ(l.transitions, 1u) << "takes effect at the next rebuild";
    rebuild_sim_levels(l, {}, {}, nullptr, 0);
    // One anchor went and another came, yet the rebuild counts as one transition.
    EXPECT_EQ(l.transitions, 2u);

    // A null pin removes the pin, while leaving the key out keeps it. With no players either, the
    // next rebuild ends up without anchors.
    r = sim_levels_method(l, json(R"({"distance": 32, "pin": null})"));
    ASSERT_TRUE(r);
    EXPECT_EQ(l.pin, std::nullopt);
    EXPECT_EQ(l.distance, 32);
    rebuild_sim_levels(l, {}, {}, nullptr, 0);
    r = sim_levels_method(l, json(R"({"cp": [0, 0, 0]})"));
    EXPECT_EQ(*r->find("level")->as_string(), "paused");
    EXPECT_EQ(r->find("d")->as_u64(), 4294967295u) << "no player and no pin";
}

TEST(WorldSimLevelsDevTest, LevelsSectionCountsLoadedChunks) {
    engine::App app;
    auto& w = app.world();
    SimLevels l;
    l.enabled = true;
    l.distance = 8;
    w.insert_resource(std::move(l));
    World world(1, voxel_core::worldgen::WorldgenKind::Flat, std::make_shared<WorldgenColumns>());
    // Two chunks are loaded in each of three columns, at distances 0, 7 and 9 from the later
    // player. The counts of 2 below show that chunks are counted and not columns.
    for (std::int32_t x : {0, 7, 9}) {
        world.chunks[ChunkPos{x, 0, 0}] = WorldChunk{};
        world.chunks[ChunkPos{x, 1, 0}] = WorldChunk{};
    }
    w.insert_resource(std::move(world));
    auto m = levels_metrics(w);
    EXPECT_EQ(m.find("paused")->as_u64(), 6u) << "no anchors: everything is paused";
    const std::vector<ColumnPos> players{{0, 0}};
    rebuild_sim_levels(w.resource_mut<SimLevels>(), players, {}, nullptr, 0);
    m = levels_metrics(w);
    EXPECT_EQ(m.find("active")->as_u64(), 2u);
    EXPECT_EQ(m.find("slow")->as_u64(), 2u);
    EXPECT_EQ(m.find("paused")->as_u64(), 2u);
    EXPECT_EQ(m.find("transitions")->as_u64(), 1u);
}

}  // namespace
}  // namespace server::world::world_sim_levels_dev_test
