#pragma once
// The play scripts' kinds, stages and per-run state: what `--autopilot NAME` runs, seeded so that
// one seed and slot give the same run in every build.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "client/autopilot/water_sites.hpp"
#include "engine/tasks.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/world/cells.hpp"

namespace client::autopilot {

enum class ScriptKind : std::uint8_t {
    Walk = 0, Fly = 1, Build = 2, Demolish = 3, Flood = 4, Mixed = 5, Idle = 6, Tnt = 7, Cannon = 8, Wreck = 9,
    Fire = 10, Worst = 11, Explore = 12, Sea = 13, Lumber = 14, World = 15, Boat = 16, River = 17, Dam = 18,
    Drain = 19, Water = 20, Torchlight = 21, Overlook = 22, Herdwatch = 23, Creatures = 24, Weatherwatch = 25,
};
inline constexpr std::size_t SCRIPT_KIND_COUNT = 26;
// The names `--autopilot` accepts, by kind value.
inline constexpr std::string_view SCRIPT_NAMES[SCRIPT_KIND_COUNT] = {
    "walk",  "fly",   "build", "demolish", "flood",      "mixed",    "idle",      "tnt",       "cannon",
    "wreck", "fire",  "worst", "explore",  "sea",        "lumber",   "world",     "boat",      "river",
    "dam",   "drain", "water", "torchlight", "overlook", "herdwatch", "creatures", "weatherwatch"};

std::string_view script_name(ScriptKind kind);
bool is_profile(ScriptKind kind);

enum class ScriptStage : std::uint8_t {
    Pick = 0, Walk = 1, Build = 2, Settle = 3, Break = 4, Watch = 5, Rest = 6, Dig = 7, Pour = 8, TopUp = 9,
    Soak = 10, Enter = 11, Swim = 12, Climb = 13, Wall = 14, Drain = 15, Fill = 16, Ignite = 17, Retreat = 18,
    Aim = 19, Shoot = 20, Rise = 21, Top = 22, Hang = 23, Out = 24, Leave = 25, Away = 26, Back = 27,
    Approach = 28, Douse = 29, Seek = 30, Fallen = 31,
};
inline constexpr std::size_t SCRIPT_STAGE_COUNT = 32;
std::string_view stage_name(ScriptStage stage);

// Edit operations as the scripts send them.
inline constexpr std::uint8_t OP_SET = 3;
inline constexpr std::uint8_t OP_POUR = 4;
inline constexpr std::uint8_t OP_IGNITE = 5;
inline constexpr std::uint8_t OP_CANNON = 6;
inline constexpr std::uint8_t OP_WRECK = 7;

struct ScriptEdit {
    std::uint8_t op = OP_SET;
    std::uint8_t object = 0;
    std::uint16_t block = 0;  // with OP_SET, 0 breaks the cell
    std::array<std::uint8_t, 12> data{};
    voxel_core::BlockPos cell;
    bool direct = false;  // applied at once, without the reach check
    friend bool operator==(const ScriptEdit&, const ScriptEdit&) = default;
};

inline constexpr std::uint8_t SPEED_NORMAL = 106;
inline constexpr float PITCH_LIMIT = 1.569051f;

// One tick of a script: the input the player would give, and at most one edit. The fields up to
// the switches are those of the input source, in its order.
struct ScriptOutput {
    float yaw = 0.0f;
    float pitch = 0.0f;
    std::int8_t forward = 0;
    std::int8_t strafe = 0;
    std::uint8_t speed = SPEED_NORMAL;
    bool jump = false, sprint = false, fly = false, up = false, down = false, boat = false;
    std::array<bool, 4> further{};
    std::optional<ScriptEdit> edit;
};

using Vec3 = voxel_core::world::Vec3f;

struct Xz {
    float x = 0.0f;
    float z = 0.0f;
    friend bool operator==(const Xz&, const Xz&) = default;
};

// Where a relocated script starts: the column centre it flies to first and, for the scripts that
// work at a site near the spawn, the spawn offset that puts the site there.
struct Relocation {
    Xz travel_target;
    std::optional<Xz> spawn_offset;
    friend bool operator==(const Relocation&, const Relocation&) = default;
};

// A torchlight site: the patch corner (x, top, z) and its ten build cells, the torch last.
struct TorchSite {
    voxel_core::BlockPos corner;
    std::array<voxel_core::BlockPos, 10> cells{};
    friend bool operator==(const TorchSite&, const TorchSite&) = default;
};

// Resource: one run's state, built once and never rebuilt.
struct ScriptState {
    // Identity.
    ScriptKind kind = ScriptKind::Idle;
    ScriptStage stage = ScriptStage::Pick;
    std::uint64_t seed = 0;
    std::uint32_t slot = 0;
    std::uint32_t instance = 0;
    bool relocate_pending = false;
    // The start's relocation while it runs on the task pool; the script waits for it.
    std::shared_ptr<engine::Task<std::optional<Relocation>>> relocation;
    std::uint64_t rng = 1;

