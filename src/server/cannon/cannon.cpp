/*
 * Turns a player's cannon or wreck edit into a queued shot, and once a tick lets the loose balls
 * break or light the blocks ahead of them. decide_tool_edit runs the tool's checks and leaves the
 * shot in debris::Admission; no ball entity is made here. cannon_step sweeps the balls that exist
 * by then and takes the cost of broken blocks out of their speed. Both sides share the
 * debris::Cannon resource, which holds the cooldowns and the counters of the report section.
 */
#include "server/cannon/cannon.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "server/debris/admit.hpp"
#include "server/debris/balls.hpp"
#include "server/debris/cover.hpp"
#include "server/debris/debris.hpp"
#include "server/destruction/breaks.hpp"
#include "server/edits/checked_writes.hpp"
#include "server/fx/fx.hpp"
#include "server/persistence/object_edits.hpp"
#include "server/players/name_session.hpp"
#include "server/runtime/runner.hpp"
#include "server/runtime/tick_order.hpp"
#include "server/sections/sections.hpp"
#include "server/tnt/tnt.hpp"
#include "voxel_core/blocks.hpp"

namespace server::cannon {

namespace {

namespace blocks = voxel_core::blocks;
using debris::ToolShot;
using edits::EditReject;
using edits::ToolVerdict;
using voxel_core::BlockPos;

sim::Vec3 scaled(sim::Vec3 v, float k) { return {v.x * k, v.y * k, v.z * k}; }

// One ball's sweep over the cells of its coming tick; returns the blocks broken.
std::uint32_t sweep_ball(engine::World& world, edits::CheckedWriteContext& ctx, sim::BodyHandle body) {
    auto& physics = world.resource_mut<sim::PhysicsWorld>();
    const auto p = physics.position(body);
    const auto v = physics.linear_velocity(body);
    const auto mass = physics.mass(body);
    if (!p || !v || !mass) return 0;
    const float speed = std::sqrt(v->x * v->x + v->y * v->y + v->z * v->z);
    // The negated comparison also turns away a NaN speed, and a single NaN or infinite coordinate
    // makes the whole sum non-finite. A motionless ball leaves here too, so it never reaches the
    // division by e_start.
    if (!(speed > 0.0f) || !std::isfinite(speed) || !std::isfinite(p->x + p->y + p->z)) return 0;
    const float e_start = 0.5f * speed * speed * *mass;
    float e = e_start;
    std::uint32_t broken = 0;
    auto& cannon = world.resource_mut<debris::Cannon>();
    // The reach is one tick of travel at 64 ticks a second plus a quarter block: at speed 32 the
    // ball looks 0.75 blocks ahead. The callback returns true to go on to the next cell and false
    // to end the sweep.
    debris::walk_cells(*p, *v, speed / 64.0f + 0.25f, [&](BlockPos cell, float) {
        const auto b = ctx.world.block_at(cell);
        // An id beyond the table must stop here, because the result of block_def is dereferenced
        // below without a check of its own.
        if (!b || *b >= voxel_core::BLOCK_KIND_COUNT) return false;
        if (!voxel_core::block_is_solid(*b)) return true;
        // TNT is lit instead of broken. It costs the ball no energy and ends the sweep whether or
        // not the write went through; blocks broken before it still slow the ball.
        if (*b == blocks::TNT) {
            if (edits::set_block_checked(ctx, cell, blocks::TNT_LIT, world::ORIGIN_CANNON) == edits::CheckedWrite::Written)
                ++cannon.lit;
            return false;
        }
        const float limit = voxel_core::block_def(*b)->load_limit;
        // The energy has to exceed the limit: with 50 left, a block whose limit is 50 holds and
        // ends the sweep.
        if (broken >= SWEEP_BREAKS_MAX || !(e > limit)) return false;
        // A refused write ends the sweep before the ball is charged, so energy is spent on blocks
        // that really went.
        if (edits::set_block_checked(ctx, cell, blocks::AIR, world::ORIGIN_CANNON) != edits::CheckedWrite::Written)
            return false;
        // The step that follows must not meet the block the ball just broke.
        debris::refresh_block_collider(world, cell);
        e -= limit;
        ++broken;
        return true;
    });
    if (broken == 0) return 0;
    cannon.broken += broken;
    // Energy goes with the square of speed, hence the root: a ball that starts with 800 and spends
    // 600 keeps 200, so k is 0.5 and it flies on at half speed. Direction and spin are kept.
    const float k = std::sqrt(std::max(e, 0.0f) / e_start);
    if (k != 1.0f) (void)physics.set_velocities(body, scaled(*v, k), *physics.angular_velocity(body));
    return broken;
}

// Every live ball counts, flying or at rest: a resting ball holds its slot until it lands.
std::uint64_t live_balls_of(engine::World& world, std::uint64_t owner) {
    std::uint64_t n = 0;
    world.each<const debris::Ball>([&](engine::Entity, const debris::Ball& b) { n += b.owner == owner ? 1 : 0; });
    world.each<const debris::Wreck>([&](engine::Entity, const debris::Wreck& w) { n += w.owner == owner ? 1 : 0; });
    return n;
}

float distance(sim::Vec3 a, sim::Vec3 b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The shot of a Cannon edit, or of a Wreck edit, with the tool's own checks.
std::optional<EditReject> build_shot(engine::World& world, const edits::ToolEditCall& call, ToolShot& shot) {
    const auto& chunks = world.resource<world::World>();
    const game::protocol::PlayerState& p = *call.player;
    const auto l = persistence::look_direction(p.yaw, p.pitch);
    const sim::Vec3 look{l[0], l[1], l[2]};
    // A cannon ball starts 0.6 along the look from the eye, and that start must be finite and
    // clear of solid blocks. shot.wreck stays 0 on this path, which is how the caller tells the
    // two tools apart.
    if (std::holds_alternative<game::protocol::edit::Cannon>(call.request.op)) {
        const sim::Vec3 eye{p.pos.x, p.pos.y + persistence::EYE_HEIGHT, p.pos.z};
        shot.aim = {look.x, look.y, look.z};
        shot.start = {eye.x + 0.6f * look.x, eye.y + 0.6f * look.y, eye.z + 0.6f * look.z};
        if (!std::isfinite(shot.start.x + shot.start.y + shot.start.z)) return EditReject::ToolTarget;
        if (debris::sphere_meets_solid(chunks, shot.start, debris::CANNON_RADIUS)) return EditReject::ToolTarget;
        return std::nullopt;
    }
    // A wreck hangs relative to a horizontal direction, so a look that yields none is refused
    // before the placement is checked.
    const auto h = debris::horizontal_unit(look.x, look.z);
    if (!h) return EditReject::ToolTarget;
    const BlockPos a = call.request.pos;
    const sim::Vec3 corner{static_cast<float>(a.x), static_cast<float>(a.y), static_cast<float>(a.z)};
    if (const auto reason = debris::wreck_placement_check(chunks, a, corner, h->first, h->second)) return reason;
    const auto g = debris::wreck_geometry(a, h->first, h->second);
    shot.wreck = 1;
    shot.anchor = a;
    shot.rope_top = g.rope_top;
    shot.start = g.start;
    return std::nullopt;
}

}  // namespace

// Gives one of three verdicts: a reject reason, a wait (no reason, second field true), or the
// empty verdict once the shot is queued. The order matters: nothing is queued and no cooldown
// starts until all checks have passed, so a refused or waiting shot costs the player nothing.
ToolVerdict decide_tool_edit(engine::World& world, const edits::ToolEditCall& call) {
    if (call.player == nullptr) return {EditReject::Reach, false};
    ToolShot shot;
    shot.owner = debris::owner_of(call.client);
    if (const auto reason = build_shot(world, call, shot)) return {reason, false};
    const bool cannon_shot = shot.wreck == 0;
    // The simulation's own tick, 64 a second and never wrapping: the cooldown is half a second
    // of simulated time.
    const std::uint64_t tick = world.resource<runtime::SimTick>().value;
    // The end tick itself is free: a shot at tick 100 with a cooldown of 32 ticks is refused
    // through 131 and allowed at 132.
    const auto cooling = [tick](std::uint64_t until) { return until > tick; };
    const auto* name = world.get<players::NameSession>(call.client);
    auto& cannon = world.resource_mut<debris::Cannon>();
    // Cooldowns go by the session's name, not the client entity, so they outlast a reconnect under
    // the same name.
    const std::string key = name != nullptr ? name->name : std::string();
    if (cannon_shot) {
        const auto it = cannon.cooldowns.find(key);
        if (it != cannon.cooldowns.end() && cooling(it->second)) return {EditReject::ToolCap, false};
    }
    auto& admission = world.resource_mut<debris::Admission>();
    const bool queued = std::any_of(admission.shots.begin(), admission.shots.end(),
                                    [&](const ToolShot& s) { return s.owner == shot.owner && !s.consumed; });
    if (queued || live_balls_of(world, shot.owner) > debris::TOOL_BALLS_MAX) {
        // A call that comes back after waiting is not counted again.
        if (!call.waited) ++admission.tool_waits;
        return {std::nullopt, true};
    }
    if (!call.waited) {
        // Two shots may touch but not overlap: with radii of 0.5 each, starts 0.9 apart are
        // refused and starts 1.0 apart pass.
        const float r = debris::shot_radius(shot);
        for (const ToolShot& s : admission.shots)
            if (distance(s.start, shot.start) < debris::shot_radius(s) + r) return {EditReject::ToolTarget, false};
        const auto& physics = world.resource<sim::PhysicsWorld>();
        // A wreck is tested along its rope as well as at the ball.
        const bool blocked = cannon_shot ? debris::debris_body_near(physics, shot.start, debris::CANNON_RADIUS)
                                         : debris::rope_or_ball_meets_body(physics, shot.rope_top, shot.start);
        if (blocked) return {EditReject::ToolTarget, false};
    }
    debris::queue_shot(admission, shot);
    if (cannon_shot) {
        // Dropping expired entries at each accepted cannon shot keeps the map to names still
        // cooling. Wreck shots neither read nor start a cooldown.
        std::erase_if(cannon.cooldowns, [&](const auto& kv) { return !cooling(kv.second); });
        cannon.cooldowns[key] = tick + debris::CANNON_COOLDOWN_TICKS;
    }
    return {};
}

void cannon_step(engine::World& world) {
    const auto started = std::chrono::steady_clock::now();
    // The balls are gathered before any sweep, so the iteration is over by the time blocks and
    // colliders change. Held and frozen ones are left out.
    std::vector<std::pair<engine::Entity, sim::BodyHandle>> balls;
    world.each<const debris::Ball>([&](engine::Entity e, const debris::Ball& b) {
        const auto* d = world.get<debris::Debris>(e);
        if (d != nullptr && (d->held || d->frozen)) return;
        balls.emplace_back(e, b.body);
    });
    // The sweeps share one write context with its break budget, so the order can decide which ball
    // still gets to break a block. Sorting by entity index makes it independent of the storage
    // order.
    std::sort(balls.begin(), balls.end(), [](const auto& a, const auto& b) { return a.first.index < b.first.index; });
    if (!balls.empty()) {
        auto* fx_queue = world.get_resource_mut<fx::FxQueue>();
        edits::CheckedWriteContext ctx{world.resource_mut<world::World>(), world.resource_mut<world::ChunkChanges>(),
                                       world.resource_mut<edits::BreakBudget>(), world.resource_mut<edits::BreakStats>(),
                                       {}, {}, {}};
        if (fx_queue != nullptr)
            ctx.touch_chunk = [fx_queue](BlockPos cell, std::uint8_t kind) { fx::touch_chunk(*fx_queue, kind, 1, cell); };
        // The byte counter runs on across calls, so the difference is what these sweeps wrote:
        // from 1000 to 1600 counts as 600.
        const std::uint64_t bytes_before = ctx.stats.bytes;
        for (const auto& [entity, body] : balls) (void)sweep_ball(world, ctx, body);
        auto& cannon = world.resource_mut<debris::Cannon>();
        cannon.bytes_tick_max = std::max(cannon.bytes_tick_max, ctx.stats.bytes - bytes_before);
    }
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
    auto& total = world.resource_mut<debris::Cannon>().duration_ns;
    // The total saturates rather than wrapping.
    const auto add = static_cast<std::uint64_t>(ns.count());
    // Comparing against the room left avoids the overflow that testing the sum itself would run
    // into.
    total = total > UINT64_MAX - add ? UINT64_MAX : total + add;
}

base::json::Value balls_section(const engine::World& world) {
    const auto& c = world.resource<debris::Cannon>();
    base::json::Value v = base::json::Value::object();
    v.set("fired", c.fire);
    v.set("spent", c.spent);
    v.set("live_peak", c.live_peak);
    v.set("bytes_tick_max", c.bytes_tick_max);
    return v;
}

// Runs whenever a Ball component is removed, and counts it if the entity still carries Debris at
// that moment.
void count_spent_ball(engine::World& world, engine::Entity e) {
    if (world.has<debris::Debris>(e)) ++world.resource_mut<debris::Cannon>().spent;
}

void CannonPlugin::build(engine::App& app) const {
    app.init_resource<debris::Cannon>();
    app.world().on_remove<debris::Ball>(count_spent_ball);
    app.insert_resource(edits::ToolEdits{decide_tool_edit});
    // The sweeps run before the break system, which therefore sees the blocks they changed in the
    // same tick. The held fuses come first where that system is installed.
    app.add_systems(engine::FixedUpdate, engine::system(std::string(CANNON_STEP), cannon_step)
                                             .in_set(SimSet)
                                             .after_if_present(tnt::HELD_FUSES)
                                             .before(destruction::BREAKS_SYSTEM));
    sections::add_report_section(app, "balls", balls_section);
}

}  // namespace server::cannon
