// The cloud shadow map on the ground: a flat grass floor with a sheet of water on its far side,
// drawn once with light masks unusable and once with a map that is dark over one side of its
// tile and clear over the other. Under a sun at azimuth 0 the tile's u runs along +x with
// u = 0.5 over x = 0; the map's dark side ends at u = 0.5 + 16/1024, over x = 16 in the middle
// of the meshed chunk. Over x < 16 the sun's share of the ground and the water drops, and over
// x > 16 the picture stays as it was. Then the whole chain: under heavy cloud the shadow pass's
// own map darkens the same ground against an all-lit map, under the same lights.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>

#include "client/clouds/cover.hpp"
#include "client/clouds/plugin.hpp"
#include "client/clouds/render_records.hpp"
#include "client/clouds/sampling.hpp"
#include "client/clouds/shadow.hpp"
#include "client/render/chunk_material_plugin.hpp"
#include "client/render/chunk_render_plugin.hpp"
#include "client/sky/gpu_tests/sky_scene.hpp"
#include "client/visuals/plugin.hpp"
#include "client/visuals/profile.hpp"
#include "client/visuals/sky_lights.hpp"
#include "client/wind/wind.hpp"
#include "base/tests/waits.hpp"
#include "game/mirror/client_world.hpp"
#include "game/mirror/cow.hpp"
#include "renderer/image/png.hpp"
#include "voxel_core/blocks.hpp"
#include "test_paths.hpp"

namespace client::clouds {
namespace {

namespace testing = client::sky::testing;

constexpr std::uint8_t DARK = 64;  // a quarter of the sun gets through
constexpr std::uint32_t MAP_WIDTH = 1024;  // 1 m a texel over the 1024 m tile
constexpr std::uint32_t DARK_TEXELS = MAP_WIDTH / 2 + 16;  // up to x = 16
constexpr float SEAM_X = 16.0f;

renderer::TextureId half_dark_map(renderer::RenderAssets& assets) {
    renderer::TextureData data;
    data.desc = {renderer::TextureKind::Tex2D, renderer::PixelFormat::Rgba8, MAP_WIDTH, 4, 1, 1};
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < MAP_WIDTH; ++x) bytes.insert(bytes.end(), {x < DARK_TEXELS ? DARK : std::uint8_t{255}, 255, 255, 0});
    data.uploads.push_back({0, 0, std::move(bytes)});
    return assets.add_texture(std::move(data));
}

testing::SkyView floor_view() {
    testing::SkyView view;
    view.eye = {SEAM_X, 26.0f, -6.0f};
    view.look_at = {SEAM_X, 9.0f, 16.0f};
    view.sun = {0.0f, 45.0f};
    view.profile.taa = false;
    return view;
}

// The floor drawn with the map handed on by attach_cloud_shadow while masks are `usable`.
std::optional<renderer::image::Rgba8Image> shaded_floor(bool usable) {
    testing::SkyHarness h(floor_view(), [&](engine::App& app) {
        app.add_plugin(render::ChunkMaterialPlugin{render::ChunkShading::Lit});
        app.add_plugin(render::ChunkRenderPlugin{});
        app.insert_resource(LightTextureSupport{usable});
        app.add_systems(engine::Update, engine::system("client::clouds::attach_cloud_shadow", attach_cloud_shadow));
    });
    EXPECT_TRUE(h.ready());
    if (!h.ready()) return std::nullopt;
    CloudImages images;
    images.values.shadow_resolution = 0;
    images.shadow = half_dark_map(*h.world().resource<render::MeshAssets>().assets);
    h.world().insert_resource(std::move(images));
    testing::load_ground(h, [](int, int) { return render::testing::grass_ground_chunk(voxel_core::blocks::DIRT); });
    // Water across the seam, on the far part of the centre chunk (the one whose neighbours are
    // all there, so it meshes).
    game::mirror::LevelArray levels{};
    for (std::uint32_t x = 0; x < 32; ++x)
        for (std::uint32_t z = 20; z < 30; ++z) levels[voxel_core::cell_index(x, 9, z)] = 15;
    h.world().resource_mut<game::mirror::ClientWorld>().levels[{0, 0, 0}] = game::mirror::share_value<game::mirror::LevelArray>(levels);
    h.world().send(game::mirror::ChunkEvent{game::mirror::ChunkEventKind::WaterChanged, 0, {0, 0, 0}, 0});
    testing::settle_meshes(h);
    for (int i = 0; i < 4; ++i) h.frame();
    // What the renderer is handed: the sun (the first light) masked by the map exactly while
    // masks are usable, its tile as wide as the map's (the sun's transform sets the size).
    renderer::RenderWorld rw;
    renderer::lit::LitWorld lit;
    EXPECT_TRUE(visuals::extract_visuals(h.world(), rw, lit, 320, 180));
    EXPECT_FALSE(lit.directional.empty());
    if (lit.directional.empty()) return std::nullopt;
    const auto& mask = lit.directional.front().mask;
    EXPECT_EQ(mask.has_value(), usable);
    if (mask) {
        EXPECT_EQ(mask->image, h.world().resource<CloudImages>().shadow);
        EXPECT_EQ(2.0 * mask->half_extent, FIELD_PERIOD);
    }
    return h.read();
}

// Mean luma over the pixels around a world point.
double luma_around(const renderer::image::Rgba8Image& img, glm::ivec2 p) {
    double sum = 0.0;
    int n = 0;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            sum += testing::luma(img, std::clamp(p.x + dx, 0, int(img.width) - 1), std::clamp(p.y + dy, 0, int(img.height) - 1));
            ++n;
        }
    return sum / n;
}

