// The debris gallery of scenes and benchmarks: its twelve bodies, body 11's seeded cells, the
// rest transform on the ground, the direct spawn and the bench motion.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "client/debris/gallery.hpp"
#include "client/debris/plugin.hpp"
#include "client/render/material_handles.hpp"
#include "engine/app.hpp"
#include "voxel_core/blocks.hpp"

namespace client::debris::debris_gallery_test {
namespace {

namespace blocks = voxel_core::blocks;

TEST(DebrisGallery, TwelveValidBodiesAndBodyElevenFromItsSeed) {
    const std::vector<GalleryBody> gallery = debris_gallery();
    ASSERT_EQ(gallery.size(), 12u);
    for (std::size_t i = 0; i < gallery.size(); ++i) {
        EXPECT_EQ(gallery[i].shape.id, i + 1);
        EXPECT_EQ(gallery[i].shape.kind, 0);
        EXPECT_TRUE(valid_debris_body(gallery[i].shape)) << "body " << i + 1;
    }
    // The 48 cells hold 0 for empty and 1 to 3 for the three palette entries checked below. A
    // change to the generator or to the order of its draws shows up here.
    const std::vector<std::uint8_t> eleven{0, 1, 2, 1, 0, 3, 1, 2, 2, 0, 0, 2, 1, 3, 2, 2, 3, 2, 2, 1, 0, 3, 1, 0,
                                           1, 3, 1, 2, 2, 2, 1, 3, 2, 2, 2, 0, 0, 1, 1, 1, 0, 1, 2, 0, 0, 0, 0, 1};
    EXPECT_EQ(gallery[10].shape.cells, eleven);
    EXPECT_EQ(debris_gallery()[10].shape, gallery[10].shape) << "the same in every run";
    EXPECT_EQ(gallery[10].shape.palette, (std::vector<std::uint16_t>{blocks::SANDSTONE, blocks::CONCRETE, blocks::COBBLESTONE}));
    // The plus of body 6: stone at its centre, clay arms, empty corners.
    const DebrisShape& plus = gallery[5].shape;
    EXPECT_EQ(plus.cells, (std::vector<std::uint8_t>{0, 1, 0, 1, 2, 1, 0, 1, 0}));
    // Body 7's step: dirt under grass at the front, grass alone at the back.
    EXPECT_EQ(gallery[6].shape.cells, (std::vector<std::uint8_t>{1, 1, 1, 2, 2, 2, 2, 2, 2, 0, 0, 0}));
}

// Goes over every lattice corner of the box, with both ends of each axis included, and ignores
// whether cells are filled. The scale is left out, which is right only while it is 1.
float lowest_corner(const DebrisShape& s, const render::Transform& t) {
    float lo = std::numeric_limits<float>::infinity();
    for (int z = 0; z <= s.sz; ++z)
        for (int y = 0; y <= s.sy; ++y)
            for (int x = 0; x <= s.sx; ++x) lo = std::min(lo, (t.rotation * glm::vec3(x, y, z) + t.translation).y);
    return lo;
}

TEST(DebrisGallery, RestingOnTheGround) {
    DebrisShape one;
    one.id = 1;
    one.sx = one.sy = one.sz = 1;
    one.palette = {blocks::PLANKS};
    one.cells = {1};
    // The arguments are x, z, yaw, pitch and ground height. A unit block centred on x 0 and z 0
    // has its lowest corner at -0.5 on both axes and at the ground's 10 in y.
    const render::Transform t = debris_transform(one, 0.0f, 0.0f, 0.0f, 0.0f, 10.0f);
    EXPECT_EQ(t.translation, glm::vec3(-0.5f, 10.0f, -0.5f));
    EXPECT_EQ(t.scale, glm::vec3(1.0f));
    for (const GalleryBody& b : debris_gallery()) {
        // The 90 degree pitch tips each body onto another side, so the lift has to follow from the
        // turned box and not from its upright height.
        for (const float pitch : {b.pitch_deg, 90.0f}) {
            const render::Transform r = debris_transform(b.shape, b.x, b.z, b.yaw_deg, pitch, 4.0f);
            EXPECT_NEAR(lowest_corner(b.shape, r), 4.0f, 1e-4f) << "body " << b.shape.id << " pitched " << pitch;
            // Turning happens about the body's corner, so the translation must also bring the
            // centre back over x and z.
            const glm::vec3 centre = r.rotation * (glm::vec3(b.shape.sx, b.shape.sy, b.shape.sz) * 0.5f) + r.translation;
            EXPECT_NEAR(centre.x, b.x, 1e-4f);
            EXPECT_NEAR(centre.z, b.z, 1e-4f);
        }
    }
}

TEST(DebrisGallery, BenchMotionAndTheDirectSpawn) {
    BenchMotion still;
    still.base = render::Transform{glm::vec3(1.0f, 2.0f, 3.0f), glm::angleAxis(0.3f, glm::vec3(0.0f, 1.0f, 0.0f)), glm::vec3(1.0f)};
    // Spin and bob are zero by default, and the pose then equals the base exactly at any time.
    for (const double t : {0.0, 1.7, 123.4}) EXPECT_EQ(bench_pose(still, t), still.base) << t;
    BenchMotion moving = still;
    moving.spin = 1.0f;
    moving.bob = 0.5f;
    moving.freq = 0.25f;
    // At 1 s a frequency of 0.25 has run a quarter cycle, the sine's peak, so y is 2 + 0.5. A spin
    // of 1 has turned the body by 1 radian.
    const render::Transform at1 = bench_pose(moving, 1.0);
    EXPECT_NEAR(at1.translation.y, 2.5f, 1e-5f) << "a quarter cycle up";
    // Multiplying by the inverse of the base rotation leaves just the turn that was added.
    EXPECT_NEAR(glm::angle(at1.rotation * glm::inverse(still.base.rotation)), 1.0f, 1e-4f);

    engine::App app;
    renderer::RenderAssets assets;
    app.insert_resource(render::MeshAssets{&assets});
    app.insert_resource(render::ChunkMaterial{assets.add_material({})});
    DebrisShape ball;
    ball.id = 9;
    ball.kind = 3;
    ball.sx = ball.sy = ball.sz = 1;
    ball.palette = {blocks::DEEPSLATE};
    ball.cells = {1};
    // An invalid shape gives no entity instead of an empty one.
    EXPECT_FALSE(spawn_debris_visual(app.world(), ball, {}).has_value()) << "no ball of kind 3";
    const GalleryBody first = debris_gallery()[0];
    const auto e = spawn_debris_visual(app.world(), first.shape, debris_transform(first.shape, 0, 0, 0, 0, 0));
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(app.world().get<DebrisVisual>(*e)->id, 1u);
    // The direct spawn needs only the mesh assets and the chunk material; the plugin was never
    // added, so nothing here would retire the entity.
    EXPECT_FALSE(app.world().has_resource<DebrisRender>()) << "outside the drawing's bodies";
}

}  // namespace
}  // namespace client::debris::debris_gallery_test