    // Movement bookkeeping.
    std::optional<Vec3> prev_pos;
    std::optional<Vec3> last_pos;  // the previous tick's position, as this tick's step sees it
    float moved = 0.0f;  // this tick's horizontal step, infinite on the first tick
    std::uint32_t tick = 0;
    std::uint32_t stuck_ticks = 0;
    bool stuck_latch = false;
    std::optional<Xz> open_sky;
    bool travel_pending = false;
    Xz travel_target;

    // Placement.
    Xz spawn_offset;
    voxel_core::BlockPos site;
    std::uint32_t stage_tick = 0;
    std::uint64_t step = 0;
    std::uint32_t cycle_mark = 0;
    std::uint32_t soak_sum = UINT32_MAX;
    std::uint32_t soak_change = 0;
    float look_pitch = 0.0f;
    float heading = 0.0f;
    float fly_radius = 0.0f;
    float turn_dir = 1.0f;
    float explore_radius = 2000.0f;
    float swept_angle = 0.0f;
    bool sprint_latch = false;
    bool at_site = false;
    bool place_next = false;
    std::optional<Xz> walk_target;

    // Results.
    std::uint32_t done_count = 0;
    double distance = 0.0;
    std::uint32_t direct_edits = 0;
    std::uint32_t sent_ignite = 0;
    std::uint32_t sent_cannon = 0;
    std::uint32_t sent_wreck = 0;
    std::optional<std::string_view> failure;
    // The driver's own cost: the fixed ticks it ran and the slowest of them, in nanoseconds.
    std::uint64_t driven_ticks = 0;
    std::int64_t slowest_tick_ns = 0;

    // Lumber: the stand beside the trunk, the last trees handled (oldest first) and the chop.
    std::optional<Vec3> tree_stand;
    std::array<voxel_core::BlockPos, 8> recent_trees{};
    std::uint32_t recent_count = 0;
    std::uint64_t chop_logs = 0;
    std::int32_t chop_height_sum = 0;
    std::uint64_t chop_min_logs = 0;
    std::uint32_t fallen_count = 0;
    std::uint32_t search_failures = 0;

    // The light-watch scripts: torchlight's wall and torch, and the overlook's orbit.
    std::optional<TorchSite> torch_site;
    std::uint32_t search_round = 0;
    bool no_site = false;
    bool watch_started = false;
    std::uint32_t watch_start_tick = 0;
    float sway_x = 0.0f;
    bool cruise_known = false;
    float cruise_height = 0.0f;
    bool orbit_started = false;
    std::uint32_t orbit_start_tick = 0;
    float strafe_phase = 0.0f;

    // The herd watch: the species followed, its step, the search spiral and the herd it steers
    // by, refreshed every tick from the mirrored creatures.
    struct HerdStats {
        std::optional<Xz> nearest;
        float nearest_m = 0.0f;
        std::uint32_t count = 0;
        double sum_x = 0.0;
        double sum_z = 0.0;
    };
    std::uint8_t herd_species = 0;  // 0 red deer, 1 red fox
    bool herd_night = false;
    std::uint8_t herd_step = 0;  // HERD_* below
    std::uint32_t herd_step_tick = 0;
    std::uint32_t herd_search_tick = 0;
    std::uint32_t herd_leg = 0;
    Xz herd_dir{1.0f, 0.0f};
    Xz herd_follow;
    std::uint32_t herd_touch_tick = 0;
    std::optional<Xz> herd_centre;
    std::array<HerdStats, 2> herd_stats{};
    bool herd_landed = false;
    std::uint32_t herd_landed_tick = 0;
    bool herd_watch_started = false;
    std::uint32_t herd_watch_tick = 0;

