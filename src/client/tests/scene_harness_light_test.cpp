// The light scenes' CPU view: where the rays stop, the light filled in front of the hits against
// a whole chunk flood, the crop lists and their counts on the night field, and the texts and
// verdicts of the lantern and torch checks on made-up samples.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/app/capture_target.hpp"
#include "client/fire/fire_material.hpp"
#include "client/render/draw.hpp"
#include "client/scene_harness/light_checks.hpp"
#include "client/scene_harness/light_metrics.hpp"
#include "client/scene_harness/light_model.hpp"
#include "client/scene_harness/light_scene.hpp"
#include "client/scene_harness/scene_camera.hpp"
#include "client/scene_harness/scene_run.hpp"
#include "client/scene_harness/table.hpp"
#include "client/scenes/kit/camera_ray.hpp"
#include "client/scenes/kit/grid_walk.hpp"
#include "client/tests/mirror_blocks.hpp"
#include "engine/world.hpp"
#include "renderer/assets.hpp"
#include "test_paths.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/light/block_light.hpp"
#include "voxel_core/worldgen/light_fixtures.hpp"

namespace client_scene_harness_light_test {

namespace {

namespace blocks = voxel_core::blocks;
namespace wg = voxel_core::worldgen;
using namespace client::scene_harness;
using game::mirror::ClientWorld;

void put(ClientWorld& world, voxel_core::BlockPos p, std::uint16_t block) { mirror_test::put_block(world, p, block); }

// A camera at `eye` looking along `dir` (unit, not vertical); a 1 x 1 image's one ray is its axis.
CameraTransform looking(glm::vec3 eye, glm::vec3 dir) {
    CameraTransform c;
    c.translation = eye;
    // The direction is normalised here, so a caller may pass a plain target minus eye. Straight up
    // or down would lie along the fixed up vector and leave no rotation to build, so near-vertical
    // views have to lean a little, such as 1.2 blocks sideways over a drop of 120.
    c.rotation = glm::quatLookAt(glm::normalize(dir), glm::vec3(0.0f, 1.0f, 0.0f));
    return c;
}

// Each target sits at x 5, y 10 on its own z row, four blocks apart, and each ray runs along +x
// through the middle of a row. A ray then meets one target at most, and a case shows what that
// kind of cell does.
TEST(LightModel, RayStopsAtSolidLightAndWaterCells) {
    ClientWorld world;
    put(world, {5, 10, 0}, blocks::STONE);
    put(world, {5, 10, 4}, blocks::TORCH);
    put(world, {5, 10, 8}, blocks::FIRE);
    // A water cell: air with a fluid level.
    put(world, {5, 10, 12}, blocks::AIR);
    auto levels = std::make_shared<game::mirror::LevelArray>();
    // The array marks one single water cell; a level left over elsewhere could stop the other
    // rays, which cross the same chunk.
    levels->fill(0);
    (*levels)[voxel_core::cell_index(voxel_core::local_pos_of({5, 10, 12}))] = 15;
    world.levels[voxel_core::chunk_pos_of({5, 10, 12})] = levels;
    // A kind of none means the ray must find nothing; block and cell are then fillers that the
    // loop does not compare.
    struct Case {
        const char* what;
        glm::vec3 eye;
        std::optional<CropHit> kind;
        std::uint16_t block;
        glm::ivec3 cell;
    };
    const Case cases[] = {
        {"stone", {0.5f, 10.5f, 0.5f}, CropHit::Block, blocks::STONE, {5, 10, 0}},
        {"torch, not solid", {0.5f, 10.5f, 4.5f}, CropHit::Block, blocks::TORCH, {5, 10, 4}},
        {"fire, not solid", {0.5f, 10.5f, 8.5f}, CropHit::Block, blocks::FIRE, {5, 10, 8}},
        {"water", {0.5f, 10.5f, 12.5f}, CropHit::Water, blocks::AIR, {5, 10, 12}},
        {"nothing within 64 blocks, unloaded cells pass", {0.5f, 10.5f, 20.5f}, std::nullopt, 0, {}},
        {"the camera inside stone", {5.5f, 10.5f, 0.5f}, std::nullopt, 0, {}},
    };
    for (const Case& c : cases) {
        const auto hit = cpu_light_ray(world, looking(c.eye, {1.0f, 0.0f, 0.0f}), 1, 1, nullptr, 0, 0);
        ASSERT_EQ(hit.has_value(), c.kind.has_value()) << c.what;
        if (!hit) continue;
        EXPECT_EQ(hit->kind, *c.kind) << c.what;
        EXPECT_EQ(hit->block, c.block) << c.what;
        EXPECT_EQ(hit->cell, c.cell) << c.what;
        EXPECT_EQ(hit->normal, glm::ivec3(-1, 0, 0)) << c.what;
        // From x 0.5 each hit lies 4.5 blocks out, on the west face of the cell at x 5. The torch
        // and the fire answer as full cells too: the ray stops at the cell's border, not at some
        // smaller shape inside it.
        EXPECT_NEAR(hit->point.x, 5.0f, 1e-4f) << c.what;
    }
}

TEST(LightModel, DebrisBoxFacesAndTheBlockInFrontOfIt) {
    ClientWorld world;
    put(world, {12, 10, 0}, blocks::STONE);
    DebrisBox box;
    // The translation is the box's low corner, not its centre: size 2 from (4, 9.5, -0.5) spans x
    // 4 to 6, y 9.5 to 11.5 and z -0.5 to 1.5. The ray at y 10.5, z 0.5 runs through the middle
    // and meets the face at x 4, well before the stone at x 12.
    box.translation = {4.0f, 9.5f, -0.5f};
    box.size = glm::vec3(2.0f);
    box.facing_point = {0.0f, 10.5f, 0.5f};
    const auto side = cpu_light_ray(world, looking({0.5f, 10.5f, 0.5f}, {1.0f, 0.0f, 0.0f}), 1, 1, &box, 0, 0);
    ASSERT_TRUE(side.has_value());
    EXPECT_EQ(side->kind, CropHit::Debris);
    EXPECT_EQ(side->facing, 1) << "the face turned to the facing point";
    // A debris hit already stores the cell in front, with a zero normal, while a block hit stores
    // the struck cell and the normal that leads out of it. Here the face at x 4 gives cell x 3.
    EXPECT_EQ(side->cell, glm::ivec3(3, 10, 0)) << "the cell in front of the face";
    EXPECT_EQ(side->normal, glm::ivec3(0));
    // The same ray with the block in front of the body: the block wins.
    put(world, {2, 10, 0}, blocks::STONE);
    const auto blocked = cpu_light_ray(world, looking({0.5f, 10.5f, 0.5f}, {1.0f, 0.0f, 0.0f}), 1, 1, &box, 0, 0);
    ASSERT_TRUE(blocked.has_value());
    // The stone's face at x 2 is 1.5 blocks from the eye and the box's face 3.5, so the nearer hit
    // is kept.
    EXPECT_EQ(blocked->kind, CropHit::Block);
    EXPECT_EQ(blocked->cell, glm::ivec3(2, 10, 0));
}

// The fill's point floods read what a whole flood of the chunk gives the cell in front of each hit.
TEST(LightModel, FillAgreesWithTheChunkFlood) {
    // One chunk stands alone, so a flood of it without neighbours is the full truth for its cells.
    // Three kinds of light stand on the floor at y 4, and one raised stone makes light go round
    // it.
    ClientWorld world;
    world.insert_chunk({0, 0, 0}, std::make_shared<voxel_core::Chunk>());
    for (std::int32_t x = 0; x < 32; ++x)
        for (std::int32_t z = 0; z < 32; ++z) put(world, {x, 4, z}, blocks::STONE);
    put(world, {8, 5, 8}, blocks::TORCH);
    put(world, {20, 5, 12}, blocks::LANTERN);
    put(world, {14, 5, 20}, blocks::GLOW_CRYSTAL);
    put(world, {14, 6, 14}, blocks::STONE);
    CameraTransform camera;
    camera.translation = {16.0f, 20.0f, 30.0f};
    camera.rotation = glm::quatLookAt(glm::normalize(glm::vec3(0.0f, -16.0f, -16.0f)), glm::vec3(0.0f, 1.0f, 0.0f));
    std::vector<CropSample> samples = light_crop_grid(world, camera, 96, 64, nullptr);
    // The grid casts a ray for every second pixel each way, so 96 x 64 gives at most 48 * 32 =
    // 1536 samples. With none, the comparison below would pass without comparing anything.
    ASSERT_GT(samples.size(), 1000u);
    light_crop_flood(world, samples, false);

    auto scratch = std::make_unique<voxel_core::light::LightFloodScratch>();
    std::vector<std::uint16_t> page(voxel_core::CHUNK_CELLS);
    voxel_core::light::ChunkNeighbours26 none{};
    ASSERT_TRUE(voxel_core::light::flood_chunk_block_light(*world.chunks.at({0, 0, 0}), none, *scratch,
                                                           std::span<std::uint16_t, 32768>(page)));
    std::size_t lit = 0, checked = 0;
    for (const CropSample& s : samples) {
        const glm::ivec3 f = s.front();
        EXPECT_FALSE(s.sky.has_value()) << "no sky light without the sky flag";
        // The page holds this one chunk, so a front cell past its border, such as x -1 beside the
        // floor's edge, has no entry; an index made from it would read another cell or leave the
        // page.
        if (f.x < 0 || f.x > 31 || f.y < 0 || f.y > 31 || f.z < 0 || f.z > 31) continue;
        // Cells are stored x first, then z, then y: cell (8, 5, 8) is at 8 + 8 * 32 + 5 * 1024 =
        // 5384.
        const std::uint16_t v = page[static_cast<std::size_t>(f.x + f.z * 32 + f.y * 1024)];
        // A page value packs three channels of four bits each, and a sample keeps just the
        // strongest. With v = 0x0ad the channels are 13, 10 and 0, so the level wanted is 13.
        const unsigned want = std::max({v & 15u, (v >> 4) & 15u, (v >> 8) & 15u});
        ASSERT_EQ(s.block_light, want) << f.x << " " << f.y << " " << f.z;
        lit += want > 0;
        ++checked;
    }
    EXPECT_GT(checked, 1000u);
    EXPECT_GT(lit, checked / 4) << "the fixture lights much of what the camera sees";
}

ClientWorld night_field(std::uint8_t variant) {
    ClientWorld world;
    // Six by six chunk columns, two chunks high: blocks -96 to 95 in x and z, 32 to 95 in y. Past
    // them nothing is loaded and rays pass, so a view over the edge finds misses as well as hits.
    for (std::int32_t cx = -3; cx <= 2; ++cx)
        for (std::int32_t cy = 1; cy <= 2; ++cy)
            for (std::int32_t cz = -3; cz <= 2; ++cz) {
                wg::FixtureChunk made = wg::light_world_chunk(variant, 1, {cx, cy, cz});
                world.insert_chunk({cx, cy, cz}, std::make_shared<voxel_core::Chunk>(std::move(made.chunk)));
                // Only the chunk was moved out of the fixture's result, so its levels can still be
                // read here. A chunk without levels gets no entry at all, not an array of zeros.
                if (made.levels) world.levels[{cx, cy, cz}] = std::make_shared<game::mirror::LevelArray>(*made.levels);
            }
    return world;
}

// Every way a cell stops a ray, beside cells that do not: light blocks that are not solid, an
// unknown id, level arrays (in a chunk that is not loaded too, and over generated water),
// generated water from its bottom to its level, and whole chunks of one kind.
ClientWorld stop_world() {
    ClientWorld world;
    world.insert_chunk({0, 0, 0}, std::make_shared<voxel_core::Chunk>());
    // The floor climbs and falls in diagonal steps from y 3 to 7, for example 3 + (6 + 1) % 5 = 5
    // at x 6, z 1, so rays can meet side faces as well as tops.
    for (std::int32_t x = 0; x < 32; ++x)
        for (std::int32_t z = 0; z < 32; ++z) put(world, {x, 3 + (x + z) % 5, z}, blocks::STONE);
    put(world, {4, 12, 4}, blocks::TORCH);
    put(world, {31, 12, 4}, blocks::FIRE);
    put(world, {4, 12, 31}, blocks::LANTERN);
    put(world, {9, 13, 9}, 60);
    auto levels = std::make_shared<game::mirror::LevelArray>();
    levels->fill(0);
    // Two of the three cells are corners of the chunk, where an index that is off by one would
    // show. Their levels, 10 % 15 + 1 = 11, 0 + 1 = 1 and 31 % 15 + 1 = 2, are all above zero and
    // fit the low four bits.
    for (const glm::ivec3 c : {glm::ivec3(10, 20, 10), glm::ivec3(0, 31, 0), glm::ivec3(31, 0, 31)})
        (*levels)[voxel_core::cell_index(voxel_core::local_pos_of({c.x, c.y, c.z}))] = static_cast<std::uint8_t>(c.x % 15 + 1);
    (*levels)[voxel_core::cell_index(voxel_core::local_pos_of({11, 20, 10}))] = 0x30;  // no level in the low bits
    world.levels[{0, 0, 0}] = levels;
    world.levels[{0, 0, 1}] = levels;  // over a chunk not loaded
    auto gen = std::make_shared<voxel_core::ChunkGenWater>();
    gen->layer = 0;
    gen->bottom.fill(4);
    gen->bottom[7] = 32;  // a dry column
    auto top = std::make_shared<voxel_core::WaterPlane>();
    // Tops from 0 to 39 give columns whose level lies under the bottom at 4, inside the chunk, and
    // above its last layer at 31, so both ends of the water's range are tried.
    for (std::size_t c = 0; c < top->size(); ++c) top->at(c) = static_cast<std::uint8_t>(c % 40);
    gen->top = top;
    world.insert_chunk({1, 0, 0}, std::make_shared<voxel_core::Chunk>());
    put(world, {40, 6, 3}, blocks::STONE);  // under the water line
    world.gen_water[{1, 0, 0}] = gen;
    world.insert_chunk({-1, 0, 0}, std::make_shared<voxel_core::Chunk>());
    put(world, {-20, 8, 8}, blocks::DIRT);
    world.gen_water[{-1, 0, 0}] = gen;
    world.levels[{-1, 0, 0}] = levels;  // the levels speak for the chunk, not its generated water
    world.insert_chunk({1, 0, 1}, std::make_shared<voxel_core::Chunk>(blocks::STONE));
    // Together with the solid chunk above, an air chunk and a chunk holding a single stone cover
    // the cases where all cells stop a ray, none do, and just one does.
    world.insert_chunk({0, 1, 0}, std::make_shared<voxel_core::Chunk>());
    world.insert_chunk({-1, 1, 1}, std::make_shared<voxel_core::Chunk>());
    put(world, {-5, 40, 40}, blocks::STONE);
    return world;
}

TEST(LightModel, StopMasksReadWhatTheCellsRead) {
    const ClientWorld world = stop_world();
    LightRayCells cells(world);
    LightStopMasks masks(world);
    std::size_t stopping = 0;
    // The loops visit 96 cells each way, chunks -1 to 1 on each axis. That takes in loaded chunks,
    // one with levels alone and some with nothing, and also negative coordinates and the borders
    // between chunks, where a cell read from the wrong chunk would fail.
    for (std::int32_t y = -32; y < 64; ++y)
        for (std::int32_t z = -32; z < 64; ++z)
            for (std::int32_t x = -32; x < 64; ++x) {
                const bool want = cells.stops({x, y, z});
                ASSERT_EQ(masks.stops({x, y, z}), want) << x << " " << y << " " << z;
                stopping += want;
            }
    // The stone chunk alone has 32 * 32 * 32 = 32768 stopping cells, so a larger sum shows that
    // cells outside it stop rays too.
    EXPECT_GT(stopping, 32768u) << "the stone chunk and the water";
}

// The walk through the masks, with its end where a ray has left the stopping cells' box for good,
// meets what the plain walk over the cell reads meets, to the bit of the distance: from inside
// the night field, from above it and beyond its edge looking in, and through every kind of stop.
TEST(LightModel, MaskWalksMeetWhatTheCellWalkMeets) {
    const ClientWorld night = night_field(wg::LIGHT_NIGHT), stops = stop_world();
    // Each case casts 64 * 48 = 3072 rays, and the minimums keep it from passing on hits alone or
    // misses alone where both matter. A minimum of 0 makes no demand. From y 129.5 the ground at y
    // 64 is 65.5 blocks down, past the reach, so most rays must miss.
    struct Case {
        const char* what;
        const ClientWorld* world;
        glm::vec3 eye, target;
        std::size_t min_hits, min_misses;
    };
    const Case cases[] = {
        {"light-night", &night, {0.5f, 69.0f, 10.5f}, {0.5f, 65.0f, -4.0f}, 1000, 300},
        {"from above, the ground 56 below", &night, {3.2f, 120.0f, 1.7f}, {2.0f, 0.0f, 1.0f}, 1000, 0},
        {"from above, the ground out of reach", &night, {3.2f, 129.5f, 1.7f}, {2.0f, 0.0f, 1.0f}, 0, 2000},
        {"beyond the edge, looking in", &night, {110.5f, 70.0f, 0.3f}, {0.0f, 64.0f, 0.0f}, 500, 300},
        {"every kind of stop", &stops, {16.5f, 24.0f, -10.5f}, {16.0f, 8.0f, 16.0f}, 1000, 0},
        {"up from below the stops", &stops, {6.5f, -20.0f, 50.5f}, {16.0f, 16.0f, 16.0f}, 300, 300},
    };
    for (const Case& c : cases) {
        LightRayCells cells(*c.world);
        LightStopMasks masks(*c.world);
        const CameraTransform camera = looking(c.eye, c.target - c.eye);
        std::size_t hits = 0, misses = 0;
        for (std::uint32_t y = 0; y < 48; ++y)
            for (std::uint32_t x = 0; x < 64; ++x) {
                const glm::vec3 d = glm::normalize(client::scenes::kit::camera_ray(
                    camera.rotation, static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, 64, 48));
                const auto want = client::scenes::kit::walk_cells(c.eye, d, LIGHT_RAY_REACH,
                                                                  [&](glm::ivec3 cell) { return cells.stops(cell); });
                const auto got = masks.walk(c.eye, d, LIGHT_RAY_REACH);
                ASSERT_EQ(got.hit, want.hit) << c.what << " " << x << " " << y;
                (want.hit ? hits : misses) += 1;
                if (!want.hit) continue;
                ASSERT_EQ(got.cell, want.cell) << c.what << " " << x << " " << y;
                ASSERT_EQ(got.normal, want.normal) << c.what << " " << x << " " << y;
                // Comparing the bits allows no tolerance: even a difference in the last place,
                // such as adding up the steps in another order can give, fails the test.
                ASSERT_EQ(std::bit_cast<std::uint32_t>(got.distance), std::bit_cast<std::uint32_t>(want.distance))
                    << c.what << " " << x << " " << y;
            }
        EXPECT_GE(hits, c.min_hits) << c.what;
        EXPECT_GE(misses, c.min_misses) << c.what;
    }
}

// The fill floods each front cell a light block is within reach of and reads the rest as unlit:
// the levels equal a flood of every cell, next to a lantern and a torch, 13 to 17 steps out and
// across chunk borders.
TEST(LightModel, FillFloodsEveryCellALightReaches) {
    ClientWorld world;
    // Three chunks in a row cover x -32 to 63. The lantern at x 31 stands in the last column of
    // the middle one, so its light enters the next chunk after one step; the torch at x -3 is
    // three steps from the border at x 0.
    for (std::int32_t cx = -1; cx <= 1; ++cx) world.insert_chunk({cx, 0, 0}, std::make_shared<voxel_core::Chunk>());
    put(world, {31, 5, 8}, blocks::LANTERN);
    put(world, {-3, 5, 20}, blocks::TORCH);
    std::vector<CropSample> samples;
    for (std::int32_t dx = -18; dx <= 18; ++dx)
        for (const glm::ivec3 emitter : {glm::ivec3(31, 5, 8), glm::ivec3(-3, 5, 20)})
            for (const glm::ivec3 off : {glm::ivec3(0, 0, 0), glm::ivec3(0, 2, 0), glm::ivec3(0, -1, 3), glm::ivec3(0, 4, -4)}) {
                CropSample s;
                // The front cell is one above, so light needs the steps of dx, of the offset and
                // one more: offset (0, 2, 0) with dx 10 takes 10 + 2 + 1 = 13. At dx 18 the cell
                // is past the end of any four-bit light level, on both sides.
                s.cell = emitter + off + glm::ivec3(dx, 0, 0);
                s.normal = {0, 1, 0};
                samples.push_back(s);
            }
    light_crop_flood(world, samples, false);
    LightFloodScratch scratch;
    std::size_t lit = 0;
    for (const CropSample& s : samples) {
        const glm::ivec3 f = s.front();
        // This flood runs for each cell, near a light or not, so a cell the fill wrongly took for
        // unlit would differ here.
        ASSERT_EQ(s.block_light, flood_block_light(world, f, false, scratch)) << f.x << " " << f.y << " " << f.z;
        lit += s.block_light > 0;
    }
    // Both bounds are needed: with no cell lit, or with none out of reach, only one of the fill's
    // two outcomes would be tried.
    EXPECT_GT(lit, samples.size() / 3);
    EXPECT_LT(lit, samples.size()) << "some cells lie out of reach";
}

TEST(LightCrops, ListsOfEachVariant) {
    struct Case {
        std::uint8_t variant;
        std::size_t count;
        std::vector<std::string> has, lacks;
    };
    // The two night variants differ by the pool lantern: without it 38 - 34 = 4 crops go, its 1 m
    // ring and its faces among them, while water-near-lantern stays in both.
    const Case cases[] = {
        {wg::LIGHT_CAVE, 30, {"torch-ring-1m", "pocket-torch-faces", "sealed-side", "torch-floor-4m"}, {"grass-unlit"}},
        {wg::LIGHT_CAVE_LEAK, 30, {"behind-wall", "dark-chamber"}, {"pool-lantern-faces"}},
        {wg::LIGHT_NIGHT, 38, {"pool-lantern-ring-4m", "pool-lantern-faces", "water-near-lantern", "grass-unlit"}, {"sealed-side"}},
        {wg::LIGHT_NIGHT_NO_POOL_LANTERN, 34, {"water-near-lantern", "fire-faces"}, {"pool-lantern-ring-1m", "pool-lantern-faces"}},
        {wg::LIGHT_DEBRIS, 6, {"torch-ring-2m", "debris-lit", "debris-far"}, {"lantern-wall"}},
    };
    for (const Case& c : cases) {
        const std::vector<LightCrop> crops = light_crops(c.variant);
        // The braces turn the variant into an int; a std::uint8_t would be printed as a character.
        EXPECT_EQ(crops.size(), c.count) << int{c.variant};
        const auto named = [&](const std::string& n) {
            return std::any_of(crops.begin(), crops.end(), [&](const LightCrop& k) { return k.name == n; });
        };
        for (const std::string& n : c.has) EXPECT_TRUE(named(n)) << int{c.variant} << " " << n;
        for (const std::string& n : c.lacks) EXPECT_FALSE(named(n)) << int{c.variant} << " " << n;
    }
}

// The night field as "light-night" sees it at 320 x 180: every crop the checks read holds samples.
TEST(LightCrops, CountsOnTheNightFieldAt320x180) {
    const SceneRow& row = *scene_row_by_name("light-night")->row;
    const CameraTransform camera = scene_camera(row, 1);
    const ClientWorld world = night_field(wg::LIGHT_NIGHT);
    std::vector<CropSample> samples = light_crop_grid(world, camera, 320, 180, nullptr);
    light_crop_flood(world, samples, false);
    const std::vector<LightCrop> crops = light_crops(wg::LIGHT_NIGHT);
    // On an all-white image each crop with samples must measure a luma of 255, so this test
    // depends on where the samples fall and not on how the scene is drawn.
    std::vector<std::uint8_t> white(320 * 180 * 4, 255);
    struct Want {
        const char* crop;
        std::uint64_t samples;
    };
    // The camera, the fixture, the image size and the crop bounds fix these counts together, so a
    // change to one of them can move the numbers.
    const Want wants[] = {
        {"lantern-wall", 355}, {"glow-crystal-wall", 328}, {"torch-wall", 316}, {"water-near-lantern", 44},
        {"grass-near-torch", 625}, {"grass-unlit", 378}, {"lantern-faces", 49}, {"pool-lantern-ring-2m", 112},
        {"fire-faces", 229},
    };
    // Every second pixel each way gives 160 * 90 = 14400 rays, so 14400 - 10122 = 4278 of them
    // yield no sample.
    EXPECT_EQ(samples.size(), 10122u) << "of 160 x 90 rays; the sky and the far field give none";
    for (const Want& w : wants) {
        const auto crop = std::find_if(crops.begin(), crops.end(), [&](const LightCrop& c) { return c.name == w.crop; });
        ASSERT_NE(crop, crops.end()) << w.crop;
        const CropStats st = measure_crop(*crop, samples, white);
        EXPECT_EQ(st.samples, w.samples) << w.crop;
        if (st.samples) {
            EXPECT_DOUBLE_EQ(st.luma, 255.0) << w.crop;
        }
    }
}

TEST(LightChecks, CropLineForms) {
    // Numbers are rounded to one decimal, 54.21 to 54.2. Default stats hold no samples and print
    // n/a, so an empty crop cannot be mistaken for a black one.
    EXPECT_EQ(crop_line("light-night", "torch-wall", {120, 54.21, 255.0, 0.0, 0.0}),
              "scene light-night: crop torch-wall luma 54.2 rgb 255.0 0.0 0.0 samples 120");
    EXPECT_EQ(crop_line("light-night", "grass-unlit", {}), "scene light-night: crop grass-unlit luma n/a rgb n/a samples 0");
}

// Made-up samples on a 64 x 64 capture: a level-0 band and a lit band of grass tops (the
// lantern wall and the warm lights then fail by count).
struct MadeUp {
    std::vector<std::uint8_t> image = std::vector<std::uint8_t>(64 * 64 * 4, 0);
    std::vector<CropSample> samples;
    std::vector<LightCrop> crops = light_crops(wg::LIGHT_NIGHT);

