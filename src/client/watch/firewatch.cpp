/*
 * Runs an unattended fire test inside the client and writes its result as a report. The driver
 * flies the player to a site, lights a cell, backs off upwind and holds the view, while the
 * counters sample burning cells, cubes, sounds and frame times; the Watch role waits for a far
 * fire to be listed and takes a picture of it. Everything is shared through the FirewatchState
 * resource. In a frame firewatch_count must run before firewatch_sound_tally, which folds the
 * sample it left, and firewatch_finish comes last because it closes the state to further work.
 */
#include "client/watch/firewatch.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "client/app/capture_target.hpp"
#include "client/app/quit_marker.hpp"
#include "client/fire/fire_cubes.hpp"
#include "client/fire/fire_state.hpp"
#include "client/sound/log.hpp"
#include "client/sound/sound_ids.hpp"
#include "client/visuals/fire_quality.hpp"
#include "client/visuals/light_clock.hpp"
#include "client/visuals/plugin.hpp"
#include "client/visuals/profile.hpp"
#include "client/visuals/scene.hpp"
#include "client/watch/report_out.hpp"
#include "client/wind/wind.hpp"
#include "engine/log.hpp"
#include "engine/time.hpp"
#include "game/client_net/edit_road.hpp"
#include "game/client_net/input.hpp"
#include "game/client_net/prediction.hpp"
#include "game/mirror/edit_ledger.hpp"
#include "game/mirror/far_fires.hpp"
#include "game/mirror/session.hpp"
#include "game/mirror/stats.hpp"
#include "platform/paths.hpp"
#include "renderer/camera.hpp"
#include "voxel_core/worldgen/worldgen.hpp"

namespace client::watch::firewatch {
namespace {

using base::json::Value;

constexpr float PITCH_LIMIT = 1.569051f;
constexpr std::uint8_t SPEED = 106;
constexpr float EYE = 1.62f;
// At most this many listed records are turned into cubes in one frame, which spreads the cost of a
// window: 60 records take three frames, as 24, 24 and 12.
constexpr std::uint32_t RECORDS_A_FRAME = 24;
constexpr std::uint32_t WINDOW_EVERY = 15;
constexpr std::uint32_t WINDOW_MIN_VIEW_CELLS = 5;
constexpr float NEAR_M = 32.0f;
constexpr float RETREAT_M = 12.0f;
constexpr float VIEW_RISE = 2.1159236f;  // 12 m times tan 10 degrees
constexpr float VIEW_PITCH = -0.174533f;

// A value passes when it is finite and at least bound, so even the entries named max are lower
// limits.
struct Check {
    std::string_view name;
    double bound;
};
// The order must match the values array in firewatch_report, which pairs the two by index.
constexpr std::array<Check, 6> CHECKS = {{{"cells_max", 26.0},
                                          {"smoke_cubes_mean", 50.0},
                                          {"ember_cubes_mean", 8.26},
                                          {"grains_per_s", 4.98},
                                          {"voices_max", 1.0},
                                          {"pops", 1.0}}};

Value ivec(glm::ivec3 v) { return Value(base::json::Array{Value(v.x), Value(v.y), Value(v.z)}); }
Value fvec(glm::vec3 v) {
    return Value(base::json::Array{finite_or_null(v.x), finite_or_null(v.y), finite_or_null(v.z)});
}
std::string vec_text(glm::vec3 v) { return fmt::format("[{}, {}, {}]", v.x, v.y, v.z); }
std::string vec_text(glm::ivec3 v) { return fmt::format("[{}, {}, {}]", v.x, v.y, v.z); }

// Nearest-rank percentile: 150 times give ceil(148.5) - 1 = 148, the second largest. The list is
// taken by value so that sorting leaves the caller's frame times in order.
double p99(std::vector<float> times) {
    if (times.empty()) return 0.0;
    std::sort(times.begin(), times.end());
    const auto i = static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(times.size()))) - 1;
    return times[std::min(i, times.size() - 1)];
}

// Yaw 0 looks along -Z and a positive yaw turns toward -X, matching the look vector built in
// firewatch_drive.
float facing(float dx, float dz) { return std::atan2(-dx, -dz); }
float pitch_to(float dy, float horizontal) { return std::clamp(std::atan2(dy, horizontal), -PITCH_LIMIT, PITCH_LIMIT); }

// Asks the terrain generator and not the loaded world, so it can answer for columns far from the
// player but knows nothing of later edits. Flooring before the cast puts x = -0.5 in column -1,
// where plain truncation would give 0.
std::int32_t ground_at(std::uint64_t seed, float x, float z) {
    return voxel_core::worldgen::column_sample(seed, voxel_core::worldgen::WorldgenKind::TerrainV5,
                                               static_cast<std::int32_t>(std::floor(x)), static_cast<std::int32_t>(std::floor(z)))
        .height;
}

bool sound_is(std::uint16_t slot, std::optional<sound::SoundId> id) { return id && slot == *id; }

