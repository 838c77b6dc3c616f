#pragma once
// The sky watch of `--autopilot skywatch`: sets the solar time through the admin session, turns
// the camera to a fixed aim, then for 120 s of app time measures the cover at the watch point,
// how steadily the sun shines through the clouds, whether the clouds upwind keep their shape, and
// (sunset and beams views) a capture a second of the sun; it ends in one JSON report.
#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "base/json/value.hpp"
#include "client/app/launch.hpp"
#include "client/clouds/maps.hpp"
#include "client/clouds/sampling.hpp"
#include "engine/app.hpp"
#include "engine/tasks.hpp"

namespace client::watch::skywatch {

enum class SkyView : std::uint8_t { Upwind = 0, Sunset = 1, Beams = 2 };
inline constexpr std::array<std::string_view, 3> VIEW_NAMES = {"upwind", "sunset", "beams"};

inline constexpr std::string_view NO_TIME = "time not set: needs an admin session (--admin-token-file)";
// The report of a run asked to end before the watch did: what it saw, never a pass.
inline constexpr std::string_view ENDED_EARLY = "the run ended before the watch did";
inline constexpr double WATCH_S = 120.0;
inline constexpr double SHOT_GRACE_S = 125.0;

SkyView sky_view_for(const app::SkywatchAt& at);

// The seeded point on a ring of 4 to 7 m (x, z); the upwind view looks along it.
glm::vec2 seed_ring_offset(std::uint32_t seed);
// The afternoon solar fraction at which the sun stands 2 degrees up (about 0.7421).
float sunset_fraction();
// The sun's azimuth in degrees, [0, 360), at solar fraction s.
float sun_azimuth_at(float s);
// Within ten minutes of a day of the target, around the day.
bool solar_time_reached(float s, float target);
// "HH:MM" of the hours, the minutes rounded.
std::string at_text(float hours);

// The prepared sky maps: the CPU clouds of the seed and their filtered textures.
struct SkyMaps {
    clouds::CloudMaps maps;
    clouds::CpuCloudTextures textures;  // points into `maps`: the value is never copied after it is made
    SkyMaps() = default;
    SkyMaps(const SkyMaps&) = delete;
    SkyMaps& operator=(const SkyMaps&) = delete;
    std::uint8_t cover_byte() const { return maps.cover_image.bytes.at(0); }
};
std::unique_ptr<SkyMaps> prepare_sky_maps_for(std::uint32_t seed);

// How clear the sky is along `dir` from `p` at cloud time t: 1 clear, less behind clouds.
float sky_visibility(const SkyMaps& maps, double t, glm::dvec3 p, glm::dvec3 dir, bool blocky);

// What goes with every capture the watch asks for.
struct ShotSnapshot {
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
    glm::dvec3 position{0.0};
    float sun_azimuth_deg = 150.0f, sun_elevation_deg = 30.0f;
    double cloud_time = 0.0;
    float fov_y = 1.0471976f;
    bool blocky = false;
};

// Resource.
struct SkywatchState {
    SkyView view = SkyView::Upwind;
    std::uint32_t at_kind = 2;  // 0 clock time, 1 sunset, 2 not given
    float at_hours = 0.0f;
    std::filesystem::path out;

    std::optional<double> start_time;
    std::optional<std::pair<double, double>> upwind;  // correlations 120 s and 300 s ahead
    std::deque<std::pair<double, float>> visibility_window;
    std::vector<float> median_scratch;
    std::uint32_t shadow_flips = 0;
    bool flip_armed = false;
    double cover_sum = 0.0;
    double next_shot_s = 0.0;
    std::uint32_t cover_count = 0;
    float cover_max = 0.0f;
    std::uint32_t shots_requested = 0;
    std::uint32_t shots_received = 0;
    bool dense = false;
    std::shared_ptr<const SkyMaps> maps;
    struct Watch {
        double start = 0.0;
        double wind_clock = 0.0;
        float cover = 0.0f;
        float sun_elevation = 30.0f;
        std::uint8_t precondition = 2;  // 2 not checked, 0 failed, 1 passed
    } watch;
    engine::Task<std::shared_ptr<const SkyMaps>> maps_task;
    double watch_start_s = std::numeric_limits<double>::infinity();
    std::optional<std::pair<float, float>> aim;  // yaw, pitch (radians)
    bool time_sent = false;
    bool clouds_on = true;
    bool reported = false;

    // Filled by the shot analysis.
    std::uint32_t shots = 0;
    std::uint32_t afterglow_frames = 0;
    std::vector<std::pair<double, double>> beam_samples;  // luma, structure
};

// One visibility sample into the 30-s window and the flip count.
void observe_visibility(SkywatchState& s, double t, float v);

// One read-back frame: counted, then the sunset or beams measure of its view.
struct Rgba8Frame {
    std::uint32_t width = 0, height = 0;
    std::span<const std::uint8_t> rgba;
};
void analyse_sky_shot(SkywatchState& s, const Rgba8Frame& frame, const ShotSnapshot& snap);

// The precondition's label for the view.
std::string_view precondition_label(SkyView view);
// "precondition {label} fails at t = 0 (cover {:.3})".
std::string precondition_failure(SkyView view, float cover);
base::json::Value skywatch_report(const SkywatchState& s, std::span<const std::string> fails);
// Builds, writes and logs the report once and marks the watch reported; asks the app to exit with
// 0, 1 on a failure, 2 when the file could not be written.
void finish_skywatch(engine::World& world, std::vector<std::string> fails);
// At the run's first exit request, the report of a watch that has not ended; it fails the run, so
// the exit status says so whatever asked for the exit.
void report_at_exit(engine::World& world);

// The systems, for tests.
void prepare_sky_maps(engine::World& world);
void set_sky_time_and_aim(engine::World& world);
void apply_sky_aim(engine::World& world);
void run_sky_watch(engine::World& world);
// Reads back the captures the watch asked for, oldest first, and analyses each once.
void collect_sky_shots(engine::World& world);

struct SkywatchSettings {
    std::filesystem::path out;
    app::SkywatchAt at;
};

struct SkywatchPlugin {
    SkywatchSettings settings;

    std::string_view name() const { return "client::watch::skywatch::SkywatchPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::watch::skywatch
