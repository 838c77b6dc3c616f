// Torch bodies: the box faces' golden values, the level-of-detail hysteresis
// and scale, and the meshing in an app: a torch gives its chunk a stick entity
// at the chunk's corner, and breaking the last one takes it away.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "base/hash.hpp"
#include "base/tests/waits.hpp"
#include "client/app/capture_target.hpp"
#include "client/render/draw.hpp"
#include "client/render/material_handles.hpp"
#include "client/shell/relaunch.hpp"
#include "client/visuals/scene.hpp"
#include "client/fire/flame_cubes.hpp"
#include "client/fire/fire_material.hpp"
#include "client/wind/wind.hpp"
#include "engine/time.hpp"
#include "client/torches/torch_plugin.hpp"
#include "engine/default_plugins.hpp"
#include "game/mirror/client_world.hpp"
#include "voxel_core/blocks.hpp"

namespace client::torches::torches_test {
namespace {

TEST(TorchBoxFaces, GoldenFirstFacesAndTheMissingBottom) {
    voxel_core::mesh::MeshBuffers b;
    FaceParams p;
    // The three offsets differ so that a mixed-up axis shows in the UVs. The layers are given per
    // face in push order, so index 2, the top, is the first to carry 9.
    p.uv_offset = {32.0f, 64.0f, 96.0f};
    p.layers = {8, 8, 9, 9, 8, 8};
    // The box is given as centre and half extents: 0.3 ± 0.3 in y runs from 0 to 0.6, and 0.5 ±
    // 0.0625 in x and z from 0.4375 to 0.5625. Asking for 5 faces leaves the last one out, which
    // makes 5 × 4 vertices and 5 × 6 indices.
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
    // Each face is two triangles sharing its first corner, 0 1 2 and 0 2 3, and the next face
    // repeats the pattern 4 higher because faces share no vertices.
    EXPECT_EQ((std::vector<std::uint32_t>(b.indices.begin(), b.indices.begin() + 12)),
              (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}));
    for (std::size_t v = 0; v < b.normals.size(); ++v) EXPECT_NE(b.normals[v][1], -1.0f) << "no bottom face";
    // Each face winds counter-clockwise seen from outside: (p1 − p0) × (p2 − p0) along the normal.
    for (std::size_t f = 0; f < 5; ++f) {
        const auto& a = b.positions[4 * f];
        const auto& c1 = b.positions[4 * f + 1];
        const auto& c2 = b.positions[4 * f + 2];
        // Two edges leave the face's first corner. Their cross product points to the side from
        // which the corners run counter-clockwise, so its sign against the stored normal is enough
        // and its length does not matter.
        const glm::vec3 e1(c1[0] - a[0], c1[1] - a[1], c1[2] - a[2]), e2(c2[0] - a[0], c2[1] - a[1], c2[2] - a[2]);
        const glm::vec3 n(b.normals[4 * f][0], b.normals[4 * f][1], b.normals[4 * f][2]);
        EXPECT_GT(glm::dot(glm::cross(e1, e2), n), 0.0f) << "face " << f;
    }
    voxel_core::mesh::MeshBuffers closed;
    // With 6 faces the bottom starts at vertex 5 × 4 = 20.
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
        // The level just returned goes back in as the previous one, which is what makes the answer
        // depend on the path: a distance of 30 gives 0 on the first step but 1 after the step to
        // 36. The outer boundary works alike: 2 from 100, still 2 at 93, and 1 again at 91.9.
        lod = torch_lod(s.d, 1.0f, lod);
        EXPECT_EQ(*lod, s.expect) << s.d;
    }
    // Without a previous level there is no band to stay in, so the plain boundary decides: 20 lies
    // beyond 16 and gives the middle level at once.
    EXPECT_EQ(torch_lod(20.0f, 0.5f, std::nullopt), 1) << "near 16 at scale 0.5";
    // The scale is the height over 1440, held to at most 1.5: 720 / 1440 = 0.5, while 4320 / 1440
    // = 3 is cut to 1.5.
    EXPECT_FLOAT_EQ(torch_scale(720), 0.5f);
    EXPECT_FLOAT_EQ(torch_scale(1440), 1.0f);
    EXPECT_FLOAT_EQ(torch_scale(4320), 1.5f);
}

