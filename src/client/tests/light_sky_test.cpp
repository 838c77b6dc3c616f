// Sky light on the client: the slot table's writes, the column heights and
// the quick classification, the lit masks, the jobs over a mirrored world with
// their reach after an edit, the viewer's level, the sun-dark test and the marks it puts on the
// chunk meshes.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "client/light/sky.hpp"
#include "client/render/chunk_job.hpp"
#include "client/render/chunk_meshing.hpp"
#include "client/render/chunk_render_plugin.hpp"
#include "client/render/draw.hpp"
#include "client/render/material_handles.hpp"
#include "engine/app.hpp"
#include "engine/default_plugins.hpp"
#include "voxel_core/blocks.hpp"

namespace client::light::light_sky_test {
namespace {

using game::mirror::ChunkEvent;
using game::mirror::ChunkEventKind;
namespace blocks = voxel_core::blocks;

std::shared_ptr<const SkyWords> words(std::uint32_t fill) {
    auto w = std::make_shared<SkyWords>();
    w->fill(fill);
    return w;
}

TEST(LightSkySlots, WritesDrainInFirstQueuedOrderAndOnlyWhatDiffers) {
    ChunkSlots s;
    std::vector<std::pair<std::uint64_t, SkyData>> out;
    s.claim({0, 0, 0});
    EXPECT_EQ(s.pending(), 0u) << "a fresh slot reads full already";
    for (int i = 0; i < 100; ++i) {
        s.claim({i % 32, 1, i / 32});
        s.queue_slot_write({i % 32, 1, i / 32}, SkyDark{});
    }
    s.drain(out);
    EXPECT_EQ(out.size(), 64u);
    EXPECT_EQ(out[0].first, *chunk_slot({0, 1, 0}));
    out.clear();
    s.drain(out);
    EXPECT_EQ(out.size(), 36u);
    out.clear();

    // Dark then full before the drain: one full write, at the dark write's place.
    s.claim({5, 2, 5});
    s.claim({6, 2, 5});
    s.queue_slot_write({5, 2, 5}, SkyDark{});
    s.queue_slot_write({6, 2, 5}, SkyDark{});
    s.queue_slot_write({5, 2, 5}, SkyFull{});
    s.drain(out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].first, *chunk_slot({5, 2, 5}));
    EXPECT_TRUE(std::holds_alternative<SkyFull>(out[0].second));
    out.clear();
    // Releasing a chunk whose last write was data sends full; a result for a released chunk is dropped.
    s.queue_slot_write({7, 2, 5}, words(0x11111111));
    s.claim({7, 2, 5});
    s.queue_slot_write({7, 2, 5}, words(0x11111111));
    s.drain(out);
    out.clear();
    s.release({7, 2, 5});
    s.queue_slot_write({7, 2, 5}, words(0x22222222));
    s.drain(out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<SkyFull>(out[0].second));
    // No slot outside the layers.
    s.claim({0, 6, 0});
    s.queue_slot_write({0, 6, 0}, SkyDark{});
    EXPECT_EQ(s.pending(), 0u);
}

TEST(LightSkyClassify, FullDarkAndTheEdgeAt46) {
    const auto column = [](std::int16_t h) {
        auto c = std::make_shared<ColumnHeights>();
        c->fill(h);
        return SharedHeights(std::move(c));
    };
    std::array<SharedHeights, 9> nine;
    nine.fill(column(100));
    EXPECT_EQ(classify_sky_chunk(4, nine), SkyClass::Full) << "128 at or above every height of its own column";
    nine[0] = column(300);
    EXPECT_EQ(classify_sky_chunk(4, nine), SkyClass::Full) << "taller neighbours do not matter";
    nine.fill(column(0 * 32 + 47));
    EXPECT_EQ(classify_sky_chunk(0, nine), SkyClass::Dark);
    nine.fill(column(0 * 32 + 46));
    EXPECT_EQ(classify_sky_chunk(0, nine), SkyClass::Job);
    nine.fill(column(NO_COLUMN_HEIGHT));
    nine[4] = column(200);
    EXPECT_EQ(classify_sky_chunk(0, nine), SkyClass::Dark) << "absent columns never lower the least height";
}

TEST(LightSkyMasks, LitMaskBitsAndSlotBytes) {
    auto w = std::make_shared<SkyWords>();
    // Blocks x 8..15, y 16..23, z 0..7: words (y·32 + z)·4 + 1.
    for (int y = 16; y < 24; ++y)
        for (int z = 0; z < 8; ++z) (*w)[std::size_t((y * 32 + z) * 4 + 1)] = 0x77777777u;
    EXPECT_EQ(sky_lit_mask(SkyData{std::shared_ptr<const SkyWords>(w)}), std::uint64_t{1} << 33);
    EXPECT_EQ(sky_lit_mask(SkyFull{}), ~std::uint64_t{0});
    EXPECT_EQ(sky_lit_mask(SkyDark{}), 0u);
    EXPECT_EQ(sky_slot_bytes(SkyFull{}), std::vector<std::uint8_t>(SKY_SLOT_BYTES, 0x00));
    EXPECT_EQ(sky_slot_bytes(SkyDark{}), std::vector<std::uint8_t>(SKY_SLOT_BYTES, 0xFF));
    const auto data = sky_slot_bytes(SkyData{std::shared_ptr<const SkyWords>(words(0x0000F0E1u))});
    EXPECT_EQ((std::vector<std::uint8_t>(data.begin(), data.begin() + 4)), (std::vector<std::uint8_t>{0x1E, 0x0F, 0xFF, 0xFF}))
        << "every nibble v becomes 15 − v";
}

// A mirror of 3 x 3 columns of layers -2..5: stone up to y = 40 (layer 1), air above.
struct SkyWorld {
    game::mirror::ClientWorld mirror;
    SkyLight sky;
    SkyWrites writes;

