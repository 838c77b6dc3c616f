// Fire cubes without a GPU: tiers with their band, the cells a chunk's cubes are built from,
// and the re-tiering as the camera moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>

#include "base/hash.hpp"
#include "base/tests/waits.hpp"
#include "client/fire/fire_cubes.hpp"
#include "client/app/capture_target.hpp"
#include "client/fire/bursts.hpp"
#include "client/fire/fire_plugin.hpp"
#include "client/render/draw.hpp"
#include "client/shell/relaunch.hpp"
#include "client/visuals/light_clock.hpp"
#include "client/visuals/scene.hpp"
#include "engine/default_plugins.hpp"
#include "engine/time.hpp"
#include "game/mirror/client_world.hpp"
#include "renderer/render_world.hpp"
#include "voxel_core/blocks.hpp"

namespace client_fire_cubes_test {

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

namespace {

// A cell burning its fuel at (x, y, z) of its chunk.
FlameCell burning(std::int32_t x, std::int32_t y, std::int32_t z) {
    FlameCell f;
    f.x = x;
    f.y = y;
    f.z = z;
    f.fuel = 1;
    return f;
}

// Chunk (0, 0, 0)'s cells lit at time 0, and their clusters.
FireClusters clustered(BurningCells& cells, const std::vector<FlameCell>& scan) {
    cells.replace_chunk_cells({0, 0, 0}, scan, 0.0f);
    FireClusters clusters;
    std::vector<ChunkPos> changed = cells.changed;
    build_fire_clusters(clusters, cells, changed, 0.0f, {});
    return clusters;
}

}  // namespace

TEST(FireCubeCells, BurningCellsTakeTheirClusterClassAndMagmaTopsFollow) {
    BurningCells cells;
    std::vector<FlameCell> scan;
    for (std::int32_t x = 0; x < 12; ++x) scan.push_back(burning(x, 3, 4));
    const FireClusters clusters = clustered(cells, scan);
    const std::vector<std::array<std::int32_t, 3>> tops{{7, 9, 7}};
    const auto out = chunk_cube_cells({0, 0, 0}, cells.chunks.at({0, 0, 0}), tops, clusters, 0.5f);
    ASSERT_EQ(out.size(), 13u);
    EXPECT_EQ(out[0].cls, 2) << "a fire of 12 cells";
    EXPECT_EQ(out[0].anchor, glm::vec3(0.5f, 3.0f, 4.5f));
    EXPECT_EQ(out[0].flags, FLAME_IGNITING);
    EXPECT_EQ(out[0].seed, cells.chunks.at({0, 0, 0})[0].seed);
    EXPECT_EQ(out[12].flags, FLAME_STEADY | FLAME_MAGMA);
    EXPECT_EQ(out[12].anchor, glm::vec3(7.5f, 10.0f, 7.5f));
}

// A sparse fire, one cell a bin: the cells still take their cluster's class.
TEST(FireCubeCells, CellsAloneInTheirBinsTakeTheirClusterClass) {
    BurningCells cells;
    std::vector<FlameCell> scan;
    for (std::int32_t z = 0; z < 8; z += 4)
        for (std::int32_t x = 0; x < 32; x += 4) scan.push_back(burning(x, 3, z));
    const FireClusters clusters = clustered(cells, scan);
    ASSERT_EQ(clusters.clusters.size(), 1u);
    const auto out = chunk_cube_cells({0, 0, 0}, cells.chunks.at({0, 0, 0}), {}, clusters, 0.5f);
    ASSERT_EQ(out.size(), 16u);
    for (const FlameCubeCell& c : out) EXPECT_EQ(c.cls, 2) << "a fire of 16 cells, at " << c.x << ", " << c.z;
}

// The gathered flags follow the cell's age on the fire clock: just lit below a second (not
// when settled), settled from a minute on; a start ahead of the clock (wrapped) is not just lit.
// Magma tops come settled, seeded by their world cell.
TEST(FireCubeCells, FlagsFollowTheAgeAndMagmaTopsAreSeededByTheirCell) {
    struct Row {
        std::uint8_t flags;
        float start, t;
        std::uint8_t want;
    } rows[] = {
        {0, 100.0f, 100.5f, FLAME_IGNITING}, {CELL_IGNITING, 100.0f, 101.0f, 0},  {0, 100.0f, 160.0f, FLAME_STEADY},
        {CELL_STEADY, 100.0f, 100.5f, FLAME_STEADY}, {0, 1000.0f, 100.0f, 0}, {0, 3590.0f, 10.0f, 0},
    };
    const FireClusters none;
    for (const Row& r : rows) {
        BurningCell c;
        c.flags = r.flags;
        c.start = r.start;
        const auto out = chunk_cube_cells({0, 0, 0}, std::span(&c, 1), {}, none, r.t);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].flags, r.want) << "flags " << int(r.flags) << " lit at " << r.start << ", gathered at " << r.t;
    }
    const std::vector<std::array<std::int32_t, 3>> tops{{0, 31, 0}};
    const auto magma = chunk_cube_cells({1, -1, 2}, {}, tops, none, 0.0f);
    ASSERT_EQ(magma.size(), 1u);
    EXPECT_EQ(magma[0].anchor, glm::vec3(0.5f, 32.0f, 0.5f));
    const auto u = [](std::int32_t v) { return static_cast<std::uint32_t>(v); };
    EXPECT_EQ(magma[0].seed, base::lowbias32(base::lowbias32(base::lowbias32(u(64)) ^ u(-1)) ^ u(32) ^ 0x4d41474dU));
    EXPECT_TRUE(chunk_cube_cells({0, 0, 0}, {}, {}, none, 0.0f).empty());
}

