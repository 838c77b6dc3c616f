/*
 * Ends debris lives and keeps their state in step with the physics world. A body's pose feeds a
 * motion measure, which feeds the rest count in the piece, which with its age settles an outcome;
 * a decided piece then waits for the collapse budget and is written into the chunks as rubble
 * before body and entity go. Freezing only changes flags and holds the body, and the lifecycle
 * reads those flags on its next run. The landing at a stop shares the cell placement but skips
 * decision and budget. The pose copy reads bodies and changes nothing in physics.
 */
#include "server/debris/lifecycle.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>
#include <vector>

#include "base/numeric.hpp"
#include "engine/log.hpp"
#include "engine/query.hpp"
#include "engine/tasks.hpp"
#include "platform/clock.hpp"
#include "server/destruction/structural_state.hpp"
#include "server/edits/edit_systems.hpp"
#include "server/fluids/fluids_plugin.hpp"
#include "server/runtime/control.hpp"
#include "server/runtime/runner.hpp"
#include "server/runtime/spans.hpp"
#include "server/world/chunk_changes.hpp"
#include "server/world/columns.hpp"
#include "server/world/sim_levels.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/structure/falling.hpp"

namespace server::debris {

namespace {

constexpr std::string_view TARGET = "server::physics::lifecycle";
// Bodies per batch of the pose copy on the compute pool.
constexpr std::size_t POSE_BATCH = 64;

// Equals the inverse for unit quaternions only, which is what the rotation and the relative turn
// below rely on.
sim::Quat conjugate(sim::Quat q) { return {-q.x, -q.y, -q.z, q.w}; }
sim::Quat multiply(sim::Quat a, sim::Quat b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
sim::Vec3 rotate(sim::Quat q, sim::Vec3 v) {
    const sim::Quat p = multiply(multiply(q, {v.x, v.y, v.z, 0.0f}), conjugate(q));
    return {p.x, p.y, p.z};
}
bool finite(sim::Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool finite(sim::Quat q) { return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w); }


// Sticks at the end of the range it ran past: INT32_MAX plus 3 stays INT32_MAX. With an overflow
// the sign of b alone tells which end, as both operands then share a sign.
std::int32_t sat_add(std::int32_t a, std::int32_t b) {
    std::int32_t r = 0;
    return __builtin_add_overflow(a, b, &r) ? (b > 0 ? INT32_MAX : INT32_MIN) : r;
}

// Places the piece's cells as rubble; returns the cells placed.
std::uint64_t land_cells(engine::World& world, const Debris& d) {
    const auto& physics = world.resource<sim::PhysicsWorld>();
    const auto pose = physics.frame_pose(d.body);
    // Returning 0 makes the callers count the whole piece as lost cells; a non-finite pose would
    // give meaningless targets.
    if (!pose || !finite(pose->position) || !finite(pose->rotation)) return 0;
    auto& chunks = world.resource_mut<world::World>();
    auto& changes = world.resource_mut<world::ChunkChanges>();
    auto& structural = world.resource_mut<destruction::StructuralState>();
    std::uint64_t placed = 0;
    for (const PieceCell& c : d.cells) {
        // The cell's centre in the body's frame, not its corner, so that a turned piece still
        // falls into the cell it mostly covers. With origin x 10 and cell x 12 this is 2.5; an
        // unturned body at x 10.2 gives 12.7, so the target is 12.
        const sim::Vec3 local{static_cast<float>(c.pos.x - d.origin.x) + 0.5f, static_cast<float>(c.pos.y - d.origin.y) + 0.5f,
                              static_cast<float>(c.pos.z - d.origin.z) + 0.5f};
        const sim::Vec3 r = rotate(pose->rotation, local);
        const BlockPos target{base::saturating_cast<std::int32_t>(std::floor(pose->position.x + r.x)),
                              base::saturating_cast<std::int32_t>(std::floor(pose->position.y + r.y)),
                              base::saturating_cast<std::int32_t>(std::floor(pose->position.z + r.z))};
        // Nearest free cell first, and the first that passes wins. If none of the 343 does, the
        // cell is dropped and shows up as lost.
        for (const LandingOffset& o : landing_offsets()) {
            const BlockPos p{sat_add(target.x, o.dx), sat_add(target.y, o.dy), sat_add(target.z, o.dz)};
            const auto b = chunks.block_at(p);
            // The range test must stand before the solidity lookup, which is then asked only about
            // known kinds. A position without a block value is passed over too.
            if (!b || *b >= voxel_core::BLOCK_KIND_COUNT || voxel_core::block_is_solid(*b)) continue;
            const sim::Vec3 centre{static_cast<float>(p.x) + 0.5f, static_cast<float>(p.y) + 0.5f, static_cast<float>(p.z) + 0.5f};
            // The half extent is just under 0.5, so a shape that merely touches a face of the cell
            // does not refuse it.
            if (physics.box_meets_body(centre, {0.499f, 0.499f, 0.499f}, d.body, nullptr)) continue;
            // Written at once, so the search for the piece's next cell already sees this rubble in
            // the world.
            world::apply_block_edit(chunks, changes, p, voxel_core::blocks::RUBBLE, d.id);
            // Rubble is loose: the loose step looks under it at its next run, so rubble left
            // over open air (a piece that ended where it hung) comes down.
            structural.core.loose_candidates.push_back(p);
            ++placed;
            break;
        }
    }
    return placed;
}

std::uint32_t sim_tick_low(const engine::World& world) {
    return static_cast<std::uint32_t>(world.resource<runtime::SimTick>().value);
}

}  // namespace

const std::array<LandingOffset, 343>& landing_offsets() {
    static const std::array<LandingOffset, 343> table = [] {
        std::array<LandingOffset, 343> t{};
        std::size_t n = 0;
        for (std::int32_t dx = -3; dx <= 3; ++dx)
            for (std::int32_t dy = -3; dy <= 3; ++dy)
                for (std::int32_t dz = -3; dz <= 3; ++dz) t[n++] = {dx, dy, dz};
        // Ties in distance go to the lower offset, so rubble prefers to sink: the table starts
        // (0,0,0), (0,-1,0), (-1,0,0), (0,0,-1), (0,0,1), (1,0,0), (0,1,0). The key names all
        // three components, so no two entries compare equal and the order is the same on each
        // build.
        std::sort(t.begin(), t.end(), [](const LandingOffset& a, const LandingOffset& b) {
            return std::tuple{a.dx * a.dx + a.dy * a.dy + a.dz * a.dz, a.dy, a.dx, a.dz} <
                   std::tuple{b.dx * b.dx + b.dy * b.dy + b.dz * b.dz, b.dy, b.dx, b.dz};
        });
        return t;
    }();
    return table;
}

float piece_motion(sim::Vec3 p, sim::Quat q, sim::Vec3 last_p, sim::Quat last_q, float radius) {
    const float dx = p.x - last_p.x, dy = p.y - last_p.y, dz = p.z - last_p.z;
    // The turn from the last rotation to this one. Its vector part has the length of the sine of
    // half the angle, so the sign of the quaternion does not matter and the angle comes out
    // between 0 and pi.
    const sim::Quat turn = multiply(conjugate(last_q), q);
    const float v = std::sqrt(turn.x * turn.x + turn.y * turn.y + turn.z * turn.z);
    // The clamp keeps rounding slightly above 1 from making asin return NaN. A quarter turn at
    // radius 2 with no move gives 2 * 0.785 * 2, about 3.14.
    return std::sqrt(dx * dx + dy * dy + dz * dz) + 2.0f * std::asin(std::min(v, 1.0f)) * radius;
}

// The checks are ranked: a settle order beats a freeze, and a frozen piece neither rests nor ages
// out. The body must still exist, since its pose is read without a test; the lifecycle asks
// physics for it first.
std::uint8_t decide_outcome(Debris& d, const sim::PhysicsWorld& physics) {
    if (d.settle_now) return OUTCOME_SETTLED;
    if (d.frozen) {
        ++d.frozen_ticks;
        return d.frozen_ticks > FROZEN_LIMIT ? OUTCOME_FROZEN : OUTCOME_UNDECIDED;
    }
    // A held piece is not measured: its rest count is taken as it stands, and its age still runs.
    if (d.held) {
        if (d.rest_ticks > REST_RUNS) return OUTCOME_RESTED;
    } else {
        const auto pose = physics.frame_pose(d.body);
        const float moved = piece_motion(pose->position, pose->rotation, d.last_position, d.last_rotation, d.size);
        d.last_position = pose->position;
        d.last_rotation = pose->rotation;
        // Resting means a motion below 0.05 / 64, about 0.00078, in one run. A single larger
        // motion starts the count again from 0, and a long-lived piece never collects any, so
        // while not held it ends by age.
        d.rest_ticks = moved * 64.0f < REST_SPEED && !d.long_lived ? d.rest_ticks + 1 : 0;
        if (d.rest_ticks > REST_RUNS) return OUTCOME_RESTED;
    }
    return d.age >= (d.long_lived ? LONG_AGE_LIMIT : AGE_LIMIT) ? OUTCOME_AGED : OUTCOME_UNDECIDED;
}

// Also stores the position it saw, so if the body has no pose this run, the last known place
// decides the checks below.
bool ball_spent(const engine::World& world, Debris& d, const sim::PhysicsWorld& physics) {
    const auto pose = physics.frame_pose(d.body);
    if (pose) d.last_position = pose->position;
    if (d.settle_now) return true;
    const sim::Vec3 p = d.last_position;
    const BlockPos cell{base::saturating_cast<std::int32_t>(std::floor(p.x)), base::saturating_cast<std::int32_t>(std::floor(p.y)),
                        base::saturating_cast<std::int32_t>(std::floor(p.z))};
    const auto* levels = world.get_resource<world::SimLevels>();
    // Without level data, or with levels switched off, no place counts as paused.
    if (levels != nullptr && levels->enabled &&
        levels->paused_at({voxel_core::chunk_coord_of(cell.x), voxel_core::chunk_coord_of(cell.z)}))
        return true;
    if (world.resource<world::World>().chunk_at(voxel_core::chunk_pos_of(cell)) == nullptr) return true;
    // A wrecking ball is done here on age alone; its rest count is never touched.
    if (d.kind == KIND_WRECKING_BALL) return d.age >= LONG_AGE_LIMIT;
    const auto v = physics.linear_velocity(d.body);
    const float speed = v ? std::sqrt(v->x * v->x + v->y * v->y + v->z * v->z) : 0.0f;
    // A missing velocity reads as speed 0 and so counts as resting, while a held ball is kept from
    // counting at all.
    d.rest_ticks = d.held ? 0 : (speed < BALL_REST_SPEED ? d.rest_ticks + 1 : 0);
    return d.rest_ticks > BALL_REST_RUNS || d.age > BALL_AGE_LIMIT;
}

// Works in three phases: broken bodies are removed, pieces are judged and landed in id order, and
// entities are despawned at the end. The order matters because landings compete for the same
// budget and the same free cells.
void debris_lifecycle_system(engine::World& world) {
    auto& physics = world.resource_mut<sim::PhysicsWorld>();
    auto& stats = world.resource_mut<DebrisStats>();
    auto& budget = world.resource_mut<voxel_core::structure::CollapseBudget>();
    std::vector<std::uint64_t> quarantine;
    for (const sim::BodyHandle& h : physics.non_finite()) {
        const auto user = physics.user_value(h);
        // The low half of the body's user value is matched against piece ids below, which links
        // the removed body to its piece.
        if (user && physics.remove_body(h)) quarantine.push_back(user->lo);
    }
    std::vector<std::pair<engine::Entity, Debris*>> pieces;
    world.each<Debris>([&](engine::Entity e, Debris& d) { pieces.emplace_back(e, &d); });
    // Storage order can shift as entities come and go; sorting by id makes the sequence of
    // landings independent of it.
    std::sort(pieces.begin(), pieces.end(), [](const auto& a, const auto& b) { return a.second->id < b.second->id; });
    // Despawning waits until the loop is over, since the list above holds pointers into component
    // storage.
    std::vector<engine::Entity> gone;
    bool waited = false;
    for (auto& [entity, d] : pieces) {
        if (std::find(quarantine.begin(), quarantine.end(), std::uint64_t{d->id}) != quarantine.end()) {
            engine::log::warn(TARGET, "debris {} quarantined (non-finite state)", d->id);
            ++stats.quarantined;
            stats.cells_lost += d->cells.size();
            gone.push_back(entity);
            continue;
        }
        // Time spent frozen does not count as age; it has its own counter and limit.
        if (!d->frozen) ++d->age;
        stats.age_max = std::max(stats.age_max, d->age);
        if (!physics.contains(d->body)) continue;
        if (d->kind == KIND_CANNON_BALL || d->kind == KIND_WRECKING_BALL) {
            if (!ball_spent(world, *d, physics)) continue;
            // The rope, a joint of the body, goes with it.
            (void)physics.remove_body(d->body);
            gone.push_back(entity);
            ++stats.balls_removed;
            continue;
        }
        // Decided once and kept in the piece, so one waiting for the budget keeps its outcome and
        // is not measured again.
        if (d->outcome == OUTCOME_UNDECIDED) d->outcome = decide_outcome(*d, physics);
        if (d->outcome == OUTCOME_UNDECIDED) continue;
        // No wait yet counts as the latest possible start. With a wait limit of 500, a wait begun
        // at 480 may land, while one begun at 520, or none, is held back.
        const std::uint64_t hold = budget.waiting_since.value_or(UINT64_MAX);
        if (budget.debt < 0 || (budget.wait_limit && hold > *budget.wait_limit)) {
            ++budget.waits;
            // Set only when empty, so it keeps the start of the earliest wait.
            if (!budget.waiting_since) budget.waiting_since = budget.ticks;
            waited = true;
            continue;
        }
        budget.waiting_since.reset();
        // The cost is measured, not estimated ahead: the growth of the change record across the
        // landing. A piece always lands whole, so the debt may drop below zero by one landing: at
        // 100, a landing of 300 bytes leaves -200 and the next piece waits.
        const std::uint64_t before = world.resource<world::ChunkChanges>().estimated_bytes;
        const std::uint64_t placed = land_cells(world, *d);
        const std::uint64_t spent = world.resource<world::ChunkChanges>().estimated_bytes - before;
        budget.debt -= static_cast<std::int64_t>(spent);
        budget.bytes += spent;
        (void)physics.remove_body(d->body);
        gone.push_back(entity);
        ++stats.landed;
        ++stats.landed_by_outcome[d->outcome];
        stats.rubble_placed += placed;
        stats.cells_lost += d->cells.size() - placed;
        engine::log::debug(TARGET, "debris {} landed: {} of {} cells as rubble (outcome {})", d->id, placed,
                           d->cells.size(), d->outcome);
    }
    // Covers the run in which the waiting piece vanished without landing, for example by
    // quarantine; its wait must not linger.
    if (!waited) budget.waiting_since.reset();
    for (const engine::Entity e : gone) (void)world.despawn(e);
}

// Does nothing unless a shutdown message is there to read this tick. Pieces whose body is already
// gone are left out, as they have no pose to land at.
void land_debris_at_stop(engine::World& world) {
    if (world.read<runtime::ShutdownRequested>().empty()) return;
    auto* physics = world.get_resource_mut<sim::PhysicsWorld>();
    if (physics == nullptr) return;
    std::vector<std::pair<engine::Entity, Debris*>> pieces;
    world.each<Debris>([&](engine::Entity e, Debris& d) {
        // A ball was never blocks of the world.
        if (d.kind == KIND_PIECE && physics->contains(d.body)) pieces.emplace_back(e, &d);
    });
    if (pieces.empty()) return;
    std::sort(pieces.begin(), pieces.end(), [](const auto& a, const auto& b) { return a.second->id < b.second->id; });
    auto& stats = world.resource_mut<DebrisStats>();
    for (auto& [entity, d] : pieces) {
        // Nothing steps after the final save: no budget holds the landing back.
        const std::uint64_t placed = land_cells(world, *d);
        (void)physics->remove_body(d->body);
        ++stats.landed;
        // Booked as settled whatever outcome the piece may have had pending.
        ++stats.landed_by_outcome[OUTCOME_SETTLED];
        stats.rubble_placed += placed;
        stats.cells_lost += d->cells.size() - placed;
    }
    // Only once all have landed: a despawn moves the last piece into the hole, under its pointer.
    for (const auto& piece : pieces) (void)world.despawn(piece.first);
    // What a tick's end does with its writes: the water gives up the cells the rubble took, and
    // the rubble's events wait for the schedule, so the final save keeps the chunks' records.
    fluids::fluid_take_block_writes(world);
    edits::collect_block_events(world);
    edits::clear_chunk_changes(world);
}

void debris_level_freeze_system(engine::World& world) {
    // Runs on ticks whose low four bits are zero, one in 16, so a piece may cross the border up to
    // 15 ticks before it is noticed.
    if ((sim_tick_low(world) & 15u) != 0) return;
    auto& physics = world.resource_mut<sim::PhysicsWorld>();
    auto* levels = world.get_resource_mut<world::SimLevels>();
    if (levels == nullptr) return;
    std::uint64_t paused = 0;
    world.each<Debris>([&](engine::Entity, Debris& d) {
        const auto pose = physics.frame_pose(d.body);
        if (!pose) return;
        const std::int32_t cx = voxel_core::chunk_coord_of(base::saturating_cast<std::int32_t>(std::floor(pose->position.x)));
        const std::int32_t cz = voxel_core::chunk_coord_of(base::saturating_cast<std::int32_t>(std::floor(pose->position.z)));
        const bool now_paused = levels->enabled && levels->paused_at({cx, cz});
        paused += now_paused ? 1 : 0;
        // Past this line only a change of state is handled; a piece that stays paused keeps its
        // count running in the lifecycle.
        if (now_paused == d.frozen) return;
        if (now_paused) {
            // Off: its velocities wait in the piece, the body is held where it is.
            if (!d.held) {
                // Velocities are read before the body is fixed, and only if it was not held
                // already, so those saved by an earlier hold are not overwritten.
                d.held_linvel = *physics.linear_velocity(d.body);
                d.held_angvel = *physics.angular_velocity(d.body);
                d.held = physics.set_fixed(d.body, true);
            }
            d.frozen = true;
        } else {
            // Only the frozen flag is dropped. The body stays fixed and the saved velocities stay
            // in the piece.
            d.frozen = false;
            ++levels->resumes;
        }
        // Reset in both directions, so the frozen limit measures one unbroken freeze.
        d.frozen_ticks = 0;
    });
    if (levels->enabled) levels->paused_bodies = paused;
}

void debris_bodies_system(engine::World& world) {
    namespace dp = game::protocol::debris;
    const std::int64_t start = platform::monotonic_ns();
    const auto& physics = world.resource<sim::PhysicsWorld>();
    // Each worker's changed poses; they are written on this thread once every batch is done, so
    // that only a pose whose packed value moved is marked changed (and sent again).
    // (Bound by reference here: the workers must fill the tick thread's lists, not their own.)
    thread_local std::vector<std::vector<std::pair<engine::Entity, dp::DebrisPose>>> kept;
    auto& changed = kept;
    const auto copy = [&](std::size_t worker, engine::Entity e, const Debris& d, const dp::DebrisPose& pose) {
        const auto p = physics.frame_pose(d.body);
        if (!p) return;
        // Compared in packed form, so a motion too small to alter the packed value sends nothing.
        const auto next = dp::pack_debris_pose({p->position.x, p->position.y, p->position.z},
                                               {p->rotation.x, p->rotation.y, p->rotation.z, p->rotation.w});
        if (next != pose) changed[worker].emplace_back(e, next);
    };
    auto* pools = world.get_resource_mut<engine::TaskPools>();
    auto query = world.query<const Debris, const dp::DebrisPose>();
    if (pools != nullptr && pools->compute.thread_count() >= 2) {
        // One list more than there are threads, so a worker index equal to the thread count also
        // has its own list and no two workers share one.
        changed.resize(pools->compute.thread_count() + 1);
        query.par_each(pools->compute, POSE_BATCH, copy);
    } else {
        changed.resize(1);
        query.each([&](engine::Entity e, const Debris& d, const dp::DebrisPose& pose) { copy(0, e, d, pose); });
    }
    for (auto& list : changed) {
        for (const auto& [e, pose] : list) *world.get_mut<dp::DebrisPose>(e) = pose;
        // Clearing keeps the capacity, and the lists live as long as the thread, so later runs
        // seldom allocate.
        list.clear();
    }
    runtime::record_span_since(world, runtime::Span::CopyPoses, start);
}

}  // namespace server::debris