// The torches' distance tiers take the height the viewer draws into, as the fire cubes do.
TEST(TorchLevels, TheViewersHeightGivesTheScale) {
    // The rows cover both ends of the range as well: 360 / 1440 = 0.25 is raised to 0.5, and 2160
    // reaches 1.5 exactly. A height of 0 gives the neutral 1.0, not the lower limit.
    enum class Target { None, Window, Image };
    struct Row {
        Target target;
        std::uint32_t height;
        float scale;
    } rows[] = {
        {Target::None, 0, 1.0f},       {Target::Window, 0, 1.0f},     {Target::Window, 360, 0.5f},
        {Target::Window, 1080, 0.75f}, {Target::Window, 1440, 1.0f},  {Target::Window, 2160, 1.5f},
        {Target::Window, 4320, 1.5f},  {Target::Image, 720, 0.5f},    {Target::Image, 1800, 1.25f},
    };
    for (const Row& r : rows) {
        // A new world per row keeps the window or images of one row from deciding the next.
        engine::World w;
        const engine::Entity viewer = w.spawn();
        w.insert(viewer, visuals::Transform{});
        w.insert(viewer, visuals::ChunkViewer{});
        if (r.target == Target::Window) {
            w.insert(viewer, visuals::CameraVisuals{});
            shell::WindowRecord window;
            window.physical_height = r.height;
            w.insert_resource(window);
        } else if (r.target == Target::Image) {
            app::RenderImages images;
            render::SceneCamera camera;
            // The image is twice as wide as it is high, so a scale taken from the width would
            // fail: the 720 row would give 1440 / 1440 = 1 instead of 0.5.
            camera.image = images.add({r.height * 2, r.height});
            w.insert_resource(std::move(images));
            w.insert(viewer, camera);
        }
        const TorchView v = torch_view(w);
        EXPECT_TRUE(v.camera.has_value());
        EXPECT_FLOAT_EQ(v.scale, r.scale) << "height " << r.height;
    }
    engine::World none;
    EXPECT_FALSE(torch_view(none).camera.has_value());
    EXPECT_FLOAT_EQ(torch_view(none).scale, 1.0f) << "no viewer";
}

TEST(TorchMeshingApp, ATorchGetsAStickAtItsChunkAndLosesItWhenBroken) {
    engine::App app;
    app.add_plugin(engine::MinimalPlugins{engine::TaskPoolCounts{1, 1, 1}});
    app.insert_resource(game::mirror::ClientWorld{});
    app.add_message<game::mirror::ChunkEvent>();
    renderer::RenderAssets assets;
    // MeshAssets holds a pointer, so the meshes that the plugin makes land in the test's own
    // assets, where they can be looked up by handle below.
    app.insert_resource(render::MeshAssets{&assets});
    app.insert_resource(render::ChunkMaterial{assets.add_material({})});
    app.add_plugin(TorchPlugin{});
    ASSERT_TRUE(app.prepare());
    auto& mirror = app.world().resource_mut<game::mirror::ClientWorld>();
    // A negative chunk coordinate checks that the corner is a plain product with the chunk side of
    // 32: -2 × 32 = -64, 1 × 32 = 32 and 3 × 32 = 96.
    const ChunkPos pos{-2, 1, 3};
    voxel_core::Chunk c;
    voxel_core::chunk_set_block(c, {4, 5, 6}, voxel_core::blocks::TORCH);
    // The chunk goes into the mirror before its Loaded event is sent, so whoever reads the event
    // finds the chunk there.
    mirror.insert_chunk(pos, std::make_shared<const voxel_core::Chunk>(c));
    app.world().send(game::mirror::ChunkEvent{game::mirror::ChunkEventKind::Loaded, 0, pos, 0});
    const auto& m = app.world().resource<TorchMeshing>();
    const auto update = [&] {
        // The pause gives the job time to finish between updates; its result is taken in by a
        // later update, so one update after the event need not be enough.
        app.update();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the job runs on a worker
    };
    // The wait is bounded by time and not by a number of updates, since how many are needed
    // depends on when the worker gets to run.
    const auto give_up = std::chrono::steady_clock::now() + test_waits::LIMIT;
    while (std::chrono::steady_clock::now() < give_up && m.chunks.empty()) update();
    ASSERT_TRUE(m.chunks.contains(pos));
    app.update();
    // The entity is copied out because the chunk's entry is gone once the torch is broken, and the
    // last check still has to ask about this entity.
    const engine::Entity stick = m.chunks.at(pos).stick;
    const render::Transform* t = app.world().get<render::Transform>(stick);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->translation, glm::vec3(-64.0f, 32.0f, 96.0f));
    const render::MeshDraw* d = app.world().get<render::MeshDraw>(stick);
    ASSERT_NE(d, nullptr);
    // Five faces of 6 indices each give 30, so the stick's mesh leaves out its bottom face.
    EXPECT_EQ(assets.mesh(d->mesh)->value.short_indices.size(), 30u) << "one box of five faces";
    EXPECT_EQ(m.torch_chunks, std::vector<ChunkPos>{pos});

    // World position is chunk corner plus local cell, so this hits the torch at {4, 5, 6}. The
    // test sends no event of its own this time; set_block is handed the world instead.
    ASSERT_TRUE(mirror.set_block({-64 + 4, 32 + 5, 96 + 6}, voxel_core::blocks::AIR, app.world()));
    // Breaking the torch needs updates and a worker's time again, so the loop runs until the entry
    // goes, 1000 rounds at most, with a pause of at least 2 ms in each.
    for (int i = 0; i < 1000 && !m.chunks.empty(); ++i) update();
    app.update();
    EXPECT_TRUE(m.chunks.empty());
    EXPECT_TRUE(m.torch_chunks.empty());
    EXPECT_FALSE(app.world().is_alive(stick));
}

