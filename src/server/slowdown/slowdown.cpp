/*
 * Measures how much of the due simulation work gets done in each region and tells clients when
 * their surroundings run slow; it also watches the host's memory. Each fixed tick, slowdown_system
 * copies the work budgets' figures into the rows of the shared Slowdown resource.
 * send_slowdown_notices then smooths those rows into each client's SlowSent record, derives the
 * region speeds and sends a notice where the change is large enough. The two must run in that
 * order, because the second reads the rows and extends the timing sample left by the first. The
 * memory watch is chained last and keeps its own state in HostRam.
 */
#include "server/slowdown/slowdown.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "engine/log.hpp"
#include "game/protocol/messages.hpp"
#include "game/protocol/world_msg.hpp"
#include "game/replication/messages.hpp"
#include "base/numeric.hpp"
#include "platform/clock.hpp"
#include "platform/resources.hpp"
#include "server/chat/chat.hpp"
#include "server/debris/admit.hpp"
#include "server/destruction/structural_state.hpp"
#include "server/fire/fire.hpp"
#include "server/fluids/state/fluid_sim.hpp"
#include "server/tnt/tnt.hpp"
#include "server/players/client_session.hpp"
#include "server/runtime/runner.hpp"
#include "server/runtime/spans.hpp"
#include "server/runtime/tick_order.hpp"
#include "server/sections/sections.hpp"
#include "server/world/schedule_plugin.hpp"
#include "server/world/sim_levels.hpp"

