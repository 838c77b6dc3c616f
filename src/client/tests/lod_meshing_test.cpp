// Far terrain on the null back end: a scripted LodStore and chunk mirror drive the meshing
// limits, the byte account, stamp replacement, quadrant hiding, retirement and the local source;
// the far ground's meshes carry their tile's slope.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/tests/waits.hpp"
#include "client/lod/coverage.hpp"
#include "client/lod/height.hpp"
#include "client/lod/lod_meshing.hpp"
#include "client/render/chunk_job.hpp"
#include "client/render/triangle_mesh.hpp"
#include "client/render/chunk_render_plugin.hpp"
#include "client/render/draw.hpp"
#include "client/render/material_handles.hpp"
#include "client/render/water_meshing.hpp"
#include "engine/app.hpp"
#include "engine/default_plugins.hpp"
#include "engine/time.hpp"
#include "renderer/renderer.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/lod/mesher.hpp"
#include "voxel_core/mesh/water_mesh.hpp"
#include "voxel_core/worldgen/chunkgen.hpp"

namespace client::lod::lod_meshing_test {
namespace {

using game::mirror::ChunkEvent;
using game::mirror::ChunkEventKind;
using game::mirror::ClientWorld;
using game::mirror::LodStore;
using game::mirror::StoredTile;
using game::mirror::TileKey;
using namespace std::chrono_literals;

voxel_core::lod::LodTile hill_tile(std::uint8_t base) {
    voxel_core::lod::LodTile t;
    for (std::size_t i = 0; i < 1024; ++i) {
        t.planes[i] = static_cast<std::uint8_t>(base + (i % 32) / 8);
        t.planes[1024 + i] = 3;
    }
    return t;
}

struct Harness {
    std::unique_ptr<engine::App> app = std::make_unique<engine::App>();
    renderer::RenderAssets assets;
    std::shared_ptr<engine::Instant> now = std::make_shared<engine::Instant>();

    // Whether the far mesh state was marked changed in each frame, as a system after the chain sees it.
    std::shared_ptr<std::vector<bool>> marked = std::make_shared<std::vector<bool>>();