// Boxes per cell for the kinds, modes, scales and switches of the flame cubes.
TEST(FlameCubes, BoxCountsPerKindModeAndScale) {
    client::fire::FlameCubeCell burning;
    burning.flags = 0;
    client::fire::FlameCubeCell igniting = burning;
    igniting.flags = client::fire::FLAME_IGNITING;
    const client::fire::FlameCubeCell torch = client::fire::torch_flame_cell({0, 0, 0}, {3, 4, 5});
    client::fire::FlameCubeCell magma;
    magma.flags = client::fire::FLAME_STEADY | client::fire::FLAME_MAGMA;
    client::fire::FlameCubeCell big_class = burning;
    big_class.cls = 8 | 1;  // bit 3: 11 flame boxes; smoke by class 1
    // Expected counts are written as sums of flame, smoke and ember boxes, with the extra 8 of an
    // igniting cell last.
    struct Case {
        const client::fire::FlameCubeCell* cell;
        client::fire::FlameCubeMode mode;
        std::uint32_t boxes;
    };
    // The fields are mode, scale, smoke and embers. Each part is scaled and rounded by itself: at
    // 0.5 the 26, 39 and 3 boxes of a burning cell become 13, 20 and 2. A scale of 2 adds nothing
    // to the full 68.
    const client::fire::FlameCubeMode full{0, 1.0f, true, true};
    for (const Case& c : {Case{&burning, full, 26 + 39 + 3}, Case{&igniting, full, 26 + 39 + 3 + 8}, Case{&torch, full, 12 + 54 + 1},
                          Case{&torch, {1, 1.0f, true, true}, 4}, Case{&magma, full, 3 + 1}, Case{&magma, {1, 1.0f, true, true}, 0},
                          Case{&burning, {1, 1.0f, true, true}, 9 + 20}, Case{&burning, {0, 1.0f, false, false}, 26},
                          Case{&burning, {0, 0.5f, true, false}, 13 + 20}, Case{&burning, {0, 0.5f, false, true}, 13 + 2},
                          Case{&big_class, full, 11 + 35 + 3}, Case{&torch, {2, 1.0f, true, true}, 0},
                          Case{&burning, {0, 2.0f, true, true}, 68}}) {
        const client::fire::FlameCubeCell cells[1] = {*c.cell};
        // Counting and building are separate functions that must agree for each case, so both are
        // checked against the same number.
        EXPECT_EQ(client::fire::count_flame_cubes(cells, c.mode), c.boxes) << int(c.cell->flags) << " mode " << int(c.mode.mode) << " scale " << c.mode.scale;
        EXPECT_EQ(client::fire::build_flame_cubes(cells, c.mode).boxes, c.boxes);
    }
}