namespace server::slowdown {

namespace {

using game::replication::SendMode;
using game::replication::ToClients;
namespace wm = game::protocol::world_msg;

// The caller must pass a nonzero wanted, as it is the divisor. Work done beyond the demand does
// not count: 150 of 200 gives 75, and 300 of 200 gives 100.
float done_percent(std::uint64_t wanted, std::uint64_t done) {
    return static_cast<float>(static_cast<double>(std::min(wanted, done)) * 100.0 / static_cast<double>(wanted));
}

std::vector<float>* slowdown_series(engine::World& world) {
    auto* timings = world.get_resource_mut<runtime::SimTimings>();
    return timings ? &timings->phase_ms[runtime::span_index(runtime::Span::Slowdown)] : nullptr;
}

float ms_since(std::int64_t start_ns) {
    return static_cast<float>(static_cast<double>(platform::monotonic_ns() - start_ns) / 1e6);
}

// The region label of the column under a player's feet; 0 without levels.
std::uint32_t region_at(const engine::World& world, const game::protocol::Vec3& pos) {
    const auto* levels = world.get_resource<world::SimLevels>();
    if (!levels) return 0;
    // Flooring puts -0.5 in block -1, where a plain cast would give 0 and pick the wrong chunk.
    // The saturating cast keeps far-out positions within the integer range.
    const std::int32_t bx = base::saturating_cast<std::int32_t>(std::floor(pos.x));
    const std::int32_t bz = base::saturating_cast<std::int32_t>(std::floor(pos.z));
    return levels->region_of({voxel_core::chunk_coord_of(bx), voxel_core::chunk_coord_of(bz)});
}

// An admission that did not run: what waits for it counts one unit each, in the region where it
// waits, so that the players near a held-back collapse hear of it rather than those of region 0.
void count_waiting_admissions(const engine::World& world, Slowdown& slow, const debris::Admission& admission,
                              const destruction::StructuralState* structural) {
    const auto* levels = world.get_resource<world::SimLevels>();
    // A collapse leaves thousands of cells waiting in a few columns: one anchor search per column run.
    std::optional<std::pair<voxel_core::world::ColumnPos, std::uint32_t>> last;
    // Only the wanted side is raised. The class was cleared just before, so the done side is 0 and
    // a region with waiting work reads as 0 % done for this tick.
    const auto add = [&](std::int32_t bx, std::int32_t bz) {
        const voxel_core::world::ColumnPos column{voxel_core::chunk_coord_of(bx), voxel_core::chunk_coord_of(bz)};
        // Just the previous column is remembered. That is enough for cells queued in runs; a
        // return to an earlier column searches again.
        if (!last || last->first != column) last.emplace(column, levels ? levels->region_of(column) : 0);
        const std::uint32_t label = last->second;
        if (slow.rows.size() <= label) slow.rows.resize(std::size_t{label} + 1, Slowdown::Row{});
        ++slow.rows[label][CLASS_ADMISSION].first;
    };
    for (const auto& shot : admission.shots)
        if (!shot.consumed)
            add(base::saturating_cast<std::int32_t>(std::floor(shot.start.x)),
                base::saturating_cast<std::int32_t>(std::floor(shot.start.z)));
    for (const auto& group : admission.groups)
        for (const auto& piece : group.pieces) add(piece.ref_cell.x, piece.ref_cell.z);
    if (structural != nullptr)
        for (const auto& cell : structural->jobs.queued_cells) add(cell.x, cell.z);
}

const game::protocol::PlayerState* player_state(const engine::World& world, const players::ClientSession& s) {
    return world.is_alive(s.player) ? world.get<game::protocol::PlayerState>(s.player) : nullptr;
}

}  // namespace

// The stamp tells whether the budget has run since the last call. If it has, the old figures are
// replaced. If not, they are either kept or zeroed, so that a class which did no accounting this
// tick does not show stale work. Stored stamps start at 0, so a budget whose stamp is still 0
// counts as unchanged.
bool Slowdown::sync_class(std::size_t index, const voxel_core::fluid::Drr& drr, bool keep) {
    assert(index < SLOWDOWN_CLASSES);
    const std::uint64_t old_stamp = class_stamps[index];
    const std::uint64_t new_stamp = drr.stamp();
    class_stamps[index] = new_stamp;
    const bool changed = new_stamp != old_stamp;
    if (changed || !keep) {
        for (Row& row : rows) row[index] = {0, 0};
    }
    if (changed) {
        for (std::size_t label = 0; label < drr.labels.size(); ++label) {
            const auto& l = drr.labels[label];
            // Idle labels are skipped so that they do not lengthen the rows; a missing row reads
            // as no due work.
            if (l.demand == 0 && l.served == 0) continue;
            if (rows.size() <= label) rows.resize(label + 1, Row{});
            rows[label][index] = {l.demand, l.served};
        }
    }
    return changed;
}

// Each call moves the speed by 1/64 of its distance to the target. From 100, a tick with half its
// work done gives 100 - 50/64, about 99.2, so a single bad tick hardly shows while a lasting
// shortage does.
void smooth(Speed& s, std::uint64_t wanted, std::uint64_t done) {
    if (wanted > 0) {
        s.speed += (done_percent(wanted, done) - s.speed) / 64.0f;
        s.idle = 0;
        return;
    }
    s.speed += (100.0f - s.speed) / 64.0f;
    ++s.idle;
    // The approach to 100 would take very long to finish, so the 64th idle tick in a row snaps the
    // speed to the rested value. A rested speed comes back here on each further idle tick, which
    // also keeps the idle count from growing.
    if (s.idle > 63) s = Speed{};
}

// All seven classes count, so a late schedule can lower the speed although it has no flag bit.
std::uint8_t overall_speed(const Speeds& speeds) {
    float lowest = 100.0f;
    for (const Speed& s : speeds) lowest = std::min(lowest, s.speed);
    return static_cast<std::uint8_t>(std::clamp(std::lround(lowest), 0L, 255L));
}

std::uint8_t slow_flags(const Speeds& speeds) {
    std::uint8_t f = 0;
    for (std::size_t k = 0; k < FLAGGED_CLASSES; ++k) {
        // The unrounded speed is compared. At 94.7 the bit is set although overall_speed rounds
        // the same value to 95. Slow TNT alone, class 3, gives the flags value 8.
        if (speeds[k].speed < SLOW_BELOW) f = static_cast<std::uint8_t>(f | (1u << k));
    }
    return f;
}

bool notice_due(std::uint8_t s, std::uint8_t f, std::uint8_t s0, std::uint8_t f0) {
    // Besides a step of ten, crossing 100 or 95 in either direction is enough. A change from 100
    // to 99 or from 96 to 94 is due, while 97 to 96 with equal flags is not.
    return std::abs(int{s} - int{s0}) >= 10 || ((s == 100) != (s0 == 100)) || f != f0 || ((s < 95) != (s0 < 95));
}

std::optional<std::uint8_t> host_memory_load() {
    auto m = platform::host_memory();
    if (!m || m->total_bytes == 0) return std::nullopt;
    // More available than total memory counts as nothing used, since the unsigned difference would
    // wrap. The division below rounds down, so 89.9 % reads as 89 and stays under the warning
    // level.
    const std::uint64_t used = m->total_bytes > m->available_bytes ? m->total_bytes - m->available_bytes : 0;
    return static_cast<std::uint8_t>(std::min<std::uint64_t>(used * 100 / m->total_bytes, 100));
}

void slowdown_system(engine::World& world) {
    const std::int64_t start = platform::monotonic_ns();
    Slowdown& slow = world.resource_mut<Slowdown>();
    ++slow.tick;
    bool labels_changed = false;
    // Water figures kept from an earlier tick are filed under the old labels. When the labelling
    // changes they would describe other regions, so the flag makes the water class drop them.
    if (const auto* regions = world.get_resource<world::SimRegions>(); regions && regions->labels != slow.labels_seen) {
        slow.labels_seen = regions->labels;
        labels_changed = true;
    }
    // A class whose resource is absent is zeroed in all rows, and reports no change.
    const auto refresh = [&](std::size_t index, const voxel_core::fluid::Drr* drr, bool keep) {
        if (drr != nullptr) return slow.sync_class(index, *drr, keep);
        for (Slowdown::Row& row : slow.rows) row[index] = {0, 0};
        return false;
    };
    // The water keeps its figures between its steps (every fourth tick); the river share is not
    // split out of it, so the river class reads as having no due work.
    const auto* fluid = world.get_resource<fluids::FluidSim>();
    (void)refresh(CLASS_WATER, fluid ? &fluid->schedule.drr : nullptr, !labels_changed);
    for (Slowdown::Row& row : slow.rows) row[CLASS_RIVER] = {0, 0};
    const auto* fire = world.get_resource<fire::Fire>();
    (void)refresh(CLASS_FIRE, fire ? &fire->drr : nullptr, false);
    const auto* tnt = world.get_resource<tnt::Tnt>();
    (void)refresh(CLASS_TNT, tnt ? &tnt->drr : nullptr, false);
    const auto* structural = world.get_resource<destruction::StructuralState>();
    (void)refresh(CLASS_STRUCTURAL, structural ? &structural->jobs.drr : nullptr, false);
    const auto* admission = world.get_resource<debris::Admission>();
    // The refresh must come first: it clears the class, and the waiting units are then added onto
    // zeros. They are counted only when the admission budget did not move, so they do not mix with
    // its own figures.
    if (!refresh(CLASS_ADMISSION, admission ? &admission->drr : nullptr, false) && admission != nullptr)
        count_waiting_admissions(world, slow, *admission, structural);
    (void)refresh(CLASS_SCHEDULE, world.get_resource<world::Schedule>() ? &world.resource<world::Schedule>().drr : nullptr,
                  false);
    if (auto* series = slowdown_series(world)) series->push_back(ms_since(start));
}

void send_slowdown_notices(engine::World& world) {
    const std::int64_t start = platform::monotonic_ns();
    Slowdown& slow = world.resource_mut<Slowdown>();
    const auto* levels = world.get_resource<world::SimLevels>();
    const std::size_t anchors = levels ? levels->columns.size() : 0;
    // Region speeds are rebuilt from rested values each tick, so lasting slowness is remembered
    // only in the client records. The size covers the labels with figures and those that merely
    // have a column.
    slow.region_speeds.assign(std::max(slow.rows.size(), anchors), Speeds{});
    for (std::size_t label = 0; label < slow.rows.size(); ++label) {
        for (std::size_t k = 0; k < SLOWDOWN_CLASSES; ++k) {
            const auto [w, d] = slow.rows[label][k];
            // This is one smoothing step down from 100. Even with nothing done it gives 100 -
            // 100/64, about 98.4, so only a client standing in the region can pull it lower.
            if (w > 0) slow.region_speeds[label][k] = Speed{100.0f + (done_percent(w, d) - 100.0f) / 64.0f, 0};
        }
    }
    const auto row_of = [&](std::uint32_t label) -> const Slowdown::Row* {
        return label < slow.rows.size() ? &slow.rows[label] : nullptr;
    };
    // Known clients move their own speeds on; a region shows its slowest client.
    world.query<const players::ClientSession, SlowSent>().each(
        [&](engine::Entity, const players::ClientSession& s, SlowSent& sent) {
            const auto* state = player_state(world, s);
            // A client without a living player has no position; its speeds stay as they were and
            // it is sent no notice.
            if (!state) return;
            const std::uint32_t label = region_at(world, state->pos);
            const auto* row = row_of(label);
            for (std::size_t k = 0; k < SLOWDOWN_CLASSES; ++k) {
                // A label without a row passes 0 wanted, which lets the client's speeds recover
                // toward 100.
                smooth(sent.speeds[k], row ? (*row)[k].first : 0, row ? (*row)[k].second : 0);
            }
            if (label >= slow.region_speeds.size()) return;
            for (std::size_t k = 0; k < SLOWDOWN_CLASSES; ++k) {
                if (sent.speeds[k].speed < slow.region_speeds[label][k].speed) slow.region_speeds[label][k] = sent.speeds[k];
            }
        });
    std::uint64_t slowed = 0;
    for (const Speeds& r : slow.region_speeds) slowed += overall_speed(r) < 95 ? 1 : 0;
    // This is the largest number of slowed regions in any one tick, not a running total.
    slow.regions_slowed_max = std::max(slow.regions_slowed_max, slowed);

    // New records are gathered here and inserted after the query, so that the entities being
    // walked do not change during the walk.
    std::vector<std::pair<engine::Entity, SlowSent>> fresh;
    world.query<const players::ClientSession>().each([&](engine::Entity e, const players::ClientSession& s) {
        const auto* state = player_state(world, s);
        if (!state) return;
        SlowSent* known = world.get_mut<SlowSent>(e);
        SlowSent record;
        if (!known) {
            const std::uint32_t label = region_at(world, state->pos);
            // A new client takes over the region's speeds, and with them those of the slowest
            // client there. Joining a slow region therefore brings a notice at once instead of
            // after many ticks of smoothing.
            if (label < slow.region_speeds.size()) record.speeds = slow.region_speeds[label];
        }
        SlowSent& r = known ? *known : record;
        // The first notice is free; later ones keep a gap of 64 ticks. While the gap lasts the
        // last sent values stay unchanged, so a difference is not lost but compared again on the
        // next tick.
        const bool may_send = !known || !r.sent || slow.tick >= r.last_tick + NOTICE_GAP_TICKS;
        const std::uint8_t speed = overall_speed(r.speeds);
        const std::uint8_t flags = slow_flags(r.speeds);
        if (may_send && notice_due(speed, flags, r.last_speed, r.last_flags)) {
            ++slow.msgs;
            world.send(ToClients<wm::WorldMsg>{SendMode::direct(e), wm::WorldMsg{wm::Slowdown{speed, flags}}});
            r.last_speed = speed;
            r.last_flags = flags;
            r.last_tick = slow.tick;
            r.sent = true;
        }
        // The record is kept even when nothing was sent, so that smoothing continues from it on
        // the next tick.
        if (!known) fresh.emplace_back(e, record);
    });
    for (auto& [e, record] : fresh) world.insert(e, record);
    // The time is added to the sample slowdown_system pushed this tick, so both systems share one
    // entry in the series.
    if (auto* series = slowdown_series(world); series && !series->empty()) series->back() += ms_since(start);
}

void host_ram_watch(engine::World& world) {
    HostRam& ram = world.resource_mut<HostRam>();
    const std::uint64_t before = ram.runs++;
    // The count before the increment is tested, so the first run samples at once, then runs 64,
    // 128 and so on, counted from 0.
    if (before % RAM_SAMPLE_RUNS != 0) return;
    const std::optional<std::uint8_t> load = ram.override_load ? ram.override_load : host_memory_load();
    ram.load = load;
    // An unknown load leaves the high state as it was; a failed sample neither ends nor starts a
    // warning.
    if (!load) return;
    ram.load_max = std::max(ram.load_max.value_or(0), *load);
    if (*load < RAM_HIGH_PERCENT) {
        ram.high = false;
        return;
    }
    // The operator's warning is logged on the change to high only, and again after the load has
    // fallen below the limit in between.
    if (!ram.high) {
        engine::log::warn(RAM_TARGET, "host memory load {} % (\u2265 {} %): the world keeps running", *load,
                          RAM_HIGH_PERCENT);
    }
    ram.high = true;
    // The chat line has its own gap of 3840 runs, which a short drop in load does not reset. As
    // 3840 is a multiple of 64, a repeat falls exactly on a sampling run. The notified flag lets
    // the first line out before that many runs have passed.
    if (ram.notified && ram.runs < ram.last_notice + RAM_CHAT_RUNS) return;
    ram.notified = true;
    ram.last_notice = ram.runs;
    ++ram.notices;
    const std::string line = fmt::format("Server memory is low ({} %): the world keeps running", *load);
    std::vector<engine::Entity> clients;
    world.query<const players::ClientSession>().each([&](engine::Entity e, const players::ClientSession&) {
        clients.push_back(e);
    });
    for (engine::Entity e : clients) chat::send_chat_to_client(world, e, line);
}

base::json::Value slow_metrics(const engine::World& world) {
    const auto* slow = world.get_resource<Slowdown>();
    base::json::Value v = base::json::Value::object();
    v.set("msgs", slow ? slow->msgs : std::uint64_t{0});
    v.set("regions_slowed_max", slow ? slow->regions_slowed_max : std::uint64_t{0});
    return v;
}

base::json::Value mem_metrics(const engine::World& world) {
    const auto* ram = world.get_resource<HostRam>();
    base::json::Value v = base::json::Value::object();
    // Until a load has been read the value is left empty, so an unknown load differs from a
    // measured 0.
    v.set("host_load_max", ram && ram->load_max ? base::json::Value(*ram->load_max) : base::json::Value());
    v.set("notices", ram ? ram->notices : std::uint64_t{0});
    return v;
}

void SlowdownPlugin::build(engine::App& app) const {
    app.init_resource<Slowdown>();
    app.init_resource<HostRam>();
    // The chain fixes the order the three systems need, and running after SimSet lets them read
    // the budgets once this tick's simulation has used them.
    app.add_systems(engine::FixedUpdate,
                    engine::chain(engine::system(std::string(SLOWDOWN_SYSTEM), slowdown_system),
                                  engine::system(std::string(SEND_SLOWDOWN_NOTICES), send_slowdown_notices),
                                  engine::system(std::string(HOST_RAM_WATCH), host_ram_watch))
                        .after(SimSet));
    sections::add_report_section(app, "slow", slow_metrics);
    sections::add_report_section(app, "mem", mem_metrics);
}

}  // namespace server::slowdown
