#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>

#include <glm/gtc/quaternion.hpp>

#include "client/scene_harness/fire_look.hpp"
#include "client/scene_harness/fire_measures.hpp"
#include "client/scene_harness/scene_camera.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/chunk.hpp"

namespace client::scene_harness::scene_harness_fire_look_test {
namespace {

namespace blocks = voxel_core::blocks;
using game::mirror::ClientWorld;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

struct Grey {
    std::uint32_t w, h;
    std::vector<std::uint8_t> px;
    Grey(std::uint32_t width, std::uint32_t height) : w(width), h(height), px(std::size_t{width} * height * 4, 255) {}
    void set(std::uint32_t x, std::uint32_t y, std::uint8_t v) {
        std::uint8_t* p = px.data() + 4 * (std::size_t{y} * w + x);
        p[0] = p[1] = p[2] = v;
    }
};

double grey_luma(std::uint8_t v) {
    const std::uint8_t px[4] = {v, v, v, 255};
    return fire_luma(px);
}

void put(ClientWorld& world, glm::ivec3 cell, voxel_core::BlockId id) {
    const voxel_core::ChunkPos pos{cell.x >> 5, cell.y >> 5, cell.z >> 5};
    const auto held = world.chunks.find(pos);
    voxel_core::Chunk chunk = held != world.chunks.end() && held->second ? *held->second : voxel_core::Chunk(blocks::AIR);
    voxel_core::chunk_set_block(chunk, voxel_core::LocalPos{static_cast<std::uint8_t>(cell.x & 31), static_cast<std::uint8_t>(cell.y & 31),
                                                            static_cast<std::uint8_t>(cell.z & 31)},
                                id);
    world.insert_chunk(pos, std::make_shared<voxel_core::Chunk>(chunk));
}

// Stone ground topping at 65 over x -32..31, z -32..-1, a fire with planks on its -x face and
// planks 8 blocks to the +x side with nothing burning near them.
ClientWorld hut_yard(glm::ivec3 fire) {
    ClientWorld world;
    voxel_core::Chunk layer(blocks::AIR);
    for (std::uint8_t x = 0; x < 32; ++x)
        for (std::uint8_t z = 0; z < 32; ++z) voxel_core::chunk_set_block(layer, voxel_core::LocalPos{x, 0, z}, blocks::STONE);
    for (const std::int32_t cx : {-1, 0}) world.insert_chunk({cx, 2, -1}, std::make_shared<voxel_core::Chunk>(layer));
    put(world, {-4, 65, -10}, blocks::PLANKS);
    put(world, {4, 65, -10}, blocks::PLANKS);
    put(world, fire, blocks::FIRE);
    return world;
}

TEST(FireLookVerdict, EachTestAtItsBoundInOrderAndANaNRatioFails) {
    const FireLook good{{0.9, 100}, {1.0, 100}, {0.85, 100}, {1.0, 100}};
    struct Case {
        FireLook look;
        std::optional<std::string> failure;
    };
    const Case cases[] = {
        {good, std::nullopt},
        {{{0.5, 99}, {0.25, 100}, {0.85, 100}, {1.0, 3}}, "fire: class samples [(0.5, 99), (0.25, 100), (0.85, 100), (1, 3)] < 100"},
        {{{0.89, 100}, {1.0, 100}, {0.5, 100}, {1.0, 100}}, "fire: flame shadow: footprint 0.890 × open ground < 0.9"},
        {{{0.9, 100}, {1.0, 100}, {0.86, 100}, {1.0, 100}}, "fire: char: fuel beside fire 0.860 × clear fuel > 0.85"},
        {{{NaN, 100}, {1.0, 100}, {NaN, 100}, {1.0, 100}}, "fire: flame shadow: footprint nan × open ground < 0.9"},
        {{{0.9, 100}, {1.0, 100}, {NaN, 100}, {1.0, 100}}, "fire: char: fuel beside fire nan × clear fuel > 0.85"},
    };
    for (const Case& c : cases) {
        const FireLookResult r = judge_fire_look(c.look);
        EXPECT_EQ(r.failure, c.failure);
        ASSERT_EQ(r.info.size(), 1u);
    }
    EXPECT_EQ(judge_fire_look(good).info[0],
              "scene fire: fire look FireLook { footprint: (0.9, 100), open: (1, 100), charred: (0.85, 100), clear: (1, 100) }");

    const struct {
        HaloRing halo;
        std::optional<std::string> failure;
    } halos[] = {
        {{{0.1, 1000}, 8.0 / 255.0}, std::nullopt},
        {{{0.1, 999}, 0.0}, "light-night: flame halo: sky ring samples 999 < 1000"},
        {{{0.1, 1000}, 8.5 / 255.0}, "light-night: flame halo: sky ring step 8.50/255 over the sky just outside it > 8.00"},
    };
    for (const auto& c : halos) EXPECT_EQ(judge_halo_ring("light-night", c.halo).failure, c.failure);
    EXPECT_EQ(judge_halo_ring("light-night", {{0.25, 1000}, 0.5}).info[0],
              "scene light-night: flame halo HaloRing { ring: (0.25, 1000), step: 0.5 }");
}

TEST(FireLookVerdict, OtherScenesAreNotServed) {
    const ClientWorld world{};
    const Grey g(8, 8);
    for (const std::string_view scene : {"fire-night", "light-day", "fire-2", "light-night-nolantern"}) {
        const FireLookResult r = fire_look_checks(scene, g.px, g.w, g.h, {}, world, {0.0f, 1.0f, 0.0f});
        EXPECT_TRUE(r.info.empty() && !r.failure) << scene;
    }
}

TEST(FireLookClasses, FireSlabsAndFaceNeighboursTellCharredFromClearFuel) {
    const ClientWorld world = hut_yard({-3, 65, -10});
    EXPECT_TRUE(fire_in_slab(world, {-4, 64, -10}, 0));  // diagonal below
    EXPECT_TRUE(fire_in_slab(world, {-2, 66, -11}, 1));  // a corner away, one slab on
    EXPECT_FALSE(fire_in_slab(world, {-1, 65, -10}, 0));
    EXPECT_FALSE(fire_in_slab(world, {-3, 65, -10}, 2));
}

// The camera stands 2.5 blocks over the yard, 10 blocks in front of the planks, the sun behind
// it and high: the fire's shadow falls on the ground behind the fire. The left half of the
// capture is darker than the right, so each class's mean tells which half its samples came from.
TEST(FireLookClasses, SamplesOfEachClassComeFromWhatTheRaysMeet) {
    Grey g(320, 240);
    for (std::uint32_t y = 0; y < g.h; ++y)
        for (std::uint32_t x = 0; x < g.w; ++x) g.set(x, y, x < g.w / 2 ? 100 : 200);
    const glm::vec3 eye(0.5f, 67.5f, 0.0f);
    const CaptureCamera camera{look_to(glm::vec3(0.5f, 65.0f, -10.0f) - eye), eye};
    const glm::vec3 sun = glm::normalize(glm::vec3(0.0f, 1.0f, 1.0f));

    const FireLook look = measure_fire_look(g.px, g.w, g.h, camera, hut_yard({-3, 65, -10}), sun);
    EXPECT_GT(look.charred.count, 0u);
    EXPECT_NEAR(look.charred.mean, grey_luma(100), 1e-12);
    EXPECT_GT(look.clear.count, 0u);
    EXPECT_NEAR(look.clear.mean, grey_luma(200), 1e-12);
    EXPECT_GT(look.footprint.count, 0u);
    EXPECT_NEAR(look.footprint.mean, grey_luma(100), 1e-12);
    EXPECT_GT(look.open.count, look.footprint.count);

    // Fire only at a corner of the left planks: they are neither charred nor clear.
    const FireLook corner = measure_fire_look(g.px, g.w, g.h, camera, hut_yard({-3, 66, -9}), sun);
    EXPECT_EQ(corner.charred.count, 0u);
    EXPECT_EQ(corner.clear.count, look.clear.count);
    EXPECT_NEAR(corner.clear.mean, grey_luma(200), 1e-12);

    // Without a sun path through the flames no ground is footprint, and no open ground counts.
    const FireLook shadowless = measure_fire_look(g.px, g.w, g.h, camera, hut_yard({-3, 65, -10}), glm::vec3(0.0f, 1.0f, 0.0f));
    EXPECT_EQ(shadowless.footprint.count, 0u);
    EXPECT_EQ(shadowless.open.count, 0u);
}

TEST(FireLookHalo, DistancePassesGiveChessboardStepsToTheNearestSeed) {
    constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> d(5 * 3, NONE);
    d[1 * 5 + 1] = 0;
    constexpr std::array<glm::ivec2, 4> forward{{{-1, 0}, {-1, -1}, {0, -1}, {1, -1}}};
    constexpr std::array<glm::ivec2, 4> backward{{{1, 0}, {1, 1}, {0, 1}, {-1, 1}}};
    relax_distance_pass(d, 5, 3, true, forward);
    relax_distance_pass(d, 5, 3, false, backward);
    EXPECT_EQ(d, (std::vector<std::uint32_t>{1, 1, 1, 2, 3, 1, 0, 1, 2, 3, 1, 1, 1, 2, 3}));
    std::vector<std::uint32_t> none(6, NONE);
    relax_distance_pass(none, 3, 2, true, forward);
    EXPECT_EQ(none, std::vector<std::uint32_t>(6, NONE));
}

// A stone wall 10 blocks ahead whose top stands 4.5 blocks over the eye: the sky shows in the top
// 40 rows of a 640 x 360 capture. Its luma falls by `per_row`/255 a row away from the wall.
HaloRing halo_over_wall(std::uint8_t per_row) {
    ClientWorld world;
    world.insert_chunk({-1, 1, -1}, std::make_shared<voxel_core::Chunk>(blocks::STONE));
    world.insert_chunk({0, 1, -1}, std::make_shared<voxel_core::Chunk>(blocks::STONE));
    for (std::int32_t x = -20; x <= 20; ++x)
        for (std::int32_t y = 64; y <= 74; ++y) put(world, {x, y, -10}, blocks::STONE);
    Grey g(640, 360);
    for (std::uint32_t y = 0; y < g.h; ++y)
        for (std::uint32_t x = 0; x < g.w; ++x) g.set(x, y, static_cast<std::uint8_t>(std::min<std::uint32_t>(y * per_row, 255)));
    return measure_halo_ring(g.px, g.w, g.h, {glm::quat(1.0f, 0.0f, 0.0f, 0.0f), {0.5f, 70.5f, 0.0f}}, world);
}

TEST(FireLookHalo, TheSkyRingStepIsTheLumaStepOutwardFromTheBlocks) {
    // At 640 wide the ring is 1 to 5 cells (2 to 10 pixels) out: five rows of 320 cells.
    const HaloRing gentle = halo_over_wall(2);
    EXPECT_EQ(gentle.ring.count, 5u * 320u);
    EXPECT_NEAR(gentle.step * 255.0, 4.0, 0.01);
    EXPECT_FALSE(judge_halo_ring("light-night", gentle).failure.has_value());
    const HaloRing steep = halo_over_wall(6);
    EXPECT_NEAR(steep.step * 255.0, 12.0, 0.01);
    EXPECT_EQ(judge_halo_ring("light-night", steep).failure,
              "light-night: flame halo: sky ring step 12.00/255 over the sky just outside it > 8.00");

    // No block in view: no seed, no ring.
    const Grey night(64, 36);
    const HaloRing empty = measure_halo_ring(night.px, night.w, night.h, {glm::quat(1.0f, 0.0f, 0.0f, 0.0f), {0.5f, 70.5f, 0.0f}}, ClientWorld{});
    EXPECT_EQ(empty.ring.count, 0u);
    EXPECT_EQ(empty.step, 0.0);
}

}  // namespace
}  // namespace client::scene_harness::scene_harness_fire_look_test