// The mesh of one torch: 8 vertices a box at the anchor carrying (code, cell), 36 indices in the
// fixed order; its record; the torch's seed; the bounds grown by the flame's reach.
TEST(FlameCubes, TorchMeshRecordSeedAndBounds) {
    const client::fire::FlameCubeCell torch = client::fire::torch_flame_cell({-2, 1, 3}, {3, 4, 5});
    using base::lowbias32;
    // World x is -2 × 32 + 3 = -61. The cast wraps it modulo 2^32, which is well defined, so
    // torches at negative coordinates get a fixed seed too. The other two are 36 and 101.
    const std::uint32_t wx = static_cast<std::uint32_t>(-2 * 32 + 3), wy = 32 + 4, wz = 3 * 32 + 5;
    EXPECT_EQ(torch.seed, lowbias32(lowbias32(lowbias32(wz) ^ wy) ^ wx ^ 0x544f5243u));
    // The anchor is local to the chunk, so the chunk's -64 is not in it. It sits at the middle of
    // the cell in x and z and 0.6 above its floor.
    EXPECT_EQ(torch.anchor, glm::vec3(3.5f, 4.6f, 5.5f));
    const client::fire::FlameCubeCell two[2] = {torch, client::fire::torch_flame_cell({-2, 1, 3}, {10, 4, 5})};
    // Mode 1 gives a torch 4 boxes, so two torches make 8 and the second one's vertices start at 4
    // × 8 = 32.
    const client::fire::FlameCubeBuild b = client::fire::build_flame_cubes(two, {1, 1.0f, true, true});
    ASSERT_TRUE(b.mesh);
    EXPECT_EQ(b.boxes, 8u);
    EXPECT_EQ(b.mesh->layout.stride, client::fire::FLAME_VERTEX_BYTES);
    ASSERT_EQ(b.mesh->vertices.size(), 8u * 8u * client::fire::FLAME_VERTEX_BYTES);
    ASSERT_EQ(b.mesh->indices.size(), 8u * 36u);
    const auto vertex = [&](std::size_t i) {
        std::array<float, 5> v{};
        // A vertex is five floats: the anchor, then a code and the index of its cell, both stored
        // as floats.
        std::memcpy(v.data(), b.mesh->vertices.data() + i * client::fire::FLAME_VERTEX_BYTES, client::fire::FLAME_VERTEX_BYTES);
        return v;
    };
    EXPECT_EQ(vertex(0), (std::array<float, 5>{3.5f, 4.6f, 5.5f, 0.0f, 0.0f}));
    // The code is corner + 8 × box, here 7 + 8 × 1 = 15. The box number starts again at 0 with
    // each cell, while the cell index moves on, as the vertex at 32 shows.
    EXPECT_EQ(vertex(8 + 7), (std::array<float, 5>{3.5f, 4.6f, 5.5f, 7.0f + 8.0f, 0.0f})) << "box 1, corner 7";
    EXPECT_EQ(vertex(32), (std::array<float, 5>{10.5f, 4.6f, 5.5f, 0.0f, 1.0f})) << "the second torch";
    EXPECT_EQ(std::vector<std::uint32_t>(b.mesh->indices.begin(), b.mesh->indices.begin() + 12),
              (std::vector<std::uint32_t>{0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5}));
    // Every box takes 36 indices, so index 36 opens the second box, whose vertices begin at 8.
    EXPECT_EQ(b.mesh->indices[36], 8u);
    // The size adds up two cell records of 32 bytes, 288 indices of 4 bytes and 64 vertices of 20
    // bytes: 64 + 1152 + 1280 = 2496.
    EXPECT_EQ(b.bytes, 64u + 4u * 288u + 20u * 64u);
    ASSERT_EQ(b.cells.size(), 64u);
    std::uint32_t word = 0, flags = 0;
    float burnout = 0.0f;
    std::memcpy(&word, b.cells.data(), 4);
    std::memcpy(&burnout, b.cells.data() + 12, 4);
    std::memcpy(&flags, b.cells.data() + 16, 4);
    // The first word packs the local cell with 5 bits per axis, enough for 0 to 31: 3 + 4 × 32 + 5
    // × 1024 = 5251.
    EXPECT_EQ(word, 3u | 4u << 5 | 5u << 10);
    EXPECT_EQ(burnout, -1.0f) << "an endless burn-out";
    EXPECT_EQ(flags, 5u << 12);
    // The box around both anchors grows by 6 sideways, 1 down and 8 up. In x that is 3.5 - 6 =
    // -2.5 to 10.5 + 6 = 16.5, so centre 7 and half 9.5; in y it is 3.6 to 12.6, so centre 8.1 and
    // half 4.5.
    EXPECT_EQ(b.bounds.centre, glm::vec3(7.0f, 8.1f, 5.5f));
    EXPECT_EQ(b.bounds.half, glm::vec3(9.5f, 4.5f, 6.0f));

    // A burning cell open towards -x reaches two cells that way before the growth.
    client::fire::FlameCubeCell open;
    open.x = 4, open.y = 2, open.z = 4;
    open.anchor = {4.5f, 2.0f, 4.5f};
    // This one bit moves the lower x end from 4.5 to 2.5 before the growth of 6 is applied; the
    // other five sides stay at the anchor plus or minus the usual growth.
    open.around = 1ull << 17;
    const client::fire::FlameCubeCell one[1] = {open};
    const client::fire::FlameBounds wide = client::fire::flame_cube_bounds(one);
    EXPECT_EQ(wide.centre - wide.half, glm::vec3(2.5f - 6.0f, 1.0f, -1.5f));
    EXPECT_EQ(wide.centre + wide.half, glm::vec3(4.5f + 6.0f, 10.0f, 10.5f));

    // No cells give no mesh, yet the cell bytes still hold one zeroed record of 32, so a buffer
    // made from them is not empty.
    const client::fire::FlameCubeBuild empty = client::fire::build_flame_cubes({}, {});
    EXPECT_FALSE(empty.mesh);
    EXPECT_EQ(empty.cells, std::vector<std::uint8_t>(32, 0));
    EXPECT_EQ(empty.bounds.centre, glm::vec3(0.0f));
    EXPECT_EQ(empty.bounds.half, glm::vec3(0.0f));
}