// The hash sees each cell's place and class, in order, and nothing else.
TEST(FireCubeCells, TheContentHashSeesPlacesAndClassesOnly) {
    std::vector<FlameCubeCell> base(2);
    base[0].x = 1, base[0].y = 2, base[0].z = 3, base[0].cls = 4;
    base[1].x = 31, base[1].y = 0, base[1].z = 5, base[1].cls = 11;
    EXPECT_EQ(cube_cells_hash(base), 0x9a21f52afc1dbbc8u) << "FNV-1a 64 over one word a cell";
    EXPECT_EQ(cube_cells_hash({}), base::FNV1A64_OFFSET);
    struct Row {
        const char* what;
        void (*change)(std::vector<FlameCubeCell>&);
        bool differs;
    } rows[] = {
        {"a cell moved", [](auto& c) { c[1].z = 6; }, true},
        {"a class changed", [](auto& c) { c[0].cls = 2; }, true},
        {"the order swapped", [](auto& c) { std::swap(c[0], c[1]); }, true},
        {"a cell more", [](auto& c) { c.push_back(c[0]); }, true},
        {"flags, seed and times", [](auto& c) { c[0].flags = 3, c[0].seed = 9, c[0].start = 5.0f, c[0].burnout = 7.0f; }, false},
        {"the anchor and fuel", [](auto& c) { c[1].anchor = glm::vec3(1.0f), c[1].fuel = 6, c[1].drop = 2; }, false},
    };
    for (const Row& r : rows) {
        auto cells = base;
        r.change(cells);
        EXPECT_EQ(cube_cells_hash(cells) != cube_cells_hash(base), r.differs) << r.what;
    }
}

// The renderer's check after a frame: prepared entries set their flag and go, waiting ones stay
// in order, and one whose build the app dropped goes without being asked about.
TEST(FireCubeReady, TheCheckSetsPreparedFlagsAndForgetsDroppedBuilds) {
    Ready ready;
    const auto id = [](std::uint32_t i) { return renderer::MeshId{i, 1}; };
    ready.render = false;
    EXPECT_TRUE(ready.track(id(9), {})->load()) << "without a renderer a build is ready at once";
    EXPECT_TRUE(ready.list->entries.empty());
    ready.render = true;
    auto a = ready.track(id(1), {}), b = ready.track(id(2), {}), c = ready.track(id(3), {});
    EXPECT_FALSE(a->load() || b->load() || c->load());
    b.reset();
    std::vector<std::uint32_t> asked;
    check_fire_cube_ready(*ready.list, [&](const ReadyEntry& e) {
        asked.push_back(e.mesh.index);
        return e.mesh.index == 3;
    });
    EXPECT_EQ(asked, (std::vector<std::uint32_t>{1, 3})) << "the dropped build is not asked about";
    EXPECT_FALSE(a->load());
    EXPECT_TRUE(c->load());
    ASSERT_EQ(ready.list->entries.size(), 1u);
    EXPECT_EQ(ready.list->entries[0].mesh.index, 1u);
    renderer::RenderWorld rw;
    request_ready_uploads(*ready.list, rw);
    EXPECT_EQ(rw.upload_meshes, (std::vector<renderer::MeshId>{id(1)})) << "only the waiting build is uploaded";
}