TEST(CloudShadowGroundGpu, TheMapDarkensTheGroundAndWaterUnderItsDarkHalfOnly) {
    const auto plain = shaded_floor(false);
    const auto shaded = shaded_floor(true);
    ASSERT_TRUE(plain && shaded);
    const auto dir = render::testing::scratch_dir();
    for (const auto& [name, img] : {std::pair{"cloud_shadow_off.png", &*plain}, std::pair{"cloud_shadow_half.png", &*shaded}}) {
        ASSERT_TRUE(renderer::image::save_png(dir / name, *img));
        std::filesystem::copy_file(dir / name, std::filesystem::path(TZN_TEST_SCRATCH) / name,
                                   std::filesystem::copy_options::overwrite_existing);
    }

    // The camera stands over the seam looking along +z, so the seam is the middle column and
    // x < 16 lies to the right. Left of it nothing changes (the map's blend spans 1 m there).
    const int w = int(plain->width), h = int(plain->height), seam = 12;
    int worst = 0;
    glm::ivec2 worst_at{0};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w / 2 - seam; ++x) {
            const int d = render::testing::colour_distance(render::testing::rgb_at(*plain, {x, y}), render::testing::rgb_at(*shaded, {x, y}));
            if (d > worst) worst = d, worst_at = {x, y};
        }
    EXPECT_LE(worst, 3) << "the clear side leaves the picture over x > 16 as it was; worst at " << worst_at.x << ","
                        << worst_at.y;

    const renderer::CameraPose pose = renderer::look_at(floor_view().eye, floor_view().look_at, {0.0f, 1.0f, 0.0f});
    const float aspect = float(w) / float(h);
    const auto at = [&](const glm::vec3& p) { return render::testing::pixel_of(pose, aspect, p, plain->width, plain->height); };
    const struct {
        const char* what;
        glm::vec3 dark, clear;
        double most;  // the darkened luma over the plain one, at most
    } probes[] = {
        {"grass", {8.0f, 9.0f, 8.0f}, {24.0f, 9.0f, 8.0f}, 0.75},
        {"water", {8.0f, 9.9f, 25.0f}, {24.0f, 9.9f, 25.0f}, 0.75},
    };
    for (const auto& p : probes) {
        const double before = luma_around(*plain, at(p.dark)), after = luma_around(*shaded, at(p.dark));
        EXPECT_LT(after, before * p.most) << p.what << " under the dark half: " << after << " against " << before;
        EXPECT_GT(after, 2.0) << p.what << " keeps the sky's light";
        EXPECT_NEAR(luma_around(*shaded, at(p.clear)), luma_around(*plain, at(p.clear)), 1.0) << p.what << " under the clear half";
    }
}

