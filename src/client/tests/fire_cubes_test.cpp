// Fire cubes without a GPU: tiers with their band, the cells a chunk's cubes are built from,
// and the re-tiering as the camera moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "base/tests/waits.hpp"
#include "client/fire/fire_cubes.hpp"
#include "client/fire/fire_plugin.hpp"
#include "client/render/draw.hpp"
#include "client/visuals/light_clock.hpp"
#include "client/visuals/scene.hpp"
#include "engine/default_plugins.hpp"
#include "engine/time.hpp"
#include "game/mirror/client_world.hpp"
#include "voxel_core/blocks.hpp"

using namespace client::fire;

TEST(FireTiers, LimitsScaleAndBand) {
    struct Row {
        float d, scale;
        std::optional<std::uint8_t> previous;
        std::uint8_t want;
    } rows[] = {
        {31.9f, 1.0f, {}, 0}, {32.0f, 1.0f, {}, 1}, {95.9f, 1.0f, {}, 1}, {96.0f, 1.0f, {}, 2},
        {16.0f, 0.5f, {}, 1}, {47.9f, 1.5f, {}, 0},
        {35.0f, 1.0f, 0, 0},  // inside the band past the near limit: stays full
        {36.0f, 1.0f, 0, 1},  {29.0f, 1.0f, 1, 1}, {27.9f, 1.0f, 1, 0},
        {99.0f, 1.0f, 1, 1},  {100.0f, 1.0f, 1, 2}, {92.5f, 1.0f, 2, 2}, {91.9f, 1.0f, 2, 1},
    };
    for (const Row& r : rows)
        EXPECT_EQ(banded_tier(r.d, r.scale, r.previous), r.want) << r.d << " at scale " << r.scale;
    EXPECT_EQ(tier_scale(720), 0.5f);
    EXPECT_EQ(tier_scale(1440), 1.0f);
    EXPECT_EQ(tier_scale(4000), 1.5f);
}

TEST(FireTiers, TheRankingSpendsTheBudgetOnTheNearest) {
    // 720 pixels: a quarter of the budget; 2160: all of it; bursts' cubes come off the top.
    EXPECT_EQ(fire_cube_budget(tier_scale(720), 24000, 0), 6000u);
    EXPECT_EQ(fire_cube_budget(tier_scale(2160), 24000, 0), 24000u);
    EXPECT_EQ(fire_cube_budget(tier_scale(1440), 24000, 1000), 23000u);
    EXPECT_EQ(fire_cube_budget(tier_scale(720), 24000, 7000), 0u) << "bursts beyond the budget leave none";

    const auto rank = [](std::uint32_t budget) {
        // Listed out of order: two at one distance (by x, then y, then z), one far, one without cubes.
        std::vector<CubeRank> r{
            {{100, 40}, {5, 0, 0}, 20.0f, 0},  {{100, 40}, {1, 0, 0}, 10.0f, 0}, {{100, 40}, {1, 0, -1}, 10.0f, 0},
            {{100, 40}, {9, 0, 0}, 60.0f, 1},  {{100, 40}, {9, 9, 9}, 200.0f, 2}, {{0, 0}, {7, 0, 0}, 30.0f, 0},
        };
        const std::uint32_t cubes = rank_fire_cubes(r, budget);
        std::vector<std::tuple<std::int32_t, std::int32_t, std::uint8_t>> out;
        for (const CubeRank& c : r) out.emplace_back(c.chunk.x, c.chunk.z, c.assigned);
        return std::pair(out, cubes);
    };
    using Out = std::vector<std::tuple<std::int32_t, std::int32_t, std::uint8_t>>;
    // Room for two full chunks: the nearest two get them, the third falls back, a chunk without
    // cubes fits what is left; tiers 1 and 2 as wanted.
    EXPECT_EQ(rank(250), std::pair(Out{{1, -1, 0}, {1, 0, 0}, {5, 0, 1}, {7, 0, 0}, {9, 0, 1}, {9, 9, 2}}, 100u + 100u + 40u + 0u + 40u));
    // No budget: every chunk that wants full detail is reduced, none refused.
    EXPECT_EQ(rank(0), std::pair(Out{{1, -1, 1}, {1, 0, 1}, {5, 0, 1}, {7, 0, 1}, {9, 0, 1}, {9, 9, 2}}, 4u * 40u));
}