struct FireSounds {
    std::optional<sound::SoundId> roar = sound::sound_id("fire.roar"), lap = sound::sound_id("fire.lap"),
                                  woody = sound::sound_id("fire.grain_woody"), leafy = sound::sound_id("fire.grain_leafy"),
                                  pop = sound::sound_id("fire.pop");
};

}  // namespace

// Relies on ROLE_NAMES being in the order of Role's values, since the index is cast straight to
// the enum. An unknown word gives nullopt.
std::optional<Role> role_from_name(std::string_view word) {
    for (std::size_t i = 0; i < ROLE_NAMES.size(); ++i)
        if (ROLE_NAMES[i] == word) return static_cast<Role>(i);
    return std::nullopt;
}

double unix_now_s() {
    const auto ticks = std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    return ticks > 0 ? static_cast<double>(ticks) * 1e-7 : 0.0;
}

// run.json gives run.png, while run.png gives run.png.png, so the capture gets a name of its own
// beside the report.
std::filesystem::path capture_path_for(const std::filesystem::path& out) {
    if (out.extension() == ".png") return std::filesystem::path(out.string() + ".png");
    std::filesystem::path p = out;
    p.replace_extension(".png");
    return p;
}

std::string ended_early_text(std::size_t frames) { return fmt::format("the watch ended before {} s ({} frames)", 120, frames); }

std::string precondition_text(Role role, std::uint64_t seed) {
    return fmt::format("precondition: no {} site {} of seed {}'s spawn", ROLE_NAMES[static_cast<std::size_t>(role)],
                       role == Role::Solo ? "within 128 m" : "500-700 m out in sight", seed);
}

// Works through the open window's records one slice at a time. Time, camera and look were frozen
// when firewatch_count opened the window, so slices done on different frames still describe the
// same instant.
void step_cube_window(FirewatchState& s) {
    if (!s.window_running) return;
    const std::size_t end = std::min(s.window_records.size(), s.window_next + RECORDS_A_FRAME);
    const float t = s.window_time;
    const ViewCone cam = s.window_camera;
    std::array<glm::vec3, fire::MAX_SMOKE_CUBES> smoke;
    std::array<glm::vec3, fire::MAX_EMBER_CUBES> embers;
    for (std::size_t i = s.window_next; i < end; ++i) {
        const fire::CubeCell r = fire::cube_cell(s.window_records[i], s.window_look);
        if (s.smoke_on) {
            const std::uint32_t n = fire::smoke_cubes_at(r, t, smoke);
            for (std::uint32_t j = 0; j < n; ++j) s.window_counts[0] += cam.sees(smoke[j]);
        }
        if (s.embers_on) {
            const std::uint32_t n = fire::ember_cubes_at(r, t, embers);
            for (std::uint32_t j = 0; j < n; ++j) s.window_counts[1] += cam.sees(embers[j]);
        }
    }
    s.window_next = end;
    // The sums and the number of windows change together, on the last slice, so a window cut off
    // by the end of the watch leaves the means untouched. An empty record list also closes as a
    // window, with zero cubes.
    if (s.window_next < s.window_records.size()) return;
    s.window_running = false;
    ++s.windows;
    s.smoke_cube_sum += s.window_counts[0];
    s.ember_cube_sum += s.window_counts[1];
}

// Follows the roar and lap voices across frames through the log's new entries, and counts grains
// and pops for the current frame. The sound ids are looked up on the first call and kept from then
// on.
void scan_fire_sounds(SoundTally& tally, const sound::SoundLog& log) {
    static const FireSounds ids;
    scan_new_entries(tally.scan, log, [&](const sound::SoundLogRecord& r) {
        ++tally.scan_count;
        using K = sound::LogKind;
        switch (r.kind) {
            case K::Virtual:
            case K::Steal:
            case K::End:
            case K::Drop:
                // Becoming virtual gives the slot up just as an end does, and a Resume takes one
                // again. The loop goes on past the first match, so a voice entered twice is
                // released completely.
                if (!r.voice) break;
                for (auto& v : tally.voices)
                    if (v == r.voice) v.reset();
                break;
            case K::Start:
            case K::Resume:
                if (sound_is(r.slot, ids.roar) || sound_is(r.slot, ids.lap)) {
                    if (!r.voice) break;
                    const auto free = std::find(tally.voices.begin(), tally.voices.end(), std::nullopt);
                    // With no free slot the voice is left out, which caps held at the size of the
                    // array.
                    if (free != tally.voices.end()) *free = r.voice;
                } else if (r.kind == K::Start && (sound_is(r.slot, ids.woody) || sound_is(r.slot, ids.leafy))) {
                    // Only Start counts for grains and pops, so one that goes virtual and resumes
                    // is not counted twice.
                    ++tally.frame_grains;
                } else if (r.kind == K::Start && sound_is(r.slot, ids.pop)) {
                    ++tally.frame_pops;
                }
                break;
            default: break;
        }
    });
    tally.held = static_cast<std::uint32_t>(
        std::count_if(tally.voices.begin(), tally.voices.end(), [](const auto& v) { return v.has_value(); }));
}

