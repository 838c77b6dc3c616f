// The point-light pool over the emitter records of the page build: the nearest
// cells take slots, the reach of 24 blocks, one light per 4 x 4 x 4 cell, fades
// of half a second, lost chunks, the rebuild gate, holding dark and a camera
// that is not finite.
#include <gtest/gtest.h>

#include <cmath>

#include "client/fire/slots.hpp"
#include "client/light/light_plugin.hpp"
#include "client/light/pool.hpp"
#include "client/visuals/profile.hpp"
#include "client/visuals/scene.hpp"
#include "voxel_core/blocks.hpp"

namespace client::light::light_pool_test {
namespace {

using game::mirror::ChunkEvent;
using game::mirror::ChunkEventKind;

// Builds the pool's input the way the game does: the torches go into a real chunk, and the page
// build turns them into emitter records. One run is enough, since the pool reads those records and
// not the flooded pages. The four slots are made by hand because no plugin runs here.
struct PoolWorld {
    game::mirror::ClientWorld mirror;
    BlockLight light;
    LightWrites writes;
    PoolState pool;

    explicit PoolWorld(const std::vector<voxel_core::LocalPos>& torches) {
        voxel_core::Chunk c;
        for (const auto& t : torches) voxel_core::chunk_set_block(c, t, voxel_core::blocks::TORCH);
        mirror.insert_chunk({0, 0, 0}, std::make_shared<const voxel_core::Chunk>(c));
        const std::vector<ChunkEvent> loaded{{ChunkEventKind::Loaded, 0, {0, 0, 0}, 0}};
        run_light_pages(light, writes, mirror, loaded, {});
        pool.slots.resize(4);
    }
    // Advances the pool by one step of 1/60 s. Passing no camera is possible, and held asks for
    // all lights to be dark in this frame.
    std::vector<PoolOutput> frame(std::optional<glm::vec3> camera, bool held = false) {
        PoolFrame f;
        f.dt = 0.016666668f;
        f.camera = camera;
        f.held = held;
        return run_pool(pool, light, f);
    }
    // Counts the slots that own a light, whether or not it is visible. A light that is fading out
    // still counts until its slot is freed.
    std::size_t lit() const {
        return std::size_t(std::count_if(pool.slots.begin(), pool.slots.end(), [](const PoolSlot& s) { return s.light.has_value(); }));
    }
};

// Torches at x = 2, 6, 10, 14, 18 on one row: five cells at distinct distances from x = 0.
const std::vector<voxel_core::LocalPos> ROW{{2, 4, 4}, {6, 4, 4}, {10, 4, 4}, {14, 4, 4}, {18, 4, 4}};

TEST(LightPool, TheFourNearestTakeSlotsAndTheFifthWaits) {
    PoolWorld w(ROW);
    const auto out = w.frame(glm::vec3(0.5f, 4.5f, 4.5f));
    ASSERT_EQ(w.pool.candidates.size(), 5u) << "all within 24 blocks; N + 2 at most";
    EXPECT_EQ(w.lit(), 4u);
    for (std::size_t k = 0; k < 4; ++k) {
        ASSERT_TRUE(w.pool.slots[k].light);
        // Cells are 4 blocks wide, so the torches at x = 2, 6, 10 and 14 fall in cells 0 to 3, and
        // slot k holds cell k.
        EXPECT_EQ(w.pool.slots[k].light->cell.x, int(k)) << "nearest first";
        EXPECT_TRUE(out[k].visible);
        // A full fade takes 0.5 s, so one frame raises the level by (1/60) / 0.5 = 2/60. The wide
        // tolerance leaves room for flicker.
        EXPECT_NEAR(out[k].intensity, (2.0f / 60.0f) * w.pool.slots[k].light->intensity, 0.21f * out[k].intensity);
    }
    const PoolCandidate& first = w.pool.candidates[0];
    EXPECT_FLOAT_EQ(first.position.y, 4.0f + 0.77500004f);
    const auto rgb = block_light_color(14, 10, 5, true);
    // The colour is reduced to one brightness with the Rec. 709 luminance weights, and the light's
    // intensity scales with it.
    const float lum = 0.2126f * rgb[0] + 0.7152f * rgb[1] + 0.0722f * rgb[2];
    EXPECT_FLOAT_EQ(first.intensity, 1.0f * POOL_INTENSITY * lum);

    // With the camera 24.5 blocks from the torch at x = 2 it leaves the candidates and fades out in 0.5 s.
    for (int i = 0; i < 6; ++i) w.frame(glm::vec3(0.5f, 4.5f, 4.5f));
    // The torch's light sits at x = 2.5 and y = 4.775, so from here it is sqrt(24^2 + 0.275^2),
    // just over 24 blocks away. It stops being a candidate, yet its slot keeps the light, no
    // longer wanted, until the fade ends.
    w.frame(glm::vec3(26.5f, 4.5f, 4.5f));
    EXPECT_EQ(w.pool.candidates.size(), 4u) << "the torch at x = 2 lies 24 blocks away";
    ASSERT_TRUE(w.pool.slots[0].light);
    EXPECT_FALSE(w.pool.slots[0].wanted);
    int frames = 0;
    // The cap of 60 frames ends the loop even if the slot is never freed. A fade from full level
    // needs 30 frames; this one starts lower, after only seven frames of rising.
    while (w.pool.slots[0].light && frames < 60) {
        w.frame(glm::vec3(26.5f, 4.5f, 4.5f));
        ++frames;
    }
    EXPECT_GE(frames, 4) << "it fades from the level it had reached";
    EXPECT_LE(frames, 31);
    w.frame(glm::vec3(26.5f, 4.5f, 4.5f));
    ASSERT_TRUE(w.pool.slots[0].light) << "the freed slot goes to the nearest candidate without one";
    // Cell 4 holds the torch at x = 18, the fifth one that had to wait while four nearer lights
    // filled the slots.
    EXPECT_EQ(w.pool.slots[0].light->cell.x, 4);
}

TEST(LightPool, OneLightPerCellAtTheMeanPosition) {
    // Blocks 1 and 2 share cell 0. Their mean is 1.5, plus 0.5 for the block centre, so the light
    // stands at x = 2. Its intensity is the sum of both torches, not their mean.
    PoolWorld w({{1, 4, 4}, {2, 4, 4}});
    w.frame(glm::vec3(0.5f, 4.5f, 4.5f));
    ASSERT_EQ(w.pool.candidates.size(), 1u);
    EXPECT_FLOAT_EQ(w.pool.candidates[0].position.x, 1.5f + 0.5f);
    PoolWorld one({{1, 4, 4}});
    one.frame(glm::vec3(0.5f, 4.5f, 4.5f));
    EXPECT_FLOAT_EQ(w.pool.candidates[0].intensity, 2.0f * one.pool.candidates[0].intensity);
}

TEST(LightPool, RebuildGateLostChunksHoldingAndNonFiniteCameras) {
    PoolWorld w(ROW);
    w.frame(glm::vec3(0.5f, 4.5f, 4.5f));
    for (int i = 0; i < 10; ++i) w.frame(glm::vec3(0.5f, 4.5f, 4.5f));
    const float since = w.pool.since_rebuild;
    // The camera moves from x = 0.5 to 1.4. A rebuild would start the timer again, so a timer that
    // keeps growing shows that the candidates were left alone.
    w.frame(glm::vec3(1.4f, 4.5f, 4.5f));
    EXPECT_GT(w.pool.since_rebuild, since) << "0.9 blocks and no emitter change: no rebuild";

    // Holding dark: every light is hidden at once and fades back in afterwards.
    const auto held = w.frame(glm::vec3(1.4f, 4.5f, 4.5f), true);
    for (const PoolOutput& o : held) EXPECT_FALSE(o.visible);
    const auto back = w.frame(glm::vec3(1.4f, 4.5f, 4.5f));
    EXPECT_TRUE(back[0].visible);
    // The level restarts from 0 after the hold instead of resuming where it was: the first frame
    // back has exactly one fade step.
    EXPECT_FLOAT_EQ(w.pool.slots[0].level, 2.0f / 60.0f);

    // A camera that is not finite keeps the candidates.
    const auto kept = w.pool.candidates.size();
    for (int i = 0; i < 10; ++i) w.frame(glm::vec3(std::nanf(""), 4.5f, 4.5f));
    EXPECT_EQ(w.pool.candidates.size(), kept);

    // The chunk goes: every slot frees at once, without fading.
    const std::vector<ChunkEvent> gone{{ChunkEventKind::Unloaded, 0, {0, 0, 0}, 0}};
    w.mirror.remove_chunk({0, 0, 0});
    // The pool learns of the loss through the emitter records, so the page build has to process
    // the Unloaded event before the next pool frame.
    run_light_pages(w.light, w.writes, w.mirror, gone, {});
    const auto out = w.frame(glm::vec3(1.4f, 4.5f, 4.5f));
    EXPECT_EQ(w.lit(), 0u);
    for (const PoolOutput& o : out) EXPECT_FALSE(o.visible);
}

TEST(LightPool, FourEntitiesOnTheHighPresetNoneOtherwise) {
    struct Case {
        std::uint8_t n;
        bool switch_on;
        std::size_t entities;
    };
    // Either a pool size of 0 or the feature switch turned off is enough to leave out the
    // entities, and then the pool's state resource is absent too.
    for (const Case& c : {Case{4, true, 4}, Case{0, true, 0}, Case{4, false, 0}}) {
        engine::App app;
        app.insert_resource(visuals::PointLightPoolSize{c.n});
        visuals::FeatureSwitches switches;
        switches.set(visuals::Feature::PointLights, c.switch_on);
        app.insert_resource(switches);
        app.add_plugin(LightPlugin{});
        app.add_plugin(PoolPlugin{});
        ASSERT_TRUE(app.prepare());
        std::size_t n = 0;
        app.world().query<const PoolLight>().each([&](const PoolLight&) { ++n; });
        EXPECT_EQ(n, c.entities) << int(c.n) << " " << c.switch_on;
        EXPECT_EQ(app.world().has_resource<PoolState>(), c.entities > 0);
    }
}

TEST(LightPool, OrderAndFlicker) {
    PoolCandidate a, b;
    a.dist2 = b.dist2 = 4.0f;
    a.cell = {1, 5, 5};
    // The second cell has the smaller y and z, so this passes only if x is compared before them.
    b.cell = {2, 0, 0};
    EXPECT_TRUE(pool_order(a, b)) << "equal distances: the smaller cell x first";
    // Flicker must stay strictly between -1 and 1 at any sampled time, and two neighbouring cells
    // must differ at the same moment, so that their lights do not pulse together.
    for (float t : {0.0f, 0.5f, 17.25f, 3599.0f}) {
        const float f = fire::cell_flicker({3, -2, 7}, t);
        EXPECT_GT(f, -1.0f);
        EXPECT_LT(f, 1.0f);
    }
    EXPECT_NE(fire::cell_flicker({3, -2, 7}, 0.1f), fire::cell_flicker({4, -2, 7}, 0.1f));
}

}  // namespace
}  // namespace client::light::light_pool_test
