// A fire the server lists outside the held chunks, drawn offscreen at night: its impostor glows
// warm where the fire stands, and with the impostors switched off nothing shows there.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "client/fire/beyond_impostors.hpp"
#include "client/fire/fire_plugin.hpp"
#include "client/light/gpu_tests/light_scene.hpp"
#include "client/light/light_plugin.hpp"
#include "client/light/occupancy.hpp"
#include "client/light/sky.hpp"
#include "client/render/gpu_tests/gpu_support.hpp"
#include "client/torches/torch_plugin.hpp"
#include "client/visuals/profile.hpp"
#include "renderer/image/png.hpp"
#include "test_paths.hpp"

namespace client::render {
namespace {

namespace cl = client::light;

// The far fire: 100 cells in a box of 10 x 2 x 10 blocks, 150 blocks beyond the hill's chunks.
const voxel_core::BlockPos FAR_FIRE{16, 44, 190};
const glm::vec3 FAR_FIRE_CENTRE{16.5f, 44.5f, 190.5f};

struct FarPicture {
    renderer::image::Rgba8Image image;
    glm::ivec2 fire{};
    client::fire::FireStats stats;
    std::size_t entities = 0;
};

std::optional<FarPicture> far_picture(bool impostors) {
    testing::LitView view;
    view.eye = {16.5f, 50.0f, 30.0f};
    view.look_at = FAR_FIRE_CENTRE + glm::vec3(0.0f, 3.0f, 0.0f);
    view.sun_elevation_deg = -20.0f;  // night: the fire stands against the dark sky
    view.ev100 = 3.0f;
    view.shadows = false;
    view.width = 320;
    view.height = 180;
    testing::LitWorldHarness h(view, [&](engine::App& app) {
        visuals::FeatureSwitches switches;
        switches.set(visuals::Feature::Impostors, impostors);
        app.insert_resource(switches);
        app.world().spawn(visuals::Transform{view.eye}, visuals::ChunkViewer{});
        app.add_plugin(cl::LightPlugin{});
        app.add_plugin(cl::SkyPlugin{});
        app.add_plugin(cl::AoPlugin{});
        app.add_plugin(client::torches::TorchPlugin{});
        app.add_plugin(client::fire::FirePlugin{});
    });
    EXPECT_TRUE(h.ready());
    if (!h.ready()) return std::nullopt;
    h.world().insert_resource(cl::LightClock::pinned(125.5f));
    testing::mirror_hill(h, false);
    h.settle(6, 400);
    h.world().resource_mut<game::mirror::FarFireList>().fires.push_back(
        {0.0, std::numeric_limits<double>::infinity(), {77, FAR_FIRE, 5, 1, 5, 100}});
    int n = 0;
    for (; n < 200; ++n) {
        h.frame();
        if (!impostors || h.world().resource<client::fire::FireStats>().beyond == 1) break;
    }
    EXPECT_LT(n, 200) << "the far fire's impostor never came";
    for (int i = 0; i < 3; ++i) h.frame();
    auto img = h.read();
    EXPECT_TRUE(img.has_value()) << "no picture";
    if (!img) return std::nullopt;
    FarPicture p;
    p.image = std::move(*img);
    p.fire = h.pixel_of(FAR_FIRE_CENTRE);
    p.stats = h.world().resource<client::fire::FireStats>();
    h.world().query<const client::fire::FarImpostor>().each([&](const client::fire::FarImpostor&) { ++p.entities; });
    return p;
}

void keep_png(const renderer::image::Rgba8Image& img, const char* name) {
    const auto dir = testing::scratch_dir();
    ASSERT_TRUE(renderer::image::save_png(dir / name, img));
    std::filesystem::copy_file(dir / name, std::filesystem::path(TZN_TEST_SCRATCH) / name,
                               std::filesystem::copy_options::overwrite_existing);
}

// Bright warm pixels (red high, well above blue) within r pixels of c.
int warm_pixels_around(const renderer::image::Rgba8Image& img, glm::ivec2 c, int r) {
    int n = 0;
    for (int y = std::max(0, c.y - r); y <= std::min(int(img.height) - 1, c.y + r); ++y)
        for (int x = std::max(0, c.x - r); x <= std::min(int(img.width) - 1, c.x + r); ++x) {
            const std::uint8_t* px = img.pixels.data() + 4 * (std::size_t(y) * img.width + std::size_t(x));
            if (px[0] > 150 && px[0] > px[2] + 70) ++n;
        }
    return n;
}

TEST(FireImpostorsGpu, AFarFireBeyondTheHeldChunksGlowsWhereItStandsAndNotWithImpostorsOff) {
    const auto shown = far_picture(true);
    const auto plain = far_picture(false);
    ASSERT_TRUE(shown && plain);
    keep_png(shown->image, "fire_impostor.png");
    keep_png(plain->image, "fire_impostor_off.png");
    EXPECT_EQ(shown->stats.beyond, 1u);
    EXPECT_EQ(shown->entities, 1u);
    EXPECT_EQ(plain->stats.beyond, 0u);
    EXPECT_EQ(plain->entities, 0u);
    const int on = warm_pixels_around(shown->image, shown->fire, 12), off = warm_pixels_around(plain->image, plain->fire, 12);
    EXPECT_GE(on, 8) << "warm pixels round the far fire: " << on;
    EXPECT_EQ(off, 0) << "warm pixels there with the impostors off: " << off;
    EXPECT_EQ(warm_pixels_around(shown->image, {40, 90}, 30), 0) << "the glow stays where the fire stands";
}

}  // namespace
}  // namespace client::render