// Joins the sample left by firewatch_count with the sounds scanned for the same frame. The sample
// is taken out of the state so that it is folded once, even if the next frame leaves none.
void fold_frame_sample(FirewatchState& s) {
    SoundTally& t = s.tally;
    if (s.sample) {
        const FrameSample f = *s.sample;
        s.sample.reset();
        s.frame_ms.push_back(1000.0f * f.dt_s);
        s.cells_max = std::max(s.cells_max, f.near_cells);
        // The first frames after the lighting still load the fire's sounds: left out.
        if (f.step > 4) {
            ++s.view_frames;
            s.view_s += f.dt_s;
            s.grains += t.frame_grains;
            s.pops += t.frame_pops;
            s.voices_max = std::max(s.voices_max, t.held);
        }
    }
    // Cleared even without a sample, so sounds from an unmeasured frame are dropped and not
    // credited to the next one.
    t.frame_grains = 0;
    t.frame_pops = 0;
}

// Builds the report from the state without changing it. Absent parts are written as null and not
// left out, so the keys for a given role stay the same from run to run.
base::json::Value firewatch_report(const FirewatchState& s) {
    base::json::Object o;
    o.emplace_back("role", std::string(ROLE_NAMES[static_cast<std::size_t>(s.role)]));
    o.emplace_back("seed", s.seed);
    o.emplace_back("preset", s.preset);
    if (s.site) {
        base::json::Object site;
        site.emplace_back("air", ivec(s.site->air));
        site.emplace_back("leaves", ivec(s.site->leaves));
        site.emplace_back("stand", ivec(s.site->stand));
        o.emplace_back("site", Value(std::move(site)));
    } else {
        o.emplace_back("site", nullptr);
    }
    o.emplace_back("aim", fvec(s.aim));
    if (s.ignition) {
        base::json::Object ig;
        ig.emplace_back("cell", ivec(s.ignition->cell));
        ig.emplace_back("eye", fvec(s.ignition->eye));
        o.emplace_back("ignite", Value(std::move(ig)));
        o.emplace_back("ignite_unix_s", finite_or_null(s.ignition->unix_s));
    } else {
        o.emplace_back("ignite", nullptr);
        o.emplace_back("ignite_unix_s", nullptr);
    }
    base::json::Array failed;
    for (const std::string& f : s.failures) failed.emplace_back(f);
    o.emplace_back("failed", Value(std::move(failed)));
    if (s.role == Role::Watch) {
        o.emplace_back("far_fires_msgs", s.far_msgs);
        o.emplace_back("far_list_first_unix_s", s.far_seen ? finite_or_null(s.far_seen_unix) : Value(nullptr));
        o.emplace_back("beyond_max", s.beyond_max);
        if (s.far_seen) {
            const auto& e = s.far_entry;
            base::json::Object entry;
            entry.emplace_back("cells", e.cells);
            entry.emplace_back("half", ivec({e.half_x, e.half_y, e.half_z}));
            entry.emplace_back("id", e.tag);
            entry.emplace_back("pos", ivec({e.pos.x, e.pos.y, e.pos.z}));
            o.emplace_back("entry", Value(std::move(entry)));
        } else {
            o.emplace_back("entry", nullptr);
        }
        if (s.capture) {
            base::json::Object c;
            if (s.capture->bounds_px) {
                const glm::vec4 b = *s.capture->bounds_px;
                c.emplace_back("bounds_px", Value(base::json::Array{finite_or_null(b.x), finite_or_null(b.y), finite_or_null(b.z),
                                                                    finite_or_null(b.w)}));
            } else {
                c.emplace_back("bounds_px", nullptr);
            }
            c.emplace_back("path", s.capture->path.string());
            c.emplace_back("unix_s", finite_or_null(s.capture->unix_s));
            o.emplace_back("capture", Value(std::move(c)));
        } else {
            o.emplace_back("capture", nullptr);
        }
        return Value(std::move(o));
    }
    // With no finished window the sums are zero too, and dividing by 1 gives a mean of 0 in place
    // of 0 / 0.
    const double windows = s.windows < 2 ? 1.0 : static_cast<double>(s.windows);
    const std::array<double, 6> values = {static_cast<double>(s.cells_max),
                                          static_cast<double>(s.smoke_cube_sum) / windows,
                                          static_cast<double>(s.ember_cube_sum) / windows,
                                          s.view_s > 0.0 ? static_cast<double>(s.grains) / s.view_s : 0.0,
                                          static_cast<double>(s.voices_max),
                                          static_cast<double>(s.pops)};
    base::json::Array checks;
    bool pass = true;
    for (std::size_t i = 0; i < CHECKS.size(); ++i) {
        const bool ok = std::isfinite(values[i]) && values[i] >= CHECKS[i].bound;
        pass = pass && ok;
        o.emplace_back(std::string(CHECKS[i].name), finite_or_null(values[i]));
        base::json::Object c;
        c.emplace_back("bound", CHECKS[i].bound);
        c.emplace_back("name", std::string(CHECKS[i].name));
        c.emplace_back("ok", ok);
        c.emplace_back("value", finite_or_null(values[i]));
        checks.emplace_back(Value(std::move(c)));
    }
    const std::size_t over = static_cast<std::size_t>(
        std::count_if(s.frame_ms.begin(), s.frame_ms.end(), [](float ms) { return ms > 16.7f; }));
    // A share and not a count: 3 slow frames of 200 give 0.015. The floor of 1 keeps an empty list
    // at 0.
    o.emplace_back("frames_over_16_7", static_cast<double>(over) / static_cast<double>(std::max<std::size_t>(s.frame_ms.size(), 1)));
    o.emplace_back("frame_p99_ms", finite_or_null(p99(s.frame_ms)));
    o.emplace_back("checks", Value(std::move(checks)));
    // A false pass is only recorded here; firewatch_finish chooses the exit status from the
    // failures and the write result, not from this value.
    o.emplace_back("pass", pass);
    base::json::Object watch;
    watch.emplace_back("frames", static_cast<std::uint64_t>(s.frame_ms.size()));
    watch.emplace_back("samples", s.windows);
    watch.emplace_back("sound_entries", s.sound_entries);
    watch.emplace_back("view_frames", s.view_frames);
    watch.emplace_back("view_s", finite_or_null(s.view_s));
    watch.emplace_back("watched", s.done);
    o.emplace_back("watch", Value(std::move(watch)));
    return Value(std::move(o));
}

