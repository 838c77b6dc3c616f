/*
 * Decides whether a client may place, remove or use an object, and applies the change if so. A
 * request enters through edit_object_at, which picks the placing or the remove-and-use path, then
 * tallies and acknowledges the outcome. Both paths rebuild the player's aim on the server and cast
 * it against blocks and objects, so the client's claimed target has to match what the ray finds.
 * Checks run from cheap to costly and the first refusal is the code returned. World objects and
 * object state are changed only after the last check has passed.
 */
#include "server/persistence/object_edits.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "base/numeric.hpp"
#include "engine/log.hpp"
#include "server/persistence/object_store.hpp"
#include "voxel_core/chunk.hpp"

namespace server::persistence {

namespace go = game::objects;
using voxel_core::ChunkPos;

namespace {

// Refusal codes as plain bytes, so that one return type carries both them and EDIT_ACCEPTED.
constexpr std::uint8_t ID = reason_code(EditReason::Id);
constexpr std::uint8_t NOT_LOADED = reason_code(EditReason::NotLoaded);
constexpr std::uint8_t REACH_CODE = reason_code(EditReason::Reach);
constexpr std::uint8_t OCCUPIED = reason_code(EditReason::Occupied);
constexpr std::uint8_t NO_SUPPORT = reason_code(EditReason::NoSupport);
constexpr std::uint8_t DEBRIS = reason_code(EditReason::Debris);
constexpr std::uint8_t TOOL_TARGET = reason_code(EditReason::ToolTarget);

ChunkPos chunk_of(Cell c) { return voxel_core::chunk_pos_of({c[0], c[1], c[2]}); }

// An unknown block (no value) counts as not empty, so a ray stops at the edge of the loaded chunks
// instead of passing through them.
bool is_empty(const std::optional<voxel_core::BlockId>& b) {
    return b && (*b == voxel_core::blocks::AIR || *b == voxel_core::blocks::FIRE);
}

// Calls f on every cell of the box by rising y, z, x until it returns a reason.
template <typename F>
std::uint8_t each_cell(const ObjectBox& box, F&& f) {
    // Both ends of the range are included. The 64-bit counters can step past the largest 32-bit
    // coordinate without overflow, so the loops end there too.
    const auto r = go::box_cells(box);
    for (std::int64_t y = r.min[1]; y <= r.max[1]; ++y)
        for (std::int64_t z = r.min[2]; z <= r.max[2]; ++z)
            for (std::int64_t x = r.min[0]; x <= r.max[0]; ++x) {
                const std::uint8_t out = f(Cell{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                                                static_cast<std::int32_t>(z)});
                if (out != EDIT_ACCEPTED) return out;
            }
    return EDIT_ACCEPTED;
}

bool finite3(Vec3 v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

struct Aim {
    Vec3 eye;
    Vec3 dir;
};

// Gives nothing for a pose with a non-finite eye or direction; callers answer that with the reach
// code.
std::optional<Aim> aim_of(const PlayerPose& p) {
    Aim a{{p.position[0], p.position[1] + EYE_HEIGHT, p.position[2]}, look_direction(p.yaw, p.pitch)};
    const float len = std::sqrt(a.dir[0] * a.dir[0] + a.dir[1] * a.dir[1] + a.dir[2] * a.dir[2]);
    if (!std::isfinite(len) || len == 0.0f || !finite3(a.eye)) return std::nullopt;
    return a;
}

// Adds up the squared gap on each axis, zero where the point lies between the faces. From (0, 0,
// 0) to a box starting at (3, 4, 0) the gaps are 3, 4 and 0, so the distance is 5; a point inside
// gives 0.
float distance_to_box(Vec3 p, const ObjectBox& b) {
    float sum = 0.0f;
    for (int i = 0; i < 3; ++i) {
        const float d = p[i] < b.min[i] ? b.min[i] - p[i] : (p[i] > b.max[i] ? p[i] - b.max[i] : 0.0f);
        sum += d * d;
    }
    return std::sqrt(sum);
}

std::uint8_t place(WorldObjects& objects, ObjectState& state, const ObjectEdit& edit, const EditContext& ctx) {
    // The candidate carries the next free id, but the counter moves only once the object is in.
    // The largest id is refused because the increment after it would wrap to 0.
    const ObjectInstance record{state.next_id, edit.kind, edit.cell, edit.rotation, 0};
    if (state.next_id == std::numeric_limits<std::uint64_t>::max() || !go::object_is_valid(record)) return ID;
    // objects.json opens with no more records than this: one more would leave a world that saves
    // and does not open again.
    if (objects.by_id.size() >= OBJECT_RECORDS_CAP) {
        // Warns once per spell of being full; the flag is cleared when a later placement finds
        // room below the cap.
        if (!std::exchange(state.full_told, true))
            engine::log::warn("server::objects", "placement refused: the world holds {} placed objects, as many as its save can hold",
                              objects.by_id.size());
        return ID;
    }
    state.full_told = false;
    const auto aim = aim_of(*ctx.player);
    if (!aim) return REACH_CODE;
    const auto hit = cast_block_ray(aim->eye, aim->dir, REACH, ctx.block_at);
    if (hit && hit->normal == Cell{0, 0, 0}) return TOOL_TARGET;  // the eye is inside a block
    if (!hit) return REACH_CODE;
    const auto e = go::object_extents(record);
    // Centres the footprint on the block aimed at and sets it one cell higher. With extents 3 by 1
    // by 1 and a hit on (10, 64, 5) the anchor must be (9, 65, 5). An even width of 2 gives an
    // offset of 0, so the hit cell is then the low side.
    const Cell want{hit->cell[0] - (e[0] - 1) / 2, hit->cell[1] + 1, hit->cell[2] - (e[2] - 1) / 2};
    // Only the top face of a block will do, and the client's anchor must equal the one computed
    // here.
    if (hit->normal != Cell{0, 1, 0} || record.anchor != want) return TOOL_TARGET;
    // An object standing between the eye and the block takes the aim, so the block behind it is
    // not the target.
    if (go::object_ray_hit(objects, aim->eye, aim->dir, hit->distance)) return TOOL_TARGET;
    if (distance_to_box(aim->eye, go::object_world_box(record)) > REACH) return REACH_CODE;
    bool all_there = true;
    // Placing needs the whole footprint both held by the client and loaded, while removing or
    // using is content with one held chunk.
    go::object_cell_span(record).for_each([&](ChunkPos c) { all_there = all_there && ctx.held(c) && ctx.chunk_loaded(c); });
    if (!all_there) return NOT_LOADED;
    if (const auto r = check_object_placement(record, objects, ctx); r != EDIT_ACCEPTED) return r;
    if (debris_in_object_cells(record, ctx.debris_in_cell)) return DEBRIS;
    if (!go::place_object_checked(objects, record)) return OCCUPIED;
    state.next_id += 1;
    note_object_change(state, record, false);
    return EDIT_ACCEPTED;
}

// Tests the solid boxes of the door as it would stand after the swing. Unlike placement it lets
// the door pass through blocks that are not solid, not just air and fire.
std::uint8_t door_swing_blocked(const WorldObjects& objects, const ObjectInstance& next, const EditContext& ctx) {
    for (const auto& local : go::object_solid_boxes(next)) {
        const ObjectBox box = go::object_rotate_box(next, local);
        bool blocked = false;
        // The object's own id is left out, or the door would collide with its present position.
        go::box_chunk_span(box).for_each([&](ChunkPos c) { blocked = blocked || objects_at_chunk(objects, next.id, box, c); });
        if (blocked || ctx.overlaps_player(box)) return OCCUPIED;
        const auto r = each_cell(box, [&](Cell cell) -> std::uint8_t {
            const auto b = ctx.block_at(cell);
            if (!b) return NOT_LOADED;
            if (voxel_core::block_is_solid(*b)) return OCCUPIED;
            if (ctx.debris_in_cell(cell)) return DEBRIS;
            return EDIT_ACCEPTED;
        });
        if (r != EDIT_ACCEPTED) return r;
    }
    return EDIT_ACCEPTED;
}

std::uint8_t remove_or_use(WorldObjects& objects, ObjectState& state, const ObjectEdit& edit, const EditContext& ctx) {
    auto it = objects.by_id.find(edit.id);
    if (it == objects.by_id.end()) return ID;
    // A copy, because the record is still needed for the change note after the entry has been
    // removed.
    const ObjectInstance old = it->second;
    // The id exists but stands elsewhere than the client believes, so its view is out of date.
    if (old.anchor != edit.cell) return NOT_LOADED;
    bool any_held = false;
    go::object_cell_span(old).for_each([&](ChunkPos c) { any_held = any_held || ctx.held(c); });
    if (!any_held) return NOT_LOADED;
    const auto aim = aim_of(*ctx.player);
    if (!aim) return REACH_CODE;
    const auto target = go::object_ray_hit(objects, aim->eye, aim->dir, REACH);
    if (!target) return REACH_CODE;
    if (target->id != old.id) return TOOL_TARGET;
    const auto block = cast_block_ray(aim->eye, aim->dir, target->distance, ctx.block_at);
    // The tolerance forgives rounding where a block face and the object touch. A block at 3.0 does
    // not hide an object at 3.0005, but it does hide one at 3.01.
    if (block && block->distance < target->distance - LINE_OF_SIGHT_TOLERANCE) return TOOL_TARGET;
    if (edit.op == 1) {
        go::remove_object_entry(objects, old.id);
        note_object_change(state, old, true);
        return EDIT_ACCEPTED;
    }
    ObjectInstance next = old;
    // Flips the lowest bit and keeps the others: 0 becomes 1, and 1 becomes 0 again.
    next.state = static_cast<std::uint8_t>(old.state ^ 1);
    if (old.kind == 3) {
        if (const auto r = door_swing_blocked(objects, next, ctx); r != EDIT_ACCEPTED) return r;
    }
    go::place_object_checked(objects, next);
    note_object_change(state, next, false);
    return EDIT_ACCEPTED;
}

}  // namespace

// Yaw 0 and pitch 0 give (0, 0, -1); a quarter turn of yaw gives (-1, 0, 0). The result has length
// 1 apart from rounding.
Vec3 look_direction(float yaw, float pitch) {
    return {-std::sin(yaw) * std::cos(pitch), std::sin(pitch), -std::cos(yaw) * std::cos(pitch)};
}

// Steps from cell to cell across whichever boundary comes next. For each axis t_max holds the
// distance along the ray to the next boundary and t_delta the distance between two of them. From x
// = 0.25 along +x, t_max is 0.75 and t_delta 1, so cell 1 is entered at 0.75 and cell 2 at 1.75.
std::optional<BlockRayHit> cast_block_ray(Vec3 origin, Vec3 direction, float max_distance, const BlockLookup& block_at) {
    if (!finite3(origin) || !finite3(direction) || !std::isfinite(max_distance)) return std::nullopt;
    const float len = std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2]);
    if (!std::isfinite(len) || len == 0.0f) return std::nullopt;
    // Unit length makes the t values true distances, comparable with max_distance whatever the
    // length of the direction given.
    const Vec3 d{direction[0] / len, direction[1] / len, direction[2] / len};
    Cell cell{};
    Cell step{};
    std::array<float, 3> t_max{};
    std::array<float, 3> t_delta{};
    constexpr float INF = std::numeric_limits<float>::infinity();
    for (int i = 0; i < 3; ++i) {
        const float f = std::floor(origin[i]);
        cell[i] = base::saturating_cast<std::int32_t>(f);
        if (d[i] > 0.0f) {
            step[i] = 1;
            t_delta[i] = 1.0f / d[i];
            t_max[i] = (f + 1.0f - origin[i]) / d[i];
        } else if (d[i] < 0.0f) {
            step[i] = -1;
            t_delta[i] = -1.0f / d[i];
            t_max[i] = (origin[i] - f) / -d[i];
        } else {
            // An axis without motion has its boundary at infinity, so another axis is chosen
            // before it.
            t_max[i] = INF;
            t_delta[i] = INF;
        }
    }
    if (!is_empty(block_at(cell))) return BlockRayHit{cell, {0, 0, 0}, 0.0f};
    for (;;) {
        int axis;
        // On equal distances x goes before y and y before z, which keeps the walk through edges
        // and corners repeatable.
        if (t_max[2] < t_max[0] && t_max[2] < t_max[1]) {
            axis = 2;
        } else {
            axis = t_max[0] <= t_max[1] ? 0 : 1;
        }
        const float entry = t_max[axis];
        // Written as a negation so that a NaN distance ends the walk as well.
        if (!(entry <= max_distance)) return std::nullopt;
        const std::int64_t next = static_cast<std::int64_t>(cell[axis]) + step[axis];
        if (next < std::numeric_limits<std::int32_t>::min() || next > std::numeric_limits<std::int32_t>::max()) {
            return std::nullopt;
        }
        cell[axis] = static_cast<std::int32_t>(next);
        t_max[axis] += t_delta[axis];
        if (!is_empty(block_at(cell))) {
            Cell normal{0, 0, 0};
            // Points back against the step: a ray moving down enters through the top face and
            // gives (0, 1, 0), the normal that placement asks for.
            normal[axis] = -step[axis];
            return BlockRayHit{cell, normal, entry};
        }
    }
}

