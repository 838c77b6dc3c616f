#include "renderer/lit/sky_tables.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include <glm/gtc/quaternion.hpp>

namespace renderer::lit::sky_tables_test {
namespace {

constexpr float DEG = 0.017453292f;

// A light `elevation` degrees over the horizon, travelling down towards the ground.
glm::vec3 light_at(float azimuth_deg, float elevation_deg) {
    const float a = azimuth_deg * DEG, e = elevation_deg * DEG;
    return -glm::vec3(std::sin(a) * std::cos(e), std::sin(e), std::cos(a) * std::cos(e));
}

struct Sky {
    Atmosphere atmosphere = Atmosphere::earth();
    std::vector<DirectionalLight> lights;
    glm::vec3 eye{0.0f, 70.0f, 0.0f};

    Sky() {
        DirectionalLight sun;
        sun.direction = light_at(150.0f, 30.0f);
        sun.illuminance = 100000.0f;
        lights.push_back(sun);
    }
    SkyInputs inputs() const { return sky_inputs(atmosphere, lights, 2, eye); }
};

TEST(SkyTables, AnInputIsStaleOnceItDriftsAcrossASixteenthOfACell) {
    struct Case {
        const char* what;
        std::function<void(Sky&)> before;  // where the tables were made, when not the default
        std::function<void(Sky&)> drift;
        bool stale;
    };
    const auto sun_to = [](float azimuth, float elevation) {
        return [=](Sky& s) { s.lights[0].direction = light_at(azimuth, elevation); };
    };
    const Case cases[] = {
        {"nothing", {}, [](Sky&) {}, false},
        // A sky-view column is 0.9 degrees.
        {"the sun 0.04 degrees on", {}, sun_to(150.04f, 30.0f), false},
        {"the sun 0.1 degrees on", {}, sun_to(150.1f, 30.0f), true},
        // At the horizon the transmittance table's columns are 0.036 degrees apart.
        {"a setting sun 0.01 degrees lower", sun_to(150.0f, 0.5f), sun_to(150.0f, 0.49f), true},
        {"a high sun 0.01 degrees lower", {}, sun_to(150.0f, 29.99f), false},
        {"the sun dimmed by a thousandth", {}, [](Sky& s) { s.lights[0].illuminance *= 0.999f; }, false},
        {"the sun dimmed by a hundredth", {}, [](Sky& s) { s.lights[0].illuminance *= 0.99f; }, true},
        {"the sun reddened", {}, [](Sky& s) { s.lights[0].color.b = 0.95f; }, true},
        {"the moon rose", {}, [](Sky& s) { s.lights.push_back(s.lights[0]); }, true},
        {"a third light the tables do not read", [](Sky& s) { s.lights.push_back(s.lights[0]); },
         [](Sky& s) { s.lights.push_back(s.lights[0]); }, false},
        {"the haze thickened", {}, [](Sky& s) { s.atmosphere.medium[1].scattering *= 1.01f; }, true},
        {"the aerial reach", {}, [](Sky& s) { s.atmosphere.reach = 16000.0f; }, true},
        // Walking turns the eye's up by the distance over the planet's radius.
        {"the eye walked 300 m", {}, [](Sky& s) { s.eye += glm::vec3(300.0f, 0.0f, -30.0f); }, false},
        {"the eye flew 5 km", {}, [](Sky& s) { s.eye.x += 5000.0f; }, true},
        {"the eye climbed 1 m", {}, [](Sky& s) { s.eye.y += 1.0f; }, false},
        {"the eye climbed 8 m", {}, [](Sky& s) { s.eye.y += 8.0f; }, true},
        // Near the ground the planet's edge moves faster with the height.
        {"an eye 1 m up climbed 0.5 m", [](Sky& s) { s.eye.y = 1.0f; }, [](Sky& s) { s.eye.y = 1.5f; }, true},
        {"an eye under the ground dug on", [](Sky& s) { s.eye.y = -5.0f; }, [](Sky& s) { s.eye.y = -9.0f; }, false},
        // The atmosphere placed twice as large: the eye stands half as high in it.
        {"the atmosphere scaled", {},
         [](Sky& s) { s.atmosphere.transform = glm::scale(glm::mat4(1.0f), glm::vec3(2.0f)); }, true},
        {"the atmosphere turned with the sun", {},
         [](Sky& s) {
             const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), 0.5f * DEG, glm::vec3(0.0f, 1.0f, 0.0f));
             s.atmosphere.transform = turn;
             s.lights[0].direction = glm::vec3(turn * glm::vec4(s.lights[0].direction, 0.0f));
         },
         false},
        {"a light without a direction", {},
         [](Sky& s) { s.lights[0].direction = glm::vec3(std::numeric_limits<float>::quiet_NaN()); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sky sky;
        if (c.before) c.before(sky);
        const SkyInputs built = sky.inputs();
        EXPECT_FALSE(sky_table_stale(built, built));
        c.drift(sky);
        EXPECT_EQ(sky_table_stale(built, sky.inputs()), c.stale);
    }
}

// Drift that stays inside the tolerance each frame still adds up against the inputs the
// tables were made from.
TEST(SkyTables, SlowDriftAddsUpToARebuild) {
    Sky sky;
    const SkyInputs built = sky.inputs();
    int frames = 0;
    for (; frames < 1000 && !sky_table_stale(built, sky.inputs()); ++frames) sky.eye.y += 0.25f;
    EXPECT_GT(frames, 1);
    EXPECT_LT(frames, 1000);
}

TEST(SkyTables, TheAerialVolumeFollowsTheViewsTurnsAndZoomButNotItsSteps) {
    const Atmosphere atmosphere = Atmosphere::earth();
    const Perspective lens{60.0f * DEG, 16.0f / 9.0f, 0.1f, 1000.0f};
    const glm::quat ahead = glm::angleAxis(10.0f * DEG, glm::vec3(0.0f, 1.0f, 0.0f));
    const FroxelRays built = froxel_rays(atmosphere, lens, ahead);
    const auto turned = [&](float deg, glm::vec3 axis) {
        return froxel_rays(atmosphere, lens, glm::angleAxis(deg * DEG, axis) * ahead);
    };
    // A cell is 60 / 32 degrees high.
    EXPECT_FALSE(froxels_stale(built, built));
    EXPECT_FALSE(froxels_stale(built, turned(0.05f, {0, 1, 0})));
    EXPECT_TRUE(froxels_stale(built, turned(0.3f, {0, 1, 0})));
    EXPECT_TRUE(froxels_stale(built, turned(0.3f, {1, 0, 0})));
    EXPECT_TRUE(froxels_stale(built, turned(0.3f, {0, 0, 1})));  // rolled: the corners move
    Perspective wider = lens;
    wider.fov_y *= 1.02f;
    EXPECT_TRUE(froxels_stale(built, froxel_rays(atmosphere, wider, ahead)));
    // The far plane and the near one do not bend the rays.
    Perspective deeper = lens;
    deeper.far = 4000.0f;
    EXPECT_FALSE(froxels_stale(built, froxel_rays(atmosphere, deeper, ahead)));
    // An orthographic view's rays are all one: any turn shows.
    const Orthographic box;
    const FroxelRays flat = froxel_rays(atmosphere, box, ahead);
    EXPECT_FALSE(froxels_stale(flat, flat));
    EXPECT_TRUE(froxels_stale(flat, froxel_rays(atmosphere, box, glm::angleAxis(0.05f * DEG, glm::vec3(0, 1, 0)) * ahead)));
}

}  // namespace
}  // namespace renderer::lit::sky_tables_test