namespace {
// The cube systems alone over hand-made burning cells, on a pinned light clock, drawing into
// `assets`; a viewer in chunk (0, 0, 0).
struct CubeRig {
    renderer::RenderAssets assets;
    engine::App app;
    engine::World& w = app.world();

    CubeRig() {
        app.add_plugin(engine::MinimalPlugins{{1, 2, 1}});
        FireCubes fc;
        fc.spare_builds = warm_flame_builds();
        w.insert_resource(std::move(fc));
        w.insert_resource(FlameMeshing{});
        w.insert_resource(BurningCells{});
        w.insert_resource(FireClusters{});
        w.insert_resource(FireQuality{});
        w.insert_resource(FireStats{});
        w.insert_resource(FireJobShare{});
        w.insert_resource(Ready{});
        w.insert_resource(FireMaterialPoints{});
        w.insert_resource(client::render::MeshAssets{&assets});
        clock(100.0f);
        w.spawn(client::visuals::Transform{glm::vec3(16.0f, 16.0f, 16.0f)}, client::visuals::ChunkViewer{});
        app.add_systems(engine::Update, engine::system("cubes", update_fire_cubes));
    }
    FireCubes& cubes() { return w.resource_mut<FireCubes>(); }
    void clock(float t) { w.insert_resource(client::visuals::LightClock::pinned(t)); }
    // Cells lit now along x from x0 in chunk p (none: the chunk's fire is out), listed as changed.
    void burn(ChunkPos p, std::int32_t x0, std::int32_t n, std::uint8_t flags = 0) {
        std::vector<FlameCell> scan;
        for (std::int32_t x = x0; x < x0 + n; ++x) scan.push_back(burning(x, 4, 4));
        auto& cells = w.resource_mut<BurningCells>();
        const float t = std::get<client::visuals::LightClock::Pinned>(w.resource<client::visuals::LightClock>().value).seconds;
        cells.replace_chunk_cells(p, scan, t);
        if (auto it = cells.chunks.find(p); it != cells.chunks.end())
            for (BurningCell& c : it->second) c.flags = flags;
        w.resource_mut<FlameMeshing>().note_changed(p);
    }
    // Clusters of the cells as they are now: a new generation.
    void regroup(std::span<const ChunkPos> changed) {
        build_fire_clusters(w.resource_mut<FireClusters>(), w.resource<BurningCells>(), changed, 0.0f, {});
    }
    // Updates until no build runs, waits or is queued.
    bool settle() {
        const auto deadline = std::chrono::steady_clock::now() + test_waits::LIMIT;
        while (std::chrono::steady_clock::now() < deadline) {
            app.update();
            const FireCubes& fc = cubes();
            if (fc.jobs.empty() && fc.queue.empty() && fc.swaps.empty()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // The mesh the chunk's entity draws, if any.
    std::optional<renderer::MeshId> drawn(ChunkPos p) {
        const auto it = cubes().shown.find(p);
        if (it == cubes().shown.end()) return std::nullopt;
        const auto* d = w.get<client::render::MeshDraw>(it->second.entity);
        return d != nullptr ? std::optional(d->mesh) : std::nullopt;
    }
};
}  // namespace

// The screen factor comes from the height the viewer draws into: its window for the game camera,
// its image for a scene camera, 1 when neither is known. A chunk 20 blocks out is within the near
// limit at 1440 pixels and beyond it at 720; the count is the bursts' share plus the ranking's.
TEST(FireCubes, TheViewersHeightScalesTheTiersAndTheCountAddsTheBursts) {
    enum class Target { None, Window, Image };
    struct Row {
        Target target;
        std::uint32_t height;
        std::uint32_t burst;
        std::uint8_t assigned;
    } rows[] = {
        {Target::None, 0, 0, 0},       {Target::Window, 720, 0, 1},  {Target::Window, 2160, 0, 0},
        {Target::Image, 720, 0, 1},    {Target::Image, 1440, 0, 0},
        {Target::Window, 1440, 23990, 1},  // the bursts leave 10 cubes: too few for full detail
        {Target::Window, 720, 5990, 1},
    };
    for (const Row& r : rows) {
        CubeRig rig;
        engine::Entity viewer;
        rig.w.query<const client::visuals::Transform>().with<client::visuals::ChunkViewer>().each(
            [&](engine::Entity e, const client::visuals::Transform&) { viewer = e; });
        if (r.target == Target::Window) {
            rig.w.insert(viewer, client::visuals::CameraVisuals{});
            client::shell::WindowRecord window;
            window.physical_width = r.height * 16 / 9;
            window.physical_height = r.height;
            rig.w.insert_resource(window);
        } else if (r.target == Target::Image) {
            client::app::RenderImages images;
            client::render::SceneCamera camera;
            camera.image = images.add({r.height * 2, r.height});
            rig.w.insert_resource(std::move(images));
            rig.w.insert(viewer, camera);
        }
        BurstSlots bursts;
        bursts.shown_cubes = r.burst;
        rig.w.insert_resource(std::move(bursts));
        rig.burn({0, 0, 0}, 4, 1, CELL_STEADY);
        ASSERT_TRUE(rig.settle()) << r.height;
        const CubeChunk& e = rig.cubes().chunks.at({0, 0, 0});
        EXPECT_EQ(e.assigned, r.assigned) << "height " << r.height << ", bursts " << r.burst;
        EXPECT_EQ(rig.w.resource<FireStats>().cubes, r.burst + e.cost[r.assigned]) << "height " << r.height;
        EXPECT_EQ(rig.w.resource<FireStats>().mesh_kb, rig.cubes().shown.at({0, 0, 0}).bytes / 1024);
    }
}

// A chunk built while a cell was unsettled is built again once a minute of fire clock has passed
// since, and not before; a settled chunk keeps its mesh; a clock that stands (a ranking forced by
// another chunk's change) rebuilds nothing.
TEST(FireCubes, YoungChunksAreRebuiltAfterAMinuteOfFireClock) {
    struct Row {
        const char* what;
        std::uint8_t flags;
        float later;
        bool other_chunk;  // a change elsewhere forces a ranking
        bool rebuilt;
    } rows[] = {
        {"unsettled, 59.5 s on", 0, 159.5f, false, false},
        {"unsettled, 60 s on", 0, 160.0f, false, true},
        {"unsettled, the clock wrapped past 60 s", 0, 3600.0f + 160.5f, false, true},
        {"settled, 10 minutes on", CELL_STEADY, 700.0f, false, false},
        {"unsettled, the clock standing", 0, 100.0f, true, false},
    };
    for (const Row& r : rows) {
        CubeRig rig;
        rig.burn({0, 0, 0}, 4, 1, r.flags);
        ASSERT_TRUE(rig.settle()) << r.what;
        ASSERT_EQ(rig.cubes().finished, 1u) << r.what;
        EXPECT_EQ(rig.cubes().chunks.at({0, 0, 0}).young, r.flags == 0) << r.what;
        rig.clock(r.later);
        if (r.other_chunk) rig.burn({1, 0, 0}, 0, 1, CELL_STEADY);
        for (int i = 0; i < 3; ++i) rig.app.update();
        ASSERT_TRUE(rig.settle()) << r.what;
        EXPECT_EQ(rig.cubes().finished, (r.rebuilt ? 2u : 1u) + (r.other_chunk ? 1u : 0u)) << r.what;
        EXPECT_EQ(rig.cubes().chunks.at({0, 0, 0}).built_at, r.rebuilt ? std::fmod(r.later, 3600.0f) : 100.0f) << r.what;
        if (r.rebuilt) {
            EXPECT_FALSE(rig.cubes().chunks.at({0, 0, 0}).young) << r.what << ": a minute's burning settles the cell";
        }
    }
}

// A new grouping of the clusters rebuilds only the chunks whose cells' classes it changed: a fire
// across two chunks shrinks in one of them, and the other, untouched, changes class.
TEST(FireCubes, ARegroupingRebuildsOnlyChunksWhoseContentHashChanged) {
    CubeRig rig;
    rig.burn({0, 0, 0}, 31, 1);
    rig.burn({1, 0, 0}, 0, 11);
    const std::vector<ChunkPos> both{{0, 0, 0}, {1, 0, 0}};
    rig.regroup(both);
    ASSERT_TRUE(rig.settle());
    ASSERT_EQ(rig.cubes().finished, 2u);
    const std::uint64_t twelve = rig.cubes().chunks.at({0, 0, 0}).hash;
    const std::optional<renderer::MeshId> first = rig.drawn({0, 0, 0});
    ASSERT_TRUE(first);

    rig.regroup(both);  // the same cells grouped again
    ASSERT_TRUE(rig.settle());
    EXPECT_EQ(rig.cubes().finished, 2u) << "the same content builds nothing";
    EXPECT_EQ(rig.drawn({0, 0, 0}), first);

    rig.burn({1, 0, 0}, 0, 1);  // two cells left: the fire's class drops from 2 to 1
    const std::vector<ChunkPos> shrunk{{1, 0, 0}};
    rig.regroup(shrunk);
    ASSERT_TRUE(rig.settle());
    EXPECT_NE(rig.cubes().chunks.at({0, 0, 0}).hash, twelve);
    EXPECT_EQ(rig.cubes().finished, 4u) << "both chunks built again";
    EXPECT_NE(rig.drawn({0, 0, 0}), first) << "the untouched chunk's class changed";
}

// A build whose assets the renderer never prepares leaves the old mesh on screen, and the chunk's
// next build waits in the queue; once ready it swaps in place and the next one starts.
TEST(FireCubes, ABuildNotReadyKeepsTheOldMeshAndTheNextBuildWaits) {
    CubeRig rig;
    rig.burn({0, 0, 0}, 4, 1, CELL_STEADY);
    ASSERT_TRUE(rig.settle());
    const std::optional<renderer::MeshId> first = rig.drawn({0, 0, 0});
    ASSERT_TRUE(first) << "shown at once without a renderer";
    const engine::Entity entity = rig.cubes().shown.at({0, 0, 0}).entity;

    rig.w.resource_mut<Ready>().render = true;  // a renderer that never prepares anything
    rig.burn({0, 0, 0}, 4, 2, CELL_STEADY);
    const auto deadline = std::chrono::steady_clock::now() + test_waits::LIMIT;
    while (!rig.cubes().chunks.at({0, 0, 0}).pending && std::chrono::steady_clock::now() < deadline) rig.app.update();
    ASSERT_TRUE(rig.cubes().chunks.at({0, 0, 0}).pending) << "awaited the second build";
    rig.burn({0, 0, 0}, 4, 3, CELL_STEADY);
    for (int i = 0; i < 20; ++i) rig.app.update();
    EXPECT_EQ(rig.drawn({0, 0, 0}), first) << "the old mesh stays";
    EXPECT_EQ(rig.cubes().swaps, (std::vector<ChunkPos>{ChunkPos{0, 0, 0}}));
    EXPECT_TRUE(rig.cubes().jobs.empty()) << "no build starts while one waits";
    EXPECT_TRUE(rig.cubes().queued.contains({0, 0, 0}));
    EXPECT_EQ(rig.cubes().finished, 2u);
    ASSERT_EQ(rig.w.resource<Ready>().list->entries.size(), 1u);
    const renderer::MeshId second = rig.cubes().chunks.at({0, 0, 0}).pending->mesh;

    check_fire_cube_ready(*rig.w.resource<Ready>().list, [](const ReadyEntry&) { return true; });
    rig.app.update();
    EXPECT_EQ(rig.drawn({0, 0, 0}), second) << "swapped in";
    EXPECT_EQ(rig.cubes().shown.at({0, 0, 0}).entity, entity) << "on the same entity";
    EXPECT_EQ(rig.assets.mesh(*first), nullptr) << "the old mesh is released";
    const auto later = std::chrono::steady_clock::now() + test_waits::LIMIT;
    while (rig.cubes().finished < 3 && std::chrono::steady_clock::now() < later) rig.app.update();
    EXPECT_EQ(rig.cubes().finished, 3u) << "the waiting build ran";
    EXPECT_EQ(rig.drawn({0, 0, 0}), second) << "and waits in turn";
}

// A chunk whose fire goes out while its build waits drops the build, and the renderer's entry
// for it dies with it.
TEST(FireCubes, ADroppedBuildsReadinessFlagDies) {
    CubeRig rig;
    rig.w.resource_mut<Ready>().render = true;
    rig.burn({0, 0, 0}, 4, 1, CELL_STEADY);
    const auto deadline = std::chrono::steady_clock::now() + test_waits::LIMIT;
    while (rig.cubes().swaps.empty() && std::chrono::steady_clock::now() < deadline) rig.app.update();
    ASSERT_EQ(rig.cubes().swaps.size(), 1u) << "awaited the build";
    const ReadyList& list = *rig.w.resource<Ready>().list;
    ASSERT_EQ(list.entries.size(), 1u);
    EXPECT_FALSE(list.entries[0].flag.expired());
    const renderer::MeshId mesh = rig.cubes().chunks.at({0, 0, 0}).pending->mesh;
    rig.burn({0, 0, 0}, 0, 0);
    rig.app.update();
    EXPECT_FALSE(rig.cubes().chunks.contains({0, 0, 0}));
    EXPECT_TRUE(rig.cubes().swaps.empty());
    EXPECT_TRUE(list.entries[0].flag.expired());
    EXPECT_EQ(rig.assets.mesh(mesh), nullptr) << "its mesh is released";
    check_fire_cube_ready(*rig.w.resource<Ready>().list, [](const ReadyEntry&) { return false; });
    EXPECT_TRUE(list.entries.empty());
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
            const auto it = fc.chunks.find({0, 0, 0});
            if (it != fc.chunks.end() && it->second.tier == want && fc.jobs.empty() && fc.queue.empty()) return true;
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
            const auto a = fc.chunks.find({0, 0, 0}), b = fc.chunks.find({1, 0, 0});
            if (fc.built_for && fc.built_for->cube_budget == budget && fc.jobs.empty() && fc.queue.empty() && a != fc.chunks.end() &&
                b != fc.chunks.end() && a->second.built_tier == near && b->second.built_tier == far)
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
            if (fc.built_for && fc.built_for->detail == detail && fc.jobs.empty() && fc.queue.empty() && fc.swaps.empty() &&
                it != fc.shown.end()) {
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
        if (const auto it = fc.shown.find({0, 0, 0}); it != fc.shown.end() && fc.jobs.empty() && fc.swaps.empty())
            if (const auto* d = w.get<client::render::MeshDraw>(it->second.entity); d != nullptr && assets.mesh(d->mesh) != nullptr)
                shown = assets.mesh(d->mesh)->value.vertices.data();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_NE(shown, nullptr) << "awaited the chunk's first build on screen";
    EXPECT_NE(std::find(warm.begin(), warm.end(), shown), warm.end()) << "built into a warm spare";
    EXPECT_LE(w.resource<FireCubes>().spare_builds.size(), FIRE_JOB_LIMIT);
}

// The warm spare a first build took went to the renderer with its mesh: a warm mesh is made
// again on a free job slot, so the next chunk's first build still finds one.
TEST(FireCubes, TheSparesAreWarmAgainOnceAFirstBuildIsShown) {
    renderer::RenderAssets assets;
    const auto made = fire_plugin_app(&assets);
    engine::App& app = *made;
    auto& w = app.world();
    const auto warm = [](const FlameCubeBuild& b) {
        return b.mesh && b.mesh->vertices.capacity() >= std::size_t{WARM_BOXES} * 8 * FLAME_VERTEX_BYTES &&
               b.mesh->indices.capacity() >= std::size_t{WARM_BOXES} * 36;
    };
    burn_one_cell_at_the_viewer(w);
    const std::uint8_t* shown = nullptr;
    bool rewarmed = false;
    const auto deadline = std::chrono::steady_clock::now() + test_waits::LIMIT;
    while (!rewarmed && std::chrono::steady_clock::now() < deadline) {
        app.update();
        const auto& fc = w.resource<FireCubes>();
        if (const auto it = fc.shown.find({0, 0, 0}); shown == nullptr && it != fc.shown.end())
            if (const auto* d = w.get<client::render::MeshDraw>(it->second.entity); d != nullptr && assets.mesh(d->mesh) != nullptr)
                shown = assets.mesh(d->mesh)->value.vertices.data();
        rewarmed = shown != nullptr && fc.spare_builds.size() == FIRE_JOB_LIMIT &&
                   std::all_of(fc.spare_builds.begin(), fc.spare_builds.end(), warm);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_NE(shown, nullptr) << "awaited the chunk's first build on screen";
    EXPECT_TRUE(rewarmed) << "every spare warm again";
    for (const FlameCubeBuild& b : w.resource<FireCubes>().spare_builds) {
        if (b.mesh) {
            EXPECT_NE(b.mesh->vertices.data(), shown) << "the shown mesh stays the renderer's";
        }
    }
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

}  // namespace client_fire_cubes_test
