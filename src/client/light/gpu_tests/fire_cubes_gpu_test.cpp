// Fire in the mirrored cave, drawn offscreen: a 5 x 5 fire over planks burns with fire cubes,
// and without the fire effects the same cave shows none.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "client/fire/fire_cubes.hpp"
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

using game::mirror::ClientWorld;
namespace cl = client::light;
namespace blocks = voxel_core::blocks;

struct FirePicture {
    renderer::image::Rgba8Image image;
    glm::ivec2 centre{};
    client::fire::FireStats stats;
    std::size_t shown = 0;
    std::uint32_t budget = 0;
    std::optional<glm::vec2> clock_lanes;  // the running flag and frozen time a fire material holds
};

// The fire's middle on the cave floor.
const glm::vec3 FIRE_CENTRE{14.5f, 4.5f, 8.5f};

std::optional<FirePicture> fire_picture(bool fire_effects) {
    testing::LitView view;
    view.eye = {14.5f, 7.0f, 1.0f};
    view.look_at = FIRE_CENTRE;
    view.sun_elevation_deg = -20.0f;  // night: the fire is the cave's only light
    view.ev100 = 3.0f;
    view.shadows = true;
    view.width = 320;
    view.height = 180;
    testing::LitWorldHarness h(view, [&](engine::App& app) {
        visuals::FeatureSwitches switches;
        switches.set(visuals::Feature::FireFx, fire_effects);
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
    for (std::int32_t z = 6; z <= 10; ++z)
        for (std::int32_t x = 12; x <= 16; ++x) {
            auto& mirror = h.world().resource_mut<ClientWorld>();
            EXPECT_TRUE(mirror.set_block({x, 3, z}, blocks::PLANKS, h.world()));
            EXPECT_TRUE(mirror.set_block({x, 4, z}, blocks::FIRE, h.world()));
        }
    // Frames until the scans, clusters and cube builds are in (the fire effects off: until the scans are).
    const auto& cubes = h.world().resource<client::fire::FireCubes>();
    const auto& flames = h.world().resource<client::fire::FlameMeshing>();
    int n = 0;
    for (; n < 2000; ++n) {
        h.frame();
        const bool idle = flames.queue.empty() && flames.inflight.empty() && cubes.jobs.empty() && cubes.queue.empty();
        if (idle && h.world().resource<client::fire::FireStats>().cells == 25 && (!fire_effects || !cubes.shown.empty()))
            break;
    }
    EXPECT_LT(n, 2000) << "the fire's cells and cubes never settled";
    for (int i = 0; i < 3; ++i) h.frame();
    auto img = h.read();
    EXPECT_TRUE(img.has_value()) << "no picture";
    if (!img) return std::nullopt;
    FirePicture p;
    p.image = std::move(*img);
    p.centre = h.pixel_of(FIRE_CENTRE);
    p.stats = h.world().resource<client::fire::FireStats>();
    p.shown = cubes.shown.size();
    p.budget = h.world().resource<client::fire::FireQuality>().cube_budget;
    if (!cubes.shown.empty())
        if (const renderer::Material* m = h.renderer().assets().material(cubes.shown.begin()->second.material)) {
            glm::vec2 lanes;
            std::memcpy(&lanes[0], m->uniforms.data() + client::fire::flame_block::CLOCK_Y, 8);
            p.clock_lanes = lanes;
        }
    return p;
}

void keep_png(const renderer::image::Rgba8Image& img, const char* name) {
    const auto dir = testing::scratch_dir();
    ASSERT_TRUE(renderer::image::save_png(dir / name, img));
    std::filesystem::copy_file(dir / name, std::filesystem::path(TZN_TEST_SCRATCH) / name,
                               std::filesystem::copy_options::overwrite_existing);
}

// Bright warm pixels (red high, well above blue) anywhere in the picture.
int warm_pixels(const renderer::image::Rgba8Image& img) {
    int n = 0;
    for (std::size_t i = 0; i + 3 < img.pixels.size(); i += 4)
        if (img.pixels[i] > 180 && img.pixels[i] > img.pixels[i + 2] + 70) ++n;
    return n;
}

double mean_luma(const renderer::image::Rgba8Image& img) {
    double sum = 0.0;
    for (std::size_t i = 0; i + 3 < img.pixels.size(); i += 4)
        sum += 0.2126 * img.pixels[i] + 0.7152 * img.pixels[i + 1] + 0.0722 * img.pixels[i + 2];
    return sum / double(img.pixels.size() / 4);
}

TEST(FireCubesGpu, AFireOverPlanksBurnsWithCubesAndTheFireSwitchTakesThemAway) {
    const auto burning = fire_picture(true);
    const auto plain = fire_picture(false);
    ASSERT_TRUE(burning && plain);
    keep_png(burning->image, "fire_cubes.png");
    keep_png(plain->image, "fire_cubes_off.png");
    EXPECT_EQ(burning->stats.cells, 25u);
    EXPECT_EQ(burning->stats.clusters, 1u);
    EXPECT_GT(burning->stats.cubes, 0u);
    EXPECT_LE(burning->stats.cubes, burning->budget);
    EXPECT_EQ(burning->shown, 1u) << "one fire cube mesh for the one chunk";
    EXPECT_EQ(burning->clock_lanes, glm::vec2(0.0f, 125.5f)) << "the pinned light clock";
    EXPECT_EQ(plain->stats.cells, 25u) << "the cells are scanned with the effects off too";
    EXPECT_EQ(plain->shown, 0u);
    EXPECT_EQ(plain->stats.cubes, 0u);
    const int warm_on = warm_pixels(burning->image), warm_off = warm_pixels(plain->image);
    EXPECT_GT(warm_on, warm_off + 50) << "warm pixels with fire " << warm_on << ", without " << warm_off;
    EXPECT_GT(mean_luma(burning->image), mean_luma(plain->image));
}

}  // namespace
}  // namespace client::render
