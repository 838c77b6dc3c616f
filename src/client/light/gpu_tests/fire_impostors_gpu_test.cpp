// A fire the server lists outside the held chunks, drawn offscreen at night: its impostor glows
// warm where the fire stands, and with the impostors switched off nothing shows there.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <vector>

#include "client/fire/beyond_impostors.hpp"
#include "client/fire/fire_plugin.hpp"
#include "client/light/gpu_tests/light_scene.hpp"
#include "client/light/light_plugin.hpp"
#include "client/light/occupancy.hpp"
#include "client/light/sky.hpp"
#include "client/render/gpu_tests/gpu_support.hpp"
#include "client/torches/torch_plugin.hpp"
#include "client/visuals/profile.hpp"
#include "client/visuals/sky_lights.hpp"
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

// The night the far fire is seen in: by default the sun 20 degrees down, no moon, and an eye
// exposed for the fire.
struct FarNight {
    bool impostors = true;
    bool smoke = true;
    float sun_elevation_deg = -20.0f;
    std::optional<float> moon_lux;
    std::optional<float> ev100 = 3.0f;
    bool tonemap = true;
};

std::optional<FarPicture> far_picture(const FarNight& night) {
    const bool impostors = night.impostors;
    testing::LitView view;
    view.eye = {16.5f, 50.0f, 30.0f};
    view.look_at = FAR_FIRE_CENTRE + glm::vec3(0.0f, 3.0f, 0.0f);
    view.sun_elevation_deg = night.sun_elevation_deg;  // night: the fire stands against the dark sky
    view.ev100 = night.ev100;
    view.moon_lux = night.moon_lux;
    view.tonemap = night.tonemap;
    view.shadows = false;
    view.width = 320;
    view.height = 180;
    testing::LitWorldHarness h(view, [&](engine::App& app) {
        visuals::FeatureSwitches switches;
        switches.set(visuals::Feature::Impostors, impostors);
        switches.set(visuals::Feature::Smoke, night.smoke);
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
    const auto shown = far_picture({});
    const auto plain = far_picture({.impostors = false});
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

double linear_channel(std::uint8_t c) {
    const double v = c / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}
double luma_of(const std::uint8_t* p) { return (0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]) / 255.0; }
double linear_luma_of(const std::uint8_t* p) {
    return 0.2126 * linear_channel(p[0]) + 0.7152 * linear_channel(p[1]) + 0.0722 * linear_channel(p[2]);
}

// The pixels the smoke changes: those whose luma differs from the smoke-off picture's by 8/255.
std::vector<std::size_t> smoke_pixels(const renderer::image::Rgba8Image& with, const renderer::image::Rgba8Image& without) {
    std::vector<std::size_t> out;
    for (std::size_t k = 0; k < with.pixels.size() / 4; ++k) {
        if (std::abs(luma_of(with.pixels.data() + 4 * k) - luma_of(without.pixels.data() + 4 * k)) >= 8.0 / 255.0)
            out.push_back(k);
    }
    return out;
}

// The smoke a far fire sends up into a night sky is lit by the moon, the night's key light, as
// the ground under it is, besides its own fire's light: with the sun 45 degrees down and a moon
// opposite it, the pixels the smoke changes are not black, and the light the moon adds to them
// (over the same smoke under no moon) about doubles with twice the moonlight. The frame keeps its
// linear light (no tone curve), at one fixed night exposure.
TEST(FireImpostorsGpu, AFarFiresSmokeAtNightIsLitByTheMoon) {
    visuals::SkyLightInput sky;
    sky.elevation_deg = -45.0f;
    const float moon = visuals::balance_sky_lights(sky).moon_lux;
    FarNight night{.sun_elevation_deg = -45.0f, .moon_lux = moon, .ev100 = -7.0f, .tonemap = false};
    const auto lit = far_picture(night);
    night.moon_lux = 2.0f * moon;
    const auto brighter = far_picture(night);
    night.moon_lux = std::nullopt;
    const auto moonless = far_picture(night);
    night.moon_lux = moon;
    night.smoke = false;
    const auto clear = far_picture(night);
    ASSERT_TRUE(lit && brighter && moonless && clear);
    keep_png(lit->image, "fire_impostor_moon.png");
    keep_png(brighter->image, "fire_impostor_moon_twice.png");
    keep_png(moonless->image, "fire_impostor_moonless.png");
    keep_png(clear->image, "fire_impostor_moon_no_smoke.png");
    double once = 0.0, twice = 0.0, none = 0.0, srgb = 0.0;
    // A channel at 255 no longer follows the light, so the smoke that its fire lights as bright
    // as that at this exposure tells nothing of the moon's share.
    const auto clipped = [](const renderer::image::Rgba8Image& img, std::size_t k) {
        const std::uint8_t* p = img.pixels.data() + 4 * k;
        return p[0] == 255 || p[1] == 255 || p[2] == 255;
    };
    std::vector<std::size_t> smoke;
    for (const std::size_t k : smoke_pixels(lit->image, clear->image))
        if (!clipped(brighter->image, k)) smoke.push_back(k);
    for (const std::size_t k : smoke) {
        once += linear_luma_of(lit->image.pixels.data() + 4 * k);
        twice += linear_luma_of(brighter->image.pixels.data() + 4 * k);
        none += linear_luma_of(moonless->image.pixels.data() + 4 * k);
        srgb += luma_of(lit->image.pixels.data() + 4 * k) * 255.0;
    }
    ASSERT_GE(smoke.size(), 100u) << "smoke pixels";
    const double count = static_cast<double>(smoke.size());
    once /= count;
    twice /= count;
    none /= count;
    srgb /= count;
    // The sky's light alone leaves the smoke near 0.01 here; the moon's own light gives it most of its light.
    EXPECT_GE(once, 0.03) << "the moonlit smoke's mean linear luma (" << srgb << " /255)";
    EXPECT_GE(once - none, 0.02) << "the moon's share of the smoke's mean linear luma: " << once << " against " << none;
    EXPECT_GE((twice - none) / (once - none), 1.7) << "the moon's light on the smoke under twice the moonlight: linear "
                                                   << twice << " against " << once << ", " << none << " with no moon";
    EXPECT_LE((twice - none) / (once - none), 2.1) << "the moon's light on the smoke under twice the moonlight: linear "
                                                   << twice << " against " << once << ", " << none << " with no moon";
}

// Under no moon a far fire still shows its column: the fire lights its smoke from below, warm
// (red well over blue) and brightest over the flames, darkening as the smoke climbs. The lowest
// third of the smoke's rows against its highest third, in linear light at an exposure that clips none of it.
TEST(FireImpostorsGpu, AFarFiresSmokeAtNightGlowsOverItsFireAndDarkensAsItClimbs) {
    FarNight night{.sun_elevation_deg = -45.0f, .ev100 = 0.0f, .tonemap = false};
    const auto lit = far_picture(night);
    night.smoke = false;
    const auto clear = far_picture(night);
    ASSERT_TRUE(lit && clear);
    keep_png(lit->image, "fire_impostor_fire_lit.png");
    const std::vector<std::size_t> smoke = smoke_pixels(lit->image, clear->image);
    ASSERT_GE(smoke.size(), 100u) << "smoke pixels";
    const std::size_t top = smoke.front() / lit->image.width, bottom = smoke.back() / lit->image.width;
    const std::size_t third = std::max<std::size_t>((bottom - top) / 3, 1);
    double low = 0.0, high = 0.0, red = 0.0, blue = 0.0;
    std::size_t lows = 0, highs = 0;
    for (const std::size_t k : smoke) {
        const std::uint8_t* p = lit->image.pixels.data() + 4 * k;
        const std::size_t row = k / lit->image.width;
        if (row >= bottom - third) {
            low += linear_luma_of(p);
            red += linear_channel(p[0]);
            blue += linear_channel(p[2]);
            ++lows;
        } else if (row <= top + third) {
            high += linear_luma_of(p);
            ++highs;
        }
    }
    ASSERT_GE(lows, 10u) << "smoke pixels low in the column";
    ASSERT_GE(highs, 10u) << "smoke pixels high in the column";
    low /= static_cast<double>(lows);
    high /= static_cast<double>(highs);
    EXPECT_GE(red, 2.0 * blue) << "the low smoke's light: red " << red << ", blue " << blue;
    EXPECT_GE(low, 2.0 * high) << "mean linear luma of the low smoke " << low << " against the high " << high;
    EXPECT_GE(low, 0.05) << "mean linear luma of the low smoke under no moon";
}

}  // namespace
}  // namespace client::render