    explicit Harness(std::optional<LocalLodSource> local = std::nullopt) {
        app->insert_resource(engine::Clock{[t = now] { return *t; }});
        app->add_plugin(engine::MinimalPlugins{{1, 2, 1}});
        app->insert_resource(ClientWorld{});
        app->add_plugin(render::ChunkRenderPlugin{});
        app->add_plugin(LodPlugin{local});
        app->insert_resource(render::MeshAssets{&assets});
        app->insert_resource(render::ChunkMaterial{assets.add_material({})});
        app->insert_resource(render::WaterMaterial{assets.add_material({})});
        app->insert_resource(render::FarGroundMaterial{assets.add_material({})});
        app->add_systems(engine::Update, engine::system("test::far_mesh_marks", [marks = marked](engine::World& w) {
                                             marks->push_back(w.resource_changed<LodMeshing>());
                                         }).after(std::string(RETIRE_LOD_MESHES)));
        app->finish();
        app->cleanup();
    }
    engine::World& w() { return app->world(); }
    LodMeshing& m() { return w().resource_mut<LodMeshing>(); }
    LodStore& store() { return w().resource_mut<LodStore>(); }
    void put(Key k, std::uint16_t stamp = 0, std::uint8_t base = 130) {
        store().tiles.insert_or_assign(store_key(k), StoredTile{hill_tile(base), stamp});
    }
    void update(std::chrono::nanoseconds step = 16ms) {
        *now += step;
        app->update();
    }
    void settle() {
        const auto give_up = std::chrono::steady_clock::now() + test_waits::LIMIT;
        while (std::chrono::steady_clock::now() < give_up) {
            update();
            if (m().tasks.empty() && m().want.empty()) return;
            std::this_thread::sleep_for(1ms);
        }
    }
    // Far mesh entities alive, by key.
    std::map<std::tuple<int, int, int>, int> alive() {
        std::map<std::tuple<int, int, int>, int> out;
        w().each<const LodMesh>([&](engine::Entity, const LodMesh& l) { ++out[{l.key.level, l.key.tx, l.key.tz}]; });
        return out;
    }
    std::uint64_t counted_bytes() {
        std::uint64_t sum = 0;
        for (const auto& [k, s] : m().shown) sum += s.bytes;
        for (const RetiredLod& r : m().retired) sum += r.bytes;
        return sum;
    }
    void camera(float x, float z) {
        w().spawn(render::ChunkViewer{}, render::Transform{glm::vec3(x, 100.0f, z)});
    }
};

// Grouped by facing, a far mesh keeps every quad, and an eye leaves out only runs it sees from
// behind: each quad whose front faces a sample eye lies in what the renderer still draws.
TEST(LodFacing, RunsKeepEveryQuadAndAllThatFacesTheEye) {
    voxel_core::lod::LodTile tile;
    for (std::size_t i = 0; i < 1024; ++i) {
        tile.planes[i] = static_cast<std::uint8_t>(120 + (i * 7919) % 13);
        tile.planes[1024 + i] = i % 5 == 0 ? voxel_core::lod::LEAVES_ID : 3;
    }
    voxel_core::lod::LodMeshScratch scratch;
    voxel_core::mesh::MeshBuffers ground, water;
    voxel_core::lod::mesh_lod_tile(tile, Key{-1, 2, 2}, 0, scratch, ground, water);
    using Quad = std::array<float, 12>;
    const auto quads = [](const voxel_core::mesh::MeshBuffers& m) {
        std::vector<Quad> out;
        for (std::size_t v = 0; v < m.positions.size(); v += 4) {
            Quad q{};
            for (std::size_t k = 0; k < 4; ++k)
                for (std::size_t c = 0; c < 3; ++c) q[k * 3 + c] = m.positions[v + k][c];
            out.push_back(q);
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    const std::vector<Quad> before = quads(ground);
    const std::vector<renderer::FacingRange> runs = group_quads_by_facing(ground);
    ASSERT_EQ(runs.size(), 6u);  // tops, canopy undersides and four wall directions
    EXPECT_EQ(quads(ground), before);
    std::uint32_t next = 0;
    for (const renderer::FacingRange& r : runs) {
        EXPECT_EQ(r.indices.first, next);
        next += r.indices.count;
    }
    const auto n = static_cast<std::uint32_t>(ground.indices.size());
    EXPECT_EQ(next, n);

    const glm::vec3 eyes[] = {{-40, 200, 30}, {300, 70, -90}, {64, 40, 64}, {70, 300, 500}};
    std::vector<renderer::IndexRange> drawn;
    for (const glm::vec3& eye : eyes) {
        renderer::facing_index_ranges(runs, n, eye, drawn);
        std::uint32_t kept = 0;
        for (const renderer::IndexRange& r : drawn) kept += r.count;
        EXPECT_LT(kept, n) << eye.x << " " << eye.y << " " << eye.z;
        for (std::uint32_t q = 0; q * 6 < n; ++q) {
            const auto& p = ground.positions[q * 4];
            const auto& nm = ground.normals[q * 4];
            const float facing = nm[0] * (eye.x - p[0]) + nm[1] * (eye.y - p[1]) + nm[2] * (eye.z - p[2]);
            if (facing <= 0.0f) continue;
            const bool in = std::any_of(drawn.begin(), drawn.end(), [&](const renderer::IndexRange& r) {
                return q * 6 >= r.first && q * 6 + 6 <= r.first + r.count;
            });
            EXPECT_TRUE(in) << "quad " << q << " faces " << eye.x << " " << eye.y << " " << eye.z;
        }
    }
}

// The foliage road through a chunk job (the block mesh built from the five lists) with no blades.
struct NoBlades final : render::FoliageJob {
    std::optional<render::FoliageMesh> grow(const render::FoliageFaces&) const override { return std::nullopt; }
};

// A near chunk's job hands its mesh over with the mesher's direction groups as facing runs, on
// both roads (with foliage and without): the runs hold every quad, each in its direction's run
// and within its planes, and an eye leaves out only what it sees from behind; an eye in a cave
// the chunk closes round it keeps all six.
TEST(ChunkFacing, RunsHoldEveryQuadAndAllThatFacesTheEye) {
    using voxel_core::Chunk;
    const auto terrain = [](voxel_core::ChunkPos p) {
        return std::make_shared<const Chunk>(
            voxel_core::worldgen::generate_chunk(42, voxel_core::worldgen::WorldgenKind::TerrainV5, p));
    };
    // Stone over cells 4 to 27 on every axis, hollow over 10 to 21, and a pillar in the hollow.
    auto shell = std::make_shared<Chunk>();
    for (std::uint32_t x = 4; x < 28; ++x)
        for (std::uint32_t y = 4; y < 28; ++y)
            for (std::uint32_t z = 4; z < 28; ++z) {
                const bool hollow = x >= 10 && x < 22 && y >= 10 && y < 22 && z >= 10 && z < 22;
                const bool pillar = x >= 18 && x < 20 && z >= 12 && z < 14;
                if (!hollow || pillar) voxel_core::chunk_set_block(*shell, voxel_core::cell_index(x, y, z), voxel_core::blocks::STONE);
            }
    std::vector<render::ChunkMeshInput> inputs(3);
    inputs[0].chunk = terrain({0, 0, 0});
    inputs[0].neighbours = {terrain({1, 0, 0}), nullptr, terrain({0, 1, 0}), terrain({0, -1, 0}), nullptr, nullptr};
    inputs[1].chunk = terrain({2, -1, 3});
    inputs[1].pos = {2, -1, 3};
    inputs[2].chunk = shell;
    const glm::vec3 eyes[] = {{-40, 200, 30}, {50, 10, -20}, {16, 16, 16}, {-5, -30, 70}, {10, 40, 31}, {19, 16, 11}};
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        for (const bool foliage : {false, true}) {
            render::ChunkMeshInput in = inputs[i];
            if (foliage) in.foliage = std::make_shared<NoBlades>();
            const render::ChunkMeshOutput out = render::run_chunk_mesh_job(in);
            ASSERT_TRUE(out.mesh.has_value()) << i;
            const renderer::MeshData& mesh = out.mesh->mesh;
            const auto n = static_cast<std::uint32_t>(mesh.short_indices.size() + mesh.indices.size());
            const auto vec = [&](std::size_t vertex, std::size_t offset) {
                glm::vec3 v;
                std::memcpy(&v[0], mesh.vertices.data() + vertex * render::TRIANGLE_VERTEX_BYTES + offset, 12);
                return v;
            };
            const std::vector<renderer::FacingRange>& runs = mesh.facing;
            if (i == 2) {
                ASSERT_EQ(runs.size(), 6u) << "the shell faces every way";
            }
            std::uint32_t next = 0;
            for (const renderer::FacingRange& r : runs) {
                EXPECT_EQ(r.indices.first, next) << i;
                next += r.indices.count;
                glm::vec3 normal(0.0f);
                normal[r.axis] = r.positive ? 1.0f : -1.0f;
                for (std::uint32_t v = r.indices.first / 6 * 4; v < (r.indices.first + r.indices.count) / 6 * 4; ++v) {
                    EXPECT_EQ(vec(v, 12), normal) << i << " vertex " << v;
                    EXPECT_GE(vec(v, 0)[r.axis], r.low) << i << " vertex " << v;
                    EXPECT_LE(vec(v, 0)[r.axis], r.high) << i << " vertex " << v;
                }
            }
            EXPECT_EQ(next, n) << i << ": every quad lies in a run";
            std::vector<renderer::IndexRange> drawn;
            std::uint32_t least = n;
            for (const glm::vec3& eye : eyes) {
                renderer::facing_index_ranges(runs, n, eye, drawn);
                std::uint32_t kept = 0;
                for (const renderer::IndexRange& r : drawn) kept += r.count;
                least = std::min(least, kept);
                for (std::uint32_t q = 0; q * 6 < n; ++q) {
                    if (glm::dot(vec(q * 4, 12), eye - vec(q * 4, 0)) <= 0.0f) continue;
                    const bool in_drawn = std::any_of(drawn.begin(), drawn.end(), [&](const renderer::IndexRange& r) {
                        return q * 6 >= r.first && q * 6 + 6 <= r.first + r.count;
                    });
                    EXPECT_TRUE(in_drawn) << i << " quad " << q << " faces " << eye.x << " " << eye.y << " " << eye.z;
                }
            }
            EXPECT_LT(least, n) << i << ": some eye leaves a run out";
            // In the hollow, every direction has walls before and behind the eye.
            if (i == 2) {
                renderer::facing_index_ranges(runs, n, {16, 16, 16}, drawn);
                EXPECT_EQ(drawn, (std::vector<renderer::IndexRange>{{0, n}}));
            }
        }
    }
}

TEST(LodFacing, AMeshNotInQuadsIsLeftAsItIs) {
    voxel_core::mesh::MeshBuffers m;
    m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    m.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    m.uvs = {{0, 0}, {1, 0}, {0, 1}};
    m.uv1 = {{0, 0}, {0, 0}, {0, 0}};
    m.indices = {0, 1, 2};
    EXPECT_TRUE(group_quads_by_facing(m).empty());
    EXPECT_EQ(m.indices, (std::vector<std::uint32_t>{0, 1, 2}));
}

TEST(LodMeshingEcs, LimitsBytesAndTheNearestFirst) {
    Harness h;
    h.update();
    EXPECT_TRUE(h.m().shown.empty());
    EXPECT_EQ(h.m().bytes, 0u);

    h.camera(1000.0f, 0.0f);
    for (int i = 0; i < 24; ++i) h.put({i, 0, 2});
    h.update();
    EXPECT_EQ(h.m().tasks.size(), MAX_MESH_TASKS);
    // The first tasks are the tiles nearest the camera (x = 1000 lies in tile 7).
    EXPECT_EQ(h.m().tasks[0].key, (Key{7, 0, 2}));
    for (const LodTask& t : h.m().tasks) {
        while (!t.task.is_finished()) std::this_thread::sleep_for(1ms);
    }
    h.update();
    EXPECT_EQ(h.m().shown.size(), MAX_RESULTS_PER_FRAME);
    h.settle();
    EXPECT_EQ(h.m().shown.size(), 24u);
    EXPECT_GT(h.m().bytes, 0u);
    EXPECT_EQ(h.m().bytes, h.counted_bytes());
    for (const auto& [k, s] : h.m().shown) {
        EXPECT_TRUE(s.quadrants[0].ground.has_value());
        EXPECT_FALSE(s.quadrants[1].ground.has_value()) << "levels 2 to 4 fill quadrant 0 only";
        EXPECT_NE(h.w().get<render::NoShadow>(*s.quadrants[0].ground), nullptr);
        // The ground reads no light pages, and a camera that cannot see its box leaves it out.
        EXPECT_EQ(h.w().get<render::MeshDraw>(*s.quadrants[0].ground)->material,
                  h.w().resource<render::FarGroundMaterial>().handle);
        EXPECT_NE(h.w().get<render::BoxedDraw>(*s.quadrants[0].ground), nullptr);
        EXPECT_NE(h.w().get<render::Bounds>(*s.quadrants[0].ground), nullptr);
    }
}

TEST(LodMeshingEcs, ANewStampReplacesTheOldMeshesInOneStep) {
    Harness h;
    h.put({0, 0, 1}, 0);
    h.settle();
    const std::tuple<int, int, int> tile{1, 0, 0};
    ASSERT_EQ(h.alive()[tile], 4);  // four ground quadrants
    const engine::Entity old = *h.m().shown.at({0, 0, 1}).quadrants[0].ground;
    h.put({0, 0, 1}, 1, 140);
    const auto give_up = std::chrono::steady_clock::now() + test_waits::LIMIT;
    for (int i = 0; std::chrono::steady_clock::now() < give_up && h.m().shown.at({0, 0, 1}).stamp != 1; ++i) {
        h.update();
        EXPECT_EQ(h.alive()[tile], 4) << "never both, never neither, frame " << i;
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(h.m().shown.at({0, 0, 1}).stamp, 1);
    EXPECT_FALSE(h.w().is_alive(old));
    EXPECT_EQ(h.m().bytes, h.counted_bytes());

    // A result whose tile left the store while meshing makes nothing and leaves the bytes.
    const std::uint64_t bytes = h.m().bytes;
    h.put({9, 9, 2});
    h.update();
    ASSERT_EQ(h.m().tasks.size(), 1u);
    h.store().tiles.erase(store_key({9, 9, 2}));
    while (!h.m().tasks[0].task.is_finished()) std::this_thread::sleep_for(1ms);
    h.update();
    EXPECT_TRUE(h.m().tasks.empty());
    EXPECT_FALSE(h.m().shown.contains({9, 9, 2}));
    EXPECT_EQ(h.m().bytes, bytes);
}

// Frames in which nothing far changes leave the far mesh state unmarked, so the quadrant hiding
// walk, which runs only after a change, is not run every frame over every finest tile.
TEST(LodMeshingEcs, AnIdleFrameLeavesTheFarMeshStateUnmarked) {
    Harness h;
    h.camera(0.0f, 0.0f);
    for (int i = 0; i < 4; ++i) h.put({i, 0, 1});
    h.settle();
    ASSERT_EQ(h.m().shown.size(), 4u);
    h.update();
    h.marked->clear();
    for (int i = 0; i < 3; ++i) h.update();
    EXPECT_EQ(*h.marked, std::vector<bool>(3, false));
    // A new tile is still taken up, and marks the frames that change the state.
    h.put({9, 0, 1});
    h.settle();
    EXPECT_TRUE(h.m().shown.contains({9, 0, 1}));
    EXPECT_TRUE(std::find(h.marked->begin(), h.marked->end(), true) != h.marked->end());
}

void load_column(Harness& h, std::int32_t x, std::int32_t z) {
    for (std::int32_t y = -2; y <= 5; ++y) {
        const voxel_core::ChunkPos p{x, y, z};
        h.w().resource_mut<ClientWorld>().insert_chunk(p, std::make_shared<const voxel_core::Chunk>());
        h.w().send(ChunkEvent{ChunkEventKind::Loaded, 0, p, 0});
    }
}

TEST(LodMeshingEcs, AQuadrantHidesWhenItsColumnIsDrawnAndShowsWhenAChunkGoes) {
    Harness h;
    h.put({0, 0, 1});
    h.settle();
    const auto visible = [&](unsigned q) {
        return h.w().get<visuals::Visibility>(*h.m().shown.at({0, 0, 1}).quadrants[q].ground)->visible;
    };
    for (unsigned q = 0; q < 4; ++q) EXPECT_TRUE(visible(q));
    // Column (0, 0) with its four side neighbours: its empty chunks need no mesh.
    for (auto [x, z] : {std::pair{0, 0}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}}) load_column(h, x, z);
    const auto& mirror = h.w().resource<ClientWorld>();
    // The chunks' empty meshes come from the task pool, in their own time on a loaded machine.
    const auto give_up = std::chrono::steady_clock::now() + test_waits::LIMIT;
    for (int i = 0; std::chrono::steady_clock::now() < give_up; ++i) {
        h.update();
        const bool drawn = column_drawn_for_lod(0, 0, mirror, h.w().resource<render::ChunkMeshing>());
        EXPECT_EQ(visible(0), !drawn) << "the frame the column is drawn, frame " << i;
        if (drawn) break;
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_FALSE(visible(0));
    EXPECT_TRUE(visible(1)) << "column (1, 0) lacks its neighbour at x = 2";
    // A quadrant spawned over a drawn column starts hidden.
    h.put({0, 0, 1}, 5);
    h.settle();
    EXPECT_FALSE(visible(0));
    // A tile whose columns lie past the chunk coordinates' range (twice its index is a whole
    // turn of them away from column (0, 0)) has no chunk under it to hide it.
    const Key beyond{INT32_MIN, INT32_MIN, 1};
    h.put(beyond);
    h.settle();
    EXPECT_TRUE(h.w().get<visuals::Visibility>(*h.m().shown.at(beyond).quadrants[0].ground)->visible);
    // One chunk of the column dropped: shown again.
    h.w().resource_mut<ClientWorld>().remove_chunk({0, 3, 0});
    h.w().send(ChunkEvent{ChunkEventKind::Unloaded, 0, {0, 3, 0}, 0});
    h.update();
    h.update();
    EXPECT_TRUE(visible(0));
}

TEST(LodMeshingEcs, RetirementCases) {
    Harness h;
    // A level-1 tile with no ancestor in the store goes on the next run.
    h.put({0, 0, 1});
    h.settle();
    h.store().tiles.erase(store_key({0, 0, 1}));
    h.update();
    EXPECT_TRUE(h.m().retired.empty());
    EXPECT_TRUE(h.alive().empty());

    // A level-3 tile whose level-4 ancestor is in the store but not shown waits for it.
    h.put({2, 2, 3});
    h.settle();
    h.store().tiles.erase(store_key({2, 2, 3}));
    h.put({1, 1, 4});
    h.update();
    ASSERT_EQ(h.m().retired.size() + (h.m().shown.contains({2, 2, 3}) ? 1 : 0), 1u);
    h.settle();
    h.update();
    EXPECT_TRUE(h.m().retired.empty()) << "gone once the ancestor is shown";
    EXPECT_EQ(h.m().bytes, h.counted_bytes());

    // A level-2 tile whose child is in the store but not shown waits, at most 250 ms.
    h.put({40, 40, 2});
    h.settle();
    h.store().tiles.erase(store_key({40, 40, 2}));
    h.put({80, 80, 1});
    const auto hold_child_back = [&] {
        h.m().tasks.clear();
        h.m().want.clear();
    };
    h.update();
    hold_child_back();
    ASSERT_EQ(h.m().retired.size(), 1u);
    h.update(100ms);
    hold_child_back();
    h.update(100ms);
    EXPECT_EQ(h.m().retired.size(), 1u);
    h.update(100ms);
    EXPECT_TRUE(h.m().retired.empty());
    EXPECT_EQ(h.m().bytes, h.counted_bytes());
}

TEST(LodLocalSource, PlansBuildsNearestFirstAndPrunes) {
    Harness h(LocalLodSource{200, 0, 11, 2});
    h.camera(0.0f, 0.0f);
    h.update();
    const LocalLod& local = h.w().resource<LocalLod>();
    EXPECT_TRUE(local.planned);
    EXPECT_EQ(local.tasks.size(), MAX_LOCAL_TASKS);
    const auto wanted = voxel_core::lod::lod_wanted_keys(0, 0, 200, 0);
    for (std::size_t i = 0; i < MAX_LOCAL_TASKS; ++i) EXPECT_EQ(local.tasks[i].key, wanted[i]);
    const auto give_up = std::chrono::steady_clock::now() + test_waits::LIMIT;
    while (std::chrono::steady_clock::now() < give_up && (!local.queue.empty() || !local.tasks.empty())) {
        h.update();
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(h.store().tiles.size(), wanted.size());
    // The same tile as the server would build.
    const auto& stored = h.store().tiles.at(store_key(wanted[0]));
    EXPECT_EQ(stored.tile.planes, voxel_core::lod::build_lod_tile(11, 2, wanted[0]).planes);

    // 63 blocks: no plan; 64: a plan, and the tiles it no longer wants leave after it is built.
    h.w().each<render::Transform>([](engine::Entity, render::Transform& t) { t.translation.x = 63.0f; });
    h.update();
    EXPECT_EQ(h.w().resource<LocalLod>().center_x, 0);
    h.w().each<render::Transform>([](engine::Entity, render::Transform& t) { t.translation.x = 2000.0f; });
    h.update();
    EXPECT_EQ(h.w().resource<LocalLod>().center_x, 2000);
    EXPECT_TRUE(h.store().tiles.contains(store_key(wanted[0]))) << "kept until the new plan is built";
    const auto pruned_by = std::chrono::steady_clock::now() + test_waits::LIMIT;
    while (std::chrono::steady_clock::now() < pruned_by &&
           (!local.queue.empty() || !local.tasks.empty() || local.prune_due)) {
        h.update();
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_FALSE(h.store().tiles.contains(store_key(wanted[0])));
    EXPECT_EQ(h.store().tiles.size(), voxel_core::lod::lod_wanted_keys(2000, 0, 200, 0).size());
}

TEST(LodHeightLookup, FinestTileFirstCursorAndSea) {
    LodStore store;
    voxel_core::lod::LodTile fine = hill_tile(0);
    fine.planes[0] = 100;
    fine.planes[1024] = 255;
    fine.planes[1] = 130;
    fine.planes[1025] = 255;
    fine.planes[2] = 130;
    fine.planes[1026] = 3;
    fine.planes[3] = 0;
    store.tiles.emplace(TileKey{1, 0, 0}, StoredTile{std::move(fine), 0});
    voxel_core::lod::LodTile coarse = hill_tile(0);
    coarse.planes.fill(0);
    coarse.planes[0] = 90;
    store.tiles.emplace(TileKey{2, 0, 0}, StoredTile{std::move(coarse), 0});
    voxel_core::lod::LodTile west = hill_tile(0);
    west.planes[31] = 77;
    west.planes[1024 + 31] = 3;
    store.tiles.emplace(TileKey{1, -1, 0}, StoredTile{std::move(west), 0});

    LodHeightCursor c{&store, {}, nullptr};
    EXPECT_EQ(lod_surface_height(c, 0, 0), 63.0f);  // byte 100 under the sea
    EXPECT_EQ(lod_surface_height(c, 2, 0), 67.0f);  // byte 130 under the sea
    EXPECT_EQ(lod_surface_height(c, 4, 0), 67.0f);
    EXPECT_EQ(lod_surface_height(c, 6, 0), -63.0f);
    EXPECT_EQ(lod_surface_height(c, -1, 0), 14.0f);  // x = -1: tile -1, cell 31
    EXPECT_EQ(lod_surface_height(c, 100000, 0), std::nullopt);
    // A cursor on the level-2 tile keeps it for points inside it.
    LodHeightCursor coarse_cursor{&store, TileKey{2, 0, 0}, &store.tiles.at(TileKey{2, 0, 0})};
    EXPECT_EQ(lod_surface_height(coarse_cursor, 1, 1), 27.0f);
}

// Far ground finer than a pixel is shaded by its slope: every ground vertex of a tile, tops and
// risers alike and on the tile's edges too (where the next tile's corners meet them), carries
// the normal of the slope its cells step along, and water hides the bed's slope under it.
TEST(LodSlope, EveryGroundVertexCarriesTheSlopeItStepsAlong) {
    struct Case {
        const char* name;
        Key key;
        std::uint8_t (*height)(std::int32_t x, std::int32_t z);
        std::uint8_t id;
        std::optional<std::uint8_t> water;  // the water plane's level, everywhere
        std::array<float, 2> rise;          // blocks per block along x and z
    };
    const Case cases[] = {
        {"flat", Key{3, -2, 2}, [](std::int32_t, std::int32_t) -> std::uint8_t { return 120; }, 3, std::nullopt, {0.0f, 0.0f}},
        {"terraces up x", Key{-5, 7, 1}, [](std::int32_t x, std::int32_t) { return static_cast<std::uint8_t>(100 + x); }, 3,
         std::nullopt, {0.5f, 0.0f}},
        {"terraces down z", Key{0, -1, 3}, [](std::int32_t, std::int32_t z) { return static_cast<std::uint8_t>(140 - z); }, 2,
         std::nullopt, {0.0f, -0.125f}},
        {"two blocks a cell up both", Key{1, 1, 4},
         [](std::int32_t x, std::int32_t z) { return static_cast<std::uint8_t>(100 + 2 * x + 2 * z); }, 3, std::nullopt,
         {0.125f, 0.125f}},
        {"sea over a sloping bed", Key{2, 2, 2}, [](std::int32_t x, std::int32_t) { return static_cast<std::uint8_t>(80 + x); },
         voxel_core::lod::LOD_NO_SURFACE, std::nullopt, {0.0f, 0.0f}},
        {"lake over a sloping bed", Key{2, 3, 2}, [](std::int32_t, std::int32_t z) { return static_cast<std::uint8_t>(70 + z); },
         4, std::uint8_t{110}, {0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        voxel_core::lod::LodTile tile;
        for (std::int32_t z = 0; z < 32; ++z) {
            for (std::int32_t x = 0; x < 32; ++x) {
                tile.planes[static_cast<std::size_t>(x + 32 * z)] = c.height(x, z);
                tile.planes[static_cast<std::size_t>(1024 + x + 32 * z)] = c.id;
            }
        }
        if (c.water) {
            tile.water = std::make_unique<std::array<std::uint8_t, voxel_core::lod::LOD_LAYER_BYTES>>();
            tile.water->fill(*c.water);
        }
        const float inv = 1.0f / std::sqrt(c.rise[0] * c.rise[0] + 1.0f + c.rise[1] * c.rise[1]);
        const LodMeshResult result = mesh_lod_task(tile, c.key);
        std::size_t vertices = 0, risers = 0;
        for (std::size_t part = 0; part < 4; ++part) {
            const std::optional<renderer::MeshData>& mesh = result.meshes[part * 2];
            ASSERT_EQ(mesh.has_value(), c.key.level == 1 || part == 0);
            if (!mesh) continue;
            for (std::size_t v = 0; v < mesh->vertices.size(); v += render::TRIANGLE_VERTEX_BYTES) {
                std::array<float, 3> normal{};
                std::array<float, 2> slope{};
                std::memcpy(normal.data(), mesh->vertices.data() + v + 12, 12);
                std::memcpy(slope.data(), mesh->vertices.data() + v + 24, 8);
                EXPECT_NEAR(slope[0], -c.rise[0] * inv, 1e-6f) << "vertex " << v / render::TRIANGLE_VERTEX_BYTES;
                EXPECT_NEAR(slope[1], -c.rise[1] * inv, 1e-6f) << "vertex " << v / render::TRIANGLE_VERTEX_BYTES;
                ++vertices;
                if (normal[1] == 0.0f) ++risers;
            }
        }
        EXPECT_GT(vertices, 0u);
        // The terraces' risers carry the slope as their tops do; the flat tiles' are skirts.
        EXPECT_GT(risers, 0u);
    }
}

// The light pages wrap every 32 chunks, so the material tells far water from a chunk's water by
// its mark and not by the page its cell names: every far water vertex carries it, at every level,
// and no vertex of a chunk's water does, its tops, its steps down (which carry their drop in the
// same place) and its falls alike.
TEST(LodWater, FarWaterCarriesItsMarkAndAChunksWaterNever) {
    struct Case {
        const char* name;
        Key key;
        std::uint8_t id;
        std::optional<std::uint8_t> water;
    };
    const Case cases[] = {
        {"sea, level 1", Key{31, 0, 1}, voxel_core::lod::LOD_NO_SURFACE, std::nullopt},
        {"sea, level 3", Key{-4, 2, 3}, voxel_core::lod::LOD_NO_SURFACE, std::nullopt},
        {"lake, level 4", Key{1, -1, 4}, 4, std::uint8_t{110}},
    };
    const auto second_uvs = [](const renderer::MeshData& mesh) {
        std::vector<float> out;
        for (std::size_t v = 0; v < mesh.vertices.size(); v += render::TRIANGLE_VERTEX_BYTES) {
            float uv = 0.0f;
            std::memcpy(&uv, mesh.vertices.data() + v + 28, 4);
            out.push_back(uv);
        }
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        voxel_core::lod::LodTile tile;
        for (std::size_t i = 0; i < voxel_core::lod::LOD_LAYER_BYTES; ++i) {
            tile.planes[i] = 90;
            tile.planes[voxel_core::lod::LOD_LAYER_BYTES + i] = c.id;
        }
        if (c.water) {
            tile.water = std::make_unique<std::array<std::uint8_t, voxel_core::lod::LOD_LAYER_BYTES>>();
            tile.water->fill(*c.water);
        }
        const LodMeshResult result = mesh_lod_task(tile, c.key);
        std::size_t vertices = 0;
        for (std::size_t part = 0; part < 4; ++part) {
            const std::optional<renderer::MeshData>& water = result.meshes[part * 2 + 1];
            ASSERT_EQ(water.has_value(), c.key.level == 1 || part == 0);
            if (!water) continue;
            for (const float uv : second_uvs(*water)) EXPECT_LT(uv, -0.5f);
            vertices += water->vertices.size() / render::TRIANGLE_VERTEX_BYTES;
        }
        EXPECT_GT(vertices, 0u);
    }

    // A chunk's pool of full water on stone, with a cell of it that falls down one block onto a ledge
    // below the pool's floor and spills from there.
    auto in = voxel_core::mesh::new_water_mesh_input();
    const auto at = [](int x, int y, int z) { return std::size_t((y + 1) * 1156 + (z + 1) * 34 + (x + 1)); };
    for (int z = 4; z < 12; ++z)
        for (int x = 4; x < 12; ++x) in->levels[at(x, 10, z)] = 15;
    in->levels[at(12, 10, 8)] = 15;
    in->levels[at(12, 9, 8)] = 15;
    in->levels[at(13, 9, 8)] = 6;
    for (int y = -1; y < 10; ++y)
        for (int z = -1; z < 33; ++z)
            for (int x = -1; x < 33; ++x) {
                const bool open = (y == 9 && z == 8 && (x == 12 || x == 13));
                if (!open) in->solid_rows[std::size_t((y + 1) * 34 + (z + 1))] |= 1ull << (x + 1);
            }
    voxel_core::mesh::WaterMeshScratch scratch;
    voxel_core::mesh::WaterMeshBuffers near;
    voxel_core::mesh::build_water_mesh(*in, scratch, near);
    ASSERT_FALSE(near.indices.empty());
    bool steps = false;
    for (const float uv : second_uvs(render::build_triangle_mesh(near))) {
        EXPECT_GE(uv, 0.0f);
        steps = steps || uv > 0.5f;
    }
    EXPECT_TRUE(steps) << "a step down a block deep carries its drop where far water carries its mark";
}

}  // namespace
}  // namespace client::lod::lod_meshing_test