// ---- The driver.

namespace {

// Steering for one tick. The defaults, sent with flying on, mean hold still and level facing -Z;
// that is what a phase sends when it sets nothing.
struct Steer {
    float yaw = 0.0f, pitch = 0.0f;
    bool forward = false, sprint = false, up = false, down = false;
};

// Flies toward (tx, ty, tz), ty the feet height, holding cruise height c on the way; true on arrival.
bool fly_rule(Steer& out, glm::vec3 p, glm::vec3 target, float c) {
    const float dx = target.x - p.x, dz = target.z - p.z;
    const float d = std::hypot(dx, dz);
    if (d <= 0.3f && std::abs(p.y - target.y) <= 0.3f) return true;
    const float high = std::max(c, target.y);
    const float h = d > 2.0f ? high : target.y;
    out.yaw = facing(dx, dz);
    out.pitch = 0.0f;
    // Forward waits until the climb is nearly done. From y 70 with c 100 and 50 m to go, the
    // player rises in place to 98, then moves on at a sprint while still climbing to 99.85.
    out.forward = d > 0.3f && !(d > 2.0f && p.y < high - 2.0f);
    out.sprint = d > 24.0f;
    out.up = p.y < h - 0.15f;
    out.down = p.y > h + 0.15f;
    return false;
}

// Clears the buttons first, so nothing pressed on an earlier tick stays down. Index 1 is sprint, 2
// fly, 3 up and 4 down, and move_x carries the forward motion.
void write_input(game::client_net::InputSource& in, const Steer& s, bool fly) {
    in.yaw = s.yaw;
    in.pitch = s.pitch;
    in.move_x = s.forward ? 1 : 0;
    in.move_z = 0;
    in.speed = SPEED;
    in.buttons = {};
    in.buttons[1] = s.sprint;
    in.buttons[2] = fly;
    in.buttons[3] = s.up;
    in.buttons[4] = s.down;
}

// Gives a unit vector over the ground, or +X when there is no usable wind. Velocity (3, 4) with a
// debug wind of 10 scales to (6, 8) and returns (0.6, 0.8): the size of the debug wind cancels
// out, a negative one reverses the direction, and zero leads to the +X default.
glm::vec2 retreat_wind(const engine::World& w) {
    glm::vec2 v(0.0f);
    if (const auto* wind = w.get_resource<wind::Wind>()) v = {wind->velocity.x, wind->velocity.z};
    if (const auto* dbg = w.get_resource<fire::FireDebug>(); dbg && dbg->wind) {
        const float len = glm::length(v);
        v = len > 0.0f && std::isfinite(len) ? v * (*dbg->wind / len) : glm::vec2(*dbg->wind, 0.0f);
    }
    const float len = glm::length(v);
    if (!(len > 0.0f) || !std::isfinite(len)) return {1.0f, 0.0f};
    return v / len;
}

// Called once the igniter has been accepted. It works out the upwind watching place, hands it to
// phase 2 and sets ignition, which starts the counters and the WATCH_S clock.
void set_up_retreat(engine::World& w, FirewatchState& s, glm::vec3 p) {
    const glm::ivec3 cell = s.site->air;
    const glm::vec2 wind = retreat_wind(w);
    const glm::vec2 centre(static_cast<float>(cell.x) + 0.5f, static_cast<float>(cell.z) + 0.5f);
    const glm::vec2 r = centre - RETREAT_M * wind;
    const float ground = static_cast<float>(ground_at(s.seed, r.x, r.y));
    // The rise puts the eye 10 degrees above the cell from 12 m away, which fits VIEW_PITCH. A
    // cell at y 64 gives an eye at 66.62; ground at 70 lifts it to 72.62, while the pitch stays
    // the same.
    const float eye = std::max(static_cast<float>(cell.y) + 0.5f + VIEW_RISE, ground + 1.0f + EYE);
    const float dist = std::hypot(r.x - p.x, r.y - p.z);
    // One sample about each 4 m with both ends included: 30 m gives n = 8 and nine samples. n must
    // be at least 1 because f divides by it.
    const auto n = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::ceil(0.25f * dist)));
    float highest = -INFINITY;
    for (std::uint32_t k = 0; k <= n; ++k) {
        const float f = static_cast<float>(k) / static_cast<float>(n);
        highest = std::max(highest, static_cast<float>(ground_at(s.seed, p.x + (r.x - p.x) * f, p.z + (r.y - p.z) * f)));
    }
    // From upwind the fire lies along the wind, and its smoke drifts away from the watcher.
    s.phase_data = {r.x, eye - EYE, r.y, highest + 25.0f, facing(wind.x, wind.y), VIEW_PITCH};
    // Phase 2 reads phase_data as target x, feet y, target z, cruise height, yaw and pitch. Phase
    // and data must change together, because each phase gives the slots its own meaning.
    s.phase = 2;
    const double now = w.resource<engine::Time>().elapsed_secs();
    s.ignition = Ignition{now, unix_now_s(), cell, {r.x, eye, r.y}};
    engine::log::info("client::watch", "firewatch: lit {} at {:.3f} (unix s), watching from {}", vec_text(cell), s.ignition->unix_s,
                      vec_text(s.ignition->eye));
}

}  // namespace