    static voxel_core::Chunk layer(std::int32_t y) {
        if (y < 1) return voxel_core::Chunk(blocks::STONE);
        if (y > 1) return voxel_core::Chunk();
        voxel_core::Chunk c;
        for (std::uint8_t ly = 0; ly < 8; ++ly)
            for (std::uint8_t z = 0; z < 32; ++z)
                for (std::uint8_t x = 0; x < 32; ++x) voxel_core::chunk_set_block(c, {x, ly, z}, blocks::STONE);
        return c;
    }
    std::vector<ChunkEvent> load(std::int32_t skip_y = 99) {
        std::vector<ChunkEvent> ev;
        for (int x = -1; x <= 1; ++x)
            for (int z = -1; z <= 1; ++z)
                for (int y = -2; y <= 5; ++y) {
                    if (x == 0 && z == 0 && y == skip_y) continue;
                    mirror.insert_chunk({x, y, z}, std::make_shared<const voxel_core::Chunk>(layer(y)));
                    ev.push_back({ChunkEventKind::Loaded, 0, {x, y, z}, 0});
                }
        return ev;
    }
    void run(const std::vector<ChunkEvent>& ev = {}) { run_sky_jobs(sky, writes, mirror, ev); }
};

TEST(LightSkyJobs, ColumnsHeightsClassificationAndTheViewer) {
    SkyWorld w;
    w.run(w.load(3));
    EXPECT_FALSE(w.sky.columns.contains({0, 0})) << "a column with a layer missing has no heights";
    w.mirror.insert_chunk({0, 3, 0}, std::make_shared<const voxel_core::Chunk>(SkyWorld::layer(3)));
    w.run({{ChunkEventKind::Loaded, 0, {0, 3, 0}, 0}});
    ASSERT_TRUE(w.sky.columns.contains({0, 0}));
    EXPECT_EQ((*w.sky.columns.at({0, 0}))[0], 40) << "the highest solid block + 1";
    for (int i = 0; i < 20; ++i) w.run();
    EXPECT_TRUE(w.sky.jobs.queue().empty());
    EXPECT_TRUE(w.sky.dark.at({0, -2, 0})) << "far below every height";
    EXPECT_FALSE(w.sky.dark.at({0, 1, 0}));
    EXPECT_EQ(w.sky.lit_masks.at({0, 3, 0}), ~std::uint64_t{0});
    // Gathering: (x − 1, z − 1) first, the own column fifth, an unloaded one as no column.
    const auto nine = w.sky.gather_column_heights(w.mirror, {1, 1});
    ASSERT_TRUE(nine);
    EXPECT_EQ((*nine)[0], w.sky.columns.at({0, 0}));
    EXPECT_EQ((*nine)[4], w.sky.columns.at({1, 1}));
    EXPECT_EQ((*nine)[8], w.sky.no_column);

    // The viewer: open sky above the ground, buried deep in the stone.
    update_viewer(w.sky, w.mirror, glm::vec3(5.5f, 50.5f, 5.5f));
    EXPECT_EQ(w.sky.viewer_level, 15);
    EXPECT_FLOAT_EQ(w.sky.viewer_sky, 1.0f);
    update_viewer(w.sky, w.mirror, glm::vec3(5.5f, -40.5f, 5.5f));
    EXPECT_EQ(w.sky.viewer_level, 0);
    EXPECT_TRUE(w.sky.viewer_buried);
    // High above every loaded layer, where the mirror knows no cell, the eye is under open sky.
    update_viewer(w.sky, w.mirror, glm::vec3(5.5f, 300.5f, 5.5f));
    EXPECT_EQ(w.sky.viewer_level, 15);
    EXPECT_NEAR(sky_factor(14), 0.5016f, 1e-4f);
    EXPECT_NEAR(sky_factor(12), 0.1074f, 1e-4f);
    EXPECT_EQ(sky_factor(0), 0.0f);
    EXPECT_TRUE(chunk_sun_dark(w.sky, {0, -2, 0})) << "below the world counts as dark";

    // A block's own level: the top of the ground under open air reads 15; under a roof of
    // stone three blocks up it reads less, the light coming in from the roof's edge.
    EXPECT_EQ(viewer_sky_level(w.sky, w.mirror, {20, 39, 20}), 15);
    std::vector<ChunkEvent> roof;
    for (std::int32_t z = 0; z < 12; ++z)
        for (std::int32_t x = 0; x < 12; ++x) ASSERT_TRUE(w.mirror.set_block({x, 43, z}, blocks::STONE, roof));
    w.run(roof);
    const std::uint8_t covered = viewer_sky_level(w.sky, w.mirror, {5, 39, 5});
    EXPECT_LT(covered, 15);
    EXPECT_GT(covered, 0);
    EXPECT_FALSE(chunk_sun_dark(w.sky, {0, 0, 0})) << "the lit layer above";
}

// Above the world's top layer there is open air: a block of a roof laid on the top row reads
// the open sky over it, as one under open air lower down does, while the cell under the roof
// takes its light from the roof's edge.
TEST(LightSkyJobs, ARoofOnTheWorldsTopRowReadsTheSkyAboveIt) {
    SkyWorld w;
    w.run(w.load());
    std::vector<ChunkEvent> roof;
    for (std::int32_t z = 0; z < 12; ++z)
        for (std::int32_t x = 0; x < 12; ++x) ASSERT_TRUE(w.mirror.set_block({x, 191, z}, blocks::STONE, roof));
    w.run(roof);
    ASSERT_EQ((*w.sky.columns.at({0, 0}))[5 * 32 + 5], 192);
    EXPECT_EQ(viewer_sky_level(w.sky, w.mirror, {5, 191, 5}), 15);
    EXPECT_EQ(viewer_sky_level(w.sky, w.mirror, {5, 190, 5}), 15 - 6) << "six steps to the open cell past the roof's edge";
}

TEST(LightSkyJobs, AnEditQueuesOnlyWhatTheSkyCanReach) {
    SkyWorld w;
    w.run(w.load());
    for (int i = 0; i < 20; ++i) w.run();
    ASSERT_TRUE(w.sky.jobs.queue().empty());
    // Deep in the stone: the heights stay, so only the 27 around it are queued.
    auto c = *w.mirror.chunks.at({0, -1, 0});
    voxel_core::chunk_set_block(c, {4, 4, 4}, blocks::AIR);
    w.mirror.insert_chunk({0, -1, 0}, std::make_shared<const voxel_core::Chunk>(c));
    w.run({{ChunkEventKind::Changed, 0, {0, -1, 0}, 0}});
    // Settled chunks leave the queue in the same pass; the queued set counted them first.
    EXPECT_LE(w.sky.jobs.queue().size() + w.sky.jobs.in_flight().size(), 27u);

    // A column lowered from 40 to 8 reaches layers floor((8 − 15) / 32) = −1 .. floor((40 + 15) / 32) = 1.
    auto top = *w.mirror.chunks.at({0, 1, 0});
    for (std::uint8_t y = 0; y < 8; ++y) voxel_core::chunk_set_block(top, {3, y, 3}, blocks::AIR);
    auto mid = *w.mirror.chunks.at({0, 0, 0});
    for (std::uint8_t y = 8; y < 32; ++y) voxel_core::chunk_set_block(mid, {3, y, 3}, blocks::AIR);
    w.mirror.insert_chunk({0, 1, 0}, std::make_shared<const voxel_core::Chunk>(top));
    w.mirror.insert_chunk({0, 0, 0}, std::make_shared<const voxel_core::Chunk>(mid));
    w.run({{ChunkEventKind::Changed, 0, {0, 1, 0}, 0}, {ChunkEventKind::Changed, 0, {0, 0, 0}, 0}});
    EXPECT_EQ((*w.sky.columns.at({0, 0}))[3 + 3 * 32], 8);

    ColumnHeights before, after;
    before.fill(100);
    after = before;
    EXPECT_FALSE(changed_layer_range(before, after));
    after[17] = 40;
    EXPECT_EQ(changed_layer_range(before, after), (std::pair<std::int32_t, std::int32_t>{0, 3})) << "from 100 to 40";
}

// The chunk meshes and the sky light in one app: 5 x 5 columns of caves in layers -2 and -1 under
// three layers of stone, open air above. The sky never reaches the caves.
struct CaveApp {
    std::unique_ptr<engine::App> app = std::make_unique<engine::App>();
    renderer::RenderAssets assets;

