/*
 * Measures how a herd of deer, and a fox in its own stage, behave while the autopilot's herdwatch
 * script runs, and writes the result as one JSON report. In Update, SampleHerd turns the script
 * state into a HerdFrame, has the record source fill the creature records and folds them into the
 * shared Counters. Within a frame the reaction is tracked first, because it decides which deer
 * belong to the herd; regrouping and bedding then read that membership. In Last, once an AppExit
 * has been sent, the counters are turned into the report, which is logged and, if a path is set,
 * written.
 */
#include "client/watch/herdwatch.hpp"

#include <bit>
#include <cmath>
#include <limits>

#include "client/watch/report_out.hpp"
#include "engine/log.hpp"
#include "engine/stages.hpp"
#include "game/client_net/prediction.hpp"
#include "game/mirror/client_world.hpp"
#include "voxel_core/blocks.hpp"

namespace client::watch::herdwatch {

namespace {

constexpr float HERD_RADIUS = 18.0f;   // a deer this close to another belongs to the herd
constexpr float RUN_SPEED = 4.0f;      // faster than this is running
constexpr float CALM_SPEED = 1.5f;
constexpr float TOGETHER_M = 9.0f;
// After this long a deer's flee distance is frozen at its last value.
constexpr float FLEE_WINDOW_S = 10.0f;

float horizontal(float ax, float az, float bx, float bz) { return std::hypot(ax - bx, az - bz); }

bool bedded_act(std::uint8_t act) { return act == 2 || act == 3; }

// An unset value becomes null and not 0, so the report keeps "never happened" apart from a
// measured zero.
base::json::Value optional_f32(const std::optional<float>& v) {
    return v ? finite_or_null(static_cast<double>(*v)) : base::json::Value(nullptr);
}

}  // namespace

// Follows the deer from first alarm to flight. The order matters: herd membership is settled while
// no bolt is recorded, and the bolt is recorded last, so the frame in which the first deer runs
// still decides who belongs.
void track_herd_reaction(Counters& c, const std::vector<HerdRecord>& records, const HerdFrame& frame) {
    std::vector<const HerdRecord*> deer;
    for (const HerdRecord& r : records)
        if (r.kind == 0) deer.push_back(&r);
    c.deer_max = std::max(c.deer_max, static_cast<std::uint32_t>(deer.size()));
    if (deer.empty()) return;
    // The distance from the observer to the nearest deer, whichever one that is. The alert and
    // bolt distances both take this value, not the distance of the deer that reacted.
    float d0 = std::numeric_limits<float>::infinity();
    for (const HerdRecord* d : deer) d0 = std::min(d0, horizontal(d->x, d->z, frame.observer_x, frame.observer_z));
    // One bit per act seen in the first watch, counted later with popcount. The mask keeps the
    // shift below 32.
    if (frame.mode == 1)
        for (const HerdRecord* d : deer) c.baseline_acts |= 1u << (d->act & 31u);
    if (!c.alert_distance) {
        for (const HerdRecord* d : deer) {
            if (d->act != 4) continue;
            c.alert_distance = d0;
            break;
        }
    }
    for (const HerdRecord* d : deer) {
        HerdMember& m = c.members[d->entity];
        if (!c.bolt) {
            // Membership is decided before the bolt and frozen after it.
            float nearest = std::numeric_limits<float>::infinity();
            // A deer alone in the records leaves nearest at infinity and so is not in the herd.
            for (const HerdRecord* o : deer)
                if (o != d) nearest = std::min(nearest, horizontal(d->x, d->z, o->x, o->z));
            m.near = nearest <= HERD_RADIUS;
        }
        // Fleeing is never cleared, so the start point stays where the deer was first seen
        // running, even if it stops and runs again.
        if (d->speed > RUN_SPEED && !m.fleeing) {
            m.fleeing = true;
            m.fled_at = frame.now;
            m.start_x = d->x;
            m.start_z = d->z;
        }
        // Straight-line distance from the start, not the path run: a deer that goes 30 m out and
        // is back at 12 m when the window closes reports 12.
        if (m.fleeing && frame.now - m.fled_at <= FLEE_WINDOW_S) m.flee_distance = horizontal(m.start_x, m.start_z, d->x, d->z);
    }
    if (!c.bolt) {
        for (const HerdRecord* d : deer) {
            if (d->speed <= RUN_SPEED) continue;
            c.bolt = Counters::Bolt{frame.now, d0};
            break;
        }
    }
}

namespace {

// Deer alone get entries in members, so no check of kind is needed here. The pointers lead into
// records and hold just as long as it is unchanged.
std::vector<const HerdRecord*> herd_members(const Counters& c, const std::vector<HerdRecord>& records) {
    std::vector<const HerdRecord*> out;
    for (const HerdRecord& r : records) {
        const auto it = c.members.find(r.entity);
        if (it != c.members.end() && it->second.near) out.push_back(&r);
    }
    return out;
}

}  // namespace

// Takes two times, each set once: from the bolt until enough of the herd has fled, and from the
// start of the close watch until the herd is calm and together.
void detect_herd_regroup(Counters& c, const std::vector<HerdRecord>& records, const HerdFrame& frame) {
    const auto members = herd_members(c, records);
    if (members.empty()) return;
    if (c.bolt && !c.alarm_after) {
        std::size_t fleeing = 0;
        for (const HerdRecord* r : members) fleeing += c.members.at(r->entity).fleeing ? 1 : 0;
        // At least 80 percent in whole numbers: 4 of 5 gives 400 >= 400 and passes, 3 of 4 gives
        // 300 against 320 and does not. Deer that have fled and stopped still count.
        if (fleeing * 100 >= members.size() * 80) c.alarm_after = frame.now - c.bolt->time;
    }
    if (!frame.regroup || c.regroup_after) return;
    float cx = 0.0f, cz = 0.0f;
    for (const HerdRecord* r : members) {
        cx += r->x;
        cz += r->z;
    }
    cx /= static_cast<float>(members.size());
    cz /= static_cast<float>(members.size());
    // A single member too fast or too far from the common centre puts the regroup off to a later
    // frame.
    for (const HerdRecord* r : members)
        if (r->speed >= CALM_SPEED || horizontal(r->x, r->z, cx, cz) > TOGETHER_M) return;
    c.regroup_after = frame.now - frame.regroup_start;
}

void measure_herd_bedding(Counters& c, const std::vector<HerdRecord>& records) {
    const auto members = herd_members(c, records);
    if (members.empty()) return;
    // Created at the first frame with herd members, so the report shows null when bedding was
    // never measured.
    if (!c.bedded) c.bedded = Counters::Bedded{};
    std::size_t bedded = 0, sentinels = 0;
    float cx = 0.0f, cz = 0.0f;
    for (const HerdRecord* r : members) {
        if (r->act == 5) ++sentinels;
        if (!bedded_act(r->act)) continue;
        ++bedded;
        cx += r->x;
        cz += r->z;
    }
    // Sums each frame's share, and the report divides by the frames: 2 of 4 bedded and then 4 of 4
    // gives (0.5 + 1) / 2 = 0.75.
    c.bedded->sum += static_cast<double>(bedded) / static_cast<double>(members.size());
    ++c.bedded->frames;
    c.sentinels_max = std::max(c.sentinels_max, static_cast<std::uint32_t>(sentinels));
    // The frame has already been counted with a share of 0; going on would divide by zero.
    if (bedded == 0) return;
    cx /= static_cast<float>(bedded);
    cz /= static_cast<float>(bedded);
    float radius = 0.0f;
    for (const HerdRecord* r : members)
        if (bedded_act(r->act)) radius = std::max(radius, horizontal(r->x, r->z, cx, cz));
    // The largest radius over the frames, each taken about the centre of the bedded deer alone.
    c.bed_radius = c.bed_radius ? std::max(*c.bed_radius, radius) : radius;
}

void sample_herd_records(Counters& c, const std::vector<HerdRecord>& records, const HerdFrame& frame, const SolidAt& solid) {
    if (frame.mode == 0) return;
    // Shrinks the body box so that touching a face is not being inside: at x = 10.7 with radius
    // 0.3 the side lies at 11.0, and less 1/32 it stays in cell 10. Feet sunk by under 1/32 are
    // also let pass.
    constexpr float EDGE = 1.0f / 32.0f;
    const auto cell = [](float v) { return static_cast<std::int32_t>(std::floor(v)); };
    for (const HerdRecord& r : records) {
        if (r.kind > 1) continue;
        const float radius = r.kind == 0 ? 0.3f : 0.2f;
        const float height = r.kind == 0 ? 1.6f : 0.55f;
        bool inside = false;
        for (std::int32_t x = cell(r.x - radius + EDGE); x <= cell(r.x + radius - EDGE) && !inside; ++x)
            for (std::int32_t y = cell(r.y + EDGE); y <= cell(r.y + height - EDGE) && !inside; ++y)
                for (std::int32_t z = cell(r.z - radius + EDGE); z <= cell(r.z + radius - EDGE) && !inside; ++z)
                    inside = solid(x, y, z);
        // Counts once per creature and frame, however many solid cells the body meets.
        if (inside) ++c.in_solid;
        if (!r.snap) continue;
        const float corner = std::max(radius - EDGE, 0.0f);
        std::optional<std::int32_t> ground;
        for (const float dx : {-corner, corner}) {
            for (const float dz : {-corner, corner}) {
                const std::int32_t level = cell(r.y);
                // Searches from the feet cell down to three below it and takes the upper face of
                // the first solid block. The highest of the four corners counts as the ground,
                // since a body on a step rests on its upper side.
                for (std::int32_t y = level; y >= level - 3; --y) {
                    if (!solid(cell(r.x + dx), y, cell(r.z + dz))) continue;
                    ground = ground ? std::max(*ground, y + 1) : y + 1;
                    break;
                }
            }
        }
        // With no solid block under a corner in that range there is no ground to compare with, so
        // no sample is added.
        if (!ground) continue;
        // Floating and sinking count alike, in whole millimetres: feet at 64.25 over ground at 64
        // go to bin 250. Errors over a metre share bin 1000, so that index must exist.
        const double mm = std::round(std::abs(static_cast<double>(r.y) - *ground) * 1000.0);
        ++c.feet_error[static_cast<std::size_t>(std::min(mm, 1000.0))];
        ++c.feet_samples;
    }
    // Must come before the regroup and bedding steps, which read the membership and flags it sets.
    track_herd_reaction(c, records, frame);
    detect_herd_regroup(c, records, frame);
    if (frame.mode == 3) {
        if (!c.fox) c.fox = Counters::Fox{};
        std::uint32_t foxes = 0;
        for (const HerdRecord& r : records) {
            if (r.kind != 1) continue;
            ++foxes;
            c.fox->acts |= 1u << (r.act & 31u);
        }
        c.fox->max = std::max(c.fox->max, foxes);
    } else if (frame.mode == 2) {
        measure_herd_bedding(c, records);
    }
}

// Walks the millimetre bins until 95 percent of the samples are covered and returns that bin in
// metres. No samples gives no value.
std::optional<float> feet_error_p95(const Counters& c) {
    const std::uint64_t n = c.feet_samples;
    // Rounds 95 percent up without floating point: 30 samples give 28 + 1 = 29, and 20 give
    // exactly 19.
    std::uint64_t threshold = n * 95 / 100 + (n % 20 != 0 ? 1 : 0);
    // With no samples the threshold would be 0 and bin 0 would pass as a perfect result; 1 is
    // never reached, so the loop runs out.
    threshold = std::max<std::uint64_t>(threshold, 1);
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < FEET_BINS; ++i) {
        sum += c.feet_error[i];
        if (sum >= threshold) return static_cast<float>(i) / 1000.0f;
    }
    return std::nullopt;
}