// The flame material: the fire look, the kind byte, the chunk material's 816 light bytes at 64
// with the clock's running flag at 84, the ground albedo at 880 with w 0, and the cells and the
// three shared light buffers at their points.
TEST(TorchFlameMaterial, LayoutAndSharedLightInputs) {
    const client::fire::FlameCubeCell cell = client::fire::torch_flame_cell({0, 0, 0}, {3, 4, 5});
    const client::fire::FlameCubeBuild build = client::fire::build_flame_cubes(std::span(&cell, 1), {1, 1.0f, true, true});
    client::fire::FlameLightInputs in;
    // The cast keeps the low byte of i × 7. As 7 is odd, 256 bytes in a row all differ, so a block
    // copied from a shifted offset would not compare equal.
    for (std::size_t i = 0; i < client::fire::FLAME_LIGHT_PARAMS_BYTES; ++i) in.light_params.push_back(static_cast<std::uint8_t>(i * 7));
    // The w of 1 is there to be dropped: the uniforms must hold 0 in its place.
    in.ground_albedo = glm::vec4(0.25f, 0.5f, 0.75f, 1.0f);
    in.sky_levels = renderer::StorageId{};
    // The points are for the cells, the occupancy, the sky levels and the block light, in that
    // order. A shared buffer is bound when it has both a buffer and a point.
    const client::fire::FlamePoints points{3, 4, 5, std::nullopt};
    const renderer::Material m = client::fire::fire_material_params(build, 1, 0.5f, glm::vec2(1.5f, -0.25f), in, points);
    ASSERT_EQ(m.uniforms.size(), client::fire::flame_block::SIZE);
    float f[4];
    std::uint32_t u[4];
    std::memcpy(f, m.uniforms.data() + client::fire::flame_block::LOOK, 16);
    // The first four floats are the lean's two parts, the scale passed in and a zero.
    EXPECT_EQ(std::vector<float>(f, f + 4), (std::vector<float>{1.5f, -0.25f, 0.5f, 0.0f}));
    std::memcpy(u, m.uniforms.data() + client::fire::flame_block::FLAGS, 16);
    EXPECT_EQ(u[0], 1u);
    EXPECT_TRUE(std::equal(in.light_params.begin(), in.light_params.end(), m.uniforms.begin() + 64));
    std::memcpy(f, m.uniforms.data() + client::fire::flame_block::GROUND_ALBEDO, 16);
    EXPECT_EQ(std::vector<float>(f, f + 4), (std::vector<float>{0.25f, 0.5f, 0.75f, 0.0f}));
    ASSERT_EQ(m.storage.size(), 1u);
    EXPECT_EQ(m.storage[0].binding, 3u);
    EXPECT_EQ(m.storage[0].bytes, build.cells);
    // The occupancy point holds no buffer and block light has no point: only the sky levels bind.
    ASSERT_EQ(m.shared_storage.size(), 1u);
    EXPECT_EQ(m.shared_storage[0].binding, 5u);
    // The light bytes start at 64, so this is byte 20 within them.
    EXPECT_EQ(client::fire::flame_block::CLOCK_Y, 84u);
}