    // Adds rows * 64 samples of one light level and paints their pixels grey. Calls must use
    // separate rows, or the later grey would also change what the earlier samples read.
    void band(std::uint32_t first_row, std::uint32_t rows, std::uint8_t level, std::uint8_t grey) {
        for (std::uint32_t y = first_row; y < first_row + rows; ++y)
            for (std::uint32_t x = 0; x < 64; ++x) {
                CropSample s;
                // Pixels are numbered row by row, with four bytes each in the image: x 10, y 4 is
                // pixel 4 * 64 + 10 = 266, its colour at bytes 1064 to 1066. The fourth byte keeps
                // its 0.
                s.pixel = std::uint64_t{y} * 64 + x;
                s.cell = {100, 64, 100};
                s.normal = {0, 1, 0};
                s.block = blocks::GRASS;
                s.block_light = level;
                samples.push_back(s);
                std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(4 * s.pixel), 3, grey);
            }
    }
    LightCheckContext context(BloomViews views) const {
        LightCheckContext c;
        c.scene = "light-night";
        c.image = image;
        c.samples = samples;
        c.crops = crops;
        c.width = c.height = 64;
        c.bloom = std::move(views);
        return c;
    }
};

TEST(LightChecks, LevelCurveAndProbeTexts) {
    // Texts are matched in part, because each case also fails for its empty lantern wall. The
    // curve needs samples at level 0, a top level of 12 or more and more luma there than at level
    // 0. Grey 10 appears as 9.999999999999998 where it is printed unrounded, since the weighted
    // sum of the channels is not exact.
    struct Case {
        const char* what;
        std::uint8_t low_level, high_level;
        std::uint8_t low_grey, high_grey;
        bool views;
        std::vector<std::string> failures, not_failures;
    };
    const Case cases[] = {
        {"a rising curve", 0, 13, 10, 100, true, {}, {"a: "}},
        {"brighter at level 0", 0, 13, 100, 10, true, {"a: level 13 luma 10.0 < level 0 100.0", "a: top level Some((13, 9.999999999999998)) vs level 0 Some(100.0)"}, {}},
        {"no unlit surface", 5, 13, 10, 100, true, {"a: top level Some((13, 100.0)) vs level 0 None"}, {}},
        {"a top level under 12", 0, 11, 10, 100, true, {"a: top level Some((11, 100.0)) vs level 0 Some(9.999999999999998)"}, {}},
        {"no probe shots", 0, 13, 10, 100, false, {"light-night: bloom probe: no bloom-off view; b: "}, {"a: "}},
    };
    for (const Case& c : cases) {
        MadeUp m;
        m.band(0, 2, c.low_level, c.low_grey);
        m.band(2, 2, c.high_level, c.high_grey);
        BloomViews views;
        // Both views are the capture itself, so the brightness ratio is 1 and no pixel differs:
        // the probe passes and drops no sample. In the last case they stay null and the probe
        // reports it, while the curve is still judged.
        if (c.views) views.bloom_off = views.cube_free = std::make_shared<const std::vector<std::uint8_t>>(m.image);
        std::vector<std::string> info;
        const auto failure = e92_checks(m.context(views), info);
        ASSERT_TRUE(failure.has_value()) << c.what << ": the lantern wall has no samples";
        EXPECT_NE(failure->find("b: lantern wall luma 0.0 (0 samples)"), std::string::npos) << c.what;
        for (const std::string& f : c.failures) EXPECT_NE(failure->find(f), std::string::npos) << c.what << ": " << *failure;
        for (const std::string& f : c.not_failures) EXPECT_EQ(failure->find(f), std::string::npos) << c.what << ": " << *failure;
        // With no curve failure expected, the line is known in full: the upper band has 2 * 64 =
        // 128 samples at luma 100.
        if (c.failures.empty()) {
            EXPECT_NE(std::find(info.begin(), info.end(), "scene light-night: E92 a level 13 luma 100.0 samples 128"), info.end());
        }
    }
}

TEST(LightChecks, FireCubesDropTheSamplesTheyCoverAndADarkProbeFails) {
    MadeUp m;
    // Eight rows of 64 give 512 samples of grey 40 on a 4096-pixel image, so the frame mean is 512
    // * 40 / 4096 = 5.00, the number in the texts below.
    m.band(0, 8, 0, 40);
    auto off = std::make_shared<std::vector<std::uint8_t>>(m.image);
    auto free = std::make_shared<std::vector<std::uint8_t>>(m.image);
    // One pixel of the cube-free view 8 levels off: the samples whose 5 x 5 patch holds it go.
    (*free)[4 * (4 * 64 + 10)] = static_cast<std::uint8_t>((*free)[4 * (4 * 64 + 10)] + 8);
    (*free)[4 * (0 * 64 + 40) + 1] = static_cast<std::uint8_t>((*free)[4 * (0 * 64 + 40) + 1] + 7);
    std::vector<std::string> info;
    const auto kept = cube_free_samples(m.context({off, free}), info);
    ASSERT_TRUE(kept.has_value());
    // The changed pixel at x 10, y 4 lies in the patches of the samples in columns 8 to 12 and
    // rows 2 to 6, all inside the band, so 512 - 25 = 487 stay. The pixel at x 40 takes none.
    EXPECT_EQ(kept->samples.size(), m.samples.size() - 25) << "a difference of 7 is no cube";
    EXPECT_EQ(info.back(), "scene light-night: bloom probe fire cubes cover 25 of 512 samples");
    EXPECT_EQ(info.front(), "scene light-night: bloom probe frame mean luma 5.00 captured 5.00 ratio 1.000 (>= 0.9)");

    // A black view has a mean of 0, under the limit of 0.9 * 5.00 = 4.5.
    auto dark = std::make_shared<std::vector<std::uint8_t>>(m.image.size(), 0);
    info.clear();
    const auto dim = bloom_probe(m.context({dark, free}), info);
    ASSERT_FALSE(dim.has_value());
    EXPECT_EQ(dim.error(), "bloom probe: bloom-off view frame mean luma 0.00 under 0.9 x the captured 5.00");
    // A 64 x 64 view needs 16384 bytes, and one of the wrong size counts as none. The bloom-off
    // view is valid here, so the check gets as far as the cube-free one.
    const auto short_view = std::make_shared<std::vector<std::uint8_t>>(16, 0);
    EXPECT_EQ(cube_free_samples(m.context({off, short_view}), info).error(), "bloom probe: no cube-free view");
}

TEST(LightChecks, OnlyLightScenesAndNotTheirArms) {
    const ClientWorld world;
    const std::vector<std::uint8_t> image(4 * 4 * 4, 0);
    // This scene has no light checks, so the empty world and the black 4 x 4 image must not turn
    // into a failure.
    const LightRunInputs other{"night-moon", image, 4, 4, {}, "/out/raster-high/night-moon.png", 0};
    const LightCheckResult r = light_scene_checks(other, world, BloomViews{});
    EXPECT_TRUE(r.info.empty());
    EXPECT_FALSE(r.failure.has_value());
    const std::string_view words[] = {"bloom", "blocklight"};
    EXPECT_EQ(light_arm_of_run("/out/raster-high-blocklight/light-night.png", words), "blocklight");
    EXPECT_EQ(light_arm_of_run("/out/raster-high/light-night.png", words), std::nullopt);
}

TEST(LightScene, BloomProbeWindows) {
    struct Case {
        std::uint32_t c;
        bool bloom_off, cubes_hidden;
        std::optional<unsigned> shot;
    };
    // Two windows of seven frames follow each other: 40 to 46 with bloom off, then 47 to 53 with
    // the cubes hidden as well. Each shot falls on its window's last frame, so six frames with the
    // same settings come before it.
    const Case cases[] = {{39, false, false, {}}, {40, true, false, {}}, {46, true, false, 0u}, {47, true, true, {}},
                          {53, true, true, 1u},   {54, false, false, {}}};
    for (const Case& c : cases) {
        const BloomProbeFrame f = bloom_probe_frame(c.c);
        EXPECT_EQ(f.bloom_off, c.bloom_off) << c.c;
        EXPECT_EQ(f.cubes_hidden, c.cubes_hidden) << c.c;
        EXPECT_EQ(f.shot, c.shot) << c.c;
    }
    // Frames 41, 47 and 48 do not count yet; 42 and 49, the third frames of their windows, do, up
    // to the shots at 46 and 53.
    for (const std::uint32_t c : {42u, 46u, 49u, 53u}) EXPECT_TRUE(bloom_probe_draws(c)) << c;
    for (const std::uint32_t c : {41u, 47u, 48u, 54u}) EXPECT_FALSE(bloom_probe_draws(c)) << c;
    EXPECT_TRUE(has_bloom_probe("light-cave-leak"));
    EXPECT_FALSE(has_bloom_probe("light-night-top"));
    EXPECT_EQ(bloom_shot_path("/out/raster-high/light-night.png", 1), "/out/raster-high/light-night.cube-free.png");
}

// The cube-free view hides whatever the fire material draws, a torch's flames and smoke among
// it, whether or not the mesh had a visibility of its own, and nothing else; afterwards each
// shows as it did before.
TEST(LightScene, BloomProbeHidesEveryFireMeshAndGivesThemBack) {
    renderer::RenderAssets assets;
    renderer::Material fire_look, chunk_look;
    // The pipeline name marks a material as fire; the two materials differ in nothing else.
    fire_look.pipeline = client::fire::FIRE_CUBES_PIPELINE;
    chunk_look.pipeline = "chunk";
    const renderer::MaterialId fire = assets.add_material(fire_look), chunk = assets.add_material(chunk_look);
    engine::World w;
    // The world gets a pointer to assets, which therefore has to outlive it; declared first,
    // assets is destroyed last.
    w.insert_resource(client::render::MeshAssets{&assets});
    using renderer::hierarchy::Visibility;
    struct Case {
        const char* what;
        renderer::MaterialId material;
        std::optional<bool> visible;  // none: no visibility of its own
        bool shown_while_hidden;
    };
    const Case cases[] = {{"torch flames, no visibility", fire, {}, false},
                          {"fire cubes", fire, true, false},
                          {"fire hidden already", fire, false, false},
                          {"torch stick", chunk, {}, true},
                          {"wall", chunk, true, true}};
    std::vector<engine::Entity> entities;
    for (const Case& c : cases) {
        const engine::Entity e = w.spawn(client::render::MeshDraw{renderer::MeshId{}, c.material});
        if (c.visible) w.insert(e, Visibility{*c.visible});
        entities.push_back(e);
    }
    const auto shows = [&](engine::Entity e) {
        const Visibility* v = w.get<Visibility>(e);
        return v == nullptr || v->visible;
    };
    HiddenMeshes hidden;
    // Hiding runs twice, as on two frames in a row. The second call meets meshes the first one hid
    // and must not record that as their own state, or they would stay hidden after the views are
    // done.
    for (int frame = 0; frame < 2; ++frame) hide_fire_meshes(w, hidden);
    for (std::size_t i = 0; i < entities.size(); ++i) EXPECT_EQ(shows(entities[i]), cases[i].shown_while_hidden) << cases[i].what;
    show_fire_meshes(w, hidden);
    EXPECT_TRUE(hidden.empty());
    // A mesh without a visibility of its own counts as shown before and after. The fire that was
    // hidden from the start must stay hidden, so showing everything again would fail.
    for (std::size_t i = 0; i < entities.size(); ++i) EXPECT_EQ(shows(entities[i]), cases[i].visible.value_or(true)) << cases[i].what;
}

// A run that ends with a file missing names the file: a probe's shot, not the capture beside it.
TEST(LightScene, TheMissingShotIsTheOneNamed) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(TZN_TEST_SCRATCH) / "light-scene-missing-shot";
    // Shots left by an earlier run would count as written and break the checks below, so the
    // folder starts empty.
    fs::remove_all(dir);
    fs::create_directories(dir);
    engine::World w;
    SceneRun run;
    // The capture itself is not written in this test, yet it is never the answer: without a
    // BloomProbe resource nothing is named, and with one it is the first shot that is missing.
    run.capture_path = dir / "light-cave.png";
    w.insert_resource(run);
    EXPECT_EQ(missing_light_shot(w), std::nullopt) << "no probe in the run";
    w.insert_resource(BloomProbe{});
    EXPECT_EQ(missing_light_shot(w), bloom_shot_path(run.capture_path, 0)) << "neither shot on disk";
    // The stream is a temporary, closed at the end of the statement, so the file is there before
    // the next call. One byte is enough: it is no image, and the shot still counts as written.
    std::ofstream(bloom_shot_path(run.capture_path, 0)) << "x";
    client::app::note_capture_failed(w, bloom_shot_path(run.capture_path, 1));
    EXPECT_EQ(missing_light_shot(w), bloom_shot_path(run.capture_path, 1)) << "the second shot's write failed";
    w.resource_mut<client::app::FailedCaptures>() = {};
    std::ofstream(bloom_shot_path(run.capture_path, 1)) << "x";
    EXPECT_EQ(missing_light_shot(w), std::nullopt) << "both shots written";
    fs::remove_all(dir);
}

