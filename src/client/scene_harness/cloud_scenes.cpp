/*
 * Chooses cameras and sets up resources for the cloud scenes. cloud_scene_camera builds cloud maps
 * for a seed, searches them for a dense core with a clear way out to the side, and takes a pose
 * from the flight path laid through both; motion scenes get their sequence's first rotation
 * instead. The peak it finds is handed back so that add_cloud_scene can store it for the flight.
 * That function also fixes the wind to the same seed and time, and the small name tests decide
 * which extras a scene gets.
 */
#include "client/scene_harness/cloud_scenes.hpp"

#include <array>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "client/clouds/cover.hpp"
#include "client/clouds/plugin.hpp"
#include "client/clouds/sampling.hpp"
#include "client/frame_trace/plugin.hpp"
#include "client/scene_harness/cloud_motion.hpp"
#include "client/sky/moon_off.hpp"
#include "client/wind/wind.hpp"
#include "engine/stages.hpp"
#include "platform/env.hpp"

namespace client::scene_harness {
namespace {

constexpr float DEG = 0.017453292f;
constexpr float CORE_MIN = 0.25f;
constexpr float EXIT_MAX = 0.03f;
// Tried from smallest to largest; a wider square is searched only when the one before gave
// nothing.
constexpr std::uint32_t SEARCH_RADII[] = {48, 96, 144};
constexpr float SEARCH_HEIGHTS[] = {206.0f, 210.0f, 214.0f, 218.0f, 222.0f};
constexpr float DIAGONAL = 0.70710678f;
// All have unit length, so a step covers the same distance on a diagonal as on an axis. At equal
// distance the earlier entry wins.
constexpr glm::vec2 EXIT_DIRECTIONS[] = {{1.0f, 0.0f},       {0.0f, 1.0f},       {-1.0f, 0.0f},      {0.0f, -1.0f},
                                         {DIAGONAL, DIAGONAL}, {-DIAGONAL, DIAGONAL}, {-DIAGONAL, -DIAGONAL},
                                         {DIAGONAL, -DIAGONAL}};

// The number is the frame of the flight path whose pose the scene's camera takes: 120 stands in
// the core, 240 at the exit, 360 above the core.
constexpr std::pair<std::string_view, CloudView> CLOUD_VIEWS[] = {
    {"cloud-world-flight", {CloudViewKind::Flight, 0}},
    {"cloud-world-flight-seed2", {CloudViewKind::Flight, 0}},
    {"cloud-world-below", {CloudViewKind::View, 0}},
    {"cloud-world-inside", {CloudViewKind::View, 120}},
    {"cloud-world-outside-side", {CloudViewKind::View, 240}},
    {"cloud-world-above", {CloudViewKind::View, 360}},
    {"cloud-world-night", {CloudViewKind::View, 360}},
    {"cloud-world-above-seed2", {CloudViewKind::View, 360}},
};

constexpr std::string_view STYLE_FLIGHT = "cloud-world-style-flight";
constexpr std::string_view OVERHEAD_MOTION = "cloud-world-overhead-motion";
constexpr std::string_view SUN_MOTION = "cloud-world-sun-motion";

struct Exit {
    glm::vec3 point;
    float density;
};

// The first distance and direction at which three samples along it stay clear, at p's height.
std::optional<Exit> clear_exit(const CloudDensity& density, glm::vec3 p) {
    // Distance is the outer loop, so the nearest exit wins over the order of directions. At s = 8
    // the samples lie at 8, 10 and 12; at s = 40 they reach 44.
    for (int s = 8; s <= 40; s += 2) {
        for (const glm::vec2 d : EXIT_DIRECTIONS) {
            const auto at = [&](int step) {
                return glm::vec3(p.x + d.x * static_cast<float>(step), p.y, p.z + d.y * static_cast<float>(step));
            };
            // This first sample is also the density reported for the exit; the two farther ones
            // are only tested, and only if it passes.
            const float first = density(glm::dvec3(at(s)));
            if (first <= EXIT_MAX && density(glm::dvec3(at(s + 2))) <= EXIT_MAX &&
                density(glm::dvec3(at(s + 4))) <= EXIT_MAX)
                return Exit{at(s), first};
        }
    }
    return std::nullopt;
}

struct Keyframe {
    glm::vec3 position;
    glm::vec3 look_at;
};

// Nine keys bound eight segments of 60 frames, so key i is reached at frame 60 * i: the core is
// key 2, the exit key 4. The exit has the core's height, which makes d horizontal and puts key 5
// at height 228.
std::array<Keyframe, 9> flight_keyframes(const CloudFlightAnchor& a) {
    const glm::vec3 c = a.core, x = a.exit;
    const glm::vec3 delta = x - c;
    const float length = glm::length(delta);
    // If core and exit coincide, d becomes zero instead of the NaN a division by zero would give.
    const glm::vec3 d = length > 0.0f && std::isfinite(length) ? delta / length : glm::vec3(0.0f);
    const glm::vec3 top(c.x, 235.0f, c.z);
    return {{
        {glm::vec3(c.x, 198.0f, c.z) - 12.0f * d, c},
        {glm::vec3(c.x, 201.0f, c.z), c + 2.0f * d + glm::vec3(0.0f, 5.0f, 0.0f)},
        {c, c + 8.0f * d},
        {(c + x) / 2.0f, x + 5.0f * d},
        {x, x + 12.0f * d - glm::vec3(0.0f, 4.0f, 0.0f)},
        {x + glm::vec3(0.0f, 228.0f - c.y, 0.0f), c},
        {top, c + d},
        {top + 5.0f * d, c},
        {top, c + d},
    }};
}

// Along the shorter arc; nearly equal rotations blend linearly.
glm::quat slerp_short(glm::quat a, glm::quat b, float t) {
    float dot = glm::dot(a, b);
    // q and -q are the same rotation; flipping one sign picks the shorter way round.
    if (dot < 0.0f) {
        b = -b;
        dot = -dot;
    }
    // Here theta is close to zero, and dividing by its sine would lose all precision.
    if (dot > 0.9999999f) return glm::normalize(a * (1.0f - t) + b * t);
    const float theta = std::acos(dot);
    const float s = std::sin(theta);
    return (std::sin((1.0f - t) * theta) / s) * a + (std::sin(t * theta) / s) * b;
}

}  // namespace

std::optional<CloudView> cloud_view_of(std::string_view scene) {
    for (const auto& [name, view] : CLOUD_VIEWS)
        if (name == scene) return view;
    return std::nullopt;
}

// Returns the densest sample that also has a clear exit, from the smallest square that has one. A
// denser core farther out is not looked for once a square succeeds.
std::optional<CloudPeak> find_cloud_peak(const CloudDensity& density, glm::vec2 centre) {
    for (const std::uint32_t r : SEARCH_RADII) {
        // Points lie 4 apart from -r to r, which makes 2r / 4 + 1 per side. For r = 48 that is 25,
        // or 625 columns; k = 26 is column 1 of row 1, at dx = dz = -44.
        const std::uint32_t n = r / 2 + 1;
        const int ri = static_cast<int>(r);
        std::optional<CloudPeak> best;
        for (std::uint32_t k = 0; k < n * n; ++k) {
            const int dx = 4 * static_cast<int>(k % n) - ri;
            const int dz = 4 * static_cast<int>(k / n) - ri;
            for (const float y : SEARCH_HEIGHTS) {
                const glm::vec3 p(centre.x + static_cast<float>(dx), y, centre.y + static_cast<float>(dz));
                // The negated comparisons below also skip a NaN density, which no plain "less
                // than" would catch.
                const float d = density(glm::dvec3(p));
                // Strictly denser: an equal later sample keeps the core found first.
                if (!(d >= CORE_MIN) || (best && !(d > best->core_density))) continue;
                // The costlier exit search runs only for a sample that would beat the best so far.
                // Without an exit, the earlier best stays.
                if (const auto exit = clear_exit(density, p)) best = CloudPeak{{p, exit->point}, d, exit->density, r};
            }
        }
        if (best) return best;
    }
    return std::nullopt;
}

std::string no_cloud_core_text(std::uint32_t seed, double time_s) {
    return fmt::format("cloud flight: no dense core and clear side exit near peak for seed {:#x} at {}s", seed, time_s);
}

CameraTransform cloud_flight_path(const CloudFlightAnchor& anchor, std::uint32_t frame) {
    const std::array<Keyframe, 9> keys = flight_keyframes(anchor);
    // Frames beyond 480 match no segment and stay in the last one, where t is held at 1.
    std::uint32_t k = 7;
    for (std::uint32_t i = 0; i < 8; ++i) {
        // A frame on a key belongs to the segment that ends there: 60 gives k = 0 and t = 1. Frame
        // 90 gives k = 1 and t = 0.5.
        if (frame <= 60 * (i + 1)) {
            k = i;
            break;
        }
    }
    const float start = static_cast<float>(60 * k);
    const float f = static_cast<float>(frame);
    const float t = f < start ? 0.0f : std::min((f - start) / 60.0f, 1.0f);
    const Keyframe& a = keys[k];
    const Keyframe& b = keys[k + 1];
    const glm::vec3 position = a.position * (1.0f - t) + b.position * t;
    // The two key rotations are blended, not their look-at points, so between keys the camera need
    // not face either point.
    const glm::quat rotation = slerp_short(look_to(a.look_at - a.position), look_to(b.look_at - b.position), t);
    return {position, rotation, glm::vec3(1.0f)};
}

glm::quat look_along_angles(float azimuth_deg, float elevation_deg) {
    const float a = azimuth_deg * DEG, e = elevation_deg * DEG;
    return look_to({std::sin(a) * std::cos(e), std::sin(e), -std::cos(a) * std::cos(e)});
}

// Starts from the row's ordinary camera and overrides it where the scene's name calls for that.
// `peak` may be null, and it is written only when a search succeeds.
std::expected<CameraTransform, std::string> cloud_scene_camera(const SceneRow& row, std::uint64_t seed,
                                                               const CloudSetup& setup, std::optional<CloudPeak>* peak) {
    CameraTransform camera = scene_camera(row, seed);
    if (const auto view = cloud_view_of(row.name)) {
        // add_cloud_scene gives the wind this same seed and time, which keeps the core found here
        // in step with the clouds of the scene.
        const clouds::CloudMaps maps = clouds::build_cloud_maps(setup.seed);
        const auto density = [&](glm::dvec3 p) { return clouds::cover_at(maps, setup.time_s, p, clouds::CoverSampling{}); };
        // The search is centred on the x and z of the row's own camera, so moving that camera can
        // change the core.
        const auto found = find_cloud_peak(density, {camera.translation.x, camera.translation.z});
        if (!found) return std::unexpected(no_cloud_core_text(setup.seed, setup.time_s));
        if (peak) *peak = found;
        camera = cloud_flight_path(found->anchor, view->frame);
    }
    if (row.name == STYLE_FLIGHT) {
        // This equals frame 0 of the style flight in cloud_motion_pose, so the scene settles at
        // the pose where the motion begins; change both together.
        camera = {{20.5f, 198.0f, -583.5f}, glm::quat(0.6123724f, 0.35355338f, 0.6123724f, -0.35355338f), glm::vec3(1.0f)};
    } else if (row.name == OVERHEAD_MOTION) {
        // The lead is subtracted here as in cloud_motion_pose, so the camera settles at yaw 84,
        // the sequence's first frame.
        camera.rotation = look_along_angles(OVERHEAD_YAW_DEG - MOTION_YAW_LEAD_DEG, OVERHEAD_PITCH_DEG);
    } else if (row.name == SUN_MOTION) {
        camera.rotation = look_along_angles(row.sun_azimuth_deg - MOTION_YAW_LEAD_DEG, row.sun_elevation_deg);
    }
    return camera;
}

// "cloud-world-night" keeps its changing cover, while "cloud-world-overcast" and names without the
// prefix get the fixed one.
bool cloud_scene_pins_cover(std::string_view scene) {
    return !scene.starts_with("cloud-world-") || scene == "cloud-world-overcast";
}

bool is_cloud_motion_scene(std::string_view scene) {
    return scene == STYLE_FLIGHT || scene == OVERHEAD_MOTION || scene == SUN_MOTION;
}

std::optional<std::filesystem::path> cloud_frame_trace_path(std::string_view scene, const std::optional<std::string>& value) {
    if (scene != STYLE_FLIGHT || !value) return std::nullopt;
    return std::filesystem::path(*value);
}

// Only the exact text "1" counts; "true" or an empty value leaves dithering on.
bool cloud_no_dither(std::string_view scene, const std::optional<std::string>& value) {
    return is_cloud_motion_scene(scene) && value == "1";
}

void add_cloud_scene(engine::App& app, const SceneRow& row, const CloudSetup& setup, const std::optional<CloudPeak>& peak) {
    if (cloud_scene_pins_cover(row.name)) app.insert_resource(clouds::FixedCloudCover{setup.cover});
    // The clouds' clock and drift follow the wind's; nothing in the scene app moves it on.
    app.insert_resource(wind::Wind{setup.time_s, setup.seed, wind::wind_at(setup.seed, setup.time_s), true});
    app.add_plugin(clouds::CloudsPlugin{});
    // A setting shown without the moon ("night-starlit") takes it out of the sky.
    if (!setup.moon) app.insert_resource(sky::MoonOff{});
    // world_clouds_check needs this resource and ends the flight with an error without it. Still
    // views share the path but do not fly, so they get none.
    if (const auto view = cloud_view_of(row.name); view && view->kind == CloudViewKind::Flight && peak)
        app.insert_resource(CloudFlightPeak{0, *peak});
    if (const auto trace = cloud_frame_trace_path(row.name, platform::get_env("TZN_CLOUD_FRAME_TRACE")))
        app.add_plugin(frame_trace::FrameTracePlugin{*trace});
}

}  // namespace client::scene_harness
