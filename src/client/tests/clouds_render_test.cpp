// The rules of the cloud passes that the CPU decides: the march size and groups, the
// composite's place among the transparent draws, the draw and shadow-progress cells, the
// view's records and the shadow tile's frame, and the exposure the march pre-exposes at.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "client/clouds/cover.hpp"
#include "client/clouds/render.hpp"
#include "client/clouds/render_records.hpp"
#include "client/render/draw.hpp"
#include "client/visuals/meter.hpp"
#include "client/visuals/scene.hpp"
#include "client/visuals/sky_lights.hpp"
#include "engine/default_plugins.hpp"
#include "engine/world.hpp"
#include "renderer/camera.hpp"

namespace client::clouds::clouds_render_test {
namespace {

// Checks how plain values become what the cloud passes are given: viewport sizes turn into
// workgroup counts, a camera height into a sort value, and CloudParams into the records of one
// view, while atomic cells pack a seed with a count or a slice mask. Most tests call free
// functions on tables of hand-worked cases. The last two need an engine world: one reads the
// exposure from spawned cameras and a sun resource, the other runs the cover plugin and passes the
// resulting sky to lit_scene_light. In those two the order of inserts, spawns and updates matters,
// because later checks build on the state left by earlier ones.
TEST(CloudPasses, MarchSizeAndGroups) {
    // Both divisions round up, so no edge texel is lost. 641 / 2 gives 321 texels, and with groups
    // of 8 that makes 41 across; 180 rows need 23 groups, the last one half used.
    const struct {
        std::uint32_t w, h, d;
        std::array<std::uint32_t, 2> size;
        std::array<std::uint32_t, 3> groups;
    } cases[] = {
        {640, 360, 2, {320, 180}, {40, 23, 1}},
        {641, 360, 2, {321, 180}, {41, 23, 1}},
        {9, 8, 1, {9, 8}, {2, 1, 1}},  // a width of 9 needs two groups, 8 one
        {640, 360, 0, {640, 360}, {80, 45, 1}},  // divisor 0 counts as 1
        {0, 0, 3, {1, 1}, {1, 1, 1}},  // an empty viewport still marches one texel
    };
    for (const auto& c : cases) {
        const auto size = march_size(c.w, c.h, c.d);
        EXPECT_EQ(size, c.size) << c.w << "x" << c.h << "/" << c.d;
        EXPECT_EQ(march_groups(size), c.groups) << c.w << "x" << c.h << "/" << c.d;
    }
    EXPECT_EQ(LIGHT_CACHE_GROUPS, (std::array<std::uint32_t, 3>{32, 32, 1}));
    // The second count is an eighth of the first, since one dispatch fills one of the eight
    // slices: 512 / 8 = 64 groups across and 64 / 8 = 8 down.
    EXPECT_EQ(shadow_groups(512), (std::array<std::uint32_t, 3>{64, 8, 1}));
    EXPECT_EQ(shadow_groups(1024), (std::array<std::uint32_t, 3>{128, 16, 1}));
}

TEST(CloudPasses, TheCompositeGoesFirstUnderTheBaseAndLastAboveIt) {
    const struct {
        float height;
        std::uint32_t bits;
    } cases[] = {{199.9f, 0xFEFFFFFFu}, {-50.0f, 0xFEFFFFFFu}, {200.0f, 0x7F7FFFFFu}, {1e6f, 0x7F7FFFFFu},
                 {std::numeric_limits<float>::quiet_NaN(), 0x7F7FFFFFu}};
    // Bit patterns are compared so that the exact float is fixed. 0x7F7FFFFF is the largest finite
    // float and 0xFEFFFFFF is minus half of it, which leaves room to sort before or after ordinary
    // distances. The switch is at 200 exactly, and a NaN height falls on the upper side.
    for (const auto& c : cases) EXPECT_EQ(std::bit_cast<std::uint32_t>(composite_sort_value(c.height)), c.bits) << c.height;
}

TEST(CloudPasses, TheDrawRecordCountsPerSeedAndSaturates) {
    std::atomic<std::uint64_t> cell{0};
    record_composite_draw(cell, 7);
    record_composite_draw(cell, 7);
    // The upper 32 bits hold the seed and the lower 32 the count, so one atomic load reads a pair
    // that belongs together.
    EXPECT_EQ(cell.load(), (std::uint64_t{7} << 32) | 2);
    record_composite_draw(cell, 9);  // new maps: the count starts again
    EXPECT_EQ(cell.load(), (std::uint64_t{9} << 32) | 1);
    // Starts the count at its greatest value. A plain increment would carry into the upper half
    // and turn seed 9 into seed 10 with a count of 0.
    cell = (std::uint64_t{9} << 32) | 0xFFFFFFFFu;
    record_composite_draw(cell, 9);
    EXPECT_EQ(cell.load(), (std::uint64_t{9} << 32) | 0xFFFFFFFFu) << "saturates";
    // Seed 0 leaves the upper half empty, but the count of 1 still tells this cell from one that
    // has never been written.
    record_composite_draw(cell, 0);
    EXPECT_EQ(cell.load(), 1u) << "seed 0 is a seed like another";
}

TEST(CloudPasses, ShadowProgressCollectsTheEighthsOfASeed) {
    std::atomic<std::uint64_t> cell{0};
    // Each slice sets the bit of its own number, so all eight together make 0xFF.
    for (std::uint32_t slice = 0; slice < 8; ++slice) record_shadow_slice(cell, 0xC10Du, slice);
    EXPECT_EQ(cell.load(), (std::uint64_t{0xC10Du} << 32) | 0xFF);
    // Slice 5 alone is 1 << 5 = 0x20; the bits collected for the earlier seed must not survive, or
    // the new map would count as complete too soon.
    record_shadow_slice(cell, 3, 5);
    EXPECT_EQ(cell.load(), (std::uint64_t{3} << 32) | 0x20) << "a new seed starts from the slice just computed";
}

TEST(CloudPasses, ViewRecordsFollowTheViewsCamera) {
    CloudParams p;
    p.eye = {100.0f, 64.0f, 100.0f, 0.0f};
    p.quality = 4;
    p.light_dir = {0.0f, 0.6f, 0.8f, 0.0f};
    const struct {
        glm::vec3 camera;
        glm::vec4 source;  // the main camera's
        glm::vec2 want;
    } cases[] = {
        {{-3000.5f, 70.0f, 5.0f}, {10.0f, 20.0f, 0.4f, 0.0f}, {wrap_tile(-3000.5f + 10.0f - 100.0f), 20.0f + 5.0f - 100.0f + 1024.0f}},
        {{-3000.5f, 70.0f, 5.0f}, {10.0f, 20.0f, 0.4f, WEATHER_COVER_SCALE}, {-3000.5f + 10.0f - 100.0f, 20.0f + 5.0f - 100.0f}},
    };
    for (const auto& c : cases) {
        // A view's cover offset is the main camera's offset plus the distance between the two
        // cameras. For x that is 10 + (-3000.5 - 100) = -3090.5, which the tiled case wraps to
        // 1005.5.
        p.cover_source = c.source;
        const CloudParams v = view_density_params(p, c.camera);
        EXPECT_FLOAT_EQ(v.cover_source.x, c.want.x);
        EXPECT_FLOAT_EQ(v.cover_source.y, c.want.y);
        EXPECT_EQ(v.cover_source.z, c.source.z);
        // A zero w marks the tiled cover, whose offset must lie in [0, 1024). With the weather
        // scale in w the offset is a place on a larger map and stays unwrapped, negative values
        // included.
        if (c.source.w == 0.0f) {
            EXPECT_GE(v.cover_source.x, 0.0f);
            EXPECT_LT(v.cover_source.x, 1024.0f);
        }
        // Only x and z are wrapped into the tile; the height is kept, since the field does not
        // repeat vertically.
        EXPECT_EQ(v.eye_tile, glm::vec4(wrap_tile(c.camera.x), c.camera.y, wrap_tile(c.camera.z), 0.0f));
        EXPECT_EQ(v.eye, glm::vec4(c.camera, 0.0f));
        EXPECT_EQ(v.drift, p.drift);
    }
    const LightCacheUniform l = light_cache_uniform(p);
    EXPECT_EQ(l.volume, glm::vec4(0.0f, 0.0f, 200.0f, 32.0f));
    EXPECT_EQ(l.light_dir, glm::vec4(0.0f, 0.6f, 0.8f, 1.0f));
    // Quality 4 gives 4 - 2 = 2 steps here, while quality 1 further down must stop at 0 and not go
    // below it.
    EXPECT_EQ(l.steps[2], 2u);
    p.quality = 1;
    EXPECT_EQ(light_cache_uniform(p).steps[2], 0u) << "max(q - 2, 0)";
}

TEST(CloudPasses, BothWaysToTheCameraRelativeMatrixAgree) {
    // The camera stands thousands of metres from the origin on purpose: there, rounding in a
    // world-space matrix is large enough to tell a careful path from a careless one.
    const renderer::CameraPose pose = renderer::look_at({5000.0f, 80.0f, -7000.0f}, {5010.0f, 90.0f, -7020.0f}, {0, 1, 0});
    ViewInputs in;
    in.world_from_view = glm::inverse(renderer::view_matrix(pose));
    in.clip_from_view = renderer::projection_matrix(renderer::Perspective{1.0f, 16.0f / 9.0f, 0.1f, 1000.0f});
    in.clip_from_world = in.clip_from_view * renderer::view_matrix(pose);
    in.viewport = {0, 0, 640, 360};
    const CloudViewUniform a = view_uniform(in, {320, 180});
    // An engaged jitter, even one of zero, selects the other path, so the first uniform has to be
    // built before this line.
    in.jitter = glm::vec2(0.0f);  // the path without the world matrix
    const CloudViewUniform b = view_uniform(in, {320, 180});
    const glm::vec3 forward = glm::normalize(glm::vec3(10.0f, 10.0f, -20.0f));
    for (const CloudViewUniform* u : {&a, &b}) {
        // The matrix is relative to the camera, so the unprojected point is itself a direction
        // from the eye once divided by w, and no camera position has to be subtracted.
        const glm::vec4 near = u->world_from_clip * glm::vec4(0.0f, 0.0f, 1.0f, 1.0f);
        EXPECT_NEAR(glm::dot(glm::normalize(glm::vec3(near) / near.w), forward), 1.0f, 1e-4f);
        EXPECT_LT(glm::distance(u->camera, pose.position), 0.01f);
        EXPECT_EQ(u->march_width, 320u);
    }
    const CloudAtmosphereUniform at = plain_atmosphere_uniform(a);
    EXPECT_EQ(at.atmosphere, glm::mat4(1.0f));
    EXPECT_EQ(at.radii, glm::vec4(0.0f));
}

// The set sun's march runs only in frames whose brightest of the first two lights is at or
// under the horizon: a dim moon below it, a third light, or a sun a hair up do not ask for it.
TEST(CloudPasses, TheSetSunMarchIsChosenByTheBrightestOfTheFirstTwoLights) {
    // Builds a light from the vertical part of its travel. A positive y means the light travels
    // upwards, so its source is below the horizon.
    const auto light = [](float y, float lux) {
        renderer::lit::DirectionalLight d;
        d.direction = glm::normalize(glm::vec3(0.3f, y, 0.0f));  // the way it travels
        d.illuminance = lux;
        return d;
    };
    struct Case {
        const char* name;
        std::vector<renderer::lit::DirectionalLight> lights;
        bool set_sun;
    };
    const Case cases[] = {
        {"no light", {}, false},
        {"sun up", {light(-0.5f, 1e5f)}, false},
        {"sun a hair up", {light(-1e-4f, 1e5f)}, false},
        {"sun level with the horizon", {light(0.0f, 1e5f)}, true},
        {"sun under", {light(0.2f, 10.0f)}, true},
        {"a dark light under", {light(0.2f, 0.0f)}, false},
        {"sun under, moon up but dimmer", {light(0.2f, 10.0f), light(-0.5f, 0.05f)}, true},
        {"moon up and brighter than a sun far under", {light(0.2f, 0.01f), light(-0.5f, 0.05f)}, false},
        {"a third light under is not drawn", {light(-0.5f, 1.0f), light(-0.3f, 0.5f), light(0.2f, 1e5f)}, false},
    };
    // Only the brighter of the first two lights counts. With 0.01 lux under the horizon and 0.05
    // above it the answer is no; with 10 under and 0.05 above it is yes. A light of 0 lux does not
    // count even when it is below.
    for (const Case& c : cases) EXPECT_EQ(has_set_sun(c.lights), c.set_sun) << c.name;
}

TEST(CloudShadowBasis, TheTileFrameAlongTheKeyLight) {
    // Azimuth 0 points towards -z, so at 45 degrees the light lies along (0, h, -h). Right is then
    // -x, and the eye's 1030 m along it becomes -1030, whose remainder is the -6 noted below.
    const CloudShadow s = shadow_basis({0.0f, 45.0f, 0.25f, 0.75f}, {1030.0f, 64.0f, 0.0f}, 9);
    const float h = 0.70710677f;
    EXPECT_NEAR(glm::distance(s.to_light, glm::vec3(0.0f, h, -h)), 0.0f, 1e-5f);
    EXPECT_NEAR(glm::distance(s.right, glm::vec3(-1.0f, 0.0f, 0.0f)), 0.0f, 1e-5f);
    EXPECT_NEAR(glm::distance(s.up, glm::vec3(0.0f, h, h)), 0.0f, 1e-5f);
    EXPECT_FLOAT_EQ(s.tile_origin.x, 1018.0f) << "fmod gives -6, plus 1024";
    EXPECT_EQ(s.land_share, 0.25f);
    // The last argument counts frames, and 9 modulo the eight slices is 1.
    EXPECT_EQ(s.slice, 1u);

    // At -1 degree exactly the moon is the key light: opposite azimuth, elevation +1.
    const CloudShadow m = shadow_basis({10.0f, -1.0f, 0.25f, 0.75f}, {}, 0);
    const CloudShadow want = shadow_basis({190.0f, 1.0f, 0.75f, 0.75f}, {}, 0);
    EXPECT_NEAR(glm::distance(m.to_light, want.to_light), 0.0f, 1e-6f);
    EXPECT_EQ(m.land_share, 0.75f);
    EXPECT_EQ(shadow_basis({10.0f, -1.0f, 0.25f, std::nullopt}, {}, 0).land_share, 1.0f) << "no share known";

    // A vertical light gives no horizontal direction to build a frame from, so a fixed right
    // vector is used. The tolerance is wider because the cosine of 90 degrees is not exactly 0 in
    // floats.
    const CloudShadow up = shadow_basis({0.0f, 90.0f, std::nullopt, std::nullopt}, {}, 0);
    EXPECT_NEAR(glm::distance(up.right, glm::vec3(0.0f, 0.0f, -1.0f)), 0.0f, 1e-3f) << "vertical light";

    // 0.5 x 255 = 127.5 rounds to 128, and a share of 2 is clamped to 255.
    EXPECT_EQ(flat_shadow_byte(0.5f), 128);
    EXPECT_EQ(flat_shadow_byte(0.0f), 1) << "never 0";
    EXPECT_EQ(flat_shadow_byte(2.0f), 255);
}

TEST(CloudExposure, FollowsTheExposureTheGameCamerasViewIsDrawnAt) {
    engine::World w;
    EXPECT_FALSE(cloud_view_ev100(w).has_value()) << "no game camera";
    visuals::CameraVisuals daylight;  // the settings' start value, which nothing meters in a lit scene
    const float own = daylight.ev100;
    const visuals::Transform at{glm::vec3(0.0f, 235.0f, 0.0f)};
    const engine::Entity game = w.spawn(visuals::ChunkViewer{}, daylight, at);
    EXPECT_EQ(cloud_view_ev100(w), own) << "the game's camera: its metered settings";

    // At night a lit scene's view is metered from its sun, and the clouds must be exposed alike.
    const float el = glm::radians(-25.0f);
    w.insert_resource(render::Sun{{0.0f, std::sin(el), -std::cos(el)}});
    // Adding LitView to the same entity switches the source of the exposure from the camera's
    // stored settings to the metering of the scene's light.
    w.insert(game, render::LitView{});
    const float drawn = render::lit_scene_light(w.resource<render::Sun>(), render::LitView{}, 235.0f).camera.ev100;
    // Makes sure the two sources lie far apart; otherwise the equality below could hold while the
    // stored settings were still in use.
    ASSERT_LT(drawn, own - 8.0f) << "a night view is metered many stops under daylight";
    EXPECT_EQ(cloud_view_ev100(w), drawn);
    w.spawn(visuals::ChunkViewer{}, daylight, at);
    EXPECT_FALSE(cloud_view_ev100(w).has_value()) << "two game cameras: none";
}

// A lit scene's light under the clouds' cover: the cover the clouds set reaches it, and under
// full cover the sun leaves the land, the overcast ambient and a brighter exposure take over,
// the sky greys and the moon dims; with the cloud shadow map both lights carry it and the map
// is told to keep none of the sun on the land.
TEST(SceneLight, TakesTheCloudsCoverAndTheirShadowMap) {
    // Declared before the app, so it is destroyed after it: the MeshAssets resource holds a
    // pointer to it.
    renderer::RenderAssets assets;
    engine::App app;
    app.add_plugin(engine::MinimalPlugins{});
    app.insert_resource(render::MeshAssets{&assets});
    app.insert_resource(FixedCloudCover{1.0f});
    app.add_plugin(CoverPlugin{});
    app.update();
    app.update();
    const engine::World& w = app.world();
    ASSERT_TRUE(w.has_resource<visuals::SkyCover>());
    EXPECT_EQ(w.resource<visuals::SkyCover>(), (visuals::SkyCover{1.0f, SEED_TAU}));
    const render::SceneSky overcast = render::scene_sky(w);
    EXPECT_EQ(overcast.clouds.cover, 1.0f);
    EXPECT_FALSE(overcast.shadow_map) << "no lit scene has taken the map";

    const auto sun_at = [](float elevation_deg) {
        const float el = glm::radians(elevation_deg);
        return render::Sun{{0.0f, std::sin(el), -std::cos(el)}};
    };
    const float y = 70.0f;
    // The call without a sky gives the clear baseline that the overcast and masked results are
    // measured against.
    const render::LitSceneLight clear = render::lit_scene_light(sun_at(45.0f), render::LitView{}, y);
    const render::LitSceneLight day = render::lit_scene_light(sun_at(45.0f), render::LitView{}, y, overcast);
    EXPECT_EQ(clear.sun.illuminance, visuals::DAYLIGHT_LUX);
    EXPECT_EQ(clear.ambient, glm::vec3(0.0f));
    EXPECT_EQ(day.sun.illuminance, 0.0f) << "no sun through full cover";
    // (D + G + F) C / pi, the clouds' optical depth 27.
    EXPECT_NEAR(day.ambient.x, visuals::sun_sky_illuminance(45.0f, 1.0f, 27.0f) / std::numbers::pi_v<float>, 5.0f);
    EXPECT_NEAR(clear.camera.ev100 - day.camera.ev100, visuals::overcast_stops(45.0f, 1.0f, 27.0f), 1e-4f)
        << "the exposure follows half the darkening";
    // Stops here when either atmosphere is absent, as the next two checks dereference both.
    ASSERT_TRUE(day.camera.atmosphere && clear.camera.atmosphere);
    EXPECT_EQ(day.camera.atmosphere->medium, visuals::overcast_medium(1.0f)) << "the sky greys under full cover";
    EXPECT_EQ(clear.camera.atmosphere->medium, renderer::lit::Atmosphere::earth().medium);
    EXPECT_FALSE(day.sun.mask);

    render::SceneSky mapped = overcast;
    // An invented id is enough: the function only has to pass it on to the mask.
    mapped.shadow_map = renderer::TextureId{7, 1};
    const render::LitSceneLight masked = render::lit_scene_light(sun_at(45.0f), render::LitView{}, y, mapped);
    ASSERT_TRUE(masked.sun.mask);
    EXPECT_EQ(masked.sun.mask->image, (renderer::TextureId{7, 1}));
    EXPECT_EQ(masked.sun.mask->half_extent, 512.0f) << "the map's 1024 m tile";
    // Once a mask is present the sun keeps its full strength and the land share of 0 does the
    // darkening. In the unmasked case above, the illuminance itself went to 0.
    EXPECT_EQ(masked.sun.illuminance, visuals::DAYLIGHT_LUX) << "the clouds above are sunlit";
    EXPECT_EQ(masked.sun_land_share, 0.0f) << "the map keeps none of it on the land";
    EXPECT_EQ(masked.camera.environment->intensity, 0.0f) << "the overcast ambient stands for the sky";

    const render::LitSceneLight moonlit = render::lit_scene_light(sun_at(-40.0f), render::LitView{}, y);
    const render::LitSceneLight dim = render::lit_scene_light(sun_at(-40.0f), render::LitView{}, y, mapped);
    ASSERT_TRUE(moonlit.moon && dim.moon);
    EXPECT_EQ(moonlit.moon->illuminance, visuals::MOONLIGHT_LUX);
    // 0.1125 x 27 = 3.0375, so about 0.248 of the light gets through; together with the factor
    // 0.16 the moon keeps roughly 4 percent.
    const float through = 1.0f / (1.0f + 0.1125f * 27.0f);
    EXPECT_NEAR(dim.moon->illuminance, visuals::MOONLIGHT_LUX * 0.16f * through, 1e-7f);
    ASSERT_TRUE(dim.moon->mask);
    // The illuminance has already been cut for the cover, so a land share below 1 would darken the
    // ground twice.
    EXPECT_EQ(dim.moon_land_share, 1.0f) << "below the clouds the moon's light already carries the cover";
}

}  // namespace
}  // namespace client::clouds::clouds_render_test
