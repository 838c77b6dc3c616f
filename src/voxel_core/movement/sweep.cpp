/*
 * Moves upright boxes through solid cells and placed object boxes, one axis per call, changing
 * position and velocity in place. The block sweep is the header's sweep_axis template; the code
 * here picks its cell test, cuts the result back against objects, and adds a step-up for bodies on
 * the ground. Object clamping works on a move already made, so it needs the position from before
 * the sweep and can only shorten the move. The step-up also sweeps first, and tries again from a
 * saved body only after a hit.
 */
#include "voxel_core/movement/sweep.hpp"

#include <algorithm>

namespace voxel_core::movement {

FloatBox box_at(BoxShape shape, Vec3f pos) {
    const float w = shape.half_width;
    return {pos.x - w, pos.y, pos.z - w, pos.x + w, pos.y + shape.height, pos.z + w};
}

FloatBox union_grown(const FloatBox& a, const FloatBox& b, float margin) {
    return {std::min(a.min_x, b.min_x) - margin, std::min(a.min_y, b.min_y) - margin,
            std::min(a.min_z, b.min_z) - margin, std::max(a.max_x, b.max_x) + margin,
            std::max(a.max_y, b.max_y) + margin, std::max(a.max_z, b.max_z) + margin};
}

namespace {

bool overlaps_on(const FloatBox& a, const FloatBox& b, int axis) {
    return box_min(a, axis) < box_max(b, axis) && box_min(b, axis) < box_max(a, axis);
}

class ObjectClamp final : public BoxVisitor {
public:
    ObjectClamp(int axis, float d, const FloatBox& before, float pos_before, Vec3f& pos, Vec3f& vel)
        : axis_(axis), d_(d), before_(before), pos_before_(pos_before), pos_(pos), vel_(vel) {}
    void visit(const FloatBox& object) override {
        // The clamp is the left operand so that it runs for each object; with stopped first,
        // short-circuiting would skip a nearer object visited later.
        stopped = clamp_move_against_object(axis_, d_, before_, pos_before_, pos_, vel_, object) || stopped;
    }
    bool stopped = false;

private:
    int axis_;
    float d_;
    const FloatBox& before_;
    float pos_before_;
    Vec3f& pos_;
    Vec3f& vel_;
};

}  // namespace

bool clamp_move_against_object(int axis, float d, const FloatBox& before, float pos_before, Vec3f& pos, Vec3f& vel,
                               const FloatBox& object) {
    // The comparisons are strict, so a box that only touches the object on another axis slides
    // past it.
    if (!overlaps_on(before, object, (axis + 1) % 3) || !overlaps_on(before, object, (axis + 2) % 3)) return false;
    float& p = axis_of(pos, axis);
    const float travel = p - pos_before;
    float allowed = 0.0f;
    // The object must lie ahead of the leading face, give or take SKIN. One the box is already
    // deeper inside does not stop it.
    if (d > 0.0f && box_min(object, axis) >= box_max(before, axis) - SKIN) {
        // With the near face at 5.0 and the box's front at 4.5, allowed is 0.499: a travel of 0.6
        // is cut to that, 0.3 passes. The floor of 0 keeps the clearance from pushing the box
        // backwards.
        allowed = std::max(box_min(object, axis) - box_max(before, axis) - SKIN, 0.0f);
        if (travel < allowed) return false;
    } else if (d < 0.0f && box_max(object, axis) <= box_min(before, axis) + SKIN) {
        allowed = std::min(box_max(object, axis) - box_min(before, axis) + SKIN, 0.0f);
        if (travel > allowed) return false;
    } else {
        return false;
    }
    p = pos_before + allowed;
    axis_of(vel, axis) = 0.0f;
    return true;
}

bool clamp_move_against_objects(BoxShape shape, int axis, float d, Vec3f pos_before, Vec3f& pos, Vec3f& vel,
                                const MoveWorld& world) {
    const FloatBox before = box_at(shape, pos_before);
    const FloatBox region = union_grown(before, box_at(shape, pos), SKIN);
    ObjectClamp clamp(axis, d, before, axis_of(pos_before, axis), pos, vel);
    world.object_boxes(region, clamp);
    return clamp.stopped;
}

bool sweep_player_axis_with_objects(Vec3f& pos, Vec3f& vel, int axis, const MoveWorld& world) {
    return sweep_axis_with_objects(PLAYER_BOX, pos, vel, axis, world, SolidCells{world});
}

namespace {

// Infinity exceeds a finite step height, so finding no solid cell refuses the step.
constexpr float NO_TOP = std::numeric_limits<float>::infinity();

// The top of the obstacle in blocked layer k: the highest row across the box, from the box's
// top cell down to its bottom cell, that holds a solid cell.
float obstacle_top(const MoveWorld& world, BoxShape shape, const MoveBody& before, int axis, std::int32_t k) {
    const int across = axis == 0 ? 2 : 0;
    const FloatBox box = box_at(shape, before.pos);
    const CellSpan row = cell_span(box_min(box, across), box_max(box, across));
    // A box from y 10.001 to 11.801 scans rows 11 then 10; a solid cell found in row 10 gives a
    // top of 11.
    const std::int64_t high = static_cast<std::int64_t>(base::saturating_cast<std::int32_t>(std::ceil(box.max_y))) - 1;
    const std::int64_t low = base::saturating_cast<std::int32_t>(std::floor(box.min_y));
    for (std::int64_t t = high; t >= low; --t) {
        for (std::int64_t i = row.first; i <= row.last; ++i) {
            BlockPos p{};
            p.y = static_cast<std::int32_t>(t);
            (axis == 0 ? p.x : p.z) = k;
            (across == 0 ? p.x : p.z) = static_cast<std::int32_t>(i);
            if (world.solid_at(p)) return static_cast<float>(t + 1);
        }
    }
    return NO_TOP;
}

bool headroom_free(const MoveWorld& world, BoxShape shape, const MoveBody& before, const MoveBody& blocked,
                   float top) {
    // Covers the start and the blocked position, from the feet to the head after lifting. The
    // blocked box ends short of the obstacle's layer, so the obstacle itself is not counted; the
    // space above it is left to the second sweep.
    const FloatBox a = box_at(shape, before.pos);
    const FloatBox b = box_at(shape, blocked.pos);
    const CellSpan xs = cell_span(std::min(a.min_x, b.min_x), std::max(a.max_x, b.max_x));
    const CellSpan zs = cell_span(std::min(a.min_z, b.min_z), std::max(a.max_z, b.max_z));
    const CellSpan ys = cell_span(std::min(a.min_y, b.min_y), top + SKIN + shape.height);
    for (std::int64_t x = xs.first; x <= xs.last; ++x)
        for (std::int64_t y = ys.first; y <= ys.last; ++y)
            for (std::int64_t z = zs.first; z <= zs.last; ++z)
                if (world.solid_at({static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                                    static_cast<std::int32_t>(z)}))
                    return false;
    return true;
}

}  // namespace

SweepHit move_box_stepped(const BoxMover& mover, MoveBody& body, int axis, float feet_height, const MoveWorld& world) {
    const BoxShape shape{mover.half_width, mover.height};
    if (mover.step_height <= 0.0f) return sweep_axis(shape, body.pos, body.vel, axis, SolidCells{world});
    // The first sweep moves the body and zeroes its velocity on the axis, and the retry needs both
    // as they were.
    const MoveBody saved = body;
    const SweepHit blocked = sweep_axis(shape, body.pos, body.vel, axis, SolidCells{world});
    if (!blocked.hit) return blocked;
    const float top = obstacle_top(world, shape, saved, axis, blocked.layer);
    // With top 11 and feet at 10.001 the rise is 0.999, which a step height of 1 allows and 0.5
    // refuses.
    if (top - feet_height > mover.step_height || !saved.on_ground) return blocked;
    if (!headroom_free(world, shape, saved, body, top)) return blocked;
    const MoveBody at_block = body;
    body = saved;
    body.pos.y = top + SKIN;
    const SweepHit stepped = sweep_axis(shape, body.pos, body.vel, axis, SolidCells{world});
    // The step is kept only if it got farther in the direction of motion; the velocity factor
    // makes the sign work both ways. At velocity -2, going from 5.3 to 5.2 gives 0.2, so it is
    // kept. No gain puts the body back, unlifted.
    if ((axis_of(body.pos, axis) - axis_of(at_block.pos, axis)) * axis_of(saved.vel, axis) > 0.0f) return stepped;
    body = at_block;
    body.on_ground = true;
    return blocked;
}

// The hit is not returned: a caller sees a stop only through the zeroed velocity. Placed objects
// are not consulted.
void sweep_creature_axis(BoxShape shape, MoveBody& body, int axis, const MoveWorld& world, bool keep,
                         std::int32_t keep_y) {
    if (keep) {
        sweep_axis(shape, body.pos, body.vel, axis, WaterKeepingCells{world, keep_y});
    } else {
        sweep_axis(shape, body.pos, body.vel, axis, SolidCells{world});
    }
}

}  // namespace voxel_core::movement