TEST(FireCubeCells, BurningCellsTakeTheirClusterClassAndMagmaTopsFollow) {
    BurningCells cells;
    std::vector<FlameCell> scan;
    for (std::int32_t x = 0; x < 12; ++x) {
        FlameCell f;
        f.x = x;
        f.y = 3;
        f.z = 4;
        f.fuel = 1;
        scan.push_back(f);
    }
    cells.replace_chunk_cells({0, 0, 0}, scan, 0.0f);
    FireClusters clusters;
    std::vector<ChunkPos> changed = cells.changed;
    build_fire_clusters(clusters, cells, changed, 0.0f, {});
    const std::vector<std::array<std::int32_t, 3>> tops{{7, 9, 7}};
    const auto out = chunk_cube_cells({0, 0, 0}, cells.chunks.at({0, 0, 0}), tops, clusters);
    ASSERT_EQ(out.size(), 13u);
    EXPECT_EQ(out[0].cls, 2) << "a fire of 12 cells";
    EXPECT_EQ(out[0].anchor, glm::vec3(0.5f, 3.0f, 4.5f));
    EXPECT_EQ(out[0].flags, FLAME_IGNITING);
    EXPECT_EQ(out[0].seed, cells.chunks.at({0, 0, 0})[0].seed);
    EXPECT_EQ(out[12].flags, FLAME_STEADY | FLAME_MAGMA);
    EXPECT_EQ(out[12].anchor, glm::vec3(7.5f, 10.0f, 7.5f));
}

namespace {
// The fire plugin over an empty mirror with its chunk events, and the render assets its meshes
// go to when given, ready for updates.
std::unique_ptr<engine::App> fire_plugin_app(renderer::RenderAssets* assets = nullptr) {
    auto app = std::make_unique<engine::App>();
    app->add_plugin(engine::MinimalPlugins{{1, 2, 1}});
    app->insert_resource(game::mirror::ClientWorld{});
    app->insert_resource(engine::Messages<game::mirror::ChunkEvent>{});
    if (assets != nullptr) app->insert_resource(client::render::MeshAssets{assets});
    app->add_plugin(FirePlugin{});
    app->finish();
    app->cleanup();
    return app;
}

// A viewer at the middle of chunk (0, 0, 0), whose one burning cell has just loaded.
void burn_one_cell_at_the_viewer(engine::World& w) {
    w.insert_resource(FireMaterialPoints{});
    w.spawn(client::visuals::Transform{glm::vec3(16.0f, 16.0f, 16.0f)}, client::visuals::ChunkViewer{});
    auto chunk = std::make_shared<voxel_core::Chunk>();
    (void)voxel_core::chunk_set_block(*chunk, voxel_core::LocalPos{4, 4, 4}, voxel_core::blocks::FIRE);
    w.resource_mut<game::mirror::ClientWorld>().insert_chunk({0, 0, 0}, chunk);
    w.send(game::mirror::ChunkEvent{game::mirror::ChunkEventKind::Loaded, 63, {0, 0, 0}, 0});
}
}  // namespace