// Keys are added in alphabetical order. Values that were not measured are null, while plain counts
// start at 0.
base::json::Value herdwatch_report(const Counters& c, bool night, const std::optional<HerdwatchRun>& run) {
    using base::json::Value;
    base::json::Object o;
    o.emplace_back("acts_baseline", static_cast<std::uint32_t>(std::popcount(c.baseline_acts)));
    o.emplace_back("alarm_s", optional_f32(c.alarm_after));
    o.emplace_back("alert_m", optional_f32(c.alert_distance));
    o.emplace_back("arm", night ? "night" : "day");
    o.emplace_back("bed_r_m", optional_f32(c.bed_radius));
    o.emplace_back("bedded_share", c.bedded ? finite_or_null(c.bedded->sum / static_cast<double>(c.bedded->frames)) : Value(nullptr));
    o.emplace_back("bolt_m", c.bolt ? optional_f32(c.bolt->distance) : Value(nullptr));
    o.emplace_back("deer_seen", c.deer_max);
    Value fail = nullptr;
    if (run && run->phase == HerdPhase::Failed) fail = run->fox_stage ? NO_FOX : NO_DEER;
    o.emplace_back("fail", std::move(fail));
    const std::optional<float> p95 = feet_error_p95(c);
    o.emplace_back("feet_err_p95", p95 ? finite_or_null(static_cast<double>(*p95)) : Value(nullptr));
    o.emplace_back("feet_samples", c.feet_samples);
    float fled_sum = 0.0f;
    std::uint32_t fled = 0;
    for (const auto& [_, m] : c.members) {
        // The mean is over herd members that fled; strays and deer that stayed are left out.
        if (!m.near || !m.fleeing) continue;
        fled_sum += m.flee_distance;
        ++fled;
    }
    o.emplace_back("flee_m", fled ? finite_or_null(static_cast<double>(fled_sum / static_cast<float>(fled))) : Value(nullptr));
    o.emplace_back("fox_acts", c.fox ? Value(static_cast<std::uint32_t>(std::popcount(c.fox->acts))) : Value(nullptr));
    o.emplace_back("fox_seen", c.fox ? Value(c.fox->max) : Value(nullptr));
    o.emplace_back("in_solid", c.in_solid);
    // The script counts 64 ticks to the second, so tick 320 is reported as 5.0.
    o.emplace_back("landed_s", run && run->landed_tick ? Value(static_cast<double>(*run->landed_tick) / 64.0) : Value(nullptr));
    o.emplace_back("phase", run ? Value(PHASE_NAMES[static_cast<std::size_t>(run->phase)]) : Value(nullptr));
    o.emplace_back("regroup_s", optional_f32(c.regroup_after));
    // Null unless bedding was measured, since sentinels are counted there and a 0 would look like
    // a finding.
    o.emplace_back("sentinels", c.bedded ? Value(c.sentinels_max) : Value(nullptr));
    return Value(std::move(o));
}