// One control tick: reads the predicted player, chooses the steering and writes it to the input.
// Phase 0 flies to the stand, 1 lights the cell, 2 flies to the retreat, 3 holds the view, and 4
// idles after a failure or without a site. Nothing is steered or counted until load_seconds is set
// and the needed resources exist.
void firewatch_drive(engine::World& w) {
    auto* sp = w.get_resource_mut<FirewatchState>();
    const auto* spawn = w.get_resource<game::mirror::ServerWelcome>();
    const auto* me = w.get_resource<game::client_net::PredictedPlayer>();
    const auto* stats = w.get_resource<game::mirror::ClientNetStats>();
    if (!sp || !spawn || !me || !stats || !stats->load_seconds) return;
    if (!w.has_resource<game::mirror::ClientWorld>() || !w.has_resource<game::mirror::EditPredictions>() ||
        !w.has_resource<game::client_net::InputSource>())
        return;
    FirewatchState& s = *sp;
    const glm::vec3 p(me->current.pos.x, me->current.pos.y, me->current.pos.z);
    const float eye = p.y + EYE;
    auto& input = w.resource_mut<game::client_net::InputSource>();
    // Mode 2 does not fly or walk, it only turns: toward aim at first, then toward the far fire
    // once firewatch_far_capture has noted one.
    if (s.mode == 2) {
        if (s.role != Role::Watch || !s.site) return;
        const glm::vec3 target = s.far_seen ? glm::vec3(static_cast<float>(s.far_entry.pos.x) + 0.5f,
                                                        static_cast<float>(s.far_entry.pos.y) + 0.5f,
                                                        static_cast<float>(s.far_entry.pos.z) + 0.5f)
                                            : s.aim;
        Steer st;
        st.yaw = facing(target.x - p.x, target.z - p.z);
        st.pitch = pitch_to(target.y - eye, std::hypot(target.x - p.x, target.z - p.z));
        write_input(input, st, false);
        return;
    }
    ++s.tick;
    // mode becomes 1 just below, so a first pass that arrives with another mode does not compare
    // against a prev_pos from before the drive began.
    s.still_ticks = s.mode == 1 && glm::distance(p, s.prev_pos) < 0.01f ? s.still_ticks + 1 : 0;
    s.prev_pos = p;
    s.mode = 1;
    Steer st;
    bool ignite = false;
    std::optional<std::string> failure;
    // Phases 0 and 1 dereference site, so a missing one has to be sent to idle before the switch.
    if (!s.site && s.phase < 3) s.phase = 4;
    switch (s.phase) {
        case 0: {
            const glm::vec3 target(static_cast<float>(s.site->stand.x) + 0.5f, static_cast<float>(s.site->stand.y),
                                   static_cast<float>(s.site->stand.z) + 0.5f);
            if (fly_rule(st, p, target, s.cruise_height)) {
                s.phase = 1;
                s.phase_data[0] = static_cast<float>(s.tick);
            } else if (s.still_ticks >= STUCK_TICKS) {
                // Being blocked within 2 m of the stand is close enough to try the igniter;
                // farther off it is a failure, which makes firewatch_finish end the run.
                if (std::hypot(target.x - p.x, target.z - p.z) <= 2.0f) {
                    s.phase = 1;
                    s.phase_data[0] = static_cast<float>(s.tick);
                } else {
                    failure = fmt::format("stuck at {} flying to the stand {}", vec_text(p), vec_text(target));
                    s.phase = 4;
                }
            }
            break;
        }
        case 1: {
            const glm::ivec3 c = s.site->air;
            // Slot 0 holds the tick of arrival. A refused igniter is tried again on later ticks
            // until this limit has passed.
            if (static_cast<float>(s.tick) - s.phase_data[0] > static_cast<float>(IGNITE_TICKS)) {
                failure = fmt::format("the igniter on {} was refused for 10 s", vec_text(c));
                s.phase = 4;
                break;
            }
            const float dx = static_cast<float>(c.x) + 0.5f - p.x, dz = static_cast<float>(c.z) + 0.5f - p.z;
            st.yaw = facing(dx, dz);
            st.pitch = pitch_to(static_cast<float>(c.y) + 0.5f - eye, std::hypot(dx, dz));
            // The arrival tick itself only faces the cell.
            ignite = static_cast<float>(s.tick) > s.phase_data[0];
            break;
        }
        case 2: {
            const glm::vec3 target(s.phase_data[0], s.phase_data[1], s.phase_data[2]);
            // Being stuck here is not a failure: the fire is already lit, so the view is held from
            // wherever the player stopped.
            if (fly_rule(st, p, target, s.phase_data[3]) || s.still_ticks >= STUCK_TICKS) {
                // Phase 3 keeps yaw and pitch in slots 0 and 1, which held the target until now,
                // so both are copied out before the data is replaced.
                const float yaw = s.phase_data[4], pitch = s.phase_data[5];
                s.phase = 3;
                s.phase_data = {yaw, pitch, 0.0f, 0.0f, 0.0f, 0.0f};
                st = Steer{yaw, pitch};
            }
            break;
        }
        case 3: st = Steer{s.phase_data[0], s.phase_data[1]}; break;
        default: break;
    }
    // Written before the edit is predicted, so the input carries the same yaw and pitch as the
    // look vector below.
    write_input(input, st, true);
    if (failure) s.failures.push_back(std::move(*failure));
    if (!ignite) return;
    const glm::ivec3 c = s.site->air;
    const game::protocol::Vec3 look{-std::sin(st.yaw) * std::cos(st.pitch), std::sin(st.pitch), -std::cos(st.yaw) * std::cos(st.pitch)};
    const auto result = game::client_net::predict_edit(w, {c.x, c.y, c.z}, game::protocol::edit::Ignite{}, look);
    // Without the uint32_t alternative the phase stays 1 and the next tick tries again.
    if (!std::holds_alternative<std::uint32_t>(result)) return;
    set_up_retreat(w, w.resource_mut<FirewatchState>(), p);
}