// The lean is 0.15 of the wind; a change of 0.05 or less rewrites nothing.
TEST(TorchFlameMaterial, LeanOfTheWind) {
    EXPECT_EQ(client::fire::flame_lean(std::nullopt), glm::vec2(0.0f));
    EXPECT_EQ(client::fire::flame_lean(glm::vec3(10.0f, 0.0f, 0.0f)), glm::vec2(1.5f, 0.0f));
    // The height part of the wind is ignored and its z becomes the lean's second part: 4 × 0.15 =
    // 0.6.
    EXPECT_EQ(client::fire::flame_lean(glm::vec3(0.0f, 3.0f, 4.0f)), glm::vec2(0.0f, 0.6f));
    // A wind change of 0.2 moves the lean by 0.2 × 0.15 = 0.03, which stays under the limit.
    EXPECT_FALSE(client::fire::lean_moved(client::fire::flame_lean(glm::vec3(10.0f, 0.0f, 0.0f)), client::fire::flame_lean(glm::vec3(10.0f, 0.0f, 0.2f))));
    EXPECT_TRUE(client::fire::lean_moved(glm::vec2(0.0f), glm::vec2(0.06f, 0.0f)));
}

// The wind is looked at once a second at most, and the flame materials are rewritten only when
// the lean moved by more than 0.05.
TEST(TorchFlameMaterial, WindRefreshOnceASecondAndOnlyOnAMove) {
    engine::World w;
    renderer::RenderAssets assets;
    w.insert_resource(render::MeshAssets{&assets});
    w.insert_resource(engine::Time{});
    TorchMeshing meshing;
    const client::fire::FlameCubeCell cell = client::fire::torch_flame_cell({0, 0, 0}, {3, 4, 5});
    const client::fire::FlameCubeBuild build = client::fire::build_flame_cubes(std::span(&cell, 1), {0, 1.0f, true, true});
    // The material starts with no lean, so the first look has a visible change to write.
    const renderer::MaterialId id = assets.add_material(client::fire::fire_material_params(build, 0, 1.0f, glm::vec2(0.0f), {}, {}));
    TorchChunk chunk;
    // The refresh reaches materials through the chunks in TorchMeshing, so an entry with just this
    // id set is enough here.
    chunk.flame_material = id;
    meshing.chunks.emplace(ChunkPos{0, 0, 0}, chunk);
    w.insert_resource(std::move(meshing));
    const auto lean_x = [&] {
        float x = 0.0f;
        std::memcpy(&x, assets.material(id)->uniforms.data() + client::fire::flame_block::LOOK, 4);
        return x;
    };
    const auto at = [&](double t, float wind_x) {
        w.resource_mut<engine::Time>().elapsed = std::chrono::duration_cast<engine::Duration>(std::chrono::duration<double>(t));
        // Inserting the resource again replaces the wind of the step before, so each call sees the
        // speed given for its own time.
        w.insert_resource(wind::Wind{t, 1u, glm::vec3(wind_x, 0.0f, 0.0f), true});
        refresh_torch_flame_wind(w);
        return lean_x();
    };
    struct Step {
        double t;
        float wind_x;
        float lean_x;
    };
    // At 1.0 s the lean would be 1.53, and the material keeps 1.5. The look skipped at 2.5 s must
    // not restart the second: 3.0 s is due because it is counted from the look at 2.0 s.
    const Step steps[] = {
        {0.0, 10.0f, 1.5f},   // the first look
        {0.9, 20.0f, 1.5f},   // 0.9 s later: skipped
        {1.0, 10.2f, 1.5f},   // a look, a move of 0.03: nothing written
        {2.0, 20.0f, 3.0f},   // a look and a move
        {2.5, 0.0f, 3.0f},
        {3.0, 0.0f, 0.0f},
    };
    for (const Step& s : steps) EXPECT_FLOAT_EQ(at(s.t, s.wind_x), s.lean_x) << "at " << s.t << " s";
}

}  // namespace
}  // namespace client::torches::torches_test