    // The weather watch: the role and its step, what the watch hands over every tick (the wind
    // and the rain at the feet, the facing it chose), the shower walk, the fire lit for firerain
    // and the rain's onset at the watcher.
    std::uint8_t watch_role = 0;  // WATCH_* roles below
    std::uint8_t watch_step = 0;  // WATCH_STEP_* below
    std::uint32_t watch_step_tick = 0;
    std::uint32_t watch_tick = 0;
    std::optional<float> face_yaw;
    std::optional<float> watch_yaw;
    Xz wind;
    float feet_rain = 0.0f;
    bool shower_walk_started = false;
    std::uint32_t shower_walk_tick = 0;
    std::uint32_t dry_ticks = 0;
    bool left_rain = false;
    std::uint32_t rain_end_tick = 0;
    std::optional<voxel_core::BlockPos> leaf_target;
    std::optional<voxel_core::BlockPos> ignited_cell;
    Xz ignite_pos;
    bool onset_seen = false;
    std::uint64_t onset_tick = 0;

    // The sea inlet: the shore column is `site`, `sea_dir` points from it into the land; where
    // the next search starts and the site it must keep away from.
    voxel_core::BlockPos sea_dir;
    bool sea_cell_failed = false;
    bool sea_flooded = false;
    std::optional<Xz> sea_resume;
    std::optional<voxel_core::BlockPos> last_sea_site;
    std::uint32_t dig_count = 0;
    std::uint32_t flood_count = 0;

    // The boat ride: `walk_target` is the launch point; the boat switch is held one tick at most.
    std::uint32_t boat_ticks = 0;
    float ride = 0.0f;
    bool boat_latch = false;

    // The water site: the search's slot, its record, the travel allowance toward it and the
    // flag an edit given up on sets.
    std::uint32_t water_site_slot = 0;
    WaterSitePick water;
    std::uint32_t travel_budget = 5760;
    bool failed_cell = false;
    // The river swim: downstream metres of this swim and the flow followed.
    float swum = 0.0f;
    Xz flow_dir{1.0f, 0.0f};
    // The dams built and trenches dug with no cell given up.
    std::uint32_t build_count = 0;

    // Construction for (kind, seed, slot): the profile's slot entry, its instance, spawn offset,
    // generator and the drawn fly radius and turn.
    static ScriptState make(ScriptKind kind, std::uint64_t seed, std::uint32_t slot);

    // One step of the generator: a uniform value in [0, 1) with 24 bits.
    float draw();
};

// The herd watch's steps.
inline constexpr std::uint8_t HERD_SEARCH = 0;
inline constexpr std::uint8_t HERD_FLY = 1;
inline constexpr std::uint8_t HERD_LAND = 2;
inline constexpr std::uint8_t HERD_FIRST_WATCH = 3;
inline constexpr std::uint8_t HERD_WALK_UP = 4;
inline constexpr std::uint8_t HERD_CLOSE_WATCH = 5;
inline constexpr std::uint8_t HERD_NIGHT_WAIT = 6;
inline constexpr std::uint8_t HERD_FINISHED = 7;
inline constexpr std::uint8_t HERD_GAVE_UP = 8;

// The weather watch's roles and steps.
inline constexpr std::uint8_t WATCH_RAIN = 0;
inline constexpr std::uint8_t WATCH_SHOWER = 1;
inline constexpr std::uint8_t WATCH_FIRERAIN = 2;
inline constexpr std::uint8_t WATCH_GLIDE = 3;
inline constexpr std::uint8_t WATCH_STORM = 4;
inline constexpr std::uint8_t WATCH_UNDER = 5;
inline constexpr std::uint8_t WATCH_STEP_START = 0;
inline constexpr std::uint8_t WATCH_STEP_WALK_OUT = 1;
inline constexpr std::uint8_t WATCH_STEP_TO_LEAF = 2;
inline constexpr std::uint8_t WATCH_STEP_BACK_OFF = 3;
inline constexpr std::uint8_t WATCH_STEP_WATCH = 4;
inline constexpr std::uint8_t WATCH_STEP_CLIMB_DOWNWIND = 5;
inline constexpr std::uint8_t WATCH_STEP_GLIDE_DOWNWIND = 6;
inline constexpr std::uint8_t WATCH_STEP_CLIMB_UPWIND = 7;
inline constexpr std::uint8_t WATCH_STEP_GLIDE_UPWIND = 8;
inline constexpr std::uint8_t WATCH_STEP_FAILED = 9;
// The glider switch among the further switches of a script's output.
inline constexpr std::size_t FURTHER_GLIDER = 2;

// The generator's two halves, shared by the construction and the tests.
std::uint64_t xorshift64(std::uint64_t x);
float unit_of(std::uint64_t state);
std::uint64_t seed_state(std::uint64_t seed, std::uint32_t slot);

// The script a slot of a profile runs (the kind itself for a plain script).
ScriptKind slot_script(ScriptKind kind, std::uint32_t slot);

}  // namespace client::autopilot