// The real chain under a heavy, broken sky: at this cover half the sun still reaches the land
// (its land share), the shadow pass fills the map at R 512 with that share times what the
// clouds let through, and the ground it shades is darker than the same frame lit through an
// all-lit map, under the same lights and exposure.
constexpr float HEAVY_COVER = 0.8f;
constexpr glm::vec3 GROUND_PROBE{16.0f, 9.0f, 8.0f};

// What a frame was drawn under: the sun, the ambient, the camera's exposure.
struct FrameLight {
    float sun_lux = -1.0f, land_share = -1.0f, ambient = -1.0f, ev100 = 0.0f;
};

FrameLight frame_light(testing::SkyHarness& h) {
    FrameLight out;
    h.world().query<const visuals::DirectionalLightC>().with<visuals::Sun>().each(
        [&](const visuals::DirectionalLightC& l) { out.sun_lux = l.light.illuminance; });
    out.land_share = h.world().resource<visuals::SunLandShare>().value;
    out.ambient = h.world().resource<visuals::AmbientLight>().brightness;
    if (const auto* v = h.world().get<visuals::CameraVisuals>(h.camera())) out.ev100 = v->ev100;
    return out;
}

struct HeavySky {
    std::optional<renderer::image::Rgba8Image> computed, all_lit;
    FrameLight computed_light, all_lit_light;
    float map_value = -1.0f;  // the computed map's first channel over the probe; -1 unread
};

renderer::TextureId all_lit_map(renderer::RenderAssets& assets) {
    renderer::TextureData data;
    data.desc = {renderer::TextureKind::Tex2D, renderer::PixelFormat::Rgba8, 1, 1, 1, 1};
    data.uploads.push_back({0, 0, {255, 255, 255, 0}});
    return assets.add_texture(std::move(data));
}

HeavySky heavy_sky_floor() {
    testing::SkyHarness h(floor_view(), [&](engine::App& app) {
        wind::Wind wind;
        wind.seed = 5;
        wind.held = true;
        app.insert_resource(wind);
        app.insert_resource(FixedCloudCover{HEAVY_COVER});
        visuals::FeatureSwitches s;
        s.set(visuals::Feature::Clouds, true);
        app.insert_resource(s);
        app.add_plugin(CloudsPlugin{CloudValues{2, 4, 512}});
        app.add_plugin(render::ChunkMaterialPlugin{render::ChunkShading::Lit});
        app.add_plugin(render::ChunkRenderPlugin{});
    });
    EXPECT_TRUE(h.ready());
    if (!h.ready()) return {};
    testing::load_ground(h, [](int, int) { return render::testing::grass_ground_chunk(voxel_core::blocks::DIRT); });
    testing::settle_meshes(h);
    HeavySky out;
    // Frames until all eight slices of the map were computed for the seed's maps.
    const auto until = std::chrono::steady_clock::now() + test_waits::LIMIT;
    std::uint64_t progress = 0;
    while (std::chrono::steady_clock::now() < until && (progress & 0xFF) != 0xFF) {
        h.frame();
        progress = h.world().resource<ShadowPassProgress>().cell->load();
    }
    EXPECT_EQ(progress & 0xFF, 0xFFu) << "the shadow map completed within " << test_waits::LIMIT.count() << " s";
    const renderer::TextureHandle map = h.renderer().texture_of(h.world().resource<CloudImages>().shadow);
    const auto texels = h.renderer().device().read_texture(map, 0);
    EXPECT_EQ(texels.size(), 512u * 512u * 4u);
    const CloudShadow& basis = h.world().resource<CloudShadow>();
    if (texels.size() == 512u * 512u * 4u) {
        // Where the renderer samples the probe: u against right, v along up, repeating.
        const double a = glm::dot(glm::dvec3(GROUND_PROBE), glm::dvec3(basis.right)) / FIELD_PERIOD;
        const double b = glm::dot(glm::dvec3(GROUND_PROBE), glm::dvec3(basis.up)) / FIELD_PERIOD;
        const double u = 0.5 - a - std::floor(0.5 - a), v = 0.5 + b - std::floor(0.5 + b);
        const std::size_t x = std::min<std::size_t>(std::size_t(u * 512.0), 511), y = std::min<std::size_t>(std::size_t(v * 512.0), 511);
        out.map_value = float(texels[4 * (x + 512 * y)]) / 255.0f;
    }
    for (int i = 0; i < 4; ++i) h.frame();
    out.computed = h.read();
    out.computed_light = frame_light(h);

    // The same sky through an all-lit map: the pass stops (no basis), no new map is made, and
    // the flat fallback counts its texel as written.
    auto& images = h.world().resource_mut<CloudImages>();
    images.shadow = all_lit_map(*h.world().resource<render::MeshAssets>().assets);
    images.values.shadow_resolution = 0;
    h.world().remove_resource<CloudShadow>();
    h.world().resource_mut<FlatShadowWrite>() = {images.shadow, flat_shadow_byte(out.computed_light.land_share)};
    for (int i = 0; i < 4; ++i) h.frame();
    out.all_lit = h.read();
    out.all_lit_light = frame_light(h);
    return out;
}

