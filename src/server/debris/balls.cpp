/*
 * Checks where tool balls may go and turns queued shots into bodies. wreck_placement_check derives
 * the rope and start point from the anchor, walks the rope's cells and tests the ball's sphere
 * against solid blocks; it changes nothing. make_ball_body repeats none of those tests and uses
 * the shot's start, aim and rope top as they stand. It takes an id first, then adds the body,
 * holds it fixed and spawns the entity, with a Ball or Wreck record beside the Debris.
 */
#include "server/debris/balls.hpp"

#include <algorithm>
#include <cmath>

#include "base/numeric.hpp"
#include "game/replication/server.hpp"
#include "server/debris/cover.hpp"
#include "server/debris/debris.hpp"
#include "server/edits/edit_checks.hpp"
#include "server/fx/fx.hpp"
#include "server/runtime/runner.hpp"
#include "voxel_core/blocks.hpp"

namespace server::debris {

namespace {

// Floors instead of truncating, so -0.25 lies in cell -1 and not in cell 0.
std::int32_t cell_of(float v) { return base::saturating_cast<std::int32_t>(std::floor(v)); }
BlockPos cell_of(sim::Vec3 v) { return {cell_of(v.x), cell_of(v.y), cell_of(v.z)}; }

// take_debris_id gives out no 0, so the value of a ball or piece made here passes this test.
bool program_body(sim::UserValue v) { return v.lo != 0 || v.hi != 0; }

// Squared distance from a point to the unit cube of a cell.
float cube_distance2(sim::Vec3 p, BlockPos c) {
    // Zero inside the cell's span, else the distance to the nearer face: for lo 3, v 2.3 gives 0.7
    // and v 4.5 gives 0.5.
    const auto gap = [](float v, std::int32_t lo) {
        const float a = static_cast<float>(lo), b = a + 1.0f;
        return v < a ? a - v : (v > b ? v - b : 0.0f);
    };
    const float dx = gap(p.x, c.x), dy = gap(p.y, c.y), dz = gap(p.z, c.z);
    return dx * dx + dy * dy + dz * dz;
}

}  // namespace

void walk_cells(sim::Vec3 from, sim::Vec3 dir, float length, const std::function<bool(BlockPos, float)>& visit) {
    const float d[3] = {dir.x, dir.y, dir.z};
    const float norm = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const float p[3] = {from.x, from.y, from.z};
    std::int32_t c[3] = {cell_of(from.x), cell_of(from.y), cell_of(from.z)};
    // The negated comparisons also catch NaN. Such a line has no usable direction or length, so
    // just the starting cell is visited.
    if (!(norm > 0.0f) || !std::isfinite(norm) || !(length >= 0.0f) || !std::isfinite(length)) {
        (void)visit(BlockPos{c[0], c[1], c[2]}, 0.0f);
        return;
    }
    std::int32_t step[3];
    // Distances along the line: `next` to the coming boundary on an axis, `delta` between two
    // boundaries. From x 0.25 with u 0.5, next is 1.5 and delta 2, so x boundaries are crossed at
    // 1.5, 3.5 and so on. INFINITY keeps an axis without movement from being picked.
    float next[3], delta[3];
    for (int i = 0; i < 3; ++i) {
        const float u = d[i] / norm;
        step[i] = u > 0 ? 1 : (u < 0 ? -1 : 0);
        delta[i] = step[i] != 0 ? std::fabs(1.0f / u) : INFINITY;
        // Going down, the boundary is the cell's own lower face. A start exactly on it gives a
        // distance of 0, so the neighbour is entered at once.
        const float boundary = step[i] > 0 ? static_cast<float>(c[i]) + 1.0f : static_cast<float>(c[i]);
        next[i] = step[i] != 0 ? (boundary - p[i]) / u : INFINITY;
    }
    // A line of `length` crosses at most 3 x (length + 2) cells.
    const int limit = 3 * (static_cast<int>(std::min(length, 4096.0f)) + 2);
    float entry = 0.0f;
    for (int n = 0; n < limit && entry <= length; ++n) {
        if (!visit(BlockPos{c[0], c[1], c[2]}, entry)) return;
        int axis = 0;  // ties step x, then y
        if (next[1] < next[axis]) axis = 1;
        if (next[2] < next[axis]) axis = 2;
        entry = next[axis];
        next[axis] += delta[axis];
        c[axis] += step[axis];
    }
}

bool sphere_meets_solid(const world::World& world, sim::Vec3 centre, float radius) {
    const BlockPos lo = cell_of({centre.x - radius, centre.y - radius, centre.z - radius});
    const BlockPos hi = cell_of({centre.x + radius, centre.y + radius, centre.z + radius});
    for (std::int32_t y = lo.y; y <= hi.y; ++y)
        for (std::int32_t z = lo.z; z <= hi.z; ++z)
            for (std::int32_t x = lo.x; x <= hi.x; ++x) {
                const BlockPos c{x, y, z};
                // Strictly closer, so touching a face is no contact: a ball of radius 0.5 in the
                // middle of a cell has the next cells in its box but meets just its own.
                if (cube_distance2(centre, c) < radius * radius && edits::solid_cell_at(world, c)) return true;
            }
    return false;
}

bool waiting_ball_near(const std::vector<ToolShot>& shots, sim::Vec3 point, float extra) {
    return std::any_of(shots.begin(), shots.end(), [&](const ToolShot& s) {
        const float dx = point.x - s.start.x, dy = point.y - s.start.y, dz = point.z - s.start.z;
        return std::sqrt(dx * dx + dy * dy + dz * dz) < shot_radius(s) + extra;
    });
}

bool debris_body_near(const sim::PhysicsWorld& physics, sim::Vec3 point, float radius) {
    return physics.sphere_meets_body(point, radius, std::nullopt, program_body);
}

bool rope_or_ball_meets_body(const sim::PhysicsWorld& physics, sim::Vec3 rope_top, sim::Vec3 ball) {
    return physics.segment_meets_body(rope_top, ball, program_body) ||
           physics.sphere_meets_body(ball, WRECK_RADIUS, std::nullopt, program_body);
}

std::optional<std::pair<float, float>> horizontal_unit(float x, float z) {
    const float f = 1.0f / std::sqrt(x * x + z * z);
    // One test covers every bad input: a zero vector gives infinity, NaN stays NaN, and squares
    // that overflow give 0. For (3, 4) f is 0.2 and the result (0.6, 0.8).
    if (!std::isfinite(f) || !(f > 0.0f)) return std::nullopt;
    return std::pair{x * f, z * f};
}

// The rope starts at the middle of the anchor's bottom face. Anchor (10, 20, 10) with direction
// (1, 0) gives top (10.5, 20, 10.5) and start about (5.3, 17, 10.5), 6 m away; a direction not of
// unit length would break that distance.
WreckGeometry wreck_geometry(BlockPos anchor, float dx, float dz) {
    const sim::Vec3 top{static_cast<float>(anchor.x) + 0.5f, static_cast<float>(anchor.y), static_cast<float>(anchor.z) + 0.5f};
    const float back = ROPE_LENGTH * ROPE_SIN60;
    return {top, {top.x - back * dx, top.y - ROPE_DROP, top.z - back * dz}};
}

std::optional<edits::EditReject> wreck_placement_check(const world::World& world, BlockPos anchor,
                                                       std::optional<sim::Vec3> reach_point, float dx, float dz) {
    using edits::EditReject;
    // Widened first, because the absolute value of the smallest 32-bit integer does not fit in 32
    // bits.
    const auto wide = [](std::int32_t v) { return std::llabs(static_cast<long long>(v)) > 15000; };
    if (anchor.y < voxel_core::MIN_BLOCK_Y || anchor.y > voxel_core::MAX_BLOCK_Y || wide(anchor.x) || wide(anchor.z))
        return EditReject::Range;
    if (world.chunk_at(voxel_core::chunk_pos_of(anchor)) == nullptr) return EditReject::NotLoaded;
    if (!reach_point || cube_distance2(*reach_point, anchor) > 1.0f) return EditReject::Reach;
    const auto block = world.block_at(anchor);
    const bool anchor_solid = !block || *block >= voxel_core::BLOCK_KIND_COUNT || voxel_core::block_is_solid(*block);
    if (!anchor_solid || edits::solid_cell_at(world, {anchor.x, anchor.y - 1, anchor.z})) return EditReject::ToolTarget;
    if (!horizontal_unit(dx, dz)) return EditReject::ToolTarget;
    const WreckGeometry g = wreck_geometry(anchor, dx, dz);
    bool blocked = false;
    const sim::Vec3 rope{g.start.x - g.rope_top.x, g.start.y - g.rope_top.y, g.start.z - g.rope_top.z};
    walk_cells(g.rope_top, rope, ROPE_LENGTH, [&](BlockPos c, float) {
        // The rope top lies on the anchor's lower face, which floors into the anchor's own cell.
        // Without the exception the solid anchor would block every rope.
        if (c != anchor && edits::solid_cell_at(world, c)) blocked = true;
        return !blocked;
    });
    if (blocked || sphere_meets_solid(world, g.start, WRECK_RADIUS)) return EditReject::ToolTarget;
    return std::nullopt;
}

std::optional<engine::Entity> make_ball_body(engine::World& world, const ToolShot& shot) {
    auto& stats = world.resource_mut<DebrisStats>();
    const auto id = take_debris_id(stats);
    if (!id) return std::nullopt;
    const bool wreck = shot.wreck != 0;
    const float r = wreck ? WRECK_RADIUS : CANNON_RADIUS;
    const sim::Vec3 velocity = wreck ? sim::Vec3{}
                                     : sim::Vec3{shot.aim.x * CANNON_SPEED, shot.aim.y * CANNON_SPEED,
                                                 shot.aim.z * CANNON_SPEED};
    auto& physics = world.resource_mut<sim::PhysicsWorld>();
    // The frame is the ball's centre: the clients draw the sphere and end the rope at the pose.
    const sim::BodyHandle body = physics.add_ball_body(sim::UserValue{*id, 0}, sim::BallBody{shot.start, r, BALL_DENSITY, {}, {}});
    ++stats.bodies_created;

    Debris d;
    d.id = *id;
    d.kind = wreck ? KIND_WRECKING_BALL : KIND_CANNON_BALL;
    d.origin = cell_of(shot.start);
    d.body = body;
    d.created = world.resource<runtime::SimTick>().value;
    // For a ball this is the radius, where a piece stores its box's diagonal; the buoyancy code
    // reads it as the radius.
    d.size = r;
    d.last_position = shot.start;
    // The launch velocity waits in the record while the body is fixed, not on the body.
    d.held = physics.set_fixed(body, true);
    d.held_linvel = velocity;
    (void)cover_body_chunks(world, d, false);

    game::protocol::debris::DebrisShape shape;
    shape.id = *id;
    shape.kind = d.kind;
    shape.sx = shape.sy = shape.sz = 1;
    shape.palette = {voxel_core::blocks::DEEPSLATE};
    shape.cells = {1};
    if (wreck) shape.at = shot.anchor;
    const auto pose = game::protocol::debris::pack_debris_pose({d.last_position.x, d.last_position.y, d.last_position.z},
                                                               game::protocol::debris::Quat{});
    // `d` and `shape` are moved away here, so the pose is packed before and the code below reads
    // `shot` and `body`.
    const engine::Entity e = world.spawn(game::replication::Replicated{}, std::move(d), std::move(shape), pose);
    if (wreck) {
        Wreck w{shot.owner, shot.source, false, {}, shot.rope_top, shot.anchor, body};
        // If the rope cannot be attached, the ball is still made and counted, with has_anchor left
        // false.
        if (const auto rope = physics.attach_rope(body, shot.rope_top)) {
            w.has_anchor = true;
            w.rope = *rope;
        }
        world.insert(e, w);
        ++world.resource_mut<Wrecks>().swung;
    } else {
        world.insert(e, Ball{shot.owner, shot.source, body});
        ++world.resource_mut<Cannon>().fire;
        if (auto* fx = world.get_resource_mut<fx::FxQueue>()) fx::touch_chunk(*fx, fx::FX_LAUNCH, 1, cell_of(shot.start));
    }
    return e;
}

}  // namespace server::debris