std::optional<HerdwatchRun> herdwatch_run_of(const autopilot::ScriptState& s) {
    if (s.kind != autopilot::ScriptKind::Herdwatch) return std::nullopt;
    HerdwatchRun run;
    // A step beyond HERD_GAVE_UP is held to it, because the report uses the phase as an index into
    // PHASE_NAMES.
    run.phase = static_cast<HerdPhase>(std::min<std::uint8_t>(s.herd_step, autopilot::HERD_GAVE_UP));
    run.fox_stage = s.herd_species == 1;
    if (s.herd_landed) run.landed_tick = s.herd_landed_tick;
    return run;
}

// 0 samples nothing; 1 is the first watch, which fills the baseline acts; 2 is the night wait,
// which measures bedding; 3 is the fox's close watch; 4 runs just the checks common to the sampled
// modes.
std::uint8_t herd_sampling_mode(const autopilot::ScriptState& s) {
    if (s.kind != autopilot::ScriptKind::Herdwatch || s.tick == 0) return 0;
    if (s.herd_species == 1) return s.herd_step == autopilot::HERD_CLOSE_WATCH ? 3 : 4;
    if (s.herd_step == autopilot::HERD_FIRST_WATCH) return 1;
    if (s.herd_step == autopilot::HERD_NIGHT_WAIT) return 2;
    return 4;
}

