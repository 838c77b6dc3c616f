#pragma once
// The fire watch of `--autopilot firewatch`: lights a tree chosen from the seed's terrain (or,
// as the watcher, faces one lit 500-700 m out), then counts what the player sees and hears of
// the fire: burning cells near it and in view, the smoke and ember cubes the fire renderer
// shows in view (counted in windows of the cell list spread over frames), the fire voices,
// crackle grains and pops of the sound log; or, watching, the far fire list and a capture.
// It ends in one JSON report and the run's exit status.
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "base/json/value.hpp"
#include "client/fire/clusters.hpp"
#include "client/fire/cube_places.hpp"
#include "client/watch/log_scan.hpp"
#include "engine/app.hpp"
#include "game/protocol/far_fires.hpp"

namespace client::watch::firewatch {

enum class Role : std::uint8_t { Solo = 0, Watch = 1, Far = 2 };
inline constexpr std::array<std::string_view, 3> ROLE_NAMES = {"solo", "watch", "far"};
std::optional<Role> role_from_name(std::string_view word);

inline constexpr double WATCH_S = 120.0;
inline constexpr double CAPTURE_AFTER_S = 10.0;
inline constexpr std::uint32_t STUCK_TICKS = 192;
inline constexpr std::uint32_t IGNITE_TICKS = 640;
inline constexpr std::size_t VOICE_SLOTS = 15;

struct Site {
    glm::ivec3 leaves{0}, air{0}, stand{0};
};

struct Ignition {
    double elapsed_s = 0.0;
    double unix_s = 0.0;
    glm::ivec3 cell{0};
    glm::vec3 eye{0.0f};
};

struct Capture {
    std::filesystem::path path;
    double unix_s = 0.0;
    std::optional<glm::vec4> bounds_px;  // min x, min y, max x, max y
};

// The camera a cube window counts against, taken when it starts.
struct ViewCone {
    glm::mat3 inverse_rotation{1.0f};  // a matrix: cheaper than the quaternion a cube
    float tan_x = 1.0264f, tan_y = 0.57735f;  // tan(half vertical fov) times the aspect, and alone
    glm::vec3 position{0.0f};
    // Inline: a cube window tests every cube it places.
    bool sees(glm::vec3 p) const {
        const glm::vec3 v = inverse_rotation * (p - position);
        return v.z < -0.05f && std::abs(v.x) <= -v.z * tan_x && std::abs(v.y) <= -v.z * tan_y;
    }
};

// What the sound tally has of the fire's sounds.
struct SoundTally {
    LogScan scan;
    std::uint64_t scan_count = 0;
    std::array<std::optional<std::uint32_t>, VOICE_SLOTS> voices{};
    std::uint32_t held = 0;
    std::uint32_t frame_grains = 0, frame_pops = 0;
};

// A counted frame, handed from the counters to the sound tally in the same frame.
struct FrameSample {
    float dt_s = 0.0f;
    std::uint32_t near_cells = 0, view_cells = 0;
    std::uint32_t step = 0;  // the counted frame's number, from 1
};

// Resource.
struct FirewatchState {
    Role role = Role::Solo;
    std::optional<std::filesystem::path> out;
    std::uint64_t seed = 0;
    std::string preset;
    std::optional<Site> site;
    glm::vec3 spawn{0.0f};
    glm::vec3 aim{0.0f};  // the fire point: the watcher's aim while no far fire is known
    float cruise_height = 0.0f;

    // The driver.
    std::uint32_t mode = 0;  // 0 no previous position, 1 tracking, 2 watcher
    glm::vec3 prev_pos{0.0f};
    std::uint32_t tick = 0, still_ticks = 0;
    std::uint32_t phase = 0;  // 0 fly to the stand, 1 ignite, 2 retreat, 3 watch, 4 failed
    std::array<float, 6> phase_data{};
    std::optional<Ignition> ignition;
    std::vector<std::string> failures;

    // The counters.
    bool done = false;
    std::optional<FrameSample> sample;
    std::uint32_t frames_counted = 0;
    bool window_running = false;
    ViewCone window_camera;
    fire::CubeLook window_look;
    float window_time = 0.0f;
    bool smoke_on = true, embers_on = true;
    std::vector<fire::ClusterCell> window_records;
    std::size_t window_next = 0;
    std::array<std::uint32_t, 2> window_counts{};
    std::uint32_t windows = 0;
    std::uint64_t smoke_cube_sum = 0, ember_cube_sum = 0;

    // The sound tally.
    SoundTally tally;
    std::vector<float> frame_ms;
    std::uint32_t cells_max = 0;
    double view_s = 0.0;
    std::uint32_t view_frames = 0;
    std::uint64_t grains = 0, pops = 0;
    std::uint32_t voices_max = 0;
    std::uint64_t sound_entries = 0;

    // The watcher.
    std::uint32_t far_msgs = 0, beyond_max = 0;
    bool far_seen = false;
    double far_seen_at = 0.0, far_seen_unix = 0.0;
    game::protocol::far_fires::FarFire far_entry;
    std::optional<Capture> capture;

    bool reported = false;
};

// Unix seconds now at 100 ns, 0 before 1970.
double unix_now_s();
// The capture beside a report: its extension replaced by ".png", and ".png" added to one that
// already ends so, which would otherwise be overwritten.
std::filesystem::path capture_path_for(const std::filesystem::path& out);

// One window step: up to 24 records of the running window counted; when the last is done the
// window's counts join the sums.
void step_cube_window(FirewatchState& s);
// The new entries of the log (the newest 4096 at most) into the tally.
void scan_fire_sounds(SoundTally& tally, const sound::SoundLog& log);
// The frame's sample and the tally's frame counts into the report's counters.
void fold_frame_sample(FirewatchState& s);

// "the watch ended before 120 s ({n} frames)" and the other end texts.
std::string ended_early_text(std::size_t frames);
inline constexpr std::string_view NO_FAR_FIRE = "no far fire was listed";
inline constexpr std::string_view NEVER_LIT = "the site was never lit";
std::string precondition_text(Role role, std::uint64_t seed);

base::json::Value firewatch_report(const FirewatchState& s);

// The systems, for tests.
void firewatch_drive(engine::World& world);
void firewatch_count(engine::World& world);
void firewatch_far_capture(engine::World& world);
void firewatch_sound_tally(engine::World& world);
void firewatch_finish(engine::World& world);

struct FirewatchSettings {
    std::optional<std::filesystem::path> out;
    std::uint64_t seed = 0;
    Role role = Role::Solo;
    std::string preset;
};

// The site search and the state it starts from, for the seed's terrain-v5 world.
FirewatchState prepare_firewatch(const FirewatchSettings& settings);

struct FirewatchPlugin {
    FirewatchSettings settings;

    std::string_view name() const { return "client::watch::firewatch::FirewatchPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::watch::firewatch
