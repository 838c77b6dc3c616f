// The support view over a lit scene: a floating block drawn red, a block that
// holds nothing drawn blue, the ground under them not drawn over but glowing blue.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "base/tests/waits.hpp"
#include "client/hud/support_view.hpp"
#include "client/render/chunk_material_plugin.hpp"
#include "client/render/chunk_meshing.hpp"
#include "client/render/chunk_render_plugin.hpp"
#include "client/render/gpu_tests/gpu_support.hpp"
#include "client/sky/gpu_tests/sky_scene.hpp"
#include "client/support_draw/support_overlay.hpp"
#include "client/ui/shell_types.hpp"
#include "engine/stages.hpp"
#include "game/mirror/column_tops.hpp"
#include "renderer/image/png.hpp"
#include "voxel_core/blocks.hpp"

namespace client::support_draw {
namespace {

namespace blocks = voxel_core::blocks;
namespace sv = hud::support_view;

// Channels are widened from bytes to int so that sums such as floating.g + 30 and the differences
// in the checks can't wrap.
struct Rgb {
    int r, g, b;
};
// Pixels lie row by row with no gap, four bytes each, so in a picture 100 wide the pixel (3, 2)
// starts at byte (2 * 100 + 3) * 4 = 812. The fourth byte, alpha, is dropped. There is no range
// check: p has to lie inside the picture, which holds for points the camera sees.
Rgb at(const renderer::image::Rgba8Image& img, glm::ivec2 p) {
    const std::uint8_t* px = img.pixels.data() + (std::size_t(p.y) * img.width + std::size_t(p.x)) * 4;
    return {px[0], px[1], px[2]};
}

// Three pictures of one scene from one camera are compared: before the view opens, while it is
// shown, and after it closes. Since the camera stays put, the same world point can be sampled in
// each of them.
TEST(SupportOverlayGpu, AFloatingBlockRedAFreeBlockBlueAndNoGround) {
    sky::testing::SkyView view;
    view.eye = {12.5f, 13.0f, 9.5f};
    view.look_at = {17.0f, 11.0f, 16.0f};
    view.sun = {150.0f, 50.0f};
    // Temporal anti-aliasing would blend earlier frames into the current one and blur the
    // difference between the view being on and off.
    view.profile.taa = false;
    sky::testing::SkyHarness h(view, [](engine::App& app) {
        app.add_plugin(render::ChunkMaterialPlugin{render::ChunkShading::Lit});
        app.add_plugin(render::ChunkRenderPlugin{});
        app.add_plugin(SupportOverlayPlugin{});
        app.init_resource<sv::SupportView>();
        app.insert_resource(ui::Overlays{});
        app.add_systems(engine::Update, engine::chain(engine::system("collect", sv::collect_support_mesh),
                                                      engine::system("update", sv::update_support_view),
                                                      engine::system("client::hud::dim_for_support_view", sv::dim_for_support_view)));
    });
    ASSERT_TRUE(h.ready());
    auto& mirror = h.world().resource_mut<game::mirror::ClientWorld>();
    game::mirror::ColumnTops tops;
    voxel_core::tops::ColumnHeights heights;
    // 8 is the topmost ground block, so its upper face is at y = 9, the height at which the grass
    // is sampled below. These heights have to agree with the ground chunk put in the mirror.
    heights.fill(8);  // the grass
    // A 3 x 3 x 3 set of chunks: stone below, ground in the middle, empty above. Both bricks go
    // into the centre chunk, which thus has a neighbour on every side.
    for (int x = -1; x <= 1; ++x)
        for (int z = -1; z <= 1; ++z) {
            tops.insert(x, z, heights);
            for (int y = -1; y <= 1; ++y) {
                const voxel_core::ChunkPos p{x, y, z};
                voxel_core::Chunk c = y < 0    ? voxel_core::Chunk(blocks::STONE)
                                      : y == 0 ? render::testing::grass_ground_chunk(blocks::DIRT)
                                               : voxel_core::Chunk();
                if (p == voxel_core::ChunkPos{0, 0, 0}) {
                    // Cells 9 to 11 under this brick are empty. Its near face is at z = 16,
                    // towards the eye at z = 9.5, and (16.5, 12.5, 16.0) is the middle of that
                    // face.
                    voxel_core::chunk_set_block(c, {16, 12, 16}, blocks::BRICKS);  // floating
                    // It stands right on the ground's top block at y = 8 and ends at y = 10, where
                    // its top face is sampled.
                    voxel_core::chunk_set_block(c, {19, 9, 15}, blocks::BRICKS);   // on the grass
                }
                mirror.insert_chunk(p, std::make_shared<const voxel_core::Chunk>(c));
                h.world().send(game::mirror::ChunkEvent{game::mirror::ChunkEventKind::Loaded, 0, p, 0});
            }
        }
    h.world().insert_resource(std::move(tops));
    h.world().get_mut<visuals::CameraVisuals>(h.camera())->deband = false;
    // The counters also read zero before any meshing has been queued, so they are believed only
    // from i = 9 on, after ten frames. The limit of 400 frames ends the wait without failing here.
    for (int i = 0; i < 400; ++i) {
        h.frame();
        const auto& m = h.world().resource<render::ChunkMeshing>();
        if (i > 8 && m.pending_chunk_meshes() == 0 && m.jobs.empty()) break;
    }
    for (int i = 0; i < 4; ++i) h.frame();
    const auto before = h.read();
    ASSERT_TRUE(before);

    h.world().resource_mut<ui::Overlays>().kinds.push_back(sv::OVERLAY_KIND);
    const auto give_up = std::chrono::steady_clock::now() + test_waits::LIMIT;
    // The wait is bounded by the clock and not by a number of frames, and the short sleep leaves
    // time to work running beside this thread.
    while (std::chrono::steady_clock::now() < give_up && h.world().resource<sv::SupportView>().meshes_built == 0) {
        h.frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // This fails both when the wait ran out with no mesh built and when more than one was built
    // for an unchanged scene.
    ASSERT_EQ(h.world().resource<sv::SupportView>().meshes_built, 1u);
    for (int i = 0; i < 3; ++i) h.frame();
    const auto shown = h.read();
    ASSERT_TRUE(shown);
    const auto dir = render::testing::scratch_dir();
    ASSERT_TRUE(renderer::image::save_png(dir / "support_view.png", *shown));
    ASSERT_TRUE(renderer::image::save_png(dir / "support_off.png", *before));

    // The floating block's near face and the free block's top.
    const Rgb floating = at(*shown, h.pixel_of({16.5f, 12.5f, 16.0f}));
    const Rgb free_top = at(*shown, h.pixel_of({19.5f, 10.0f, 15.5f}));
    EXPECT_GT(floating.r, floating.g + 30) << "red: " << floating.r << " " << floating.g << " " << floating.b;
    EXPECT_GT(floating.r, floating.b + 30);
    EXPECT_GT(free_top.b, free_top.r + 30) << "blue: " << free_top.r << " " << free_top.g << " " << free_top.b;
    // The grass beside them is not drawn over: dimmed and greyed, with the terrain's blue glow
    // over it, and never red.
    const Rgb grass = at(*shown, h.pixel_of({14.5f, 9.0f, 14.5f}));
    const Rgb grass_before = at(*before, h.pixel_of({14.5f, 9.0f, 14.5f}));
    // Green is used to judge the dimming because the glow adds mostly blue and would hide the loss
    // there.
    EXPECT_LT(grass.g, grass_before.g) << "the scene is dimmed: " << grass.r << " " << grass.g << " " << grass.b;
    EXPECT_GT(grass.b, grass.r + 20) << "the terrain glows blue";
    // Blue has to rise above its earlier value although the scene is dimmed; blue exceeding red
    // alone could also come from red falling.
    EXPECT_GT(grass.b, grass_before.b + 20);

    // Closing the view gives the picture back.
    h.world().resource_mut<ui::Overlays>().kinds.clear();
    for (int i = 0; i < 3; ++i) h.frame();
    const auto closed = h.read();
    ASSERT_TRUE(closed);
    const Rgb back = at(*closed, h.pixel_of({16.5f, 12.5f, 16.0f}));
    // The floating block's face is the place to look, since a leftover overlay or dimming would
    // both show there.
    const Rgb was = at(*before, h.pixel_of({16.5f, 12.5f, 16.0f}));
    EXPECT_NEAR(back.r, was.r, 6);
    EXPECT_NEAR(back.b, was.b, 6);
}

}  // namespace
}  // namespace client::support_draw