std::uint8_t check_object_placement(const ObjectInstance& record, const WorldObjects& objects, const EditContext& ctx) {
    // Must come first, since the kind looked up next is used without a null test.
    if (!go::object_is_valid(record)) return ID;
    const auto* kind = go::object_kind(record.kind);
    for (const auto& local : kind->occupied) {
        const ObjectBox box = go::object_rotate_box(record, local);
        if (go::object_overlapping_box(objects, box) || ctx.overlaps_player(box)) return OCCUPIED;
        const auto r = each_cell(box, [&](Cell cell) -> std::uint8_t {
            const ChunkPos c = chunk_of(cell);
            if (!ctx.held(c)) return NOT_LOADED;
            const auto b = ctx.block_at(cell);
            // Tested before is_empty, which would report an unknown block as occupied instead of
            // not loaded.
            if (!b) return NOT_LOADED;
            if (!is_empty(b)) return OCCUPIED;
            return EDIT_ACCEPTED;
        });
        if (r != EDIT_ACCEPTED) return r;
    }
    for (const auto& local : kind->support) {
        const Cell cell = go::object_support_cell(record, local);
        if (!ctx.held(chunk_of(cell))) return NOT_LOADED;
        const auto b = ctx.block_at(cell);
        if (!b) return NOT_LOADED;
        if (!voxel_core::block_is_solid(*b)) return NO_SUPPORT;
    }
    return EDIT_ACCEPTED;
}

