/*
 * Runs the play script held in the ScriptState resource and turns its decisions into player input
 * and world edits. run_scripts_system times drive_script, which gathers a ScriptContext from the
 * world's resources, waits for any relocation of the start and hands both to run_script_stage.
 * That keeps the movement bookkeeping, flies any pending travel, and calls the step function
 * step_of finds for the kind. The resulting ScriptOutput goes first to the input source and then
 * to the edit path. It must run after reconciliation, so the script sees the corrected position,
 * and before recording, so its input counts for the same tick.
 */
#include "client/autopilot/runner.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <variant>

#include "client/autopilot/moves.hpp"
#include "client/autopilot/relocation.hpp"
#include "client/autopilot/scripts.hpp"
#include "engine/stages.hpp"
#include "engine/tasks.hpp"
#include "game/cli.hpp"
#include "game/client_net/edit_road.hpp"
#include "game/client_net/input.hpp"
#include "game/client_net/prediction.hpp"
#include "game/mirror/edit_ledger.hpp"
#include "game/mirror/session.hpp"
#include "game/mirror/stats.hpp"
#include "game/protocol/creature.hpp"
#include "voxel_core/blocks.hpp"

namespace client::autopilot {
namespace {

using K = ScriptKind;

// Null for Idle and for the five profiles, which ScriptState::make has already replaced by the
// script of their slot. A new kind needs a case here, or script_built reports it as absent.
ScriptStep step_of(K kind) {
    switch (kind) {
        case K::Walk: return run_walk;
        case K::Fly: return run_fly;
        case K::Build: return run_build;
        case K::Explore: return run_explore;
        case K::Demolish: return run_demolish;
        case K::Flood: return run_flood;
        case K::Tnt: return run_tnt;
        case K::Cannon: return run_cannon;
        case K::Wreck: return run_wreck;
        case K::Fire: return run_fire;
        case K::Lumber: return run_lumber;
        case K::Sea: return run_sea;
        case K::Boat: return run_boat;
        case K::River: return run_river;
        case K::Dam: return run_dam;
        case K::Drain: return run_drain;
        case K::Torchlight: return run_torchlight;
        case K::Overlook: return run_overlook;
        case K::Herdwatch: return run_herdwatch;
        case K::Weatherwatch: return run_weatherwatch;
        default: return nullptr;
    }
}

game::protocol::EditOp op_of(const ScriptEdit& e) {
    namespace edit = game::protocol::edit;
    switch (e.op) {
        case OP_POUR: return edit::Pour{};
        case OP_IGNITE: return edit::Ignite{};
        case OP_CANNON: return edit::Cannon{};
        case OP_WRECK: return edit::Wreck{};
        // Takes OP_SET and any value not listed above; only this operation carries the block id.
        default: return edit::Set{e.block};
    }
}

}  // namespace

void copy_script_input(const ScriptOutput& out, game::client_net::InputSource& source) {
    source.yaw = out.yaw;
    source.pitch = out.pitch;
    source.move_x = out.forward;  // the forward axis
    source.move_z = out.strafe;
    source.speed = out.speed;
    // The order is the button index: jump is 0 and boat is 5, with the further switches following
    // from 6, so FURTHER_GLIDER lands on button 8.
    const bool held[] = {out.jump, out.sprint, out.fly, out.up, out.down, out.boat};
    for (std::size_t i = 0; i < 6; ++i) source.buttons[i] = held[i];
    for (std::size_t i = 0; i < 4; ++i) source.buttons[6 + i] = out.further[i];
}

void apply_script_edit(engine::World& w, const ScriptOutput& out, ScriptState& s) {
    if (!out.edit) return;
    const ScriptEdit& e = *out.edit;
    const game::protocol::BlockPos cell{e.cell.x, e.cell.y, e.cell.z};
    // Direct edits skip op_of and the aim. Anything but a set is dropped, as is a set that fails
    // one of the checks, and neither is counted.
    if (e.direct) {
        if (e.op != OP_SET) return;
        const bool in_world = e.cell.y >= voxel_core::MIN_BLOCK_Y && e.cell.y <= voxel_core::MAX_BLOCK_Y;
        if (!in_world || e.block >= voxel_core::BLOCK_KIND_COUNT) return;
        if (!w.resource<game::mirror::ClientWorld>().block_at(e.cell)) return;
        (void)game::client_net::apply_predicted_edit(w, cell, e.block, true);
        ++s.direct_edits;
        return;
    }
    // A unit vector from yaw and pitch: both at zero look along -z, a yaw of a quarter turn looks
    // along -x, and a positive pitch looks up.
    const game::protocol::Vec3 aim{-std::sin(out.yaw) * std::cos(out.pitch), std::sin(out.pitch),
                                   -std::cos(out.yaw) * std::cos(out.pitch)};
    const auto result = game::client_net::predict_edit(w, cell, op_of(e), aim);
    // Only an edit that came back with a number was sent; the tool counters below must not include
    // the others.
    if (!std::holds_alternative<std::uint32_t>(result)) return;
    if (e.op == OP_IGNITE) ++s.sent_ignite;
    if (e.op == OP_CANNON) ++s.sent_cannon;
    if (e.op == OP_WRECK) ++s.sent_wreck;
}

bool script_built(ScriptKind kind) {
    const K k = slot_script(kind, 0);
    // Idle has no step function yet is valid: run_script_stage then leaves the idle frame as the
    // tick's input.
    return k == K::Idle || step_of(k) != nullptr;
}

void run_script_stage(ScriptOutput& out, ScriptState& s, const ScriptContext& ctx) {
    out = idle_frame();
    // The first tick has no earlier position; infinity marks it and keeps it from counting as
    // stuck.
    const float moved = s.prev_pos ? std::hypot(ctx.pos.x - s.prev_pos->x, ctx.pos.z - s.prev_pos->z)
                                   : std::numeric_limits<float>::infinity();
    // Must precede the overwrite of prev_pos, or the step would see the present position as the
    // last one and run_fly would measure no turn.
    s.last_pos = s.prev_pos;
    s.prev_pos = ctx.pos;
    s.moved = moved;
    // Counts ticks in a row with under 1/128 m of horizontal movement. Height is left out, so a
    // straight climb counts as stuck.
    s.stuck_ticks = moved < 1.0f / 128.0f ? s.stuck_ticks + 1 : 0;
    // Raised before the step, so a script's first possible tick is 1, which is when run_fly makes
    // its first sprint draw.
    ++s.tick;
    if (!roofed_at(*ctx.world, ctx.pos)) s.open_sky = Xz{ctx.pos.x, ctx.pos.z};
    if (s.travel_pending) {
        const bool arrived = fly_to(out, ctx, s.travel_target.x, s.travel_target.z);
        // Travel owns the tick until it arrives or has been stuck for 321 ticks.
        if (!arrived && s.stuck_ticks < 321) return;
        s.travel_pending = false;
        // Clears the travel's flight input, as the script's own step starts in this same tick.
        out = idle_frame();
    }
    if (const ScriptStep step = step_of(s.kind)) step(out, s, ctx);
}

namespace {

void drive_script(engine::World& w) {
    auto* state = w.get_resource_mut<ScriptState>();
    const auto* spawn = w.get_resource<game::mirror::ServerWelcome>();
    const auto* me = w.get_resource<game::client_net::PredictedPlayer>();
    const auto* mirror = w.get_resource<game::mirror::ClientWorld>();
    const auto* stats = w.get_resource<game::mirror::ClientNetStats>();
    // Leaving here touches neither the script's tick nor the input source, so waiting for the
    // world uses up none of the script's time.
    if (!state || !spawn || !me || !mirror || !stats || !stats->load_seconds) return;
    if (!w.has_resource<game::mirror::EditPredictions>() || !w.has_resource<game::client_net::InputSource>()) return;
    const auto& m = me->current;
    ScriptContext ctx;
    ctx.world = mirror;
    ctx.spawn = {spawn->spawn.x, spawn->spawn.y, spawn->spawn.z};
    ctx.pos = {m.pos.x, m.pos.y, m.pos.z};
    ctx.vel = {m.vel.x, m.vel.y, m.vel.z};
    ctx.grounded = m.grounded;
    ctx.flying = m.flying;
    ctx.in_water = m.swimming;
    ctx.in_boat = m.in_boat;
    if (auto* pools = w.get_resource_mut<engine::TaskPools>()) ctx.search_pool = &pools->async_compute;
    // The water sites are searched in the world the server names; the run's seed is the world's.
    if (!state->water.world_kind) {
        if (const auto* info = w.get_resource<game::mirror::ServerInfo>()) {
            if (const auto kind = game::cli::parse_worldgen(info->status.worldgen)) state->water.world_kind = *kind;
        }
    }
    // The start's relocation reads the generator the server names; the script waits for it.
    if (const auto* info = w.get_resource<game::mirror::ServerInfo>()) {
        if (!relocate_script_start(*state, info->status.worldgen, ctx.spawn, ctx.search_pool)) {
            // Writes idle input while waiting, since the source would otherwise keep what it held
            // before. The script's tick stands still meanwhile.
            copy_script_input(idle_frame(), w.resource_mut<game::client_net::InputSource>());
            return;
        }
    }
    // The statistics are rebuilt from nothing before the step that steers by them, so creatures no
    // longer mirrored drop out.
    if (state->kind == ScriptKind::Herdwatch) {
        namespace cr = game::protocol::creature;
        reset_herd_stats(*state);
        w.query<const cr::CreatureKind, const cr::CreaturePoseHistory>().each(
            [&](const cr::CreatureKind& k, const cr::CreaturePoseHistory& h) {
                // Without a pose the index below would wrap round from zero.
                if (h.size() == 0) return;
                const cr::CreaturePoseValues p = cr::unpack_creature_pose(h[h.size() - 1].pose);
                count_herd_creature(*state, k.species, p.x, p.z, ctx.pos);
            });
        finish_herd_stats(*state);
    }
    ScriptOutput out;
    run_script_stage(out, *state, ctx);
    copy_script_input(out, w.resource_mut<game::client_net::InputSource>());
    apply_script_edit(w, out, w.resource_mut<ScriptState>());
}

}  // namespace

void run_scripts_system(engine::World& w) {
    // A steady clock cannot run backwards when the system time is set, so the duration is never
    // negative.
    const auto started = std::chrono::steady_clock::now();
    drive_script(w);
    if (auto* state = w.get_resource_mut<ScriptState>()) {
        const std::int64_t took = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      std::chrono::steady_clock::now() - started).count();
        // Counts ticks on which drive_script returned early too; driven_ticks can therefore exceed
        // the script's own tick.
        ++state->driven_ticks;
        state->slowest_tick_ns = std::max(state->slowest_tick_ns, took);
    }
}

void add_script_driver(engine::App& app, ScriptState state) {
    app.insert_resource(std::move(state));
    app.add_systems(engine::FixedUpdate, engine::system(std::string(RUN_SCRIPTS_SYSTEM), run_scripts_system)
                                             .after("client_net::reconcile_own_player")
                                             .before("client_net::record_input"));
}

}  // namespace client::autopilot