TEST(CloudShadowGroundGpu, TheComputedMapShadesTheGroundUnderThickCloud) {
    const HeavySky sky = heavy_sky_floor();
    ASSERT_TRUE(sky.computed && sky.all_lit);
    const auto dir = render::testing::scratch_dir();
    for (const auto& [name, img] : {std::pair{"ground_all_lit.png", &*sky.all_lit}, std::pair{"ground_heavy_cloud.png", &*sky.computed}}) {
        ASSERT_TRUE(renderer::image::save_png(dir / name, *img));
        std::filesystem::copy_file(dir / name, std::filesystem::path(TZN_TEST_SCRATCH) / name,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    // Both frames under one balance: the textured sun at full strength, half of it for the land.
    for (const FrameLight* l : {&sky.computed_light, &sky.all_lit_light}) {
        EXPECT_EQ(l->sun_lux, 130000.0f);
        EXPECT_NEAR(l->land_share, 0.5f, 1e-4f);
        EXPECT_GT(l->ambient, 0.0f);
    }
    EXPECT_EQ(sky.all_lit_light.ambient, sky.computed_light.ambient);
    EXPECT_EQ(sky.all_lit_light.ev100, sky.computed_light.ev100);

    ASSERT_GE(sky.map_value, 0.0f) << "the map was read back";
    const float share = sky.computed_light.land_share;
    EXPECT_LT(sky.map_value, 0.8f * share) << "thick cloud over the probe keeps little of the land's share of the sun";
    const renderer::CameraPose pose = renderer::look_at(floor_view().eye, floor_view().look_at, {0.0f, 1.0f, 0.0f});
    const glm::ivec2 at = render::testing::pixel_of(pose, float(sky.computed->width) / float(sky.computed->height), GROUND_PROBE,
                                                    sky.computed->width, sky.computed->height);
    const double lit = luma_around(*sky.all_lit, at), shaded = luma_around(*sky.computed, at);
    // A map value under 0.4 there leaves the ground clearly darker (the sky's light stays).
    EXPECT_LT(shaded, lit * 0.85) << "the shaded ground: " << shaded << " against " << lit << " all lit, map " << sky.map_value;
    EXPECT_GT(shaded, 2.0) << "the ground keeps the sky's light";
}

}  // namespace
}  // namespace client::clouds
