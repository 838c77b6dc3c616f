// The relief map's CPU upkeep and render-side scheduling on the null back end: the side check,
// window moves and their strips, column and tile texel heights, the per-frame budgets, the tile
// grid's dirty marks, phases and full refreshes, the uniform layout and the banded clears.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>

#include "client/spans/frame_spans.hpp"
#include "client/lod/lod_meshing.hpp"
#include "client/lod/relief_heights.hpp"
#include "client/lod/relief_plugin.hpp"
#include "client/lod/relief_render.hpp"
#include "client/render/chunk_systems.hpp"
#include "client/visuals/scene.hpp"
#include "engine/app.hpp"
#include "engine/default_plugins.hpp"
#include "game/mirror/client_world.hpp"
#include "renderer/null_device.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/chunk.hpp"

namespace client::lod::lod_relief_test {
namespace {

using voxel_core::lod::LodTileKey;

TEST(ReliefSide, PowersOfTwoFrom128OrZero) {
    for (const std::uint32_t ok : {0u, 128u, 256u, 512u, 1024u}) EXPECT_TRUE(app::valid_relief_side(ok)) << ok;
    for (const std::uint32_t bad : {1u, 64u, 100u, 384u, 129u}) EXPECT_FALSE(app::valid_relief_side(bad)) << bad;
    EXPECT_DEATH(ReliefPlugin{384}.build(*std::make_unique<engine::App>()), "relief map side 384: a power of two >= 128, or 0");
}

TEST(ReliefWindowMove, FirstPlacementStripsAndTeleport) {
    ReliefHeights r;
    r.side = 256;
    ASSERT_TRUE(move_relief_window(r, 1000, -40));
    EXPECT_EQ(r.dirty_rects, (std::vector<HeightRect>{{872, -168, 1128, 88}}));
    r.dirty_rects.clear();
    // side/8 = 32 texels off the centre stays; one more moves and exposes a strip of 33.
    EXPECT_FALSE(move_relief_window(r, 1032, -40));
    EXPECT_TRUE(r.dirty_rects.empty());
    ASSERT_TRUE(move_relief_window(r, 1033, -40));
    EXPECT_EQ(r.dirty_rects, (std::vector<HeightRect>{{1128, -168, 1161, 88}}));
    r.dirty_rects.clear();
    // A diagonal move: the x strip over the full height, then the z strip over the overlap.
    ASSERT_TRUE(move_relief_window(r, 1033 - 40, -40 + 50));
    EXPECT_EQ(r.dirty_rects, (std::vector<HeightRect>{{865, -118, 905, 138}, {905, 88, 1121, 138}}));
    r.dirty_rects.clear();
    ASSERT_TRUE(move_relief_window(r, 5000, 5000));
    EXPECT_EQ(r.dirty_rects, (std::vector<HeightRect>{{4872, 4872, 5128, 5128}}));
}

TEST(ReliefWindowMove, ExposedStripsRequeueTheirColumnsAndForgetTheirTiles) {
    ReliefHeights r;
    r.side = 128;
    ASSERT_TRUE(move_relief_window(r, 0, 0));  // [-64, 64) on both axes
    r.column_heights[{8, 0}] = {};             // texels 64..72: in the strip a move east exposes
    r.column_heights[{-8, 0}] = {};            // texels -64..-56: leaves the window, is not exposed
    r.baked_tiles[LodTileKey{2, 0, 2}] = 0;    // level 2, texels 64..96
    r.baked_tiles[LodTileKey{-1, 0, 1}] = 0;   // level 1, texels -16..0
    r.dirty_rects.clear();
    ASSERT_TRUE(move_relief_window(r, 20, 0));
    EXPECT_EQ(r.dirty_rects, (std::vector<HeightRect>{{64, -64, 84, 64}}));
    EXPECT_EQ(r.dirty_columns, (std::set<ColumnKey>{{8, 0}}));
    EXPECT_FALSE(r.baked_tiles.contains(LodTileKey{2, 0, 2}));
    EXPECT_TRUE(r.baked_tiles.contains(LodTileKey{-1, 0, 1}));
}

TEST(ReliefTexelHeights, ColumnsAndTilesAtEachLevel) {
    std::array<std::int16_t, 1024> surfaces;
    surfaces.fill(-64);  // nothing in the column
    EXPECT_EQ(column_texel_heights(surfaces), [] {
        ColumnTexels t;
        t.fill(1);
        return t;
    }());
    surfaces[5 + 32 * 9] = 40;    // texel (1, 2)
    surfaces[6 + 32 * 10] = 12;   // same texel, lower
    surfaces[31 + 32 * 31] = 192;  // texel (7, 7): the highest encodable surface
    surfaces[0] = -61;
    const ColumnTexels t = column_texel_heights(surfaces);
    EXPECT_EQ(t[1 + 8 * 2], 103);
    EXPECT_EQ(t[7 + 8 * 7], 255);
    EXPECT_EQ(t[0], 2);
    EXPECT_EQ(t[1], 1);

    voxel_core::lod::LodTile tile;
    for (std::size_t i = 0; i < 1024; ++i) tile.planes[i] = static_cast<std::uint8_t>(i % 32 + 32 * ((i / 32) % 2));
    // Level 1 (2-block cells): texel 3 covers blocks 12..16, cells 6 and 7 of rows 0 and 1.
    EXPECT_EQ(tile_texel_height(tile, LodTileKey{0, 0, 1}, 3, 0), 7 + 32);
    // Level 2 (4-block cells): one cell under each texel; a tile at tx 1 starts at texel 32.
    EXPECT_EQ(tile_texel_height(tile, LodTileKey{1, 0, 2}, 32 + 5, 1), 5 + 32);
    // Zero heights still give 1.
    voxel_core::lod::LodTile flat;
    EXPECT_EQ(tile_texel_height(flat, LodTileKey{0, 0, 3}, 0, 0), 1);
}

struct ReliefApp {
    std::unique_ptr<engine::App> app = std::make_unique<engine::App>();
    explicit ReliefApp(std::uint32_t side) {
        app->add_plugin(engine::MinimalPlugins{{1, 2, 1}});
        app->insert_resource(game::mirror::ClientWorld{});
        app->insert_resource(engine::Messages<game::mirror::ChunkEvent>{});
        app->insert_resource(game::mirror::LodStore{});
        app->add_plugin(ReliefPlugin{side});
        app->finish();
        app->cleanup();
    }
    engine::World& w() { return app->world(); }
    ReliefHeights& h() { return w().resource_mut<ReliefHeights>(); }
};

TEST(ReliefPluginApp, SideZeroRegistersNothing) {
    ReliefApp a(0);
    EXPECT_EQ(a.w().resource<ReliefMapSide>().side, 0u);
    EXPECT_EQ(a.h().side, 0u);
    EXPECT_FALSE(relief_enabled(a.w()));
    a.app->update();
    EXPECT_EQ(a.w().get_resource<ReliefImages>(), nullptr);
    EXPECT_EQ(a.w().get_resource<spans::FrameSpans>(), nullptr);
}

TEST(ReliefPluginApp, ChunkColumnsFourAFrameAndTilesFourAFrameNearestFirst) {
    ReliefApp a(256);
    // No camera: events are collected, nothing else happens.
    auto& mirror = a.w().resource_mut<game::mirror::ClientWorld>();
    auto chunk = std::make_shared<voxel_core::Chunk>();
    voxel_core::chunk_set_block(*chunk, {3, 4, 5}, voxel_core::blocks::STONE);
    for (std::int32_t cx = 0; cx < 5; ++cx) {
        for (std::int32_t y = -2; y <= 5; ++y) mirror.insert_chunk({cx, y, 0}, y == 0 ? chunk : std::make_shared<voxel_core::Chunk>());
        a.w().send(game::mirror::ChunkEvent{game::mirror::ChunkEventKind::Loaded, 63, {cx, 0, 0}, 0});
    }
    // A column with a chunk missing.
    a.w().send(game::mirror::ChunkEvent{game::mirror::ChunkEventKind::Loaded, 63, {9, 0, 0}, 0});
    auto& store = a.w().resource_mut<game::mirror::LodStore>();
    for (std::int32_t tx = 0; tx < 6; ++tx) store.tiles[{2, tx, 0}] = game::mirror::StoredTile{};
    a.app->update();
    EXPECT_EQ(a.h().dirty_columns.size(), 6u);
    EXPECT_FALSE(a.h().has_window);

    a.w().spawn(render::ChunkViewer{}, render::Transform{glm::vec3(8.0f, 70.0f, 8.0f)});
    a.app->update();
    ReliefHeights& h = a.h();
    ASSERT_TRUE(h.has_window);
    EXPECT_EQ(h.dirty_rects.size(), 1u);
    // Columns 0..3 complete; column 9 visited on the way is dropped without an upload.
    EXPECT_EQ(h.column_heights.size(), 4u);
    // The set's order: the fourth complete column ends the frame before 4 and 9 are reached.
    EXPECT_EQ(h.dirty_columns, (std::set<ColumnKey>{{4, 0}, {9, 0}}));
    ASSERT_GE(h.uploads.size(), 8u);
    EXPECT_EQ(h.uploads[0], (HeightUpload{0, 0, 8, 8, 0}));
    // Block (3, 0+5) of chunk 0 has its top at y 5: texel (0, 1) holds 5 + 63.
    EXPECT_EQ(h.upload_texels[8], 68);
    // Five of the six level-2 tiles (32 texels each) reach into the window [-126, 130); four
    // are baked, the nearest first. Texels under loaded columns keep the columns' heights.
    EXPECT_EQ(h.uploads.size(), 8u);
    EXPECT_EQ(h.uploads[4], (HeightUpload{0, 0, 32, 32, 4 * 64}));
    EXPECT_EQ(h.baked_tiles.size(), 4u);
    EXPECT_EQ(h.lod_queue, (std::vector<LodTileKey>{{4, 0, 2}}));
    EXPECT_EQ(h.upload_texels[h.uploads[4].offset + 32], 68);
    EXPECT_EQ(h.upload_texels[h.uploads[4].offset + 32 * 8], 1);
    a.app->update();
    // Column 4 complete; column 9 lacks chunks and leaves no heights.
    EXPECT_EQ(a.h().column_heights.size(), 5u);
    EXPECT_TRUE(a.h().dirty_columns.empty());
    // The upkeep's time is in the frame trace's relief slot, and only there.
    const auto& spans = a.w().resource<spans::FrameSpans>().spans;
    EXPECT_GT(spans[spans::SPAN_RELIEF].count(), 0);
    for (std::size_t i = 0; i < spans.size(); ++i)
        if (i != spans::SPAN_RELIEF) {
            EXPECT_EQ(spans[i].count(), 0) << i;
        }
    EXPECT_EQ(a.h().baked_tiles.size(), 5u);
    EXPECT_TRUE(a.h().lod_queue.empty());
}

// A column follows its chunks through an edit, an unload and a reload: the edit is uploaded
// at once, the unload uploads nothing and forgets the heights, the reload brings the edit back.
TEST(ReliefPluginApp, AColumnFollowsItsEditsThroughAnUnloadAndAReload) {
    ReliefApp a(256);
    a.w().spawn(render::ChunkViewer{}, render::Transform{glm::vec3(8.0f, 70.0f, 8.0f)});
    auto& mirror = a.w().resource_mut<game::mirror::ClientWorld>();
    auto ground = std::make_shared<voxel_core::Chunk>();
    voxel_core::chunk_set_block(*ground, {3, 4, 5}, voxel_core::blocks::STONE);
    for (std::int32_t y = -2; y <= 5; ++y) {
        mirror.insert_chunk({0, y, 0}, y == 0 ? ground : std::make_shared<voxel_core::Chunk>());
        a.w().send(game::mirror::ChunkEvent{game::mirror::ChunkEventKind::Loaded, 63, {0, y, 0}, 0});
    }
    // The texel over block (3, 5): its top face, one above the highest block, plus 63.
    const auto uploaded_texel = [&]() -> std::optional<std::uint16_t> {
        for (const HeightUpload& u : a.h().uploads)
            if (u.x == 0 && u.z == 0 && u.w == 8 && u.h == 8) return a.h().upload_texels[u.offset + 8];
        return std::nullopt;
    };
    a.app->update();
    EXPECT_EQ(uploaded_texel(), 5 + 63);

    auto edited = std::make_shared<voxel_core::Chunk>(*ground);
    voxel_core::chunk_set_block(*edited, {3, 20, 5}, voxel_core::blocks::STONE);
    mirror.insert_chunk({0, 0, 0}, edited);
    a.w().send(game::mirror::ChunkEvent{game::mirror::ChunkEventKind::Changed, 0, {0, 0, 0}, 0});
    a.app->update();
    EXPECT_EQ(uploaded_texel(), 21 + 63);
    EXPECT_EQ(a.h().column_heights.at({0, 0})[8], 21 + 63);

    mirror.remove_chunk({0, 3, 0});
    a.w().send(game::mirror::ChunkEvent{game::mirror::ChunkEventKind::Unloaded, 0, {0, 3, 0}, 0});
    a.app->update();
    EXPECT_EQ(uploaded_texel(), std::nullopt);
    EXPECT_FALSE(a.h().column_heights.contains({0, 0}));

    mirror.insert_chunk({0, 3, 0}, std::make_shared<voxel_core::Chunk>());
    a.w().send(game::mirror::ChunkEvent{game::mirror::ChunkEventKind::Loaded, 63, {0, 3, 0}, 0});
    a.app->update();
    EXPECT_EQ(uploaded_texel(), 21 + 63);
}

TEST(ReliefPluginApp, TilesWhoseTexelsLiePastTheIntegerRangeStayOutOfTheWindow) {
    ReliefApp a(256);
    a.w().spawn(render::ChunkViewer{}, render::Transform{glm::vec3(8.0f, 70.0f, 8.0f)});
    auto& store = a.w().resource_mut<game::mirror::LodStore>();
    // Keys as a server may send them: each one's corner, in texels, is a whole turn of the
    // 32-bit range (or just short of it) away from the window round the origin.
    for (const game::mirror::TileKey k : std::initializer_list<game::mirror::TileKey>{
             {4, 1 << 25, 0}, {4, 0, -(1 << 25)}, {1, 1 << 28, 1 << 28}, {1, INT32_MAX, 0}, {2, INT32_MIN, INT32_MIN}})
        store.tiles[k] = game::mirror::StoredTile{};
    store.tiles[{2, 0, 0}] = game::mirror::StoredTile{};
    a.app->update();
    a.app->update();
    EXPECT_TRUE(a.h().lod_queue.empty());
    EXPECT_EQ(a.h().baked_tiles, (decltype(a.h().baked_tiles){{LodTileKey{0, 0, 2}, 0}}));
    EXPECT_TRUE(a.h().uploads.empty()) << "the one tile in the window was baked in the first frame";
}

TEST(ReliefPluginApp, ColumnsWhoseTexelsLiePastTheIntegerRangeStayOutOfTheWindow) {
    ReliefApp a(256);
    a.w().spawn(render::ChunkViewer{}, render::Transform{glm::vec3(8.0f, 70.0f, 8.0f)});
    auto& mirror = a.w().resource_mut<game::mirror::ClientWorld>();
    auto chunk = std::make_shared<voxel_core::Chunk>();
    voxel_core::chunk_set_block(*chunk, {3, 4, 5}, voxel_core::blocks::STONE);
    // Whole columns at chunk keys a server may send: eight texels a chunk put each one's corner a
    // whole turn of the 32-bit range (or just short of it) away from the window round the origin.
    for (const ColumnKey& c : std::initializer_list<ColumnKey>{
             {1 << 29, 0}, {0, -(1 << 29)}, {(1 << 29) + 1, (1 << 29) + 1}, {1 << 28, 0}, {INT32_MIN, INT32_MAX}}) {
        for (std::int32_t y = -2; y <= 5; ++y)
            mirror.insert_chunk({c.first, y, c.second}, y == 0 ? chunk : std::make_shared<voxel_core::Chunk>());
        a.w().send(game::mirror::ChunkEvent{game::mirror::ChunkEventKind::Loaded, 63, {c.first, 0, c.second}, 0});
    }
    for (int frame = 0; frame < 2; ++frame) {
        a.app->update();
        EXPECT_TRUE(a.h().uploads.empty()) << "no column lies in the window; frame " << frame;
    }
    EXPECT_EQ(a.h().column_heights.size(), 5u);
    EXPECT_TRUE(a.h().dirty_columns.empty());
}

TEST(ReliefTileGridTest, OffsetsMarksAndTheNearestDirtyTiles) {
    ReliefTileGrid g(128);  // n = 4
    ASSERT_EQ(g.offsets().size(), 16u);
    EXPECT_EQ(g.offsets()[0], (std::array<std::int32_t, 2>{0, 0}));
    EXPECT_EQ(g.offsets()[1], (std::array<std::int32_t, 2>{0, -1}));
    EXPECT_EQ(g.offsets()[2], (std::array<std::int32_t, 2>{-1, 0}));
    // x 0, w 8: tile columns -2..2 clamp to -2..1, all four once; rows likewise.
    g.mark_dirty(0, 0, 8, 8);
    EXPECT_EQ(g.dirty_count(), 16u);

    ReliefTileGrid big(2048);  // 64 x 64 tiles
    big.mark_dirty(0, 0, 2048, 2048);
    EXPECT_EQ(big.dirty_count(), 4096u);
    const ReliefDispatch d = big.next_dispatch({40, 40}, {0, 1, 0});
    EXPECT_EQ(d.count, 32u);
    EXPECT_EQ(d.tiles[0], (std::array<std::int32_t, 2>{32, 32}));
    EXPECT_EQ(big.dirty_count(), 4096u - 32u);
}

TEST(ReliefTileGridTest, FullRefreshAtFiveDegreesOrAQuarterMapJumpAndPhasesCoverEachCellOnce) {
    ReliefTileGrid g(512);
    const auto at = [](float deg) { return relief_sun_dir(deg, 30.0f); };
    EXPECT_TRUE(g.next_dispatch({0, 0}, at(100.0f)).full);
    EXPECT_FALSE(g.next_dispatch({0, 0}, relief_sun_dir(100.0f, 34.9f)).full);  // 4.9 degrees
    EXPECT_FALSE(g.next_dispatch({0, 0}, relief_sun_dir(100.0f, 30.0f)).full);
    // 5.0 degrees (5.0000003 after the float sine and cosine).
    EXPECT_TRUE(g.next_dispatch({0, 0}, relief_sun_dir(100.0f, 35.0f)).full);
    EXPECT_FALSE(g.next_dispatch({0, 0}, relief_sun_dir(100.0f, 39.9f)).full);
    // Walking never forces a refresh; a jump of more than a quarter map (128 texels) does.
    EXPECT_FALSE(g.next_dispatch({128, 0}, relief_sun_dir(100.0f, 39.9f)).full);
    EXPECT_FALSE(g.next_dispatch({256, 0}, relief_sun_dir(100.0f, 39.9f)).full);
    EXPECT_TRUE(g.next_dispatch({385, 0}, relief_sun_dir(100.0f, 39.9f)).full);
    // A sun under the horizon lights from the opposite azimuth.
    const glm::vec3 night = relief_sun_dir(100.0f, -20.0f), day = relief_sun_dir(280.0f, 20.0f);
    EXPECT_NEAR(glm::distance(night, day), 0.0f, 1e-5f);

    std::set<std::pair<int, int>> cells;
    const std::array<std::array<int, 2>, 4> first{{{0, 0}, {2, 2}, {2, 0}, {0, 2}}};
    for (std::uint32_t c = 0; c < 16; ++c) {
        const auto p = relief_phase(c);
        if (c < 4) {
            EXPECT_EQ(p[0], first[c][0]) << c;
            EXPECT_EQ(p[1], first[c][1]) << c;
        }
        cells.insert({p[0], p[1]});
    }
    EXPECT_EQ(cells.size(), 16u);
    EXPECT_EQ(relief_phase(15), (std::array<std::int32_t, 2>{0, 3}));
}

TEST(ReliefUniform, LayoutOf560Bytes) {
    ReliefDispatch d;
    d.px = 3;
    d.pz = 1;
    d.count = 2;
    d.full = true;
    d.tiles[0] = {32, 64};
    d.tiles[1] = {96, 0};
    const auto b = encode_relief_uniform(-7, 9, 256, {0.25f, 0.5f, -0.75f}, d);
    const auto i32 = [&](std::size_t at) {
        std::int32_t v;
        std::memcpy(&v, &b[at], 4);
        return v;
    };
    const auto f32 = [&](std::size_t at) {
        float v;
        std::memcpy(&v, &b[at], 4);
        return v;
    };
    EXPECT_EQ(i32(0), -7);
    EXPECT_EQ(i32(4), 9);
    EXPECT_EQ(i32(8), 256);
    EXPECT_EQ(i32(12), 1);
    EXPECT_EQ(f32(16), 0.25f);
    EXPECT_EQ(f32(24), -0.75f);
    EXPECT_EQ(f32(28), 0.0f);
    EXPECT_EQ(i32(32), 3);
    EXPECT_EQ(i32(36), 1);
    EXPECT_EQ(i32(40), 2);
    EXPECT_EQ(i32(48), 32);
    EXPECT_EQ(i32(52), 64);
    EXPECT_EQ(i32(56), 0);
    EXPECT_EQ(i32(64), 96);
    EXPECT_EQ(i32(80), 0);
    EXPECT_EQ(b.size(), 560u);
}

struct NullRelief {
    renderer::NullDevice dev;
    renderer::TextureHandle heights, relief;
    ReliefRender r;
    explicit NullRelief(std::uint32_t side) {
        heights = dev.create_texture({renderer::TextureKind::Tex2D, renderer::PixelFormat::R16UI, side, side, 1, 1});
        relief = dev.create_texture({renderer::TextureKind::Tex2D, renderer::PixelFormat::RG8, side, side, 1, 1});
        ReliefHeights h;
        h.side = side;
        extract_relief(r, h, std::nullopt, std::nullopt);
    }
    // Texture writes the clear of one rectangle makes (two images a band).
    std::uint64_t clear_writes(const HeightRect& rect) {
        const std::uint64_t before = dev.stats().buffer_uploads;
        r.ops.push_back({true, rect, {}});
        prepare_relief_render(r, dev, heights, relief, false);
        EXPECT_FALSE(dev.take_error().has_value());
        return dev.stats().buffer_uploads - before;
    }
};

TEST(ReliefClears, PiecesOnTheTorusAndBandsThatFitTheBuffers) {
    NullRelief a(256);
    EXPECT_EQ(a.clear_writes({-100, 37, 156, 293}), 8u);  // four pieces
    EXPECT_EQ(a.clear_writes({5, 0, 6, 300 - 44}), 2u);   // 1 x 256: one band
    NullRelief big(1024);
    EXPECT_EQ(big.clear_writes({0, 0, 1024, 256}), 4u);   // bands of 128 rows
}

TEST(ReliefClears, AnUnrecordedDispatchIsPutBack) {
    NullRelief a(256);
    a.r.ops.push_back({true, {0, 0, 256, 256}, {}});
    prepare_relief_render(a.r, a.dev, a.heights, a.relief, true);
    ASSERT_TRUE(a.r.pending);
    EXPECT_TRUE(a.r.pending->full);
    EXPECT_EQ(a.r.pending->count, 32u);
    // Pipelines not ready: nothing recorded, the same work comes back next frame.
    run_relief_pass(a.r, a.dev, a.heights, a.relief, nullptr, nullptr);
    EXPECT_EQ(a.dev.stats().dispatches, 0u);
    prepare_relief_render(a.r, a.dev, a.heights, a.relief, true);
    EXPECT_TRUE(a.r.pending->full);
    EXPECT_EQ(a.r.pending->count, 32u);
    EXPECT_EQ(a.r.tiles.dirty_count(), 32u);
}

}  // namespace
}  // namespace client::lod::lod_relief_test
