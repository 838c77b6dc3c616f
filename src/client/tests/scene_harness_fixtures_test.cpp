// The scene app's chunk fillers: every table row has its world, and a kind with
// variants fills each variant's own world.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "client/objects/objects.hpp"
#include "client/scene_harness/hybrid_objects.hpp"
#include "client/scene_harness/scene_app.hpp"
#include "client/scene_harness/table.hpp"
#include "engine/tasks.hpp"
#include "game/objects/world_objects.hpp"
#include "renderer/loader/asset_loader.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/worldgen/chunkgen.hpp"

namespace client::scene_harness::scene_harness_fixtures_test {
namespace {

namespace b = voxel_core::blocks;

// A null filler is the answer for a kind and variant pair with no world. The loop checks that no
// row of the table gets it, and the three lookups after it check that pairs outside the fixtures
// do.
TEST(SceneFixtureFill, EveryTableRowHasItsWorld) {
    for (const SceneRow& row : scene_table()) EXPECT_NE(fixture_filler(row.fixture), nullptr) << row.name;
    EXPECT_EQ(fixture_filler({FIXTURE_LIGHT, 5}), nullptr);
    EXPECT_EQ(fixture_filler({FIXTURE_FIRE, 6}), nullptr);
    EXPECT_EQ(fixture_filler({FIXTURE_KIND_COUNT, 0}), nullptr);
}

// Reads one or two telltale cells per world, picked where sibling variants differ. Cell (32, 40,
// 6) is stone in 15/0 and air in 15/1, so two variants wired to the same filler would fail here.
TEST(SceneFixtureFill, EachVariantFillsItsOwnWorld) {
    struct Case {
        WorldFixture fixture;
        voxel_core::BlockPos cell;
        voxel_core::BlockId block;
        // The light level expected at the cell; 0 also matches a chunk that carries no levels.
        std::uint8_t level;
    };
    // Pairs of rows share a cell on purpose: (0, 64, -5) is magma in 17/3 and grass in 17/4, and
    // (0, 65, -5) is a lantern in 15/2 and air in 15/3.
    const Case cases[] = {
        {{11, 0}, {2, 65, -4}, b::FIRE, 0},    {{14, 0}, {4, 39, 4}, b::AIR, 0},
        {{14, 0}, {12, 42, 0}, b::AIR, 0},     {{15, 0}, {4, 39, 4}, b::TORCH, 0},
        {{15, 0}, {32, 40, 6}, b::STONE, 0},   {{15, 1}, {32, 40, 6}, b::AIR, 0},
        {{15, 2}, {0, 65, -5}, b::LANTERN, 0}, {{15, 2}, {1, 64, -8}, b::AIR, 15},
        {{15, 3}, {0, 65, -5}, b::AIR, 0},     {{15, 3}, {7, 64, -4}, b::AIR, 15},
        {{15, 4}, {0, 65, 0}, b::TORCH, 0},    {{17, 0}, {10, 67, -4}, b::PLANKS, 0},
        {{17, 1}, {-9, 65, -6}, b::LOG, 0},    {{17, 2}, {0, 66, 0}, b::TORCH, 0},
        {{17, 3}, {0, 64, -5}, b::MAGMA, 0},   {{17, 4}, {0, 64, -5}, b::GRASS, 0},
        {{17, 5}, {-2, 64, 16}, b::MAGMA, 0},
    };
    for (const Case& c : cases) {
        const singleplayer::LocalGenerate fill = fixture_filler(c.fixture);
        // Stops the test on a null filler, because the next line calls it.
        ASSERT_NE(fill, nullptr);
        // A filler makes a whole chunk, so the world cell is split into the chunk to generate and
        // the position to read inside it.
        const singleplayer::LocalChunk local = fill(42, voxel_core::chunk_pos_of(c.cell));
        const voxel_core::LocalPos at = voxel_core::local_pos_of(c.cell);
        const std::uint8_t level = local.levels ? (*local.levels)[voxel_core::cell_index(at)] : 0;
        // The casts print kind and variant as numbers in the failure message.
        EXPECT_EQ(local.chunk.block_at(at), c.block) << int(c.fixture.kind) << "/" << int(c.fixture.variant);
        EXPECT_EQ(level, c.level) << int(c.fixture.kind) << "/" << int(c.fixture.variant);
    }
}

// Compares the scene's chunks with plain flat ones: they may differ only on the platform, which
// covers x 7 to 23 and z 13 to 20 at y 65.
TEST(SceneFixtureFill, HybridObjectsLaysItsCheckerboardOnTheFlatWorld) {
    // The name has to be in the table, since the lookup is dereferenced straight away.
    const SceneRow& row = *scene_row_by_name("hybrid-objects")->row;
    const singleplayer::LocalGenerate fill = scene_filler(row);
    ASSERT_NE(fill, nullptr);
    EXPECT_EQ(scene_filler(*scene_row_by_name("debris")->row), fixture_filler({6, 0})) << "other rows keep their fixture";
    // The flat world as the generator with water makes it, side parts and all.
    const auto flat = [](voxel_core::ChunkPos pos) {
        // Seed 42 is the one passed to fill below, so both sides describe the same world.
        return singleplayer::local_chunk_of(
            voxel_core::worldgen::generate_chunk_with_water(42, voxel_core::worldgen::WorldgenKind::Flat, pos, false, nullptr), pos);
    };
    struct Case {
        voxel_core::BlockPos cell;
        std::optional<voxel_core::BlockId> block;  // none: the flat world's block
    };
    // Bricks lie where x + z is even, polished stone where it is odd: 7 + 13 = 20 gives bricks, 8
    // + 13 = 21 polished stone. The cells without a block sit one step outside an edge, above or
    // below the platform, or far away at x -40.
    const Case cases[] = {
        {{7, 65, 13}, b::BRICKS},          {{8, 65, 13}, b::POLISHED_STONE}, {{7, 65, 20}, b::POLISHED_STONE},
        {{23, 65, 13}, b::BRICKS},         {{23, 65, 20}, b::POLISHED_STONE}, {{16, 65, 16}, b::BRICKS},
        {{6, 65, 13}, std::nullopt},       {{24, 65, 20}, std::nullopt},     {{7, 65, 12}, std::nullopt},
        {{23, 65, 21}, std::nullopt},      {{7, 66, 13}, std::nullopt},      {{7, 64, 13}, std::nullopt},
        {{-40, 65, 13}, std::nullopt},
    };
    for (const Case& c : cases) {
        const voxel_core::ChunkPos pos = voxel_core::chunk_pos_of(c.cell);
        const voxel_core::LocalPos at = voxel_core::local_pos_of(c.cell);
        const singleplayer::LocalChunk made = fill(42, pos), ground = flat(pos);
        const std::string where = std::to_string(c.cell.x) + " " + std::to_string(c.cell.y) + " " + std::to_string(c.cell.z);
        EXPECT_EQ(made.chunk.block_at(at), c.block.value_or(ground.chunk.block_at(at))) << where;
        // Only the presence of water and of tops is compared here, not their contents.
        EXPECT_EQ(made.gen_water.has_value(), ground.gen_water.has_value()) << where << ": the generated water is kept";
        EXPECT_EQ(made.tops.has_value(), ground.tops.has_value()) << where;
        EXPECT_FALSE(made.levels) << where;
    }
    // Whole chunks are compared, so a stray block anywhere in them would show.
    EXPECT_EQ(fill(42, {3, 2, 0}).chunk, flat({3, 2, 0}).chunk) << "a chunk away from the platform is the flat world's";
    EXPECT_EQ(fill(42, {0, 0, 0}).chunk, flat({0, 0, 0}).chunk) << "and so is the ground under it";
}

// Runs the scene for one update in a bare app, then follows each object from its listed cell and
// word to the placed instance, its box, its model and the ready count that the settle test reads.
TEST(HybridObjectsScene, StandsFiveObjectsOnThePlatformAndCountsTheirModels) {
    struct Case {
        std::uint16_t kind;
        std::uint8_t rotation, state;
    };
    // A crate, a table turned a quarter, a doorway, a shut door and an open one.
    const Case expected[] = {{0, 0, 0}, {1, 1, 0}, {2, 0, 0}, {3, 0, 0}, {3, 0, 1}};
    // The loop below indexes both lists with one counter, so their lengths must agree first.
    ASSERT_EQ(hybrid_objects().size(), std::size(expected));

    engine::App app;
    app.insert_resource(engine::TaskPools::create({1, 1, 1}));
    // The asset root names no real folder, so the ready count moves only through the events the
    // test triggers itself.
    app.add_plugin(renderer::loader::AssetLoaderPlugin{"/nonexistent-asset-root"});
    ASSERT_TRUE(add_hybrid_objects_scene(app));
    app.update();
    engine::World& w = app.world();
    const auto& placed = w.resource<game::objects::WorldObjects>().by_id;
    ASSERT_EQ(placed.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const HybridObject& o = hybrid_objects()[i];
        const game::objects::ObjectInstance& r = placed.at(o.id);
        // The field checks after this one pin the decoded values themselves, so a mistake shared
        // by both sides of this comparison still shows.
        EXPECT_EQ(r, object_of_word(o.id, o.cell, o.word));
        EXPECT_EQ(r.anchor, o.cell) << o.id;
        EXPECT_EQ(r.kind, expected[i].kind) << o.id;
        EXPECT_EQ(r.rotation, expected[i].rotation) << o.id;
        EXPECT_EQ(r.state, expected[i].state) << o.id;
        // On the platform's top face, within its x 7..23 and z 13..20.
        const game::objects::ObjectBox box = game::objects::object_world_box(r);
        // Blocks at y 65 end at 66. Likewise the last column, x 23, ends at 24 and the last row, z
        // 20, ends at 21, which gives the upper bounds below.
        EXPECT_EQ(box.min[1], 66.0f) << o.id;
        EXPECT_GE(box.min[0], 7.0f) << o.id;
        EXPECT_LE(box.max[0], 24.0f) << o.id;
        EXPECT_GE(box.min[2], 13.0f) << o.id;
        EXPECT_LE(box.max[2], 21.0f) << o.id;
    }
    const auto& drawn = w.resource<objects::DrawnObjects>().by_id;
    ASSERT_EQ(drawn.size(), std::size(expected)) << "every object gets its model";
    EXPECT_EQ(gather_settle_inputs(w).hybrid_models_ready, 0u) << "the settle test waits for the models";

    // A spawned scene counts when it is an object's model, not on anything else.
    w.trigger(renderer::loader::SceneInstanceReady{}, w.spawn(renderer::hierarchy::Transform{}));
    // The event just before went to an entity that is no object's model. If it counted, the total
    // would be six and not five.
    for (const auto& [id, d] : drawn) w.trigger(renderer::loader::SceneInstanceReady{}, d.entity);
    EXPECT_EQ(gather_settle_inputs(w).hybrid_models_ready, std::size(expected));
}

}  // namespace
}  // namespace client::scene_harness::scene_harness_fixtures_test