    CaveApp() {
        app->add_plugin(engine::MinimalPlugins{{1, 2, 1}});
        app->insert_resource(game::mirror::ClientWorld{});
        app->add_plugin(render::ChunkRenderPlugin{});
        app->add_plugin(SkyPlugin{});
        app->insert_resource(render::MeshAssets{&assets});
        app->insert_resource(render::ChunkMaterial{assets.add_material({})});
        app->insert_resource(render::WaterMaterial{assets.add_material({})});
        app->finish();
        app->cleanup();
    }
    engine::World& w() { return app->world(); }
    static std::shared_ptr<const voxel_core::Chunk> layer(std::int32_t y, std::uint32_t seed) {
        if (y >= 0) return y <= 2 ? render::solid_chunk() : std::make_shared<const voxel_core::Chunk>();
        auto c = std::make_shared<voxel_core::Chunk>();
        std::uint32_t r = seed * 2654435761u + 1u;
        for (std::uint32_t cell = 0; cell < voxel_core::CHUNK_CELLS; ++cell) {
            r = r * 1664525u + 1013904223u;
            if ((r >> 28) < 5) voxel_core::chunk_set_block(*c, cell, blocks::STONE);
        }
        return c;
    }
    void load(std::int32_t y0, std::int32_t y1) {
        for (int x = -2; x <= 2; ++x)
            for (int z = -2; z <= 2; ++z)
                for (int y = y0; y <= y1; ++y) {
                    const voxel_core::ChunkPos p{x, y, z};
                    w().resource_mut<game::mirror::ClientWorld>().insert_chunk(p, layer(y, static_cast<std::uint32_t>((x + 2) * 40 + (z + 2) * 8 + y + 2)));
                    w().send(ChunkEvent{ChunkEventKind::Loaded, game::mirror::ALL_FACES, p, 0});
                }
    }
    // Frames until no mesh or sky job runs or waits.
    void settle() {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            app->update();
            const auto& m = w().resource<render::ChunkMeshing>();
            const auto& sky = w().resource<SkyLight>();
            if (m.jobs.empty() && m.pending_chunk_meshes() == 0 && sky.jobs.queue().empty() && sky.jobs.tasks() == 0) break;
            ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the mesh and sky jobs did not settle";
            std::this_thread::yield();
        }
        app->update();
    }
    // The meshed chunks, and how many of them are marked not to cast sun shadows where they
    // should be and should not be.
    struct Marks {
        std::size_t meshes = 0, dark = 0, wrong = 0;
    };
    Marks marks() {
        Marks out;
        const auto& sky = w().resource<SkyLight>();
        for (const auto& [pos, e] : w().resource<render::ChunkMeshing>().mesh_entities) {
            ++out.meshes;
            const bool dark = chunk_sun_dark(sky, pos);
            out.dark += dark ? 1 : 0;
            out.wrong += dark != (w().get<render::SunDark>(e) != nullptr) ? 1 : 0;
        }
        return out;
    }
};

