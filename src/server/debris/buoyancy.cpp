/*
 * Lets debris float, drag and drift in water. Every run builds one record per debris entity,
 * samples the water at eight points of its box, and then applies the forces. Sampling may run in
 * parallel and writes just the records; the physics world is changed afterwards on one thread, in
 * the order of the body handles. A last pass copies the floating flags back and relies on the
 * query giving the entities in the same order as the first. BuoyancyScratch outlives the tick so
 * that the sorted order can be reused while the bodies stay the same.
 */
#include "server/debris/buoyancy.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>

#include "base/numeric.hpp"
#include "engine/stages.hpp"
#include "engine/tasks.hpp"
#include "game/protocol/debris.hpp"
#include "server/debris/debris.hpp"
#include "server/fluids/wire/lookups.hpp"
#include "server/physics/physics_plugin.hpp"
#include "server/runtime/runner.hpp"
#include "server/runtime/spans.hpp"
#include "server/runtime/tick_order.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/blocks.hpp"

namespace server::debris {
namespace {

using sim::Vec3;

// Four thirds of pi; multiplied by the cubed radius it gives a ball's volume, about 0.52 for
// radius 0.5.
constexpr float SPHERE_VOLUME = 4.1887903f;
// How many cells above the sampled slab the water's surface is still followed.
constexpr int SURFACE_SEARCH = 3;

Vec3 add(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 scale(Vec3 a, float k) { return {a.x * k, a.y * k, a.z * k}; }
Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float length(Vec3 a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
bool is_zero(Vec3 a) { return a.x == 0.0f && a.y == 0.0f && a.z == 0.0f; }

Vec3 rotate(const sim::Quat& q, Vec3 v) {
    const Vec3 u{q.x, q.y, q.z};
    const Vec3 t = scale(cross(u, v), 2.0f);
    return add(add(v, scale(t, q.w)), cross(u, t));
}

std::int32_t floor_i(float v) { return base::saturating_cast<std::int32_t>(std::floor(v)); }

// A cell without a known block counts as open here, while the placement check for wrecking balls
// treats an unknown anchor block as solid.
bool solid_cell(const world::World& world, std::int32_t x, std::int32_t y, std::int32_t z) {
    const auto id = world.block_at({x, y, z});
    return id && voxel_core::block_is_solid(*id);
}

std::uint8_t level_of(const world::World& world, const fluids::FluidSim* fluid, std::int32_t x, std::int32_t y,
                      std::int32_t z) {
    return fluid != nullptr ? fluids::fluid_level_at(fluid->wire, world, {x, y, z}).level : 0;
}

// Cheap way out before the eight samples. A chunk whose blocks are absent still counts if its
// water levels are remembered. Floor division keeps negative cells right: cell -1 is in chunk -1,
// not 0.
bool any_chunk_loaded(const world::World& world, const fluids::FluidSim* fluid, Vec3 c, float margin) {
    const auto chunk = [](float v) { return base::floor_div(floor_i(v), std::int32_t{32}); };
    for (std::int32_t x = chunk(c.x - margin); x <= chunk(c.x + margin); ++x)
        for (std::int32_t y = chunk(c.y - margin); y <= chunk(c.y + margin); ++y)
            for (std::int32_t z = chunk(c.z - margin); z <= chunk(c.z + margin); ++z)
                if (world.chunk_at({x, y, z}) != nullptr || (fluid != nullptr && fluid->wire.level_memory.contains({x, y, z})))
                    return true;
    return false;
}

bool alive_dynamic(const sim::PhysicsWorld& physics, sim::BodyHandle h) {
    return physics.contains(h) && physics.kind(h) == sim::BodyKind::Dynamic;
}

}  // namespace

// Looks at one column of cells through a slab of height `slab` centred on p. It finds the open run
// at or above the point, the lowest wet cell in that run and the top of that water, and turns the
// surface height into the share of the slab under water.
BuoyancySample sample_water(const world::World& world, const fluids::FluidSim* fluid, Vec3 p, float slab) {
    BuoyancySample out;
    out.point = p;
    const float h = slab / 2.0f;
    const std::int32_t bx = floor_i(p.x), bz = floor_i(p.z);
    const std::int32_t y_lo = floor_i(p.y - h), y_hi = floor_i(p.y + h), start = floor_i(p.y);
    // A point inside a solid cell moves up to the first open one; if the slab has none, the sample
    // stays dry.
    std::int32_t a = start;
    while (a <= y_hi && solid_cell(world, bx, a, bz)) ++a;
    if (a > y_hi) return out;
    // The run ends at solid cells, so water behind a floor or ceiling does not start the search
    // for the surface.
    std::int32_t lo = a;
    while (lo - 1 >= y_lo && !solid_cell(world, bx, lo - 1, bz)) --lo;
    std::int32_t top = a;
    while (top + 1 <= y_hi && !solid_cell(world, bx, top + 1, bz)) ++top;
    std::int32_t w = lo;
    while (w <= top && level_of(world, fluid, bx, w, bz) == 0) ++w;
    if (w > top) return out;
    std::int32_t s = w;
    while (s + 1 <= y_hi + SURFACE_SEARCH && level_of(world, fluid, bx, s + 1, bz) > 0) ++s;
    // `fluid` cannot be null here: without it every level reads as 0 and the function has returned
    // above.
    const fluids::LevelAndCurrent at = fluids::fluid_level_at(fluid->wire, world, {bx, s, bz});
    // Level 15 fills the cell. With s 9 and level 15 the surface is at 10; for p.y 9.75 and a slab
    // of 1.5 the fraction is 0.25 / 1.5 + 0.5, about 0.67.
    const float surface = static_cast<float>(s) + static_cast<float>(at.level) / 15.0f;
    out.fraction = std::clamp((surface - p.y) / slab + 0.5f, 0.0f, 1.0f);
    const auto [cx, cz] = fluids::current_vector(at.current);
    out.current_x = cx;
    out.current_z = cz;
    return out;
}

std::array<PointForce, 8> buoyancy_point_forces(const sim::PhysicsWorld& physics, sim::BodyHandle body, float volume,
                                                float g, const std::array<BuoyancySample, 8>& samples) {
    const float m = physics.mass(body).value_or(0.0f);
    const Vec3 v = physics.linear_velocity(body).value_or(Vec3{});
    const Vec3 w = physics.angular_velocity(body).value_or(Vec3{});
    const Vec3 com = physics.position(body).value_or(Vec3{});
    // An eighth of the lift of the fully sunk body, one share per sample point.
    const float b = WATER_DENSITY * volume * g / 8.0f;
    // Drag per point. With all eight points under water it slows the body by 2 m/s² for each m/s
    // of speed relative to the water.
    const float k = 2.0f * m / 8.0f;
    std::array<PointForce, 8> out;
    Vec3 total{};
    for (std::size_t i = 0; i < 8; ++i) {
        const BuoyancySample& s = samples[i];
        // The speed of the point itself, spin included, so that the drag also damps rolling.
        const Vec3 vp = add(v, cross(w, sub(s.point, com)));
        const Vec3 rel = sub(Vec3{s.current_x, 0.0f, s.current_z}, vp);
        out[i] = {scale(add(Vec3{0.0f, b, 0.0f}, scale(rel, k)), s.fraction), s.point};
        total = add(total, out[i].force);
    }
    // The total is held to twice the weight, which leaves a light body at most one g of net upward
    // push. All forces shrink by the same factor, so their direction and balance stay; a mass of 0
    // shrinks them to nothing.
    const float cap = 2.0f * m * g;
    if (const float len = length(total); len > cap) {
        for (PointForce& f : out) f.force = scale(f.force, cap / len);
    }
    return out;
}

void sample_buoyancy_batch(std::span<BuoyancyRecord> batch, const world::World& world, const fluids::FluidSim* fluid,
                           const sim::PhysicsWorld& physics, float g) {
    for (BuoyancyRecord& r : batch) {
        if (!r.active) continue;
        r.floating = false;
        r.forces.reset();
        if (!alive_dynamic(physics, r.body)) continue;
        const auto frame = physics.frame_pose(r.body);
        if (!frame) continue;
        const Vec3 e = sub(r.box_max, r.box_min);
        const Vec3 c = scale(add(r.box_min, r.box_max), 0.5f);
        // The samples sit at three quarters of the half size, so two layers of them span three
        // quarters of the height. The lower bound keeps the division by the slab defined for a
        // flat box.
        const float slab = std::max(0.75f * e.y, 0.001f);
        // Half a slab plus the distance from the centre to a sample: a 4x2x4 box has diagonal 6
        // and slab 1.5, so the margin is 0.75 + 2.25 = 3.
        const float margin = slab / 2.0f + 0.375f * length(e);
        // A ball's box is round its centre of mass; a body of cells' round its own frame.
        const Vec3 origin = r.ball ? physics.position(r.body).value_or(frame->position) : frame->position;
        const Vec3 centre = add(origin, rotate(frame->rotation, c));
        if (!std::isfinite(centre.x) || !std::isfinite(centre.y) || !std::isfinite(centre.z) || !std::isfinite(margin))
            continue;
        if (!any_chunk_loaded(world, fluid, centre, margin)) continue;
        std::array<BuoyancySample, 8> samples;
        bool wet = false;
        for (int k = 0; k < 8; ++k) {
            // The bits of k choose the corner: bit 0 is x, bit 1 y and bit 2 z, so k 5 is +x, -y,
            // +z.
            const float sx = (k & 1) ? 1.0f : -1.0f, sy = (k & 2) ? 1.0f : -1.0f, sz = k < 4 ? -1.0f : 1.0f;
            const Vec3 local = add(c, scale(Vec3{sx * e.x / 2.0f, sy * e.y / 2.0f, sz * e.z / 2.0f}, 0.75f));
            samples[static_cast<std::size_t>(k)] =
                fluid != nullptr ? sample_water(world, fluid, add(origin, rotate(frame->rotation, local)), slab)
                                 : BuoyancySample{0.0f, 0.0f, add(origin, rotate(frame->rotation, local)), 0.0f};
            wet = wet || samples[static_cast<std::size_t>(k)].fraction > 0.0f;
        }
        // Leaves `forces` unset for a dry body, which tells the applying loop to clear a load left
        // from earlier.
        if (!wet) continue;
        r.forces = buoyancy_point_forces(physics, r.body, r.volume, g, samples);
        // It floats when the water its whole volume displaces outweighs it, however deep it lies
        // now. Balls are left out.
        r.floating = !r.ball && WATER_DENSITY * r.volume > physics.mass(r.body).value_or(0.0f);
    }
}

void buoyancy_system(engine::World& world) {
    const auto started = std::chrono::steady_clock::now();
    BuoyancyScratch& scratch = world.resource_mut<BuoyancyScratch>();
    sim::PhysicsWorld& physics = world.resource_mut<sim::PhysicsWorld>();
    const std::uint64_t tick = world.get_resource<runtime::SimTick>() ? world.resource<runtime::SimTick>().value : 0;
    const float g = length(sim::GRAVITY);
    scratch.records.clear();
    world.query<const Debris, const game::protocol::debris::DebrisShape>().each(
        [&](const Debris& d, const game::protocol::debris::DebrisShape& shape) {
            BuoyancyRecord r;
            r.ball = d.kind != KIND_PIECE;
            if (r.ball) {
                const float rad = d.size;
                r.box_min = {-rad, -rad, -rad};
                r.box_max = {rad, rad, rad};
                r.volume = rad * rad * rad * SPHERE_VOLUME;
            } else {
                // A piece's frame sits at its minimum corner, so its box reaches from there by the
                // shape's size. The volume counts the cells, as the box may be partly empty.
                r.box_max = {float(shape.sx), float(shape.sy), float(shape.sz)};
                r.volume = static_cast<float>(d.cells.size());
            }
            r.body = d.body;
            bool resting = false;
            if (physics.contains(d.body) && physics.is_sleeping(d.body)) {
                const auto load = physics.external_load(d.body);
                // A sleeping body that still carries a load is not resting: it may be held up by
                // water, so it is sampled every tick.
                resting = physics.kind(d.body) != sim::BodyKind::Dynamic ||
                          (load && is_zero(load->force) && is_zero(load->torque));
            }
            // Resting bodies take turns, one tick in eight, spread by slot: slot 5 is sampled when
            // the tick modulo 8 is 3. Rising water is thus noticed after a few ticks at little
            // cost.
            r.active = !resting || (tick + d.body.slot) % 8 == 0;
            scratch.records.push_back(r);
        });
    const auto same_handles = [&] {
        if (scratch.handles.size() != scratch.records.size()) return false;
        for (std::size_t i = 0; i < scratch.records.size(); ++i)
            if (!(scratch.handles[i] == scratch.records[i].body)) return false;
        return true;
    };
    // `order` holds indices into the records, so it stays valid just while the handles match one
    // by one. Sorting by handle makes the order of the physics calls independent of the order of
    // the entities.
    if (!same_handles()) {
        scratch.handles.clear();
        for (const BuoyancyRecord& r : scratch.records) scratch.handles.push_back(r.body);
        scratch.order.resize(scratch.records.size());
        std::iota(scratch.order.begin(), scratch.order.end(), 0u);
        std::sort(scratch.order.begin(), scratch.order.end(), [&](std::uint32_t a, std::uint32_t b) {
            const sim::BodyHandle& x = scratch.handles[a];
            const sim::BodyHandle& y = scratch.handles[b];
            return x.slot != y.slot ? x.slot < y.slot : x.generation < y.generation;
        });
    }

    const world::World& blocks = world.resource<world::World>();
    const fluids::FluidSim* fluid = world.get_resource<fluids::FluidSim>();
    std::span<BuoyancyRecord> all(scratch.records);
    auto* pools = world.get_resource_mut<engine::TaskPools>();
    if (pools == nullptr || all.size() <= BUOYANCY_BATCH) {
        sample_buoyancy_batch(all, blocks, fluid, physics, g);
    } else {
        // Each task writes only its own batch of records; the worlds are read only meanwhile.
        pools->compute.scope([&](engine::Scope& scope) {
            for (std::size_t at = 0; at < all.size(); at += BUOYANCY_BATCH) {
                const auto batch = all.subspan(at, std::min(BUOYANCY_BATCH, all.size() - at));
                // `batch` is copied, since it ends with the loop round, while the task may run
                // later.
                scope.spawn([&, batch] { sample_buoyancy_batch(batch, blocks, fluid, physics, g); });
            }
        });
    }

    std::uint64_t floating = 0;
    for (const std::uint32_t i : scratch.order) {
        const BuoyancyRecord& r = scratch.records[i];
        floating += r.floating ? 1 : 0;
        if (!physics.contains(r.body)) continue;
        const bool dynamic = physics.kind(r.body) == sim::BodyKind::Dynamic;
        const auto load = physics.external_load(r.body);
        // Loads stay on a body between ticks, so this is the force an earlier run applied.
        const Vec3 old = dynamic && load ? load->force : Vec3{};
        Vec3 total{};
        if (r.forces)
            for (const PointForce& f : *r.forces) total = add(total, f.force);
        // Nothing to add and nothing to clear.
        if (!r.forces && is_zero(old) && (!dynamic || (load && is_zero(load->torque)))) continue;
        const float m = physics.mass(r.body).value_or(0.0f);
        const float delta = length(sub(total, old));
        const float threshold = 0.02f * m * g;
        const bool asleep = physics.is_sleeping(r.body);
        // A sleeper whose force changed by no more than 2% of its weight keeps its old load and
        // its sleep: at a weight of 1000 N that is 20 N. An awake body gets a new load every time.
        if (delta <= threshold && asleep) continue;
        (void)physics.reset_external_load(r.body);
        // The old load was cleared just before, or the forces would add up tick after tick. They
        // act at the sample points, so uneven water also turns the body.
        if (r.forces)
            for (const PointForce& f : *r.forces)
                if (!is_zero(f.force)) (void)physics.add_force_at_point(r.body, f.force, f.at);
        if (delta > threshold && asleep) (void)physics.wake(r.body);
    }
    // Steps through the records beside the query; this holds because no entity was added or
    // removed since they were built.
    std::size_t k = 0;
    world.query<Debris, const game::protocol::debris::DebrisShape>().each(
        [&](engine::Entity e, const Debris& d, const game::protocol::debris::DebrisShape&) {
            const bool now = scratch.records[k++].floating;
            // Asks for write access just when the flag changes, so unchanged records are not
            // touched.
            if (d.floating != now) world.get_mut<Debris>(e)->floating = now;
        });
    DebrisStats& stats = world.resource_mut<DebrisStats>();
    stats.floating_peak = std::max(stats.floating_peak, floating);
    if (auto* timings = world.get_resource_mut<runtime::SimTimings>()) {
        const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started);
        timings->phase_ms[runtime::span_index(runtime::Span::Buoyancy)].push_back(static_cast<float>(elapsed.count()));
    }
}

void BuoyancyPlugin::build(engine::App& app) const {
    // The system fetches this resource without a test, so it must exist before the first run.
    app.init_resource<BuoyancyScratch>();
    app.add_systems(engine::FixedUpdate, engine::system("server::debris::buoyancy_system", buoyancy_system)
                                             .in_set(SimSet)
                                             .after(system_names::DEBRIS_LEVEL_FREEZE)
                                             .before(physics::SURFACE_STEP));
}

}  // namespace server::debris