bool debris_in_object_cells(const ObjectInstance& record, const std::function<bool(Cell)>& debris_in_cell) {
    const auto* kind = go::object_kind(record.kind);
    if (kind == nullptr) return false;
    for (const auto& local : kind->occupied) {
        // Borrows the early stop of each_cell: the first cell with debris returns a code other
        // than accepted and ends the search.
        const auto r = each_cell(go::object_rotate_box(record, local),
                                 [&](Cell cell) { return debris_in_cell(cell) ? DEBRIS : EDIT_ACCEPTED; });
        if (r != EDIT_ACCEPTED) return true;
    }
    return false;
}

// Looks only at the objects indexed under this one chunk, so a box that spans several needs one
// call for each. Listed ids without a record or a known kind are skipped.
bool objects_at_chunk(const WorldObjects& objects, std::uint64_t leave_out, const ObjectBox& box, ChunkPos chunk) {
    auto listed = objects.by_chunk.find(chunk);
    if (listed == objects.by_chunk.end()) return false;
    for (const auto id : listed->second) {
        if (id == leave_out) continue;
        auto it = objects.by_id.find(id);
        if (it == objects.by_id.end() || go::object_kind(it->second.kind) == nullptr) continue;
        for (const auto& local : go::object_solid_boxes(it->second)) {
            if (go::boxes_overlap(go::object_rotate_box(it->second, local), box)) return true;
        }
    }
    return false;
}

std::uint8_t edit_object_at(WorldObjects& objects, ObjectState& state, const ObjectEdit& edit, std::uint8_t outcome,
                            EditRecord& record, const EditContext& ctx) {
    if (outcome == EDIT_ACCEPTED) {
        if (edit.op > 2) {
            outcome = ID;
        } else if (!ctx.player) {
            outcome = REACH_CODE;
        } else {
            outcome = edit.op == 0 ? place(objects, state, edit, ctx) : remove_or_use(objects, state, edit, ctx);
        }
    }
    // Accepted is 255, outside the 16 counters, and is moved to slot 15. A code beyond the array
    // is not counted, but it is still acknowledged as refused.
    const std::size_t index = outcome == EDIT_ACCEPTED ? EDIT_ACCEPTED_INDEX : outcome;
    if (index < record.counts.size()) record.counts[index] += 1;
    record.acks.emplace_back(edit.sequence, outcome == EDIT_ACCEPTED);
    return outcome;
}

}  // namespace server::persistence