HerdFrame herd_frame_of(const autopilot::ScriptState& s, float observer_x, float observer_z) {
    HerdFrame f;
    f.mode = herd_sampling_mode(s);
    // After the walk up the herd has had its fright; the close watch is when it settles again.
    f.regroup = s.herd_species == 0 && s.herd_step == autopilot::HERD_CLOSE_WATCH && s.herd_watch_started;
    f.regroup_start = static_cast<float>(s.herd_watch_tick) / 64.0f;
    f.now = static_cast<float>(s.tick) / 64.0f;
    f.observer_x = observer_x;
    f.observer_z = observer_z;
    return f;
}

void SampleHerd::operator()(engine::World& w) {
    const auto* state = w.get_resource<autopilot::ScriptState>();
    const auto* me = w.get_resource<game::client_net::PredictedPlayer>();
    if (!state || !me || state->kind != autopilot::ScriptKind::Herdwatch) return;
    const HerdFrame frame = herd_frame_of(*state, me->current.pos.x, me->current.pos.z);
    // The vector is kept between frames, so clearing it reuses its storage; without the clear a
    // missing source would leave the last frame's creatures in place.
    records_.clear();
    // Without the creature renderer nothing is drawn, so nothing is there to measure.
    if (const auto* source = w.get_resource<HerdRecordSource>(); source && source->fill) source->fill(w, records_);
    if (frame.mode == 0) return;
    const auto& mirror = w.resource<game::mirror::ClientWorld>();
    const SolidAt solid = [&](std::int32_t x, std::int32_t y, std::int32_t z) {
        const auto id = mirror.block_at({x, y, z});
        // A position for which the mirror has no block counts as not solid, so it adds neither a
        // body inside a block nor ground under the feet.
        return id && voxel_core::block_is_solid(*id);
    };
    sample_herd_records(w.resource_mut<Counters>(), records_, frame, solid);
}

