// The local player's hull under the camera while riding: planks below the eye,
// gone again on leaving the boat.
#include <gtest/gtest.h>

#include "client/boat/boat_plugin.hpp"
#include "client/render/gpu_tests/gpu_support.hpp"
#include "client/sky/gpu_tests/sky_scene.hpp"
#include "game/client_net/prediction.hpp"
#include "renderer/image/png.hpp"

namespace client::boat {
namespace {

// Compares the centre pixel of three pictures: hull hidden, riding, and ashore again. The view ray
// meets the hull's top 1.12 m below the eye, about 0.09 m ahead, well inside its 1.1 m half
// length.
TEST(BoatHullGpu, PlanksUnderTheRiderOnlyWhileRiding) {
    sky::testing::SkyView view;
    view.eye = {16.0f, 12.0f, 16.0f};
    view.look_at = {16.0f, 0.0f, 15.0f};  // down, a little ahead, as a rider looks at the bow
    view.sun = {150.0f, 60.0f};
    view.profile.taa = false;
    sky::testing::SkyHarness h(view, [](engine::App& app) { app.add_plugin(BoatPlugin{}); });
    ASSERT_TRUE(h.ready());
    // Temporal smoothing and debanding are both off, so neither alters the pixels being compared.
    h.world().get_mut<visuals::CameraVisuals>(h.camera())->deband = false;
    // Several frames are needed: the first drawn one makes the material, and a later update spawns
    // the hull.
    for (int i = 0; i < 6; ++i) h.frame();
    ASSERT_TRUE(h.world().has_resource<BoatRoot>());
    const auto empty = h.read();
    ASSERT_TRUE(empty);
    game::client_net::PredictedPlayer riding;
    riding.current.in_boat = true;
    h.world().insert_resource(riding);
    for (int i = 0; i < 3; ++i) h.frame();
    const auto boat = h.read();
    ASSERT_TRUE(boat);
    ASSERT_TRUE(renderer::image::save_png(render::testing::scratch_dir() / "boat_hull.png", *boat));
    const glm::ivec2 middle{int(boat->width / 2), int(boat->height / 2)};
    const auto rgb = [&](const renderer::image::Rgba8Image& img) {
        const std::uint8_t* px = img.pixels.data() + (std::size_t(middle.y) * img.width + std::size_t(middle.x)) * 4;
        return glm::ivec3(px[0], px[1], px[2]);
    };
    // Brown wood has clearly more red than blue: 100 against 84 passes, 100 against 85 does not.
    EXPECT_GT(rgb(*boat).r, rgb(*boat).b + 15) << "no warm planks below the eye";
    EXPECT_NE(rgb(*boat), rgb(*empty));
    riding.current.in_boat = false;
    h.world().insert_resource(riding);
    for (int i = 0; i < 3; ++i) h.frame();
    const auto ashore = h.read();
    ASSERT_TRUE(ashore);
    // Allows slight differences: (3, 3, 3) has length 5.2 and passes, (4, 4, 3) has 6.4 and fails.
    EXPECT_LT(glm::length(glm::vec3(rgb(*ashore) - rgb(*empty))), 6.0f);
}

}  // namespace
}  // namespace client::boat
