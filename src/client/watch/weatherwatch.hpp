#pragma once
// The weather watch of `--autopilot weatherwatch`: hands the script its role, the wind and the
// rain at the feet, chooses the storm role's facing and the shower role's way out, tells the
// other watchers through chat when the rain began here, samples what the watcher sees, hears and
// feels once a frame into the counters, and writes the role's report at exit.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "client/autopilot/script_state.hpp"
#include "client/watch/log_scan.hpp"
#include "engine/app.hpp"
#include "game/mirror/weather_view.hpp"
#include "weather/storms.hpp"

namespace client::weather::far {
struct FarTowers;
}

namespace client::watch::weatherwatch {

inline constexpr std::array<std::string_view, 6> ROLE_NAMES = {"rain", "shower", "firerain", "glide", "storm", "under"};
inline constexpr std::string_view ONSET_PREFIX = "weatherwatch onset_wtick ";

// Resource: fixed for the run.
struct WeatherwatchSettings {
    std::optional<std::filesystem::path> out;
    std::optional<float> face;  // radians
    std::uint8_t role = autopilot::WATCH_RAIN;
};

// One frame of the watcher.
struct WatchSample {
    std::uint64_t wtick = 0;
    float x = 0.0f, z = 0.0f;
    std::int16_t head = -1;  // -1 not probed, 0 air, 1 a block, 2 a chunk not held
    std::uint16_t head_block = 0;
    float y = 0.0f, vy = 0.0f;
    float speed = 0.0f;
    float wind = 0.0f;
    std::uint32_t corrections = 0;
    std::uint8_t glide = 2;  // 0 first leg open, 1 second leg open, 2 otherwise
    float t = 0.0f;
    float rain = 0.0f;
    float wet = 0.0f;
    float cover = 0.0f;
    float lux = 0.0f;
    float drops = 0.0f;
    float rain_db = -std::numeric_limits<float>::infinity();
    std::uint32_t fire_open = 0, fire_covered = 0;
    float clear_lux = 0.0f;
    float cloud_tau = 27.0f;
    float weather_cover = 0.0f;
    float tau = 0.0f;
    bool walking_out = false;
    std::uint8_t rain_bed = 0;  // 0 open, 1 roof, 2 leaves
};

struct Climb {
    bool started = false;
    float start_s = 0.0f, start_y = 0.0f, top_y = 0.0f;
    struct Stall {
        float after_s = 0.0f;
        std::int16_t head = 0;
        std::uint16_t head_block = 0;
        float y = 0.0f, vy = 0.0f;
    };
    std::optional<Stall> stall;
};

inline constexpr std::size_t THUNDER_ARRIVALS = 32;
inline constexpr std::size_t TOWERS_SEARCHED = 16;

struct WindBin {
    float sum = 0.0f;
    std::uint32_t count = 0;
};
inline constexpr std::size_t WIND_BINS = 121;

// Resource: filled by the fold of each sample, and by the watch's own systems where named.
struct Counters {
    std::optional<WatchSample> first, onset, rain_sample, last;
    // rain
    std::optional<float> cover_min_raining, lux_20, wet_40;
    float drops_sum = 0.0f;
    std::uint32_t drops_count = 0;
    std::optional<float> bed_db;
    std::optional<std::uint8_t> bed;
    std::optional<std::uint64_t> peer_onset_wtick;  // read_peer_onset
    // shower
    std::optional<float> walk_rain0;
    struct Spot {
        float x = 0.0f, z = 0.0f;
    };
    std::optional<Spot> at_80, at_10;
    // firerain
    std::optional<float> open_out_s;
    // glide
    std::array<Climb, 2> climbs{};
    std::array<float, 2> gs_sum{};
    std::array<std::uint32_t, 2> gs_count{};
    float wind_sum = 0.0f;
    std::uint32_t wind_count = 0;
    std::vector<WindBin> wind_bins;  // made on first use
    struct Flying {
        float t = 0.0f;
        std::uint32_t corrections = 0;
    };
    std::optional<Flying> prev_flying;
    std::uint32_t corrections_sum = 0;
    float flying_s = 0.0f;
    bool prev_head = false;
    // storm
    double contrast_sum = 0.0;
    std::uint32_t contrast_count = 0;
    std::optional<std::uint16_t> faced_storm;  // choose_watch_yaw
    // The rest of the storm role: time_thunder
    LogScan thunder_scan;
    std::array<std::optional<double>, THUNDER_ARRIVALS> arrivals{};  // expected thunder, seconds of weather time
    std::size_t arrival_next = 0;
    std::optional<double> thunder_err_max;
    std::uint32_t thunder_heard = 0;
    bool thunder_listened = false;  // a recording sound log was read inside the window
    float tower_dist_sum = 0.0f, tower_top_sum = 0.0f;
    std::uint32_t tower_samples = 0;
    bool tower_lit = false;
    std::uint32_t flashes_seen = 0;
    // under: the stand is the 60 s measuring window, which the sampler starts
    std::optional<float> window_start_s;
    float land_sum = 0.0f, clear_sum = 0.0f;
    std::uint32_t stand_frames = 0;
    std::optional<float> tau_min;
    std::vector<base::json::Value> stand;
};

// Folds one sample; samples after 120 s change nothing.
void weatherwatch_observe(Counters& c, const WatchSample& s);

// The role's report: its keys, "role" and "fail"; `route` is the script's state when the script
// running is the weather watch.
base::json::Value weatherwatch_report(const Counters& c, std::uint8_t role, const autopilot::ScriptState* route);

// Clear-sky illuminance for a sun h degrees up, without clouds.
float clear_lux(float h);

// What the thunder timing reads in one frame; a member left empty is a resource the app lacks.
struct ThunderFrame {
    std::span<const game::mirror::StrikeSeen> strikes;  // the frame's new strike messages
    std::optional<sound::Vec3> listener;
    bool active = false;                 // the weather watch runs and is inside its 120 s
    std::optional<std::uint64_t> wtick;  // the weather's tick now
    const sound::SoundLog* log = nullptr;
    std::optional<std::array<float, 2>> player;  // x, z
    const client::weather::far::FarTowers* towers = nullptr;
};

// Each heard strike's expected arrival into the ring (its time plus the sound's travel to the
// listener at 343 m/s), each new thunder start in the log matched with the nearest arrival,
// and the faced storm's far tower sampled, counting each time its flash lights.
void time_thunder(Counters& c, const ThunderFrame& frame);

// The onset tick of a chat line: the prefix, then an unsigned decimal (one "+" allowed) that
// fits in 64 bits.
std::optional<std::uint64_t> parse_onset_line(std::string_view text);

// Where a cell's rain falloff, smoothstep((R - d) / (0.25 R)), drops to 0.1: the edge a walker
// has to cross to be out of its rain. 0 for a radius that is not positive and finite.
double cell_rain_edge(double radius_m);

struct WalkOut {
    double yaw = 0.0;     // radians, facing along the way out
    double time_s = 0.0;  // seconds at 6 m/s until the edge is crossed
};

// The way out of one cell's rain at (x, z), `ticks` weather ticks into the step, on foot at 6 m/s
// against the cell's drift and its growth toward `next` (its record in the next step, or none).
// None outside the edge, or when no exit comes within 80 s.
std::optional<WalkOut> walk_out_of_cell(const ::weather::PackedStorm& cell, const ::weather::PackedStorm* next,
                                        std::uint32_t ticks, double x, double z);

// The systems, for tests.
void apply_weatherwatch_settings(engine::World& world);
void choose_watch_yaw(engine::World& world);
void weatherwatch_onset(engine::World& world);
void read_peer_onset(engine::World& world);
void check_thunder_timing(engine::World& world);
class SampleWeatherwatch {
public:
    void operator()(engine::World& world);

private:
    std::optional<float> sun_elevation_;
};
class WriteWeatherwatchReport {
public:
    void operator()(engine::World& world);

private:
    bool done_ = false;
};

// Without settings its build adds nothing.
struct WeatherwatchPlugin {
    std::optional<WeatherwatchSettings> settings;

    std::string_view name() const { return "client::watch::weatherwatch::WeatherwatchPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::watch::weatherwatch
