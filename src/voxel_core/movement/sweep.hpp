#pragma once
// Boxes moving through the block world one axis at a time, one tick of 1/64 s per call: the
// leading face sweeps the layers it enters and stops 0.001 m short of the first blocked one.
// Only the layers the face enters are tested and nothing is allocated.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/numeric.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/movement/move_world.hpp"

namespace voxel_core::movement {

inline constexpr float TICK_S = 0.015625f;
inline constexpr float SKIN = 0.001f;

// Axes: 0 x, 1 y (up), 2 z.
inline float& axis_of(Vec3f& v, int axis) { return axis == 0 ? v.x : (axis == 1 ? v.y : v.z); }
inline float axis_of(const Vec3f& v, int axis) { return axis == 0 ? v.x : (axis == 1 ? v.y : v.z); }
inline float box_min(const FloatBox& b, int axis) { return axis == 0 ? b.min_x : (axis == 1 ? b.min_y : b.min_z); }
inline float box_max(const FloatBox& b, int axis) { return axis == 0 ? b.max_x : (axis == 1 ? b.max_y : b.max_z); }

// A box of half-width w and height h standing on its position (the centre of its bottom face).
struct BoxShape {
    float half_width = 0.0f;
    float height = 0.0f;
    float extent_up(int axis) const { return axis == 1 ? height : half_width; }
    float extent_down(int axis) const { return axis == 1 ? 0.0f : half_width; }
};

inline constexpr BoxShape PLAYER_BOX{0.3f, 1.8f};

FloatBox box_at(BoxShape shape, Vec3f pos);
// The smallest box holding both, grown by `margin` on every side.
FloatBox union_grown(const FloatBox& a, const FloatBox& b, float margin);

struct SweepHit {
    bool hit = false;
    std::int32_t layer = 0;  // the blocked layer along the axis, when hit
};

// Cell bounds of [lo, hi]: floor(lo) .. ceil(hi) - 1, saturated (NaN gives 0, so an upper bound of -1).
struct CellSpan {
    std::int64_t first = 0;
    std::int64_t last = -1;
};
inline CellSpan cell_span(float lo, float hi) {
    return {base::saturating_cast<std::int32_t>(std::floor(lo)),
            static_cast<std::int64_t>(base::saturating_cast<std::int32_t>(std::ceil(hi))) - 1};
}

inline BlockPos cell_on_axes(int axis, std::int64_t along, std::int64_t first_other, std::int64_t second_other) {
    std::int32_t c[3];
    c[axis] = static_cast<std::int32_t>(along);
    c[(axis + 1) % 3] = static_cast<std::int32_t>(first_other);
    c[(axis + 2) % 3] = static_cast<std::int32_t>(second_other);
    return {c[0], c[1], c[2]};
}

// Plain cell test: solid cells block.
struct SolidCells {
    const MoveWorld& world;
    bool operator()(BlockPos p) const { return world.solid_at(p); }
};

// The water-keeping test: at layer `y` a cell also blocks when neither it nor the cell below
// holds water, so a swimmer or a boat cannot leave the water sideways.
struct WaterKeepingCells {
    const MoveWorld& world;
    std::int32_t y = 0;
    bool operator()(BlockPos p) const {
        if (world.solid_at(p)) return true;
        if (p.y != y) return false;
        if (world.water_at(p).level != 0) return false;
        if (p.y == std::numeric_limits<std::int32_t>::min()) return true;
        return world.water_at({p.x, p.y - 1, p.z}).level == 0;
    }
};

template <typename Blocked>
bool layer_blocked(int axis, std::int64_t k, CellSpan first, CellSpan second, Blocked& blocked) {
    for (std::int64_t i = first.first; i <= first.last; ++i)
        for (std::int64_t j = second.first; j <= second.last; ++j)
            if (blocked(cell_on_axes(axis, k, i, j))) return true;
    return false;
}

// One axis of one tick for a box of `shape`; a hit puts the box 0.001 m short of the blocked
// layer and zeroes the velocity on the axis.
//
// No cell above the world's top layer blocks (the rule of every MoveWorld), so the sweep tests
// only cells up to it: a move however fast or high (a state from a hostile server) tests at
// most the layers of the world, and a box wholly above it moves sideways without a test.
template <typename Blocked>
SweepHit sweep_axis(BoxShape shape, Vec3f& pos, Vec3f& vel, int axis, Blocked&& blocked) {
    const float d = axis_of(vel, axis) * TICK_S;
    if (d == 0.0f) return {};
    const FloatBox box = box_at(shape, pos);
    const int a1 = (axis + 1) % 3;
    const int a2 = (axis + 2) % 3;
    const CellSpan first = cell_span(box_min(box, a1), box_max(box, a1));
    const CellSpan second = cell_span(box_min(box, a2), box_max(box, a2));
    float& p = axis_of(pos, axis);
    if (axis != 1 && (a1 == 1 ? first : second).first > MAX_BLOCK_Y) [[unlikely]] {
        p += d;
        return {};
    }
    if (d > 0.0f) {
        const float face = box_max(box, axis);
        const std::int64_t from = base::saturating_cast<std::int32_t>(std::ceil(face));
        std::int64_t to = static_cast<std::int64_t>(base::saturating_cast<std::int32_t>(std::ceil(face + d + SKIN))) - 1;
        if (axis == 1) to = std::min<std::int64_t>(to, MAX_BLOCK_Y);
        for (std::int64_t k = from; k <= to; ++k) {
            if (!layer_blocked(axis, k, first, second, blocked)) continue;
            p = static_cast<float>(k) - SKIN - shape.extent_up(axis);
            axis_of(vel, axis) = 0.0f;
            return {true, static_cast<std::int32_t>(k)};
        }
    } else {
        const float face = box_min(box, axis);
        std::int64_t from = static_cast<std::int64_t>(base::saturating_cast<std::int32_t>(std::floor(face))) - 1;
        const std::int64_t to = base::saturating_cast<std::int32_t>(std::floor(face + d - SKIN));
        if (axis == 1) from = std::min<std::int64_t>(from, MAX_BLOCK_Y);
        for (std::int64_t k = from; k >= to; --k) {
            if (!layer_blocked(axis, k, first, second, blocked)) continue;
            p = static_cast<float>(k + 1) + SKIN + shape.extent_down(axis);
            axis_of(vel, axis) = 0.0f;
            return {true, static_cast<std::int32_t>(k)};
        }
    }
    p += d;
    return {};
}

// Cuts a move along `axis` back to an object box's near face, keeping 0.001 m of clearance,
// when the box before the move overlaps the object on the other two axes. True when it cut.
bool clamp_move_against_object(int axis, float d, const FloatBox& before, float pos_before, Vec3f& pos, Vec3f& vel,
                               const FloatBox& object);

// The object pass of one axis: the objects in the swept region clamp the move in turn.
bool clamp_move_against_objects(BoxShape shape, int axis, float d, Vec3f pos_before, Vec3f& pos, Vec3f& vel,
                                const MoveWorld& world);

// One axis: the block sweep with the given cell test, then the placed objects. True when stopped.
template <typename Blocked>
bool sweep_axis_with_objects(BoxShape shape, Vec3f& pos, Vec3f& vel, int axis, const MoveWorld& world,
                             Blocked&& blocked) {
    const Vec3f before = pos;
    const float d = axis_of(vel, axis) * TICK_S;
    bool stopped = sweep_axis(shape, pos, vel, axis, blocked).hit;
    if (d != 0.0f && world.has_objects()) {
        stopped = clamp_move_against_objects(shape, axis, d, before, pos, vel, world) || stopped;
    }
    return stopped;
}

// The player's box against solid cells and objects.
bool sweep_player_axis_with_objects(Vec3f& pos, Vec3f& vel, int axis, const MoveWorld& world);

// A creature's mover: half-width, height and how high it may step up (0 or less: never).
struct BoxMover {
    float half_width = 0.0f;
    float height = 0.0f;
    std::uint32_t tag = 0;  // the caller's; not read here
    float step_height = 0.0f;
};

struct MoveBody {
    Vec3f pos;
    Vec3f vel;
    bool on_ground = false;
};

// A plain sweep that, when blocked on the ground by an obstacle no higher than the step
// height with room above it, lifts the box onto the obstacle and moves again.
SweepHit move_box_stepped(const BoxMover& mover, MoveBody& body, int axis, float feet_height, const MoveWorld& world);

// A creature's sweep with the water-keeping rule at layer `keep_y` when `keep` is on.
void sweep_creature_axis(BoxShape shape, MoveBody& body, int axis, const MoveWorld& world, bool keep,
                         std::int32_t keep_y);

}  // namespace voxel_core::movement