// ---- The counters.

namespace {

struct CameraNow {
    ViewCone cone;
    std::optional<glm::uvec2> size;  // the physical pixels drawn into
    glm::mat4 view_projection{1.0f};
};

// Gathers the view used both for counting and for projecting. The cone and the matrix share one
// aspect, taken from the drawn pixels when their size is known, so the two agree on what is on
// screen.
std::optional<CameraNow> camera_now(engine::World& w) {
    const auto cam = visuals::game_camera(w);
    if (!cam) return std::nullopt;
    const auto* t = w.get<visuals::Transform>(*cam);
    const auto* v = w.get<visuals::CameraVisuals>(*cam);
    if (!t || !v) return std::nullopt;
    CameraNow c;
    c.size = fire::viewer_size(w, *cam);
    const float aspect = c.size ? static_cast<float>(c.size->x) / static_cast<float>(c.size->y) : v->projection.aspect;
    const float tan_y = std::tan(v->projection.fov_y / 2.0f);
    c.cone = {glm::mat3_cast(glm::inverse(t->rotation)), tan_y * aspect, tan_y, t->translation};
    c.view_projection = renderer::projection_matrix(renderer::with_aspect(v->projection, aspect)) *
                        renderer::view_matrix({t->translation, t->rotation});
    return c;
}

}  // namespace

