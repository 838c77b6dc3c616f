// The blast scene's debris: the crater it breaks is the one the blast fixture world lacks, and
// the pre-run flies its fragments once, when the local world is idle.
#include <gtest/gtest.h>

#include <map>

#include "client/fx/fragments/fragments.hpp"
#include "client/scene_harness/blast_scene.hpp"
#include "client/scene_harness/table.hpp"
#include "client/singleplayer/local_world.hpp"
#include "engine/world.hpp"
#include "game/mirror/client_world.hpp"

namespace client::scene_harness::scene_harness_blast_test {
namespace {

constexpr std::uint8_t BLAST_FIXTURE = 12;

TEST(BlastScene, TheCraterCellsAreTheGroundTheBlastFixtureLacks) {
    std::map<std::pair<std::int32_t, std::int32_t>, std::int32_t> depth;
    std::int32_t last_y = 60;
    for (const voxel_core::BlockPos c : blast_cells()) {
        ASSERT_GE(c.y, last_y) << "layers ascending";
        last_y = c.y;
        ++depth[{c.x, c.z}];
    }
    ASSERT_FALSE(depth.empty());
    // Every column round the crater, with a margin: the cells broken in it are the ones the
    // fixture's ground (top 64) misses there.
    for (std::int32_t x = -4; x <= 8; ++x)
        for (std::int32_t z = -14; z <= -2; ++z) {
            const auto it = depth.find({x, z});
            EXPECT_EQ(it == depth.end() ? 0 : it->second, 64 - fixture_column_top(BLAST_FIXTURE, 42, x, z))
                << "column " << x << "," << z;
        }
}

TEST(BlastScene, ThePrerunFliesTheCratersFragmentsOnceTheWorldIsIdle) {
    engine::World w;
    w.insert_resource(fx::Fragments{});
    w.insert_resource(game::mirror::ClientWorld{});
    w.insert_resource(singleplayer::LocalWorldIdle{false});
    EXPECT_EQ(live_fragments(nullptr), 0u);
    BlastFragmentsPrerun prerun(42);

    prerun(w);
    EXPECT_EQ(live_fragments(&w.resource<fx::Fragments>()), 0u) << "nothing before the world is idle";

    w.resource_mut<singleplayer::LocalWorldIdle>().idle = true;
    prerun(w);
    const fx::Fragments& f = w.resource<fx::Fragments>();
    // Six chips a broken cell, at most 256 for one blast; 0.4 s of flight is within every
    // chip's life.
    const std::uint64_t expected = std::min<std::uint64_t>(6 * blast_cells().size(), 256);
    EXPECT_EQ(live_fragments(&f), expected);
    const std::uint64_t spawned = f.counter;
    for (const fx::Fragment& fr : f.ring) {
        if (!fr.alive()) continue;
        EXPECT_NEAR(fr.age, 0.4f, 1e-4f);
        EXPECT_FALSE(fr.dust());
    }

    prerun(w);
    EXPECT_EQ(w.resource<fx::Fragments>().counter, spawned) << "one blast only";
}

}  // namespace
}  // namespace client::scene_harness::scene_harness_blast_test
