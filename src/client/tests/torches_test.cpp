// Torch bodies: the box faces' golden values, the level-of-detail hysteresis
// and scale, and the meshing in an app: a torch gives its chunk a stick entity
// at the chunk's corner, and breaking the last one takes it away.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "client/render/draw.hpp"
#include "client/render/material_handles.hpp"
#include "client/torches/torch_plugin.hpp"
#include "engine/default_plugins.hpp"
#include "game/mirror/client_world.hpp"
#include "voxel_core/blocks.hpp"

namespace client::torches {
namespace {

TEST(TorchBoxFaces, GoldenFirstFacesAndTheMissingBottom) {
    voxel_core::mesh::MeshBuffers b;
    FaceParams p;
    p.uv_offset = {32.0f, 64.0f, 96.0f};
    p.layers = {8, 8, 9, 9, 8, 8};
    push_box_faces(b, {{0.5f, 0.3f, 0.5f}, {0.0625f, 0.3f, 0.0625f}}, 5, p);
    ASSERT_EQ(b.positions.size(), 20u);
    ASSERT_EQ(b.indices.size(), 30u);
    // +X first: f = (0.5625, 0.3, 0.5), U along y, V along z; vertices f−U−V, f+U−V, f+U+V, f−U+V.
    const std::array<std::array<float, 3>, 4> px{{{0.5625f, 0.0f, 0.4375f}, {0.5625f, 0.6f, 0.4375f},
                                                   {0.5625f, 0.6f, 0.5625f}, {0.5625f, 0.0f, 0.5625f}}};
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(b.positions[i][k], px[i][k]) << i << "," << k;
    EXPECT_EQ(b.normals[0], (std::array<float, 3>{1, 0, 0}));
    EXPECT_FLOAT_EQ(b.uvs[0][0], 0.4375f + 96.0f) << "±X: (z + o.z, −(y + o.y))";
    EXPECT_FLOAT_EQ(b.uvs[0][1], -(0.0f + 64.0f));
    EXPECT_EQ(b.uv1[0], (std::array<float, 2>{8.0f, 2.0f}));
    // +Y third, with the top layer; its UV is (x + o.x, z + o.z).
    EXPECT_EQ(b.normals[8], (std::array<float, 3>{0, 1, 0}));
    EXPECT_EQ(b.uv1[8][0], 9.0f);
    EXPECT_FLOAT_EQ(b.uvs[8][0], b.positions[8][0] + 32.0f);
    EXPECT_FLOAT_EQ(b.uvs[8][1], b.positions[8][2] + 96.0f);
    EXPECT_EQ((std::vector<std::uint32_t>(b.indices.begin(), b.indices.begin() + 12)),
              (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}));
    for (std::size_t v = 0; v < b.normals.size(); ++v) EXPECT_NE(b.normals[v][1], -1.0f) << "no bottom face";
    // Each face winds counter-clockwise seen from outside: (p1 − p0) × (p2 − p0) along the normal.
    for (std::size_t f = 0; f < 5; ++f) {
        const auto& a = b.positions[4 * f];
        const auto& c1 = b.positions[4 * f + 1];
        const auto& c2 = b.positions[4 * f + 2];
        const glm::vec3 e1(c1[0] - a[0], c1[1] - a[1], c1[2] - a[2]), e2(c2[0] - a[0], c2[1] - a[1], c2[2] - a[2]);
        const glm::vec3 n(b.normals[4 * f][0], b.normals[4 * f][1], b.normals[4 * f][2]);
        EXPECT_GT(glm::dot(glm::cross(e1, e2), n), 0.0f) << "face " << f;
    }
    voxel_core::mesh::MeshBuffers closed;
    push_box_faces(closed, {{0, 0, 0}, {1, 1, 1}}, 6, {});
    EXPECT_EQ(closed.normals[20], (std::array<float, 3>{0, -1, 0})) << "the bottom comes last";
}

TEST(TorchLevels, HysteresisAndScale) {
    struct Step {
        float d;
        std::uint8_t expect;
    };
    // Scale 1: built at 30, stays at 35, middle at 36, back to near only below 28.
    const Step path[] = {{30, 0}, {35, 0}, {36, 1}, {30, 1}, {28, 1}, {27.9f, 0}, {99, 1}, {100, 2}, {93, 2}, {91.9f, 1}};
    std::optional<std::uint8_t> lod;
    for (const Step& s : path) {
        lod = torch_lod(s.d, 1.0f, lod);
        EXPECT_EQ(*lod, s.expect) << s.d;
    }
    EXPECT_EQ(torch_lod(20.0f, 0.5f, std::nullopt), 1) << "near 16 at scale 0.5";
    EXPECT_FLOAT_EQ(torch_scale(720), 0.5f);
    EXPECT_FLOAT_EQ(torch_scale(1440), 1.0f);
    EXPECT_FLOAT_EQ(torch_scale(4320), 1.5f);
}

TEST(TorchMeshingApp, ATorchGetsAStickAtItsChunkAndLosesItWhenBroken) {
    engine::App app;
    app.add_plugin(engine::MinimalPlugins{engine::TaskPoolCounts{1, 1, 1}});
    app.insert_resource(game::mirror::ClientWorld{});
    app.add_message<game::mirror::ChunkEvent>();
    renderer::RenderAssets assets;
    app.insert_resource(render::MeshAssets{&assets});
    app.insert_resource(render::ChunkMaterial{assets.add_material({})});
    app.add_plugin(TorchPlugin{});
    ASSERT_TRUE(app.prepare());
    auto& mirror = app.world().resource_mut<game::mirror::ClientWorld>();
    const ChunkPos pos{-2, 1, 3};
    voxel_core::Chunk c;
    voxel_core::chunk_set_block(c, {4, 5, 6}, voxel_core::blocks::TORCH);
    mirror.insert_chunk(pos, std::make_shared<const voxel_core::Chunk>(c));
    app.world().send(game::mirror::ChunkEvent{game::mirror::ChunkEventKind::Loaded, 0, pos, 0});
    const auto& m = app.world().resource<TorchMeshing>();
    const auto update = [&] {
        app.update();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the job runs on a worker
    };
    for (int i = 0; i < 1000 && m.chunks.empty(); ++i) update();
    ASSERT_TRUE(m.chunks.contains(pos));
    app.update();
    const engine::Entity stick = m.chunks.at(pos).stick;
    const render::Transform* t = app.world().get<render::Transform>(stick);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->translation, glm::vec3(-64.0f, 32.0f, 96.0f));
    const render::MeshDraw* d = app.world().get<render::MeshDraw>(stick);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(assets.mesh(d->mesh)->value.short_indices.size(), 30u) << "one box of five faces";
    EXPECT_EQ(m.torch_chunks, std::vector<ChunkPos>{pos});

    ASSERT_TRUE(mirror.set_block({-64 + 4, 32 + 5, 96 + 6}, voxel_core::blocks::AIR, app.world()));
    for (int i = 0; i < 1000 && !m.chunks.empty(); ++i) update();
    app.update();
    EXPECT_TRUE(m.chunks.empty());
    EXPECT_TRUE(m.torch_chunks.empty());
    EXPECT_FALSE(app.world().is_alive(stick));
}

}  // namespace
}  // namespace client::torches