// Takes one measurement a frame from ignition until WATCH_S has passed. A frame without a camera
// or the fire resources leaves no sample, so its duration is missing from the frame times as well.
void firewatch_count(engine::World& w) {
    auto* sp = w.get_resource_mut<FirewatchState>();
    if (!sp || sp->reported || sp->done || !sp->ignition || !sp->out || sp->role == Role::Watch) return;
    FirewatchState& s = *sp;
    const engine::Time& time = w.resource<engine::Time>();
    const double now = time.elapsed_secs();
    if (now - s.ignition->elapsed_s > WATCH_S) {
        s.done = true;
        // Asked for here rather than by the finish, which runs after the frame times are
        // taken: a timed run sees the exit this frame and writes its report too.
        w.send(engine::AppExit::success());
        return;
    }
    const auto cam = camera_now(w);
    const auto* cells = w.get_resource<fire::BurningCells>();
    const auto* clusters = w.get_resource<fire::FireClusters>();
    if (!cam || !cells || !clusters) return;
    const glm::vec3 lit = glm::vec3(s.ignition->cell) + 0.5f;
    std::uint32_t near = 0, view = 0;
    for (const auto& [chunk, list] : cells->chunks) {
        const glm::vec3 origin(static_cast<float>(voxel_core::chunk_origin(chunk.x)), static_cast<float>(voxel_core::chunk_origin(chunk.y)),
                               static_cast<float>(voxel_core::chunk_origin(chunk.z)));
        for (const fire::BurningCell& c : list) {
            const glm::vec3 centre = origin + glm::vec3(static_cast<float>(c.x), static_cast<float>(c.y), static_cast<float>(c.z)) + 0.5f;
            // near ignores the camera and feeds cells_max; view ignores the distance and decides
            // whether a window may open. Distances run between cell centres.
            if (glm::distance(centre, lit) <= NEAR_M) ++near;
            if (cam->cone.sees(centre)) ++view;
        }
    }
    // The running window advances before a new one may open, so a fresh window gets its first
    // slice on the next frame. With 400 records opened at count 0, the slices fall on counts 1 to
    // 17 and the next window can open at 30.
    step_cube_window(s);
    if (!s.window_running && view >= WINDOW_MIN_VIEW_CELLS && s.frames_counted % WINDOW_EVERY == 0) {
        s.window_next = 0;
        s.window_counts = {};
        s.window_camera = cam->cone;
        const auto* quality = w.get_resource<visuals::FireQuality>();
        const auto* dbg = w.get_resource<fire::FireDebug>();
        s.window_look = {fire::current_fire_lean(w), quality ? quality->detail : 1.0f, dbg && dbg->sync};
        s.window_time = fire::fire_clock(w.get_resource<visuals::LightClock>(), now);
        if (const auto* sw = w.get_resource<visuals::FeatureSwitches>()) {
            const bool fx = sw->is_on(visuals::Feature::FireFx);
            s.smoke_on = fx && sw->is_on(visuals::Feature::Smoke);
            s.embers_on = fx && sw->is_on(visuals::Feature::Embers);
        } else {
            s.smoke_on = s.embers_on = true;
        }
        // The scale follows the picture height against 1440 pixels: 1080 gives 0.75 and 2160 gives
        // 1.5, the upper limit. An unknown size counts as 1.
        const float scale = cam->size ? std::clamp(static_cast<float>(cam->size->y) / 1440.0f, 0.5f, 1.5f) : 1.0f;
        fire::list_cluster_cells(*clusters, *cells, s.window_time, {cam->cone.position, scale}, s.window_records);
        s.window_running = true;
    }
    ++s.frames_counted;
    // step holds the count after the increment, which is the number fold_frame_sample compares
    // with 4 to leave out the opening frames.
    s.sample = FrameSample{time.delta_secs(), near, view, s.frames_counted};
}

// ---- The watcher.

void firewatch_far_capture(engine::World& w) {
    auto* sp = w.get_resource_mut<FirewatchState>();
    if (!sp || sp->role != Role::Watch || sp->reported) return;
    FirewatchState& s = *sp;
    if (const auto* stats = w.get_resource<game::mirror::ClientNetStats>()) s.far_msgs = stats->far_fire_msgs;
    if (const auto* fs = w.get_resource<fire::FireStats>()) s.beyond_max = std::max(s.beyond_max, fs->beyond);
    const double now = w.resource<engine::Time>().elapsed_secs();
    if (!s.far_seen) {
        if (const auto* list = w.get_resource<game::mirror::FarFireList>()) {
            for (const auto& e : list->fires) {
                // Entries with a finite gone are passed over. The first one left is kept for the
                // rest of the run, even if it drops off the list later.
                if (std::isfinite(e.gone)) continue;
                s.far_seen = true;
                s.far_seen_at = now;
                s.far_seen_unix = unix_now_s();
                s.far_entry = e.fire;
                engine::log::info("client::watch", "firewatch: far fire FarFire {{ id: {}, pos: [{}, {}, {}], cells: {}, half: [{}, {}, {}] }} listed at {:.3f} (unix s)",
                                  e.fire.tag, e.fire.pos.x, e.fire.pos.y, e.fire.pos.z, e.fire.cells, e.fire.half_x, e.fire.half_y,
                                  e.fire.half_z, s.far_seen_unix);
                break;
            }
        }
    }
    // The delay leaves firewatch_drive time to turn the view toward far_entry before the picture
    // is taken. Once capture is set this returns early, so there is one picture a run.
    if (!s.far_seen || s.capture || !s.out || now - s.far_seen_at < CAPTURE_AFTER_S) return;
    Capture c{capture_path_for(*s.out), unix_now_s(), std::nullopt};
    // The report makes its folder only when the watch ends; the capture beside it comes first.
    if (const std::filesystem::path parent = c.path.parent_path(); !parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
    }
    app::capture_request_target(w, app::CaptureTarget::primary_window(), c.path);
    if (const auto cam = camera_now(w); cam && cam->size) {
        const float wid = static_cast<float>(cam->size->x), hgt = static_cast<float>(cam->size->y);
        const glm::vec3 centre = glm::vec3(s.far_entry.pos.x, s.far_entry.pos.y, s.far_entry.pos.z) + 0.5f;
        const glm::vec3 half(s.far_entry.half_x, s.far_entry.half_y, s.far_entry.half_z);
        // Starts inside out so that the first corner sets all four limits, in the order minimum x,
        // minimum y, maximum x, maximum y.
        glm::vec4 b(INFINITY, INFINITY, -INFINITY, -INFINITY);
        bool any = false;
        for (int k = 0; k < 8; ++k) {
            const glm::vec3 corner = centre + half * glm::vec3(k & 1 ? 1.0f : -1.0f, k & 2 ? 1.0f : -1.0f, k & 4 ? 1.0f : -1.0f);
            const glm::vec4 clip = cam->view_projection * glm::vec4(corner, 1.0f);
            // A corner behind the camera would come out mirrored by the division by w, so it is
            // left out. With no corner in front, bounds_px stays empty.
            if (!(clip.w > 0.0f)) continue;
            // Maps -1..1 to pixels with y pointing down: x = 0 at a width of 1920 lands on 960.
            // Nothing is clamped, so the box may reach past the window.
            const float x = (clip.x / clip.w * 0.5f + 0.5f) * wid, y = (0.5f - clip.y / clip.w * 0.5f) * hgt;
            b = {std::min(b.x, x), std::min(b.y, y), std::max(b.z, x), std::max(b.w, y)};
            any = true;
        }
        if (any) c.bounds_px = b;
    }
    s.capture = std::move(c);
}