namespace client_torches_test {

// The fire quality's detail thins a torch's flame boxes, and a new detail builds the chunk again.
TEST(TorchFlames, TheFireDetailScalesTheBoxes) {
    using namespace client::torches;
    voxel_core::Chunk chunk;
    (void)voxel_core::chunk_set_block(chunk, voxel_core::LocalPos{4, 4, 4}, voxel_core::blocks::TORCH);
    const auto boxes = [&](float detail, const std::optional<PreviousBuild>& prev = std::nullopt) -> std::optional<std::uint32_t> {
        TorchView view;
        // The camera stands about 2.5 from the torch, well inside the near level, so the full set
        // of boxes is what the detail thins.
        view.camera = glm::vec3(4.5f, 5.0f, 2.0f);
        view.fire_value = detail;
        const TorchResult r = rescan_chunk_fire(chunk, {0, 0, 0}, prev, view);
        const auto* built = std::get_if<TorchBuilt>(&r);
        // An empty result stands for both a chunk that was not built again and a build without
        // flames, so a count proves that a build took place.
        if (built == nullptr || !built->flames) return std::nullopt;
        return built->flames->boxes;
    };
    EXPECT_EQ(boxes(1.0f), 67u) << "12 tongues, 54 smoke, 1 ember";
    // Each part is scaled by itself: 6 tongues and 27 smoke boxes, and the half ember counts as 1,
    // which gives 34.
    EXPECT_EQ(boxes(0.5f), 34u);
    EXPECT_EQ(boxes(0.33333334f), 23u) << "4, 18 and 1";
    // The previous build has the same torch and the near level, so the detail, 1.0 then and 0.5
    // now, is the one thing that differs.
    auto torches = std::make_shared<const TorchList>(TorchList{{4, 4, 4}});
    EXPECT_TRUE(boxes(0.5f, PreviousBuild{torches, 0, 1.0f}).has_value()) << "a new detail is a new build";
}

// The "smoke" and "embers" words reach a torch's flame: the view reads them from the switches and
// the chunk job leaves those boxes out.
TEST(TorchFlames, TheSmokeAndEmberSwitchesLeaveTheirBoxesOut) {
    using namespace client::torches;
    using client::visuals::Feature;
    voxel_core::Chunk chunk;
    (void)voxel_core::chunk_set_block(chunk, voxel_core::LocalPos{4, 4, 4}, voxel_core::blocks::TORCH);
    // From the full 67, leaving out the smoke takes 54 away and leaving out the embers takes 1,
    // which gives 13, 66 and, with both off, the 12 tongues.
    struct Row {
        bool smoke, embers;
        std::uint32_t boxes;
    } rows[] = {{true, true, 67}, {false, true, 13}, {true, false, 66}, {false, false, 12}};
    for (const Row& r : rows) {
        engine::World w;
        client::visuals::FeatureSwitches switches;
        switches.set(Feature::Smoke, r.smoke);
        switches.set(Feature::Embers, r.embers);
        w.insert_resource(switches);
        TorchView view = torch_view(w);
        EXPECT_EQ(view.smoke, r.smoke);
        EXPECT_EQ(view.embers, r.embers);
        // The world has no viewer, so torch_view found no camera; one is set by hand near the
        // torch to get the near level.
        view.camera = glm::vec3(4.5f, 5.0f, 2.0f);
        const TorchResult result = rescan_chunk_fire(chunk, {0, 0, 0}, std::nullopt, view);
        const auto* built = std::get_if<TorchBuilt>(&result);
        ASSERT_TRUE(built != nullptr && built->flames.has_value());
        EXPECT_EQ(built->flames->boxes, r.boxes) << "smoke " << r.smoke << ", embers " << r.embers;
    }
}

}  // namespace client_torches_test