void apply_herdwatch_settings(engine::World& w) {
    const auto& settings = w.resource<HerdwatchSettings>();
    if (auto* state = w.get_resource_mut<autopilot::ScriptState>()) state->herd_night = settings.night;
}

void WriteHerdwatchReport::operator()(engine::World& world) {
    // The system runs every frame, and this flag keeps the report to one, even if the exit is seen
    // in later frames.
    if (done_) return;
    if (world.read<engine::AppExit>().empty()) return;
    done_ = true;
    const auto& settings = world.resource<HerdwatchSettings>();
    const auto* state = world.get_resource<autopilot::ScriptState>();
    const base::json::Value report =
        herdwatch_report(world.resource<Counters>(), settings.night, state ? herdwatch_run_of(*state) : std::nullopt);
    engine::log::info("client::watch", "herdwatch: {}", compact_text(report));
    if (!settings.out_path) return;
    // A failed write is logged and nothing more; the report text is already in the log by then.
    if (const base::Status written = write_watch_report(*settings.out_path, report); !written) {
        engine::log::error("client::watch", "herdwatch: cannot write {}: {}", settings.out_path->string(), written.error().message);
    }
}

void HerdwatchPlugin::build(engine::App& app) const {
    app.insert_resource(settings);
    app.insert_resource(Counters{});
    app.add_systems(engine::Startup, engine::system("client::watch::herdwatch::apply_herdwatch_settings", apply_herdwatch_settings));
    app.add_systems(engine::Update, engine::system(std::string(SAMPLE_HERD), SampleHerd{}));
    // Last comes after Update, so the samples of the exit frame are in the report.
    app.add_systems(engine::Last, engine::system("client::watch::herdwatch::write_herdwatch_report", WriteHerdwatchReport{})
                                      .after_if_present(FRAME_TIMES_CAPTURE));
}

}  // namespace client::watch::herdwatch