// ---- The sound tally and the finish.

void firewatch_sound_tally(engine::World& w) {
    auto* sp = w.get_resource_mut<FirewatchState>();
    if (!sp || sp->reported) return;
    FirewatchState& s = *sp;
    if (const auto* log = w.get_resource<sound::SoundLog>(); log && s.ignition) {
        // The scan has to come before the fold, which adds this frame's grains and pops to the
        // sample and then clears them.
        scan_fire_sounds(s.tally, *log);
        s.sound_entries = log->size();
    }
    fold_frame_sample(s);
}

// Ends the run once, on a finished watch, a requested exit or quit, or a failure. It settles the
// failure list, writes the report if a path was given, and chooses the exit status.
void firewatch_finish(engine::World& w) {
    auto* sp = w.get_resource_mut<FirewatchState>();
    if (!sp || sp->reported) return;
    FirewatchState& s = *sp;
    const bool asked = !w.read<engine::AppExit>().empty();
    const bool quit = w.has_resource<app::QuitRequested>();
    const bool failed = !s.failures.empty();
    if (s.done) {
        // A finished Watch role stays up until something else ends the run; the other roles go
        // straight on to the report.
        if (s.role == Role::Watch && !quit && !asked && !failed) return;
    } else if (!quit && !asked && !failed) {
        return;
    }
    s.reported = true;
    // These texts are added only when no earlier failure explains the run, and before the report
    // is built so that it lists them too.
    if (s.failures.empty()) {
        if (s.role == Role::Watch) {
            if (!s.far_seen) s.failures.emplace_back(NO_FAR_FIRE);
        } else if (s.ignition) {
            // Without an output path firewatch_count returns early and does not set done, so
            // stopping early counts as a failure only when a report was wanted.
            if (!s.done && s.out) s.failures.push_back(ended_early_text(s.frame_ms.size()));
        } else {
            s.failures.emplace_back(NEVER_LIT);
        }
    }
    bool write_failed = false;
    if (s.out) {
        const base::json::Value report = firewatch_report(s);
        base::Status written{};
        if (const std::filesystem::path parent = s.out->parent_path(); !parent.empty()) {
            written = platform::create_folders(parent);
        }
        if (written) written = write_watch_report(*s.out, report);
        if (!written) {
            engine::log::error("client::watch", "firewatch: cannot write {}: {}", s.out->string(), written.error().message);
            w.send(engine::AppExit::error(1));
            write_failed = true;
        } else {
            engine::log::info("client::watch", "firewatch: wrote {}: {}", s.out->string(), compact_text(report));
        }
    }
    if (!s.failures.empty()) {
        std::string texts;
        for (const std::string& f : s.failures) texts += (texts.empty() ? "" : "; ") + f;
        engine::log::error("client::watch", "firewatch: failed: {}", texts);
        w.send(engine::AppExit::error(1));
    } else if (!write_failed && !asked) {
        // An exit that was already asked for is not sent a second time; firewatch_count asks for
        // one itself when the watch runs its full length.
        w.send(engine::AppExit::success());
    }
}

}  // namespace client::watch::firewatch
