// The effects through the lit renderer on llvmpipe: the debris gallery on a sand field, a burst
// of chips, dust and sparks, and marks pressed into the sand, each captured to a PNG and
// compared with the empty field. Render errors (GL errors among them) fail the test.
#include <gtest/gtest.h>

#include <filesystem>

#include "client/debris/gallery.hpp"
#include "client/fx/fragments/fragments.hpp"
#include "client/fx/fx_plugin.hpp"
#include "client/fx/marks/marks.hpp"
#include "client/fx/particles/particles.hpp"
#include "client/light/gpu_tests/lit_world.hpp"
#include "client/render/gpu_tests/gpu_support.hpp"
#include "renderer/effects/billboards.hpp"
#include "renderer/effects/box_decals.hpp"
#include "renderer/image/png.hpp"
#include "voxel_core/blocks.hpp"
#include "test_paths.hpp"

namespace client::fx {
namespace {

namespace blocks = voxel_core::blocks;
namespace rt = client::render::testing;

// Sand up to y = 9 over nine chunk columns, stone below, air above.
void sand_field(rt::LitWorldHarness& h) {
    // Chunk coordinates -1 to 1, at 32 blocks each, cover blocks -32 to 63 on x and z, so the view
    // around x = 16 has ground on every side. The top sand block is y = 9, which puts the surface
    // at height 10.0, the height the marks are looked up at.
    for (std::int32_t x = -1; x <= 1; ++x)
        for (std::int32_t z = -1; z <= 1; ++z)
            for (std::int32_t y = -1; y <= 1; ++y) {
                voxel_core::Chunk c = y < 0 ? voxel_core::Chunk(blocks::STONE) : voxel_core::Chunk(blocks::AIR);
                if (y == 0)
                    for (int ly = 0; ly < 10; ++ly)
                        for (int lz = 0; lz < 32; ++lz)
                            for (int lx = 0; lx < 32; ++lx)
                                voxel_core::chunk_set_block(c, voxel_core::LocalPos{std::uint8_t(lx), std::uint8_t(ly), std::uint8_t(lz)},
                                                            blocks::SAND);
                h.mirror({x, y, z}, std::move(c));
            }
}

// ASSERT_TRUE returns from this helper only: a failed save is recorded and skips the copy, while
// the calling test goes on. Overwriting lets a second run replace the pictures of the first.
void keep_png(const renderer::image::Rgba8Image& img, const char* name) {
    const auto dir = rt::scratch_dir();
    ASSERT_TRUE(renderer::image::save_png(dir / name, img));
    std::filesystem::copy_file(dir / name, std::filesystem::path(TZN_TEST_SCRATCH) / name,
                               std::filesystem::copy_options::overwrite_existing);
}

// Pixels within r of p whose colour moved by more than 24 from the other picture's.
int changed_near(const renderer::image::Rgba8Image& a, const renderer::image::Rgba8Image& b, glm::ivec2 p, int r) {
    // Counts over a square of side 2r + 1, so r = 6 looks at up to 169 pixels. Both pictures must
    // have the same size, because only the bounds of the first are checked.
    int n = 0;
    for (int y = p.y - r; y <= p.y + r; ++y)
        for (int x = p.x - r; x <= p.x + r; ++x) {
            if (x < 0 || y < 0 || std::uint32_t(x) >= a.width || std::uint32_t(y) >= a.height) continue;
            if (rt::colour_distance(rt::rgb_at(a, {x, y}), rt::rgb_at(b, {x, y})) > 24) ++n;
        }
    return n;
}

TEST(FxGpu, GalleryChipsParticlesAndMarksAreDrawn) {
    rt::LitView view;
    // The eye is 7 above the sand and looks at a surface point 14 further along z, about 27
    // degrees downwards, so that marks on the ground and bursts above it share one picture.
    view.eye = {16.0f, 17.0f, 0.0f};
    view.look_at = {16.0f, 10.0f, 14.0f};
    view.sun_elevation_deg = 45.0f;
    view.width = 640;
    view.height = 360;
    rt::LitWorldHarness h(view, [&](engine::App& app) {
        app.world().spawn(visuals::Transform{view.eye}, visuals::ChunkViewer{});
        app.add_plugin(FxPlugin{});
        app.add_plugin(MarksPlugin{512});
    });
    ASSERT_TRUE(h.ready());
    sand_field(h);
    h.settle(8, 600);
    for (int i = 0; i < 4; ++i) h.frame();
    // Both resources are fetched without a check further down, so the test stops here if either is
    // absent.
    ASSERT_TRUE(h.world().has_resource<FragmentSlots>()) << "the cube pool is spawned";
    ASSERT_TRUE(h.world().has_resource<Emitters>()) << "the particle effects are built";
    for (const char* p : {renderer::effects::BILLBOARD_ALPHA_PIPELINE, renderer::effects::BILLBOARD_ADDITIVE_PIPELINE,
                          renderer::effects::BOX_DECAL_PIPELINE})
        EXPECT_EQ(h.renderer().pipelines().status(p), renderer::PipelineStatus::Ready) << p;
    // The reference for the gallery and the marks, so it has to be read before anything is
    // spawned.
    const auto empty = h.read();
    ASSERT_TRUE(empty);
    keep_png(*empty, "fx_empty.png");

    // The gallery, laid out around (16, 14) on the sand.
    std::vector<engine::Entity> gallery;
    // Offsets are halved around (16, 16): an x offset of 2.75 lands at 17.375, the x that the
    // pixel check below projects.
    for (const debris::GalleryBody& b : debris::debris_gallery()) {
        const auto e = debris::spawn_debris_visual(
            h.world(), b.shape, debris::debris_transform(b.shape, 16.0f + b.x * 0.5f, 16.0f + b.z * 0.5f, b.yaw_deg, b.pitch_deg, 10.0f));
        ASSERT_TRUE(e.has_value()) << "body " << b.shape.id;
        gallery.push_back(*e);
    }
    for (int i = 0; i < 3; ++i) h.frame();
    const auto shown = h.read();
    ASSERT_TRUE(shown);
    keep_png(*shown, "fx_debris_gallery.png");
    EXPECT_GT(changed_near(*shown, *empty, h.pixel_of({16.0f + 2.75f * 0.5f, 11.0f, 17.0f}), 6), 20) << "body 1 stands there";
    // The bodies must be gone before the next picture, or they would count as changes made by the
    // marks.
    for (const engine::Entity e : gallery) h.world().despawn(e);

    // Marks pressed into the sand: a footprint, a round mark and a splat, twice.
    Marks& marks = h.world().resource_mut<Marks>();
    // Mark i lies at the centre of the top face of sand block (13 + i, 9, 8). The kinds run 0, 1,
    // 2, 0, 1, 2, so the round mark checked at x = 14.5 is i = 1 and the splat at 15.5 is i = 2.
    for (int i = 0; i < 6; ++i) {
        Mark m;
        m.x = 13.5f + float(i);
        m.z = 8.5f;
        m.ground = {13 + i, 9, 8};
        m.ground_id = blocks::SAND;
        m.kind = static_cast<std::uint8_t>(i % 3);
        m.surface = SURFACE_SAND;
        marks.put(m);
    }
    for (int i = 0; i < 3; ++i) h.frame();
    const auto marked = h.read();
    ASSERT_TRUE(marked);
    keep_png(*marked, "fx_marks.png");
    const glm::ivec2 round_mark = h.pixel_of({14.5f, 10.0f, 8.5f});
    // The round mark has to lower the mean brightness, whereas the splat only has to change the
    // colour, in either direction.
    EXPECT_LT(rt::area_luma(*marked, round_mark, 3), rt::area_luma(*empty, round_mark, 3) - 15.0) << "a round mark darkens the sand";
    EXPECT_GT(changed_near(*marked, *empty, h.pixel_of({15.5f, 10.0f, 8.5f}), 6), 10) << "a splat";

    // Chips of a blast frozen where they burst; dust and sparks in the air.
    h.world().insert_resource(EffectsFrozen{});
    std::vector<BreakRecord> ring;
    // Twelve blocks in the air above the sand, at x = 12, 14, 16, 18 and z = 10, 12, 14. They
    // share the source -255, as one burst requires.
    for (int i = 0; i < 12; ++i) ring.push_back({{12 + (i % 4) * 2, 12, 10 + (i / 4) * 2}, -255, blocks::STONE});
    spawn_fragments(h.world().resource_mut<Fragments>(), ring);
    // Emitter i fires at x = 10 + i, so i = 7 is at (17, 11, 18), and the dust check looks 0.6
    // above it.
    for (int i = 0; i < 16; ++i)
        fire_emitter(h.world(), h.world().resource<Emitters>().dust[std::size_t(i)], {10.0f + float(i), 11.0f, 18.0f}, 2.0f, 16.0f);
    for (int i = 0; i < 16; ++i)
        fire_emitter(h.world(), h.world().resource<Emitters>().embers[std::size_t(i)], {10.0f + float(i), 12.5f, 12.0f}, 1.0f, 5.0f);
    h.frame();
    const auto effects = h.read();
    ASSERT_TRUE(effects);
    keep_png(*effects, "fx_effects.png");
    // Compared with the marked picture, not the empty one, because the marks are still on the sand
    // and would otherwise be counted.
    EXPECT_GT(changed_near(*effects, *marked, h.pixel_of({15.5f, 12.5f, 12.5f}), 16), 30) << "chips";
    EXPECT_GT(changed_near(*effects, *marked, h.pixel_of({17.0f, 11.6f, 18.0f}), 8), 10) << "dust";
    EXPECT_EQ(h.world().resource<ParticleSim>().pools[1].live, 80u) << "sixteen bursts of five sparks";
}

}  // namespace
}  // namespace client::fx
