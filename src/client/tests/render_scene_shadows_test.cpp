// The lights a lit scene hands the renderer under the run's feature switches: "shadows" takes
// the sun's and the moon's shadows, "moonshadows" the moon's, and the lights themselves stay.
// The scene, benchmark and flythrough apps draw through this path.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "client/app/render_hooks.hpp"
#include "client/render/draw.hpp"
#include "client/visuals/profile.hpp"
#include "engine/app.hpp"
#include "engine/default_plugins.hpp"
#include "renderer/lit/settings.hpp"
#include "renderer/renderer.hpp"

namespace client::render::render_scene_shadows_test {
namespace {

// A sun towards the south at this height above the horizon.
glm::vec3 sun_at(float elevation_deg) {
    const float e = glm::radians(elevation_deg);
    return {0.0f, std::sin(e), -std::cos(e)};
}

// One frame of a lit scene app with one lit camera, and the directional lights its lit extract
// gives the renderer.
std::vector<renderer::lit::DirectionalLight> drawn_lights(float elevation_deg, const std::optional<visuals::FeatureSwitches>& switches) {
    engine::App app;
    app.add_plugin(engine::MinimalPlugins{});
    app.add_plugin(SceneDrawPlugin{});
    app.add_plugin(LitScenePlugin{});
    app.insert_resource(Sun{sun_at(elevation_deg)});
    if (switches) app.insert_resource(*switches);
    app.world().spawn(SceneCamera{}, LitView{}, Transform{});
    EXPECT_TRUE(app.prepare().has_value());
    app.update();

    renderer::RenderWorld rw;
    renderer::lit::LitWorld lit;
    app::ExtractContext c{app.world(), rw, [](app::ImageHandle) { return renderer::TargetHandle{}; }};
    const auto& hooks = app.world().resource<app::RenderHooks>();
    for (const auto& fn : hooks.extract) fn(c);
    for (const auto& fn : hooks.lit_extract) fn(c, lit);
    EXPECT_EQ(lit.cameras.size(), 1u);
    return lit.directional;
}

visuals::FeatureSwitches off(std::initializer_list<visuals::Feature> features) {
    visuals::FeatureSwitches s;
    for (const visuals::Feature f : features) s.set(f, false);
    return s;
}

TEST(SceneShadows, TheSwitchesTakeTheShadowsOffTheLightsTheRendererIsGiven) {
    using F = visuals::Feature;
    struct Case {
        std::string name;
        float elevation_deg;
        std::optional<visuals::FeatureSwitches> switches;
        std::size_t lights;
        bool sun_shadows;
        bool moon_shadows;  // read with two lights only
    };
    const std::vector<Case> cases = {
        {"day, no switches", 30.0f, std::nullopt, 1, true, false},
        {"day, all on", 30.0f, visuals::FeatureSwitches{}, 1, true, false},
        {"day, shadows off", 30.0f, off({F::Shadows}), 1, false, false},
        {"day, moonshadows off", 30.0f, off({F::MoonShadows}), 1, true, false},
        {"day, contactshadows off", 30.0f, off({F::ContactShadows}), 1, true, false},
        {"night, no switches", -20.0f, std::nullopt, 2, false, true},
        {"night, all on", -20.0f, visuals::FeatureSwitches{}, 2, false, true},
        {"night, shadows off", -20.0f, off({F::Shadows}), 2, false, false},
        {"night, moonshadows off", -20.0f, off({F::MoonShadows}), 2, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lights = drawn_lights(c.elevation_deg, c.switches);
        ASSERT_EQ(lights.size(), c.lights);
        EXPECT_EQ(lights[0].shadows.has_value(), c.sun_shadows);
        if (c.lights == 2) {
            EXPECT_EQ(lights[1].shadows.has_value(), c.moon_shadows);
        }
    }
}

}  // namespace
}  // namespace client::render::render_scene_shadows_test