TEST(LightMetrics, CropMeansAndTheGlowTableKey) {
    std::vector<std::uint8_t> frame(4 * 8, 0);
    for (std::size_t i = 0; i < 4; ++i) std::fill_n(frame.begin() + static_cast<std::ptrdiff_t>(4 * i), 3, 255);
    for (std::size_t i = 4; i < 8; ++i) frame[4 * i] = 255;
    // The lists hold pixel numbers: 0 to 3 are white, 4 to 7 pure red. Red weighs 0.2126 in luma,
    // and 0.2126 * 255 = 54.213. The empty list must give 0, not the result of dividing by zero.
    const std::array<std::vector<std::uint32_t>, 3> lists{{{0, 1, 2, 3}, {4, 5, 6, 7}, {}}};
    const auto lumas = crop_set_lumas(lists, frame);
    EXPECT_NEAR(lumas[0], 255.0, 1e-4) << "white";
    EXPECT_NEAR(lumas[1], 54.213, 1e-3) << "pure red";
    EXPECT_EQ(lumas[2], 0.0) << "an empty crop";

    // The night field's crops at 320 x 180, cast once and measured on a white frame.
    const ClientWorld world = night_field(wg::LIGHT_NIGHT);
    const CameraTransform camera = scene_camera(*scene_row_by_name("light-night")->row, 1);
    const std::vector<std::uint8_t> white(320 * 180 * 4, 255);
    // The table is shared, so its fields are set under its lock. Its key 7 decides which state may
    // fill the slot: one with key 8 still casts and keeps its own crops, but leaves the slot
    // empty.
    LightMetricTable& table = light_metric_table(LightMetric::Glow);
    {
        const std::lock_guard hold(table.lock);
        table.slot = {};
        table.key = 7;
    }
    LightMetricState state;
    state.key = 8;
    light_metric_frame(LightMetric::Glow, state, {}, 320, 180, world, camera);
    EXPECT_FALSE(state.crops.has_value()) << "no frame yet";
    light_metric_frame(LightMetric::Glow, state, white, 320, 180, world, camera);
    ASSERT_TRUE(state.crops.has_value());
    EXPECT_EQ((*state.crops->pixels)[2].size(), 355u) << "the lantern wall's samples";
    EXPECT_FALSE(table.slot.present) << "another app's key";
    // The later comparison is between pointers, so it shows that the same crop set is still in use
    // and not that an equal one was cast again; a new key alone must not cost another cast.
    const auto cast = state.crops->pixels;
    state.key = 7;
    light_metric_frame(LightMetric::Glow, state, white, 320, 180, world, camera);
    EXPECT_EQ(state.crops->pixels, cast) << "the crop set is reused";
    EXPECT_TRUE(table.slot.present);
    for (const double l : table.slot.lumas) EXPECT_NEAR(l, 255.0, 1e-3);
}

}  // namespace

}  // namespace client_scene_harness_light_test
