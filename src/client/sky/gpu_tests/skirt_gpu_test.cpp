// The ground the sky gives the terrain, on the GPU: the horizon skirt closes
// the ground to the horizon where no chunk is loaded, a camera standing in a
// water column sees the ground through water and the sky only through the
// surface's window above it, and soaked ground darkens.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <vector>

#include "client/render/chunk_material_plugin.hpp"
#include "client/render/chunk_meshing.hpp"
#include "client/render/chunk_render_plugin.hpp"
#include "client/render/material_handles.hpp"
#include "client/render/water_meshing.hpp"
#include "game/mirror/cow.hpp"
#include "client/render/gpu_tests/gpu_support.hpp"
#include "client/sky/gpu_tests/sky_scene.hpp"
#include "client/sky/material_light.hpp"
#include "client/sky/skirt.hpp"
#include "client/sky/skirt_composite.hpp"
#include "renderer/image/png.hpp"
#include "voxel_core/blocks.hpp"
#include "test_paths.hpp"

namespace client::sky {
namespace {

struct Mean {
    double r = 0, g = 0, b = 0;
};
Mean mean_of(const renderer::image::Rgba8Image& img, int y0, int y1) {
    Mean m;
    for (int y = y0; y < y1; ++y)
        for (std::uint32_t x = 0; x < img.width; ++x) {
            const std::uint8_t* p = img.pixels.data() + (std::size_t(y) * img.width + x) * 4;
            m.r += p[0], m.g += p[1], m.b += p[2];
        }
    const double n = double(y1 - y0) * img.width;
    return {m.r / n, m.g / n, m.b / n};
}

void keep(const std::filesystem::path& dir, const char* name, const renderer::image::Rgba8Image& img) {
    ASSERT_TRUE(renderer::image::save_png(dir / name, img));
    std::filesystem::copy_file(dir / name, std::filesystem::path(TZN_TEST_SCRATCH) / name,
                               std::filesystem::copy_options::overwrite_existing);
}

// From 300 m up, looking a little down: with the skirt, the lower half is ground out to the
// horizon; without it, the same sky reaches all the way down. The sky above is the same.
TEST(SkirtGpu, TheRingClosesTheGroundBelowTheHorizonAndLeavesTheSky) {
    const auto picture = [](bool skirt) -> std::optional<renderer::image::Rgba8Image> {
        testing::SkyView view;
        view.eye = {0.0f, 300.0f, 0.0f};
        view.look_at = {0.0f, 150.0f, -1000.0f};
        view.sun = {150.0f, 35.0f};
        view.profile.taa = false;
        testing::SkyHarness h(view, [&](engine::App& app) {
            app.add_plugin(render::ChunkMaterialPlugin{render::ChunkShading::Lit});
            app.add_plugin(MaterialLightPlugin{12, 4096});
            if (skirt) app.add_plugin(SkirtPlugin{12});
        });
        EXPECT_TRUE(h.ready());
        if (!h.ready()) return std::nullopt;
        for (int i = 0; i < 8; ++i) h.frame();
        return h.read();
    };
    const auto with = picture(true);
    const auto without = picture(false);
    ASSERT_TRUE(with && without);
    const auto dir = render::testing::scratch_dir();
    keep(dir, "skirt.png", *with);
    keep(dir, "no_skirt.png", *without);
    const int h = int(with->height);
    // The horizon of a camera 300 m up, 8.5 degrees above the frame's centre line, lies near row 50.
    const Mean sky_with = mean_of(*with, 0, 30), sky_without = mean_of(*without, 0, 30);
    EXPECT_NEAR(sky_with.b, sky_without.b, 3.0);
    EXPECT_NEAR(sky_with.r, sky_without.r, 3.0);
    // Below the horizon the atmosphere alone shows its brown planet ground; the ring covers it
    // with its own ground, the mean colour of grass and dirt, under the air between.
    const Mean ground_with = mean_of(*with, h * 2 / 3, h), ground_without = mean_of(*without, h * 2 / 3, h);
    EXPECT_LT(ground_without.g - ground_without.r, 5.0);
    EXPECT_GT(ground_with.g - ground_with.r, 15.0);
    EXPECT_GT(ground_with.g, ground_with.b);
}

// The composite from a camera at each height, with a block of stone in front, the ring itself
// taken away (its fade vector stays) so the open background below the horizon shows. One scene
// is meshed and the camera is moved between the shots.
struct CompositeShot {
    renderer::image::Rgba8Image image;
    glm::ivec2 stone{};  // the stone's pixel
};
std::vector<CompositeShot> composite_views(std::initializer_list<float> heights, bool composite) {
    namespace blocks = voxel_core::blocks;
    const auto eye = [](float height) { return glm::vec3(16.0f, height, 80.0f); };
    const auto look_at = [](float height) { return glm::vec3(16.0f, height - 17.0f, 0.0f); };
    testing::SkyView view;
    view.eye = eye(*heights.begin());
    view.look_at = look_at(*heights.begin());
    view.sun = {150.0f, 35.0f};
    view.profile.taa = false;
    // Bloom would carry the brighter background onto the stone's edges.
    view.profile.bloom = false;
    testing::SkyHarness h(view, [&](engine::App& app) {
        app.add_plugin(render::ChunkMaterialPlugin{render::ChunkShading::Lit});
        app.add_plugin(render::ChunkRenderPlugin{});
        app.add_plugin(MaterialLightPlugin{12, 4096});
        app.add_plugin(SkirtPlugin{12});
        if (composite) app.add_plugin(SkirtCompositePlugin{});
    });
    EXPECT_TRUE(h.ready());
    if (!h.ready()) return {};
    // In chunk (0, 5, 0), in front of the camera: a block of stone 16 m wide, from 160 m to 184 m.
    voxel_core::Chunk block;
    for (std::uint8_t y = 0; y < 24; ++y)
        for (std::uint8_t z = 8; z < 24; ++z)
            for (std::uint8_t x = 8; x < 24; ++x) voxel_core::chunk_set_block(block, {x, y, z}, blocks::STONE);
    // Its neighbours are air: a chunk is meshed once the chunks around it are known.
    auto& mirror = h.world().resource_mut<game::mirror::ClientWorld>();
    for (int x = -1; x <= 1; ++x)
        for (int y = 4; y <= 6; ++y)
            for (int z = -1; z <= 1; ++z) {
                const voxel_core::ChunkPos p{x, y, z};
                const bool middle = x == 0 && y == 5 && z == 0;
                mirror.insert_chunk(p, std::make_shared<const voxel_core::Chunk>(middle ? block : voxel_core::Chunk()));
                h.world().send(game::mirror::ChunkEvent{game::mirror::ChunkEventKind::Loaded, 0, p, 0});
            }
    h.frame();
    EXPECT_GT(h.world().resource<SkirtSettings>().bounds.y, 0.0f) << "the ring wrote no fade vector";
    std::vector<engine::Entity> rings;
    h.world().query<const HorizonSkirt>().each([&](engine::Entity e, const HorizonSkirt&) { rings.push_back(e); });
    for (const engine::Entity e : rings) h.world().despawn(e);
    testing::settle_meshes(h);
    EXPECT_TRUE(h.lit().sky_cube(0).has_value()) << "no sky cube";
    std::vector<CompositeShot> shots;
    for (const float height : heights) {
        h.look(eye(height), look_at(height));
        for (int i = 0; i < 4; ++i) h.frame();
        auto image = h.read();
        EXPECT_TRUE(image.has_value()) << "no picture at " << height << " m";
        if (!image) return {};
        shots.push_back({std::move(*image), h.pixel_of({16.0f, 172.0f, 24.0f})});
    }
    return shots;
}

double mean_difference(const renderer::image::Rgba8Image& a, const renderer::image::Rgba8Image& b, int y0, int y1, int x0, int x1) {
    double sum = 0.0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) sum += std::abs(testing::luma(a, x, y) - testing::luma(b, x, y));
    return sum / double((y1 - y0) * (x1 - x0));
}

// At 193 m the composite covers the bare planet ground below the horizon with the horizon's
// haze, and only there: the sky above and the stone keep their colour; at 192 m it draws nothing.
TEST(SkirtCompositeGpu, AboveTheLeastHeightOnlyTheOpenBackgroundBelowTheHorizonChanges) {
    const auto with = composite_views({193.0f, 192.0f}, true);
    const auto without = composite_views({193.0f, 192.0f}, false);
    ASSERT_EQ(with.size(), 2u);
    ASSERT_EQ(without.size(), 2u);
    const auto& high = with[0].image;
    const auto& high_plain = without[0].image;
    const auto& low = with[1].image;
    const auto& low_plain = without[1].image;
    const glm::ivec2 stone = with[0].stone;
    const auto dir = render::testing::scratch_dir();
    keep(dir, "skirt_composite_193.png", high);
    keep(dir, "skirt_composite_193_without.png", high_plain);
    keep(dir, "skirt_composite_192.png", low);
    const int w = int(high.width), h = int(high.height);
    // The camera looks 12 degrees down at 3 rows a degree: the horizon lies near row 55.
    EXPECT_LT(mean_difference(high, high_plain, 0, 40, 0, w), 0.5) << "the sky above the horizon changed";
    // Below the horizon, beside the stone: the planet's ground turns to haze.
    EXPECT_GT(mean_difference(high, high_plain, 80, h, 0, 40), 10.0) << "no composite at 193 m";
    EXPECT_GT(mean_difference(high, high_plain, 80, h, w - 40, w), 10.0) << "no composite at 193 m";
    const Mean ground = mean_of(high_plain, h - 20, h), haze = mean_of(high, h - 20, h);
    EXPECT_GT(haze.b - haze.r, ground.b - ground.r + 10.0) << "the haze is not bluer than the bare ground";
    ASSERT_GT(stone.x, 20);
    ASSERT_LT(stone.x, w - 20);
    EXPECT_LT(mean_difference(high, high_plain, stone.y - 3, stone.y + 3, stone.x - 10, stone.x + 10), 0.5)
        << "the composite drew over the stone";
    EXPECT_LT(mean_difference(low, low_plain, 0, h, 0, w), 0.01) << "the composite drew at 192 m";
}

// A grass floor seen from 1.5 m above it, meshed once, then drawn once for each value given to
// the block material at offset (its fog or weather); or, with a pool, a sheet of water over it
// and the values given to the water material.
std::vector<renderer::image::Rgba8Image> grass_floor(std::size_t offset, std::initializer_list<glm::vec4> values, bool pool = false) {
    namespace blocks = voxel_core::blocks;
    testing::SkyView view;
    view.eye = {16.5f, 10.5f, 16.5f};
    view.look_at = {16.5f, 9.0f, 10.5f};
    view.sun = {150.0f, 50.0f};
    view.profile.taa = false;
    if (pool) view.look_at = {16.5f, 9.0f, 4.5f};
    testing::SkyHarness h(view, [&](engine::App& app) {
        app.add_plugin(render::ChunkMaterialPlugin{render::ChunkShading::Lit});
        app.add_plugin(render::ChunkRenderPlugin{});
    });
    EXPECT_TRUE(h.ready());
    if (!h.ready()) return {};
    testing::load_ground(h, [](int, int) { return render::testing::grass_ground_chunk(blocks::DIRT); });
    if (pool) {
        game::mirror::LevelArray levels{};
        for (std::uint32_t x = 2; x < 30; ++x)
            for (std::uint32_t z = 0; z < 30; ++z) levels[voxel_core::cell_index(x, 9, z)] = 15;
        h.world().resource_mut<game::mirror::ClientWorld>().levels[{0, 0, 0}] = game::mirror::share_value<game::mirror::LevelArray>(levels);
        h.world().send(game::mirror::ChunkEvent{game::mirror::ChunkEventKind::WaterChanged, 0, {0, 0, 0}, 0});
    }
    testing::settle_meshes(h);
    std::vector<renderer::image::Rgba8Image> pictures;
    for (const glm::vec4& value : values) {
        auto& assets = *h.world().resource<render::MeshAssets>().assets;
        renderer::Material* m = assets.edit_material(pool ? h.world().resource<render::WaterMaterial>().handle
                                                          : h.world().resource<render::ChunkMaterial>().handle);
        std::memcpy(m->uniforms.data() + offset, &value[0], 16);
        for (int i = 0; i < 4; ++i) h.frame();
        auto image = h.read();
        EXPECT_TRUE(image.has_value()) << "no picture";
        if (!image) return {};
        pictures.push_back(std::move(*image));
    }
    return pictures;
}

// Once through the air and once with the block material saying the camera stands in a water
// column (the values the sky writes for a camera 1.5 m deep in a 2 m column; the unit tests
// show the column found; water levels here would mesh surfaces around the camera): through
// water the floor turns darker and bluer.
TEST(SkirtGpu, FromInsideAWaterColumnTheGroundLiesBehindWater) {
    const auto pictures = grass_floor(render::chunk_block::FOG, {glm::vec4(FOG_DENSITY, 4096.0f, 0.0f, 0.0f),
                                                                 glm::vec4(FOG_DENSITY, 4096.0f, 2.0f, 11.0f)});
    ASSERT_EQ(pictures.size(), 2u);
    const auto* air = &pictures[0];
    const auto* water = &pictures[1];
    const auto dir = render::testing::scratch_dir();
    keep(dir, "ground_in_air.png", *air);
    keep(dir, "ground_under_water.png", *water);
    const int h = int(air->height);
    const Mean a = mean_of(*air, h / 2, h), u = mean_of(*water, h / 2, h);
    EXPECT_LT(u.r, a.r * 0.6) << "red is taken first";
    EXPECT_GT(u.b / std::max(u.r, 1.0), a.b / std::max(a.r, 1.0) * 1.5) << "bluer through water";
}

// From 1 m above the floor of a pool 4 m deep, looking up at 45 degrees: the surface shows the
// sky within the critical angle of water (48.6 degrees from the zenith) and mirrors the water
// beyond it. Along the centre column the picture changes most across that rim, and the sky
// overhead is brighter than the mirror towards the flat end of the view.
TEST(SkirtGpu, FromUnderWaterTheSkyShowsOnlyWithinTheCriticalAngle) {
    namespace blocks = voxel_core::blocks;
    testing::SkyView view;
    view.eye = {16.5f, 10.0f, 26.5f};
    view.look_at = {16.5f, 11.0f, 25.5f};
    view.sun = {150.0f, 50.0f};
    view.profile.taa = false;
    testing::SkyHarness h(view, [&](engine::App& app) {
        app.add_plugin(render::ChunkMaterialPlugin{render::ChunkShading::Lit});
        app.add_plugin(render::ChunkRenderPlugin{});
        app.add_plugin(MaterialLightPlugin{12, 4096});
    });
    ASSERT_TRUE(h.ready());
    testing::load_ground(h, [](int, int) { return render::testing::grass_ground_chunk(blocks::DIRT); });
    game::mirror::LevelArray levels{};
    for (std::uint32_t y = 9; y < 13; ++y)
        for (std::uint32_t x = 0; x < 32; ++x)
            for (std::uint32_t z = 0; z < 32; ++z) levels[voxel_core::cell_index(x, y, z)] = 15;
    h.world().resource_mut<game::mirror::ClientWorld>().levels[{0, 0, 0}] = game::mirror::share_value<game::mirror::LevelArray>(levels);
    h.world().send(game::mirror::ChunkEvent{game::mirror::ChunkEventKind::WaterChanged, 0, {0, 0, 0}, 0});
    testing::settle_meshes(h);
    for (int i = 0; i < 4; ++i) h.frame();
    const auto picture = h.read();
    ASSERT_TRUE(picture.has_value());
    keep(render::testing::scratch_dir(), "surface_from_below.png", *picture);
    // The patch where the ray at this angle from the zenith meets the surface at y 13.
    const auto at = [&](float from_zenith_deg) {
        const float a = glm::radians(from_zenith_deg);
        const glm::vec3 d(0.0f, std::cos(a), -std::sin(a));
        return testing::patch_luma(*picture, h.pixel_of(view.eye + d * (3.0f / d.y)), 2);
    };
    const auto step = [&](float from_zenith_deg) { return std::abs(at(from_zenith_deg - 2.0f) - at(from_zenith_deg + 2.0f)); };
    const double rim = step(48.6f), inside = step(36.0f), outside = step(62.0f);
    EXPECT_GT(rim, 4.0 * std::max({inside, outside, 1.0})) << "rim " << rim << ", inside " << inside << ", outside " << outside;
    EXPECT_GT(at(30.0f), 1.5 * at(70.0f)) << "overhead " << at(30.0f) << ", flat " << at(70.0f);
}

// Wet ground with standing water on it, as the wet-surface input gives it: darker than the dry
// floor under the same sun (its gloss shows only towards the horizon at this angle).
TEST(WetGroundGpu, RainSoakedGroundDarkens) {
    const auto pictures = grass_floor(render::chunk_block::WEATHER, {glm::vec4(0.0f), glm::vec4(1.0f, 3.25f, 0.203125f, 1.0f)});
    ASSERT_EQ(pictures.size(), 2u);
    const auto* dry = &pictures[0];
    const auto* wet = &pictures[1];
    const auto dir = render::testing::scratch_dir();
    keep(dir, "ground_dry.png", *dry);
    keep(dir, "ground_wet.png", *wet);
    const int h = int(dry->height);
    const Mean d = mean_of(*dry, h / 2, h), w = mean_of(*wet, h / 2, h);
    EXPECT_LT(w.g, d.g * 0.85) << "soaked ground is darker";
}

// A sheet of water under a 10 m/s wind against the same water calm: the wind ripples its
// surface, which changes its shading in bands.
TEST(WindWaterGpu, WindRipplesTheWaterSurface) {
    const auto pictures =
        grass_floor(render::chunk_block::WIND, {glm::vec4(0.0f, 0.0f, 0.0f, -1.0f), glm::vec4(10.0f, 4.0f, 1.0f, 0.0f)}, true);
    ASSERT_EQ(pictures.size(), 2u);
    const auto* calm = &pictures[0];
    const auto* windy = &pictures[1];
    const auto dir = render::testing::scratch_dir();
    keep(dir, "water_calm.png", *calm);
    keep(dir, "water_windy.png", *windy);
    const int h = int(calm->height);
    // The ripples move the surface's shading in bands across the sheet; the calm sheet keeps its own.
    double diff = 0.0;
    for (int y = h / 2; y < h; ++y)
        for (int x = 0; x < int(calm->width); ++x) diff += std::abs(testing::luma(*windy, x, y) - testing::luma(*calm, x, y));
    diff /= double((h - h / 2) * int(calm->width));
    EXPECT_GT(diff, 1.0);
    EXPECT_LT(diff, 40.0);
}

}  // namespace
}  // namespace client::sky