TEST(FireCubes, ChunksAreTieredAgainAsTheCameraMoves) {
    const auto made = fire_plugin_app();
    engine::App& app = *made;
    auto& w = app.world();
    const engine::Entity camera = w.spawn(client::visuals::Transform{glm::vec3(16.0f, 16.0f, 232.0f)}, client::visuals::ChunkViewer{});
    auto chunk = std::make_shared<voxel_core::Chunk>();
    (void)voxel_core::chunk_set_block(*chunk, voxel_core::LocalPos{4, 4, 4}, voxel_core::blocks::FIRE);
    w.resource_mut<game::mirror::ClientWorld>().insert_chunk({0, 0, 0}, chunk);
    w.send(game::mirror::ChunkEvent{game::mirror::ChunkEventKind::Loaded, 63, {0, 0, 0}, 0});
    const auto tier_becomes = [&](std::uint8_t want) {
        const auto deadline = std::chrono::steady_clock::now() + test_waits::LIMIT;
        while (std::chrono::steady_clock::now() < deadline) {
            app.update();
            const auto& fc = w.resource<FireCubes>();
            const auto it = fc.tiers.find({0, 0, 0});
            if (it != fc.tiers.end() && it->second == want && fc.jobs.empty() && fc.queue.empty()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    };
    EXPECT_TRUE(tier_becomes(2)) << "200 blocks out: no cubes";
    w.get_mut<client::visuals::Transform>(camera)->translation = glm::vec3(16.0f, 16.0f, 70.0f);
    EXPECT_TRUE(tier_becomes(1)) << "38 blocks out: reduced";
    w.get_mut<client::visuals::Transform>(camera)->translation = glm::vec3(16.0f, 16.0f, 16.0f);
    EXPECT_TRUE(tier_becomes(0)) << "inside the chunk: full";
}

// Two chunks with one fire cell each (68 cubes in full, 29 reduced), both near the camera: a
// budget of 100 builds the nearer in full and the farther reduced; a larger one both in full.
TEST(FireCubes, TheBudgetReducesTheFartherChunk) {
    const auto made = fire_plugin_app();
    engine::App& app = *made;
    auto& w = app.world();
    w.spawn(client::visuals::Transform{glm::vec3(16.0f, 16.0f, 16.0f)}, client::visuals::ChunkViewer{});
    for (const ChunkPos p : {ChunkPos{0, 0, 0}, ChunkPos{1, 0, 0}}) {
        auto chunk = std::make_shared<voxel_core::Chunk>();
        (void)voxel_core::chunk_set_block(*chunk, voxel_core::LocalPos{4, 4, 4}, voxel_core::blocks::FIRE);
        w.resource_mut<game::mirror::ClientWorld>().insert_chunk(p, chunk);
        w.send(game::mirror::ChunkEvent{game::mirror::ChunkEventKind::Loaded, 63, p, 0});
    }
    const auto built_as = [&](std::uint32_t budget, std::uint8_t near, std::uint8_t far) {
        w.resource_mut<FireQuality>().cube_budget = budget;
        const auto deadline = std::chrono::steady_clock::now() + test_waits::LIMIT;
        while (std::chrono::steady_clock::now() < deadline) {
            app.update();
            const auto& fc = w.resource<FireCubes>();
            const auto a = fc.built.find({0, 0, 0}), b = fc.built.find({1, 0, 0});
            if (fc.built_for && fc.built_for->cube_budget == budget && fc.jobs.empty() && fc.queue.empty() && a != fc.built.end() &&
                b != fc.built.end() && a->second == near && b->second == far)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    };
    EXPECT_TRUE(built_as(100, 0, 1)) << "awaited the farther chunk reduced";
    EXPECT_TRUE(built_as(24000, 0, 0)) << "awaited both in full";
    EXPECT_TRUE(built_as(50, 1, 1)) << "awaited both reduced";
}

// A chunk rebuilt again and again builds into the buffers of the mesh it replaced: the third
// build, as large as the first, writes where the first did.
TEST(FireCubes, RebuildsReuseTheReplacedMeshesBuffers) {
    renderer::RenderAssets assets;
    const auto made = fire_plugin_app(&assets);
    engine::App& app = *made;
    auto& w = app.world();
    burn_one_cell_at_the_viewer(w);
    // The vertex buffer of the chunk's shown mesh once a build with this detail is shown.
    const auto shown_at = [&](float detail) -> const std::uint8_t* {
        w.resource_mut<FireQuality>().detail = detail;
        const auto deadline = std::chrono::steady_clock::now() + test_waits::LIMIT;
        while (std::chrono::steady_clock::now() < deadline) {
            app.update();
            const auto& fc = w.resource<FireCubes>();
            const auto it = fc.shown.find({0, 0, 0});
            if (fc.built_for && fc.built_for->detail == detail && fc.jobs.empty() && fc.queue.empty() && it != fc.shown.end()) {
                const auto* d = w.get<client::render::MeshDraw>(it->second.entity);
                if (d != nullptr && assets.mesh(d->mesh) != nullptr) return assets.mesh(d->mesh)->value.vertices.data();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return nullptr;
    };
    const std::uint8_t* first = shown_at(1.0f);
    ASSERT_NE(first, nullptr) << "awaited the first build on screen";
    const std::uint8_t* second = shown_at(0.5f);
    ASSERT_NE(second, nullptr) << "awaited the thinner build on screen";
    EXPECT_NE(second, first) << "built while the first was on screen, into room of its own";
    EXPECT_EQ(shown_at(1.0f), first) << "the third build writes into the first one's buffer";
    EXPECT_LE(w.resource<FireCubes>().spare_builds.size(), FIRE_JOB_LIMIT);
}

// With nothing shown yet, a chunk's first build writes into one of the warm spares the plugin
// made at the start, not into fresh pages.
TEST(FireCubes, AChunksFirstBuildWritesIntoAWarmSpare) {
    renderer::RenderAssets assets;
    const auto made = fire_plugin_app(&assets);
    engine::App& app = *made;
    auto& w = app.world();
    std::vector<const std::uint8_t*> warm;
    for (const FlameCubeBuild& b : w.resource<FireCubes>().spare_builds) {
        ASSERT_TRUE(b.mesh.has_value());
        EXPECT_GE(b.mesh->vertices.capacity(), std::size_t{WARM_BOXES} * 8 * FLAME_VERTEX_BYTES);
        EXPECT_GE(b.mesh->indices.capacity(), std::size_t{WARM_BOXES} * 36);
        warm.push_back(b.mesh->vertices.data());
    }
    ASSERT_EQ(warm.size(), FIRE_JOB_LIMIT) << "one warm spare a job";
    burn_one_cell_at_the_viewer(w);
    const std::uint8_t* shown = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + test_waits::LIMIT;
    while (shown == nullptr && std::chrono::steady_clock::now() < deadline) {
        app.update();
        const auto& fc = w.resource<FireCubes>();
        if (const auto it = fc.shown.find({0, 0, 0}); it != fc.shown.end() && fc.jobs.empty())
            if (const auto* d = w.get<client::render::MeshDraw>(it->second.entity); d != nullptr && assets.mesh(d->mesh) != nullptr)
                shown = assets.mesh(d->mesh)->value.vertices.data();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_NE(shown, nullptr) << "awaited the chunk's first build on screen";
    EXPECT_NE(std::find(warm.begin(), warm.end(), shown), warm.end()) << "built into a warm spare";
    EXPECT_LE(w.resource<FireCubes>().spare_builds.size(), FIRE_JOB_LIMIT);
}

TEST(FireCubes, TheLightClockReachesTheShownMaterialsWhenItChanges) {
    renderer::RenderAssets assets;
    renderer::Material m;
    m.uniforms.assign(flame_block::SIZE, 0);
    const renderer::MaterialId id = assets.add_material(m);
    engine::App app;
    app.add_plugin(engine::MinimalPlugins{});
    app.insert_resource(client::render::MeshAssets{&assets});
    FireCubes fc;
    fc.shown[{0, 0, 0}] = FireCubeChunk{app.world().spawn(), id, 0, 0, 0};
    app.insert_resource(std::move(fc));
    app.add_systems(engine::Update, engine::system("sync", sync_fire_clock));
    const auto lanes = [&] {
        glm::vec2 v;
        std::memcpy(&v[0], assets.material(id)->uniforms.data() + flame_block::CLOCK_Y, 8);
        return v;
    };
    app.world().insert_resource(client::visuals::LightClock::pinned(3725.0f));
    app.update();
    EXPECT_EQ(lanes(), glm::vec2(0.0f, 125.0f));
    const std::uint64_t v = assets.material_entry(id)->version;
    app.update();
    EXPECT_EQ(assets.material_entry(id)->version, v) << "an unchanged clock writes nothing";
    app.world().resource_mut<client::visuals::LightClock>() = client::visuals::LightClock::live();
    app.update();
    EXPECT_EQ(lanes(), glm::vec2(1.0f, 0.0f));
}

// The lean: 0.15 of the wind, or the test switches' speed along the wind's direction.
TEST(FireMaterial, LeanOfTheWindAndItsOverride) {
    struct Case {
        std::optional<glm::vec3> wind;
        std::optional<float> speed;
        glm::vec2 lean;
    };
    const Case cases[] = {{std::nullopt, std::nullopt, {0.0f, 0.0f}},
                          {glm::vec3(10.0f, 0.0f, 0.0f), std::nullopt, {1.5f, 0.0f}},
                          {glm::vec3(0.0f), 2.0f, {2.0f, 0.0f}},
                          {std::nullopt, 2.0f, {2.0f, 0.0f}},
                          {glm::vec3(3.0f, 0.0f, 4.0f), 2.0f, {1.2f, 1.6f}}};
    for (const Case& c : cases) {
        const glm::vec2 got = fire_lean(c.wind, c.speed);
        EXPECT_NEAR(got.x, c.lean.x, 1e-6f);
        EXPECT_NEAR(got.y, c.lean.y, 1e-6f);
    }
    // The fixed-seed switch reaches flags.y of a new material.
    const FlameCubeCell cell = torch_flame_cell({0, 0, 0}, {1, 2, 3});
    const FlameCubeBuild build = build_flame_cubes(std::span(&cell, 1), {});
    FlameLightInputs in;
    in.fixed_seed = true;
    const renderer::Material m = fire_material_params(build, 1, 1.0f, glm::vec2(0.0f), in, {});
    EXPECT_EQ(m.pipeline, FIRE_CUBES_PIPELINE);
    std::uint32_t flags[4];
    std::memcpy(flags, m.uniforms.data() + flame_block::FLAGS, 16);
    EXPECT_EQ(flags[0], 1u);
    EXPECT_EQ(flags[1], 1u);
}

// The shown materials take a new lean at most once a second, and only past a 0.05 move.
TEST(FireMaterial, TheLeanSyncIsThrottledAndThresholded) {
    renderer::RenderAssets assets;
    renderer::Material m;
    m.uniforms.assign(flame_block::SIZE, 0);
    const renderer::MaterialId id = assets.add_material(m);
    engine::World w;
    w.insert_resource(client::render::MeshAssets{&assets});
    w.insert_resource(engine::Time{});
    FireDebug dbg;
    dbg.wind = 1.0f;
    w.insert_resource(dbg);
    FireCubes fc;
    fc.shown[{0, 0, 0}] = FireCubeChunk{w.spawn(), id, 0, 0, 0};
    w.insert_resource(std::move(fc));
    const auto look = [&] {
        glm::vec2 v;
        std::memcpy(&v[0], assets.material(id)->uniforms.data() + flame_block::LOOK, 8);
        return v;
    };
    const auto at = [&](double s, float speed) {
        w.resource_mut<engine::Time>().elapsed = std::chrono::duration_cast<engine::Duration>(std::chrono::duration<double>(s));
        w.resource_mut<FireDebug>().wind = speed;
        sync_fire_cube_materials(w);
    };
    at(0.0, 1.0f);
    EXPECT_EQ(look(), glm::vec2(1.0f, 0.0f));
    at(0.5, 2.0f);
    EXPECT_EQ(look(), glm::vec2(1.0f, 0.0f)) << "half a second later: not looked at";
    const std::uint64_t v = assets.material_entry(id)->version;
    at(1.5, 1.04f);
    EXPECT_EQ(assets.material_entry(id)->version, v) << "a move of 0.04 writes nothing";
    at(2.6, 1.06f);
    EXPECT_EQ(look(), glm::vec2(1.06f, 0.0f));
}
