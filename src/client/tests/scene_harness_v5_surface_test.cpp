// The terrain-v5 valley's surface shares on made-up hits: the share list's order, a row's bounds
// and texts, the walls above the valley floor and the control that must fail a row.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/scene_harness/v5_surface.hpp"
#include "voxel_core/blocks.hpp"

namespace client_scene_harness_v5_surface_test {

namespace {

namespace blocks = voxel_core::blocks;
using namespace client::scene_harness;

SurfaceHit block(std::uint16_t id, int y = 70) { return {ProbeKind::Block, id, {0, y, 0}}; }
SurfaceHit water(int y = 70) { return {ProbeKind::Water, 0, {0, y, 0}}; }

TEST(V5Surface, SharesByCountThenName) {
    const std::vector<SurfaceHit> hits = {block(blocks::STONE), block(blocks::SAND), block(blocks::GRASS), block(blocks::STONE),
                                          water()};
    const std::vector<BlockShare> shares = block_shares(hits);
    ASSERT_EQ(shares.size(), 4u);
    EXPECT_EQ(shares[0].name, "stone");
    EXPECT_DOUBLE_EQ(shares[0].share, 0.4);
    EXPECT_EQ(shares[1].name, "grass") << "equal counts go by name";
    EXPECT_EQ(shares[2].name, "sand");
    EXPECT_EQ(shares[3].name, "water") << "water hits count under their own name";
    EXPECT_TRUE(block_shares({}).empty());
}

TEST(V5Surface, ValleyViewRowsAndTheirTexts) {
    struct Case {
        const char* what;
        int waters, walls, floor;  // hits of water, of stone at y 83, of stone at y 82
        std::vector<std::string> failures;
    };
    const Case cases[] = {
        {"3 in 100 water, a fifth wall", 3, 20, 77, {}},
        {"2 in 100 water", 2, 20, 78, {"water 0.0200 outside 0.03..=1"}},
        {"walls just under a fifth", 3, 19, 78, {"valley walls 0.1900 < 0.2"}},
        {"no hits at all", 0, 0, 0, {"water 0.0000 outside 0.03..=1", "valley walls 0.0000 < 0.2"}},
    };
    for (const Case& c : cases) {
        SurfaceView view{200, {}};
        for (int i = 0; i < c.waters; ++i) view.hits.push_back(water());
        for (int i = 0; i < c.walls; ++i) view.hits.push_back(block(blocks::STONE, VALLEY_WALL_Y));
        for (int i = 0; i < c.floor; ++i) view.hits.push_back(block(blocks::STONE, VALLEY_WALL_Y - 1));
        std::vector<std::string> info;
        EXPECT_EQ(surface_view_failures("v5-valley", "v5", view, info), c.failures) << c.what;
        ASSERT_EQ(info.size(), 3u) << c.what;
        if (c.failures.empty()) {
            EXPECT_EQ(info[0], "scene v5-valley: shares v5 (100 hits of 200 rays): stone 0.9700, water 0.0300");
            EXPECT_EQ(info[1], "scene v5-valley: share v5 water 0.0300 (0.03..=1) ok");
            EXPECT_EQ(info[2], "scene v5-valley: share v5 cells>=surf+8 (y >= 83) 0.2000 (>= 0.2) ok");
        }
    }
}

TEST(V5Surface, TheControlMustFailARow) {
    std::vector<std::string> info;
    EXPECT_EQ(control_verdict("v5-valley", 0, info), "non-vacuous: every share row passes over terrain-v4");
    EXPECT_TRUE(info.empty());
    EXPECT_EQ(control_verdict("v5-valley", 2, info), std::nullopt);
    EXPECT_EQ(info.back(), "scene v5-valley: non-vacuous: terrain-v4 fails 2 row(s)");
    base::json::Value report = base::json::Value::object();
    EXPECT_TRUE(surface_view_checks("v5-cave-dark", {}, 4, 4, report, info).empty()) << "no table, no views";
    EXPECT_EQ(report.find("shares"), nullptr);
}

TEST(V5Surface, TheProbePassesOutsideTheWorldsLayers) {
    SurfaceProbe probe(voxel_core::worldgen::WorldgenKind::TerrainV5);
    EXPECT_EQ(probe.probe_block({0, 192, 0}).first, ProbeKind::Pass);
    EXPECT_EQ(probe.probe_block({0, -65, 0}).first, ProbeKind::Pass);
    EXPECT_TRUE(probe.world().chunks.empty()) << "no chunk is made outside the layers";
}

}  // namespace

}  // namespace client_scene_harness_v5_surface_test