// Whether the caves' meshes land before or after the sky works out that it cannot reach them,
// each one ends marked as out of the sky's reach, and loses the mark once the sky gets in.
TEST(LightSunDark, MeshesMarkedHoweverTheirSkyAndMeshesArrive) {
    for (const bool sky_first : {true, false}) {
        SCOPED_TRACE(sky_first ? "whole columns at once" : "the top layer last");
        CaveApp a;
        a.load(-2, sky_first ? 5 : 4);
        a.settle();
        if (!sky_first) {
            EXPECT_EQ(a.marks().dark, 0u) << "no column is complete yet";
            a.load(5, 5);
            a.settle();
        }
        const CaveApp::Marks m = a.marks();
        EXPECT_EQ(m.meshes, 36u) << "the inner 3 x 3 columns' two cave layers, the stone over them and the ground";
        EXPECT_EQ(m.dark, 27u) << "all but the ground";
        EXPECT_EQ(m.wrong, 0u);
    }
    // A shaft from the open air down to the caves: the chunks the sky now reaches lose the mark.
    CaveApp a;
    a.load(-2, 5);
    a.settle();
    auto& mirror = a.w().resource_mut<game::mirror::ClientWorld>();
    for (std::int32_t y = 0; y < 96; ++y) ASSERT_TRUE(mirror.set_block({5, y, 5}, blocks::AIR, a.w()));
    a.settle();
    const CaveApp::Marks m = a.marks();
    EXPECT_LT(m.dark, 27u);
    EXPECT_EQ(m.wrong, 0u);
}

}  // namespace
}  // namespace client::light::light_sky_test
