// Graphics changes while the game runs: the apply step, the live systems on
// the camera and the lights, the held sun map and the --m4-config parts.
#include <gtest/gtest.h>

#include "client/creatures/creatures.hpp"
#include "client/play/play_layer.hpp"
#include "client/sky/night_plugin.hpp"
#include "client/visuals/light_setup.hpp"
#include "client/visuals/live.hpp"
#include "client/visuals/plugin.hpp"
#include "client/visuals/scene.hpp"
#include "client/visuals/sun.hpp"
#include "engine/default_plugins.hpp"
#include "engine/stages.hpp"

namespace client::visuals::visuals_live_test {
namespace {

TEST(M4Config, AllAListOrTheFirstUnknownWord) {
    EXPECT_EQ(parse_m4_config("all").value(), (M4Parts{true, true, true, true, true}));
    EXPECT_EQ(parse_m4_config("shadows,moon").value(), (M4Parts{false, true, true, false, false}));
    EXPECT_EQ(parse_m4_config("ssao,lamps").error(), "unknown part `lamps`: expected all, or ssao, shadows, moon, envmap and casters");
    EXPECT_EQ(parse_m4_config("").error(), "unknown part ``: expected all, or ssao, shadows, moon, envmap and casters");
    // Pieces are trimmed; an empty piece between commas is an unknown part.
    EXPECT_EQ(parse_m4_config(" all ").value(), (M4Parts{true, true, true, true, true}));
    EXPECT_EQ(parse_m4_config("moon , casters").value(), (M4Parts{false, false, true, false, true}));
    EXPECT_EQ(parse_m4_config("ssao,,moon").error(), "unknown part ``: expected all, or ssao, shadows, moon, envmap and casters");
    EXPECT_EQ(next_power_of_two(3072), 4096u);
    EXPECT_EQ(next_power_of_two(0), 1u);
    EXPECT_EQ(next_power_of_two(2048), 2048u);
}

struct LiveApp {
    engine::App app;
    engine::Entity camera;
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> early;  // size and held, each frame's Update
    explicit LiveApp(const GraphicsSettings& profile, std::optional<M4Parts> parts = std::nullopt) {
        app.add_plugin(engine::MinimalPlugins{});
        app.insert_resource(FeatureSwitches{});
        if (parts) app.insert_resource(*parts);
        app.add_plugin(VisualsPlugin{profile});
        const CameraSettings s = visuals_settings_from(profile);
        camera = app.world().spawn(ChunkViewer{}, s.visuals, s.range, Transform{});
        app.world().insert(camera, CameraAa{static_cast<std::uint8_t>(profile.taa ? 1 : 0)});
        app.add_systems(engine::Update, engine::system("test::probe", [this](engine::World& w) {
                            early.emplace_back(w.resource<DirectionalShadowMapSize>().size, w.resource<HeldSunMap>().size);
                        }));
    }
    engine::World& w() { return app.world(); }
    const CameraVisuals& cam() { return *w().get<CameraVisuals>(camera); }
    template <typename Marker>
    const DirectionalLightC& light() {
        const DirectionalLightC* found = nullptr;
        w().query<const DirectionalLightC>().with<Marker>().each([&](const DirectionalLightC& l) { found = &l; });
        return *found;
    }
};

// The start-up set-up under --m4-config all: moon cascades as many as the sun's out to 256 m,
// a 512-texel sky map, occlusion (3, 6) for medium and high while low keeps (2, 4); without
// the parts the record's own values; and a switched-off moon shadow stays off.
TEST(LightSetup, M4AllAndTheRecordsOwnValues) {
    struct Case {
        FixedPreset preset;
        bool all;
        std::uint32_t moon_count;
        float moon_far;
        std::uint32_t env;
        SsaoQuality ssao;
    };
    for (const Case& c : {Case{FixedPreset::Medium, true, 4, 256.0f, 512, {4, 3, 6}}, Case{FixedPreset::High, true, 4, 256.0f, 512, {4, 3, 6}},
                          Case{FixedPreset::Low, true, 2, 256.0f, 512, {4, 2, 4}}, Case{FixedPreset::Medium, false, 2, 128.0f, 128, {4, 3, 3}}}) {
        const GraphicsSettings profile = preset_record(c.preset);
        LiveApp a(profile, c.all ? std::optional(M4Parts{true, true, true, true, true}) : std::nullopt);
        a.app.update();
        a.app.update();
        const auto& cascades = a.light<Moon>().light.shadows->cascades;
        EXPECT_EQ(cascades.count, c.moon_count) << profile.name;
        EXPECT_EQ(cascades.far, c.moon_far) << profile.name;
        EXPECT_EQ(cascades.first_far_bound, 12.0f);
        ASSERT_NE(a.w().get<SkyEnvMap>(a.camera), nullptr);
        EXPECT_EQ(a.w().get<SkyEnvMap>(a.camera)->size, c.env) << profile.name;
        EXPECT_EQ(a.cam().ssao, c.ssao) << profile.name;
        // A camera's quality set by anyone else is put back.
        a.w().get_mut<CameraVisuals>(a.camera)->ssao = SsaoQuality{1, 0, 0};
        a.app.update();
        EXPECT_EQ(a.cam().ssao, c.ssao) << profile.name;
    }
    FeatureSwitches off;
    off.set(Feature::MoonShadows, false);
    LiveApp a(preset_record(FixedPreset::High));
    a.w().insert_resource(off);
    a.app.update();
    const auto moon_entity = [&] {
        engine::Entity e{};
        a.w().query<const DirectionalLightC>().with<Moon>().each([&](engine::Entity m, const DirectionalLightC&) { e = m; });
        return e;
    }();
    a.w().get_mut<DirectionalLightC>(moon_entity)->shadows = true;
    a.app.update();
    EXPECT_FALSE(a.light<Moon>().shadows);
}

TEST(HeldSunMap, AMapThatIsNoPowerOfTwoIsHeldUntilTheCascadesThenRestoredUnmarked) {
    LiveApp a(preset_record(FixedPreset::Medium));
    a.app.update();
    a.app.update();
    ASSERT_EQ(a.early.size(), 2u);
    EXPECT_EQ(a.early[0], (std::pair<std::uint64_t, std::optional<std::uint64_t>>{4096, 3072}));
    EXPECT_EQ(a.early[1], (std::pair<std::uint64_t, std::optional<std::uint64_t>>{3072, std::nullopt}));
    EXPECT_EQ(a.w().resource<DirectionalShadowMapSize>().size, 3072u);
    // Zero is no power of two either: held as 0, read as 1 until the cascades.
    a.w().resource_mut<DirectionalShadowMapSize>().size = 0;
    a.app.update();
    EXPECT_EQ(a.early[2], (std::pair<std::uint64_t, std::optional<std::uint64_t>>{1, 0}));
    EXPECT_EQ(a.w().resource<DirectionalShadowMapSize>().size, 0u);

    // The shadows part gives the low record 2048, which nothing holds.
    LiveApp low(preset_record(FixedPreset::Low), M4Parts{false, true, false, false, false});
    low.app.update();
    EXPECT_EQ(low.early[0], (std::pair<std::uint64_t, std::optional<std::uint64_t>>{2048, std::nullopt}));
}

// The lit renderer draws the cascades at the record's size: the game's view hands it the size
// in force after the held frame, and the apps without the game's visuals take the record's
// size, or the shadows part's alternative; without the resource the renderer keeps its own.
TEST(SunMapSize, TheLitRendererIsHandedTheRecordsSize) {
    LiveApp game(preset_record(FixedPreset::RasterHigh));
    game.app.update();
    renderer::RenderWorld rw;
    renderer::lit::LitWorld lit;
    ASSERT_TRUE(extract_visuals(game.w(), rw, lit, 64, 36));
    EXPECT_EQ(lit.shadow_map_size, 4096u);

    struct Case {
        FixedPreset preset;
        bool shadows_part;
        std::uint32_t size;
    };
    const Case cases[] = {{FixedPreset::RasterHigh, false, 4096}, {FixedPreset::RasterLow, false, 3072},
                          {FixedPreset::RasterLow, true, 2048}, {FixedPreset::RasterHigh, true, 4096}};
    for (const Case& c : cases) {
        engine::App app;
        app.add_plugin(engine::MinimalPlugins{});
        EXPECT_EQ(shadow_map_size_of(app.world()), 0u);
        if (c.shadows_part) app.insert_resource(M4Parts{false, true, false, false, false});
        app.add_plugin(SunMapSizePlugin{preset_record(c.preset)});
        app.update();
        EXPECT_EQ(shadow_map_size_of(app.world()), c.size) << static_cast<int>(c.preset) << " " << c.shadows_part;
    }
}

TEST(LiveVisuals, AHighToLowSwitchReachesTheCameraAndLightsAndTheSameAgainChangesNothing) {
    LiveApp a(preset_record(FixedPreset::High));
    a.app.update();
    EXPECT_TRUE(a.cam().taa);
    GraphicsChoice low;
    low.settings = preset_record(FixedPreset::Low);
    // The view radius, horizon and point lights wait for a join.
    EXPECT_FALSE(apply_graphics_section(a.w(), low));
    a.app.update();
    EXPECT_FALSE(a.cam().taa);
    EXPECT_TRUE(a.cam().deband);
    EXPECT_EQ(a.cam().bloom_intensity, 0.0f);
    EXPECT_EQ(a.cam().contact_steps, 0u);
    EXPECT_EQ(a.cam().ssao, (SsaoQuality{4, 2, 4}));
    EXPECT_EQ(a.w().get<CameraAa>(a.camera)->value, 0);
    const auto& sun = a.light<Sun>().light;
    ASSERT_TRUE(sun.shadows);
    EXPECT_EQ(sun.shadows->cascades.count, 2u);
    EXPECT_EQ(sun.shadows->cascades.first_far_bound, 16.0f);
    EXPECT_FALSE(sun.contact_shadows);
    EXPECT_EQ(a.w().resource<DirectionalShadowMapSize>().size, 3072u);
    EXPECT_FALSE(a.w().resource<HeldSunMap>().size);

    // The same record again is not a change: nothing runs, so a hand edit stays.
    a.w().get_mut<CameraVisuals>(a.camera)->bloom_intensity = 0.5f;
    EXPECT_FALSE(apply_graphics_section(a.w(), low));
    a.app.update();
    EXPECT_EQ(a.cam().bloom_intensity, 0.5f);
    // Back to high: temporal again, and every join value equal to the join record.
    GraphicsChoice high;
    high.settings = preset_record(FixedPreset::High);
    EXPECT_TRUE(apply_graphics_section(a.w(), high));
    a.app.update();
    EXPECT_TRUE(a.cam().taa);
    EXPECT_FALSE(a.cam().deband);
    EXPECT_EQ(a.cam().contact_steps, 16u);
    EXPECT_TRUE(a.light<Sun>().light.contact_shadows);
}

TEST(LiveVisuals, FlagsMaskTheRecordAndWavesFollowTheSection) {
    LiveApp a(preset_record(FixedPreset::Medium));
    FeatureSwitches off;
    off.set(Feature::Bloom, false);
    off.set(Feature::Taa, false);
    a.w().insert_resource(off);
    a.app.update();
    GraphicsChoice c;
    c.settings = preset_record(FixedPreset::Medium);
    c.switches.set(Feature::Waves, false);
    EXPECT_TRUE(apply_graphics_section(a.w(), c));
    EXPECT_FALSE(a.w().resource<LiveVisuals>().live.bloom);
    EXPECT_FALSE(a.w().resource<LiveVisuals>().live.taa);
    EXPECT_FALSE(a.w().resource<FeatureSwitches>().is_on(Feature::Waves));
    a.w().remove_resource<FeatureSwitches>();
    EXPECT_FALSE(apply_graphics_section(a.w(), c));
}

// The play assembly builds the world's plugins (the sky, creatures) before the visuals: each is
// handed the run's record, so the shafts of the high preset exist and the creature distances
// are the preset's, not the medium row's.
TEST(LiveVisuals, TheWorldsPluginsAreBuiltWithTheRunsRecord) {
    for (const FixedPreset preset : {FixedPreset::Low, FixedPreset::High}) {
        const GraphicsSettings record = preset_record(preset);
        engine::App app;
        play::PlayOptions options;
        options.graphics = record;
        std::optional<GraphicsSettings> seen;
        options.terrain_plugins = [&](engine::App& a) {
            if (const auto* live = a.world().get_resource<LiveVisuals>()) seen = live->live;
            sky::add_sky_plugins(a);
            a.add_plugin(creatures::CreaturesPlugin{});
        };
        play::add_play_plugins(app, options);
        EXPECT_TRUE(seen && *seen == record) << record.name << (seen ? "" : ": no record while the world's plugins were built");
        EXPECT_EQ(app.schedule(engine::Update).contains("client::sky::mark_shaft_views"), record.shafts) << record.name;
        const auto& r = app.world().resource<creatures::CreatureRanges>();
        EXPECT_EQ((std::array{r.draw_distance, r.animate_distance, r.shadow_distance}), (std::array{record.g26, record.g27, record.g28}))
            << record.name;
    }
}

// The creature distances follow a record applied while playing; ranges the plugin was given stay
// until the settings change.
TEST(LiveVisuals, CreatureRangesFollowTheRecord) {
    for (const bool given : {false, true}) {
        engine::App app;
        app.add_plugin(engine::MinimalPlugins{});
        app.add_plugin(given ? creatures::CreaturesPlugin{creatures::CreatureRanges{1.0f, 2.0f, 3.0f}} : creatures::CreaturesPlugin{});
        engine::World& w = app.world();
        const auto ranges = [&] {
            const auto& r = w.resource<creatures::CreatureRanges>();
            return std::array{r.draw_distance, r.animate_distance, r.shadow_distance};
        };
        const GraphicsSettings low = preset_record(FixedPreset::Low);
        app.insert_resource(LiveVisuals{low, low});
        app.update();
        EXPECT_EQ(ranges(), given ? (std::array{1.0f, 2.0f, 3.0f}) : (std::array{64.0f, 32.0f, 0.0f})) << given;
        for (const FixedPreset preset : {FixedPreset::High, FixedPreset::Medium, FixedPreset::Low}) {
            const GraphicsSettings g = preset_record(preset);
            w.resource_mut<LiveVisuals>().live = g;
            app.update();
            EXPECT_EQ(ranges(), (std::array{g.g26, g.g27, g.g28})) << g.name << " given " << given;
        }
        // Distances set by someone else stay while the settings do not change.
        w.resource_mut<creatures::CreatureRanges>().draw_distance = 5.0f;
        app.update();
        EXPECT_EQ(ranges()[0], 5.0f);
    }
}

}  // namespace
}  // namespace client::visuals::visuals_live_test
