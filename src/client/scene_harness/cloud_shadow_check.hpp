#pragma once
// The "cloud-shadow" scene's checks: the cloud shadow map read back from the GPU against the CPU
// cloud model at 64 texels (the parity that decides the run), and the look of the ground under
// the clouds against the clouds-off capture (logged only). Pure but the app's two systems.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <glm/glm.hpp>

#include "client/scene_harness/cloud_checks.hpp"
#include "client/scene_harness/image_metrics.hpp"
#include "client/scene_harness/night_checks.hpp"
#include "engine/app.hpp"
#include "game/mirror/client_world.hpp"

namespace client::scene_harness {

// Resource of the "cloud-shadow" run: Pending until the read-back map has been compared;
// NoMap when the run has no cloud shadow map to read.
struct ShadowParity {
    enum class State : std::uint8_t { Pending, NoMap, Read };
    State state = State::Pending;
    std::uint64_t texels = 0;  // 64 when compared, 0 when the map was not a square of 8 x 8 or more
    float max_diff = 0.0f;     // largest |GPU - CPU| of the light factor, 0..1
    float probe_diff = 0.0f;   // the same against the CPU model 60 s later
    friend bool operator==(const ShadowParity&, const ShadowParity&) = default;
};

// 2/255: the largest difference the map may have from the CPU model.
inline constexpr float PARITY_BOUND = 0.007843138f;
inline constexpr double PARITY_PROBE_S = 60.0;

// "Pending", "NoMap" or "Read { texels: 64, max_diff: 0.0123, probe_diff: 0.1 }".
std::string shadow_parity_debug(const ShadowParity& p);
// None passes. A difference that is not a number fails as one over the bound.
std::optional<std::string> parity_verdict(const ShadowParity& p);

// The world point nearest the camera o that map texel (u, v) stands for, the map's 1024 m
// tile lying across the light direction s.
glm::dvec3 texel_world_position(double u, double v, glm::dvec3 o, glm::dvec3 s);

// The light factor (1 unshadowed) the CPU model gives at a point, `later` seconds after the
// run's cloud time.
using ShadowModel = std::function<float(glm::dvec3 p, double later)>;
struct ParityMeasure {
    ShadowParity parity;
    std::optional<std::string> line;  // the samples' line, when the map was compared
};
// The map's red channel (light factor x 255) at the centres of an 8 x 8 grid of cells against
// the model; RGBA8 bytes of a square map, row by row.
ParityMeasure compare_shadow_map(std::span<const std::uint8_t> bytes, glm::dvec3 camera, glm::dvec3 sun,
                                 const ShadowModel& model);

// What the run hands the parity: the cloud clock and seed, the pinned cover, the sun and the style.
struct ParityClouds {
    double time_s = 0.0;
    std::uint32_t seed = 0;
    std::optional<float> cover;
    float sun_azimuth_deg = 0.0f, sun_elevation_deg = 0.0f;
    bool blocky = false;
};
// compare_shadow_map against the CPU cloud field of the run.
ParityMeasure cloud_shadow_parity(std::span<const std::uint8_t> bytes, glm::dvec3 camera, const ParityClouds& clouds);

// The ground's look: the spread of its luma with the clouds and without, and the linear luma of
// the ground the CPU model shades (light factor <= 0.6) over the ground it leaves lit (>= 0.99).
struct CloudShadowLook {
    double std_dev = 0.0, std_dev_off = 0.0;  // 0..1
    double ratio = 0.0;
    std::uint64_t shaded = 0, sunlit = 0;
    std::optional<std::string> reference_note;
};
// The look's text: a note, a bound it misses, or "within the design's bounds"; none when a run
// without a map shows no more spread than the clouds-off one.
std::optional<std::string> cloud_shadow_look_text(const CloudShadowLook& look, const ShadowParity& parity);

struct CloudShadowScene {
    glm::dvec3 sun{0.0, 1.0, 0.0};
    double time_s = 0.0;
    std::uint32_t seed = 0;
    NightCloudInputs clouds;
};
// "cloud-shadow": the look, logged, and the parity's verdict (Pending when none is given).
CloudBlockResult cloud_shadow_check(std::string_view scene, std::span<const std::uint8_t> image, std::uint32_t width,
                                    std::uint32_t height, const CaptureCamera& camera,
                                    const game::mirror::ClientWorld& world, const std::filesystem::path& capture_path,
                                    const CloudShadowScene& setup, const std::optional<ShadowParity>& parity);

// The run's parity and its two systems: one read-back of the map once the whole of it has been
// computed (NoMap without one), and its comparison once it arrives.
void add_cloud_shadow_scene(engine::App& app);
// Whether the parity still waits on a map that the run will read back.
bool shadow_parity_waiting(engine::World& w);

}  // namespace client::scene_harness
