/*
 * Judges a player's edit against the client's mirror of the world, then sends it to the server
 * under a sequence number, so a refusal can be shown without a round trip. predict_edit is the
 * entry: object operations go to check_object_place, the rest pass check_block_edit first. A set
 * is then written into the mirror by apply_predicted_edit, while pours, tools and object
 * operations are sent with the mirror's blocks left alone. Every accepted path ends in
 * send_request, which opens the ledger entry and supplies the sequence. The checks read the
 * mirror, the placed objects and the player positions and change none of them.
 */
#include "game/client_net/edit_road.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "game/client_net/prediction.hpp"
#include "game/client_net/systems.hpp"
#include "game/mirror/edit_ledger.hpp"
#include "game/mirror/remote.hpp"
#include "game/mirror/session.hpp"
#include "game/objects/world_objects.hpp"
#include "base/numeric.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/world/cells.hpp"

namespace game::client_net {
namespace {

namespace blocks = voxel_core::blocks;
using protocol::BlockPos;
using protocol::Vec3;

using mirror::world_solid_at;

// Empty until a PredictedPlayer resource exists. The edit checks then answer Reach, having no eye
// to measure from, while the overlap tests just leave the own body out.
std::optional<Vec3> own_position(engine::World& world) {
    if (const auto* p = world.get_resource<PredictedPlayer>()) return Vec3{p->current.pos.x, p->current.pos.y, p->current.pos.z};
    return std::nullopt;
}

// The position is the centre of the feet: feet at (10.5, 64, 10.5) give a box from 10.2 to 10.8 in
// x and z and from 64 to 65.8 in y.
objects::ObjectBox body_box(Vec3 p) {
    return objects::ObjectBox{{p.x - 0.3f, p.y, p.z - 0.3f}, {p.x + 0.3f, p.y + 1.8f, p.z + 0.3f}};
}

bool overlaps_a_player(engine::World& world, const objects::ObjectBox& box) {
    if (const auto own = own_position(world); own && objects::boxes_overlap(box, body_box(*own))) return true;
    bool taken = false;
    world.query<const mirror::RemoteBuffer>().each([&](const mirror::RemoteBuffer& b) {
        // The last snapshot in the buffer stands for the remote player; a player with no snapshot
        // yet blocks nothing.
        if (!b.snapshots.empty() && objects::boxes_overlap(box, body_box(b.snapshots.back().state.pos))) taken = true;
    });
    return taken;
}

bool block_occupied(engine::World& world, BlockPos c) {
    const objects::ObjectBox cube{{static_cast<float>(c.x), static_cast<float>(c.y), static_cast<float>(c.z)},
                                  {static_cast<float>(c.x) + 1.0f, static_cast<float>(c.y) + 1.0f,
                                   static_cast<float>(c.z) + 1.0f}};
    // Without a WorldObjects resource the object test is skipped, whereas check_object_place
    // refuses in that case.
    if (const auto* objects = world.get_resource<objects::WorldObjects>()) {
        if (objects::object_overlapping_box(*objects, cube)) return true;
    }
    if (const auto own = own_position(world); own && objects::boxes_overlap(cube, body_box(*own))) return true;
    return overlaps_a_player(world, cube);
}

BlockPos offset(BlockPos c, const std::array<std::int32_t, 3>& d) { return {c.x + d[0], c.y + d[1], c.z + d[2]}; }

bool neighbour_solid(const mirror::ClientWorld& w, BlockPos c) {
    return std::any_of(voxel_core::FACE_STEPS.begin(), voxel_core::FACE_STEPS.end(), [&](const auto& d) { return world_solid_at(w, offset(c, d)); });
}

bool neighbour_flammable(const mirror::ClientWorld& w, BlockPos c) {
    return std::any_of(voxel_core::FACE_STEPS.begin(), voxel_core::FACE_STEPS.end(), [&](const auto& d) {
        // A neighbour whose block the mirror does not have counts as not flammable.
        const auto b = w.block_at(offset(c, d));
        return b && (*b == blocks::PLANKS || *b == blocks::LOG || *b == blocks::LEAVES || *b == blocks::TNT ||
                     *b == blocks::LEAVES_DRY || *b == blocks::BIRCH_LOG);
    });
}

// Distance to the nearest point of the unit cell, zero inside it. Clamping gives that point per
// axis: for a cell starting at 5, a value of 7.5 clamps to 6 and leaves 1.5, while 5.4 clamps to
// itself and leaves 0.
float distance_to_cell(Vec3 p, BlockPos c) {
    const auto axis = [](float v, std::int32_t lo) {
        const float l = static_cast<float>(lo);
        return v - std::clamp(v, l, l + 1.0f);
    };
    const float dx = axis(p.x, c.x), dy = axis(p.y, c.y), dz = axis(p.z, c.z);
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

bool sphere_touches_solid(const mirror::ClientWorld& w, Vec3 p, float r) {
    // A float outside the integer range has no defined plain conversion, hence the saturating
    // cast.
    const auto lo = [&](float v) { return base::saturating_cast<std::int32_t>(std::floor(v - r)); };
    const auto hi = [&](float v) { return base::saturating_cast<std::int32_t>(std::floor(v + r)); };
    for (std::int32_t y = lo(p.y); y <= hi(p.y); ++y) {
        for (std::int32_t z = lo(p.z); z <= hi(p.z); ++z) {
            for (std::int32_t x = lo(p.x); x <= hi(p.x); ++x) {
                const float d = distance_to_cell(p, BlockPos{x, y, z});
                // The bounding cells include corners the sphere misses, so each is measured. The
                // strict comparison lets a sphere rest against a face: at 2.5 with radius 0.5 the
                // scan reaches cell 3, but its distance is exactly 0.5 and it does not count.
                if (d * d < r * r && world_solid_at(w, BlockPos{x, y, z})) return true;
            }
        }
    }
    return false;
}

// The wrecking ball's rope top (the anchor block's bottom centre) and the ball's start: 6 m
// out on a line 60 degrees from the vertical, pulled back against the horizontal aim.
struct Swing {
    Vec3 top;
    Vec3 start;
};
constexpr float ROPE_SIN60 = 0.86602545f;
constexpr float ROPE_LENGTH = 6.0f;
constexpr float ROPE_DROP = 2.9999998f;  // 6 x cos 60 in f32
constexpr float WRECK_RADIUS = 0.5f;

// Uses the horizontal part of the aim alone, so pitch does not move the ball's start. Anchor (0,
// 70, 0) with aim (1, 0, 0) gives the top (0.5, 70, 0.5) and a start near (-4.7, 67, 0.5).
std::optional<Swing> wreck_swing(BlockPos anchor, Vec3 aim) {
    const float len = std::sqrt(aim.x * aim.x + aim.z * aim.z);
    // A straight up or down aim has no horizontal direction to pull back along. The negated
    // comparison also catches NaN.
    if (!(len > 0.0f) || !std::isfinite(len)) return std::nullopt;
    const float hx = aim.x / len, hz = aim.z / len;
    const Vec3 top{static_cast<float>(anchor.x) + 0.5f, static_cast<float>(anchor.y), static_cast<float>(anchor.z) + 0.5f};
    return Swing{top, {top.x - hx * ROPE_SIN60 * ROPE_LENGTH, top.y - ROPE_DROP, top.z - hz * ROPE_SIN60 * ROPE_LENGTH}};
}

// Whether the rope from the top to the start crosses a solid cell other than the anchor:
// the eye ray's grid walk (x first on ties), to the segment's end.
bool rope_blocked(const mirror::ClientWorld& w, BlockPos anchor, const Swing& swing) {
    const std::array<float, 3> o{swing.top.x, swing.top.y, swing.top.z};
    const std::array<float, 3> d{swing.start.x - o[0], swing.start.y - o[1], swing.start.z - o[2]};
    const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (!(length > 0.0f) || !std::isfinite(length)) return false;
    constexpr float INF = std::numeric_limits<float>::infinity();
    std::array<std::int32_t, 3> cell{}, step{};
    std::array<float, 3> t{}, dt{};
    for (std::size_t a = 0; a < 3; ++a) {
        const float u = d[a] / length;
        // The top lies on the anchor's lower face, so flooring it yields the anchor cell itself.
        // Its downward crossing is then at distance 0, and the first step enters the cell below.
        cell[a] = base::saturating_cast<std::int32_t>(std::floor(o[a]));
        if (u > 0.0f) {
            step[a] = 1;
            // t is the distance along the rope to the next cell border on this axis and dt the
            // distance between borders. With a 6 m rope dropping 3 m, the vertical part is about
            // 0.5, so rows are crossed at about 0, 2 and 4 m.
            t[a] = (static_cast<float>(cell[a]) + 1.0f - o[a]) / u;
            dt[a] = 1.0f / u;
        } else if (u < 0.0f) {
            step[a] = -1;
            t[a] = (o[a] - static_cast<float>(cell[a])) / -u;
            dt[a] = -1.0f / u;
        } else {
            // An axis the rope does not move along is never the nearest crossing, and the division
            // by zero is avoided.
            t[a] = dt[a] = INF;
        }
    }
    for (;;) {
        std::size_t a = 0;
        if (t[1] < t[a]) a = 1;
        if (t[2] < t[a]) a = 2;
        // A crossing exactly at the rope's end still enters its cell; the first one beyond it ends
        // the walk.
        if (!(t[a] <= length)) return false;
        cell[a] += step[a];
        t[a] += dt[a];
        const BlockPos c{cell[0], cell[1], cell[2]};
        if (c != anchor && world_solid_at(w, c)) return true;
    }
}

// Takes the next sequence, stamps the pending entry and sends the request.
std::uint32_t send_request(engine::World& world, BlockPos cell, const protocol::EditOp& op, bool pour) {
    // The ledger entry exists before the message goes out, and both carry the same sequence.
    const std::uint32_t seq = world.resource_mut<mirror::EditPredictions>().begin_request(
        cell, pour, frame_time(world), precise_time(world));
    world.send(protocol::EditRequest{seq, cell, op});
    ++world.resource_mut<mirror::ClientNetStats>().edits_sent;
    return seq;
}

}  // namespace

// The first failing test decides the reason: range, kind, loaded, reach, then the rules of the
// operation. An empty result means the edit may go ahead. The aim matters for the cannon and the
// wrecking ball alone.
std::optional<EditRejectReason> check_block_edit(engine::World& world, BlockPos cell, const protocol::EditOp& op,
                                                 Vec3 aim) {
    // Allowed heights are -64 to 191: 191 + 64 is 255 and passes, 192 gives 256 and is refused.
    // The widening keeps abs defined for the lowest 32-bit value.
    if (cell.y + 64 < 0 || cell.y + 64 > 255 || std::abs(static_cast<std::int64_t>(cell.x)) > 15000 ||
        std::abs(static_cast<std::int64_t>(cell.z)) > 15000) {
        return EditRejectReason::Range;
    }
    const auto* set = std::get_if<protocol::edit::Set>(&op);
    if (set != nullptr) {
        const std::uint16_t k = set->kind;
        // The ore test relies on the ore kinds forming one unbroken run from COAL_ORE to
        // DIAMOND_ORE. AIR passes here, since setting it is how a block is broken.
        if (k > 47 || k == blocks::TNT_LIT || k == blocks::FIRE || (k >= blocks::COAL_ORE && k <= blocks::DIAMOND_ORE)) {
            return EditRejectReason::Id;
        }
    }
    const auto& w = world.resource<mirror::ClientWorld>();
    const auto current = w.block_at(cell);
    if (!current) return EditRejectReason::NotLoaded;
    const auto own = own_position(world);
    if (!own) return EditRejectReason::Reach;
    const Vec3 eye{own->x, own->y + EYE_HEIGHT, own->z};
    // Written as a negation so a NaN distance is refused. With feet at 64 the eye is at 65.62:
    // directly below, cell 60 is 4.62 m away and passes, cell 59 is 5.62 m away and does not.
    if (!(distance_to_cell(eye, cell) <= EDIT_REACH_M)) return EditRejectReason::Reach;
    // Fire counts as empty, so a block may be placed over it and breaking it answers Air.
    const bool empty = *current == blocks::AIR || *current == blocks::FIRE;
    if (set != nullptr && set->kind != blocks::AIR) {
        if (!empty || block_occupied(world, cell)) return EditRejectReason::Occupied;
        if (!neighbour_solid(w, cell)) return EditRejectReason::NoSupport;
        return std::nullopt;
    }
    if (set != nullptr) return empty ? std::optional(EditRejectReason::Air) : std::nullopt;
    if (std::holds_alternative<protocol::edit::Pour>(op)) {
        return voxel_core::block_is_solid(*current) ? std::optional(EditRejectReason::PourSolid) : std::nullopt;
    }
    if (std::holds_alternative<protocol::edit::Ignite>(op)) {
        // TNT lights by itself; otherwise the target must be air beside something flammable. A
        // cell already on fire is refused.
        const bool lights = *current == blocks::TNT || (*current == blocks::AIR && neighbour_flammable(w, cell));
        return lights ? std::nullopt : std::optional(EditRejectReason::ToolTarget);
    }
    if (std::holds_alternative<protocol::edit::Cannon>(op)) {
        // The ball starts 0.6 m ahead of the eye if the aim has unit length; the vector is not
        // normalised here.
        const Vec3 muzzle{eye.x + aim.x * 0.6f, eye.y + aim.y * 0.6f, eye.z + aim.z * 0.6f};
        return sphere_touches_solid(w, muzzle, 0.25f) ? std::optional(EditRejectReason::ToolTarget) : std::nullopt;
    }
    if (std::holds_alternative<protocol::edit::Wreck>(op)) {
        // The target is the anchor: a solid block (or one of a kind this client does not know)
        // with room below it for the rope, the rope's path and the ball's start clear.
        if (!voxel_core::block_is_solid(*current)) return EditRejectReason::ToolTarget;
        if (world_solid_at(w, BlockPos{cell.x, cell.y - 1, cell.z})) return EditRejectReason::ToolTarget;
        const auto swing = wreck_swing(cell, aim);
        if (!swing) return EditRejectReason::ToolTarget;
        // The rope is tested as a thin line; the ball's radius counts at its start only.
        if (rope_blocked(w, cell, *swing) || sphere_touches_solid(w, swing->start, WRECK_RADIUS)) {
            return EditRejectReason::ToolTarget;
        }
        return std::nullopt;
    }
    // Object operations would end here too, which is why predict_edit routes them away beforehand.
    return EditRejectReason::ToolTarget;
}

std::uint32_t apply_predicted_edit(engine::World& world, BlockPos cell, std::uint16_t block, bool scripted) {
    // The request goes first because the prediction is recorded under its sequence.
    const std::uint32_t seq = send_request(world, cell, protocol::edit::Set{block}, false);
    std::vector<mirror::ChunkEvent> events;
    const auto predicted = world.resource_mut<mirror::EditPredictions>().predict_block(
        world.resource_mut<mirror::ClientWorld>(), cell, block, seq, scripted, events);
    for (const auto& e : events) world.send(e);
    // The request has been sent even when the mirror did not change; just the broken or placed
    // event is left out.
    if (!predicted.changed) return seq;
    const std::uint16_t old = predicted.old;
    // Kinds beyond the known table are treated as solid and never passed to block_is_solid.
    // Unknown to known non-solid reports a break, known non-solid to unknown a placement, and
    // solid to solid or unknown to solid nothing.
    const bool old_unknown = old >= voxel_core::BLOCK_KIND_COUNT;
    const bool new_unknown = block >= voxel_core::BLOCK_KIND_COUNT;
    if (old_unknown && new_unknown) return seq;
    if ((old_unknown || voxel_core::block_is_solid(old)) && !new_unknown && !voxel_core::block_is_solid(block)) {
        world.send(mirror::BlockBroken{cell, 0, old});
    } else if (!old_unknown && !voxel_core::block_is_solid(old) && (new_unknown || voxel_core::block_is_solid(block))) {
        world.send(mirror::BlockPlaced{cell, 0, block});
    }
    return seq;
}

namespace {

float eye_distance_to(Vec3 eye, const objects::ObjectBox& b) {
    return voxel_core::world::distance_to_box({eye.x, eye.y, eye.z},
                                              {b.min[0], b.min[1], b.min[2], b.max[0], b.max[1], b.max[2]});
}

std::optional<EditRejectReason> check_place(engine::World& world, const objects::WorldObjects& placed, Vec3 eye,
                                            BlockPos cell, const protocol::edit::Place& place) {
    if (place.kind >= objects::OBJECT_KIND_COUNT || place.rotation >= 4) return EditRejectReason::Id;
    // A trial instance that is never stored; the geometry helpers need one to work out the rotated
    // shape.
    const objects::ObjectInstance o{1, place.kind, {cell.x, cell.y, cell.z}, place.rotation, 0};
    const auto e = objects::object_extents(o);
    const std::int64_t x = cell.x, y = cell.y, z = cell.z;
    // The far limits subtract the object's extents so that all of it stays inside: one 2 high may
    // start at 190 at most. The 64-bit values keep the comparison from overflowing.
    if (x < -15000 || z < -15000 || x > 15000 - e[0] || y > 192 - e[1] || y < -64 || z > 15000 - e[2]) {
        return EditRejectReason::Id;
    }
    if (eye_distance_to(eye, objects::object_world_box(o)) > EDIT_REACH_M) return EditRejectReason::Reach;
    const auto& w = world.resource<mirror::ClientWorld>();
    const objects::ObjectKindDef& kind = *objects::object_kind(place.kind);
    // Tests the kind's occupied boxes one by one instead of the whole bounding box, so blocks may
    // stand in the gaps of its shape. The lookup above relies on the kind having been
    // range-checked.
    for (const objects::ObjectBox& local : kind.occupied) {
        const objects::ObjectBox box = objects::object_rotate_box(o, local);
        if (objects::object_overlapping_box(placed, box) || overlaps_a_player(world, box)) return EditRejectReason::Occupied;
        const objects::CellRange cells = objects::box_cells(box);
        for (std::int32_t cy = cells.min[1]; cy <= cells.max[1]; ++cy) {
            for (std::int32_t cz = cells.min[2]; cz <= cells.max[2]; ++cz) {
                for (std::int32_t cx = cells.min[0]; cx <= cells.max[0]; ++cx) {
                    const auto block = w.block_at({cx, cy, cz});
                    if (!block) return EditRejectReason::NotLoaded;
                    if (*block != blocks::AIR && *block != blocks::FIRE) return EditRejectReason::Occupied;
                }
            }
        }
    }
    for (const auto& local : kind.support) {
        const objects::Cell c = objects::object_support_cell(o, local);
        const auto block = w.block_at({c[0], c[1], c[2]});
        if (!block) return EditRejectReason::NotLoaded;
        // Every listed support cell must hold; an unknown kind counts as solid, as it does for the
        // break and place events.
        if (*block < voxel_core::BLOCK_KIND_COUNT && !voxel_core::block_is_solid(*block)) return EditRejectReason::NoSupport;
    }
    return std::nullopt;
}

}  // namespace

EditResult check_object_place(engine::World& world, BlockPos cell, const protocol::ObjectOp& op) {
    const auto own = own_position(world);
    if (!own) return EditRejectReason::Reach;
    const auto* placed = world.get_resource<objects::WorldObjects>();
    if (placed == nullptr) return EditRejectReason::NotLoaded;
    const Vec3 eye{own->x, own->y + EYE_HEIGHT, own->z};
    if (const auto* place = std::get_if<protocol::edit::Place>(&op)) {
        if (const auto refused = check_place(world, *placed, eye, cell, *place)) return *refused;
    } else {
        const std::uint64_t id = std::visit(
            [](const auto& o) -> std::uint64_t {
                // Place has no id, so this branch lets the visitor compile for it; at run time a
                // Place was handled above.
                if constexpr (std::is_same_v<std::decay_t<decltype(o)>, protocol::edit::Place>) {
                    return 0;
                } else {
                    return o.id;
                }
            },
            op);
        const auto it = placed->by_id.find(id);
        if (it == placed->by_id.end()) return EditRejectReason::Id;
        const auto& anchor = it->second.anchor;
        // The request must name the object's anchor cell exactly; another cell the object covers
        // is refused even with the right id. Reach is then measured to its whole box, not to the
        // anchor.
        if (anchor[0] != cell.x || anchor[1] != cell.y || anchor[2] != cell.z) return EditRejectReason::Reach;
        if (eye_distance_to(eye, objects::object_world_box(it->second)) > EDIT_REACH_M) return EditRejectReason::Reach;
    }
    return send_request(world, cell, protocol::edit::Object{op}, false);
}

EditResult predict_edit(engine::World& world, BlockPos cell, const protocol::EditOp& op, Vec3 aim) {
    if (const auto* object = std::get_if<protocol::edit::Object>(&op)) return check_object_place(world, cell, object->op);
    if (const auto refused = check_block_edit(world, cell, op, aim)) return *refused;
    if (const auto* set = std::get_if<protocol::edit::Set>(&op)) return apply_predicted_edit(world, cell, set->kind, false);
    const bool pour = std::holds_alternative<protocol::edit::Pour>(op);
    if (pour) {
        // The pour is registered for watching before its request is sent, and counts in both
        // pours_sent and edits_sent.
        world.resource_mut<mirror::EditPredictions>().watch_pour(cell);
        ++world.resource_mut<mirror::ClientNetStats>().pours_sent;
    }
    return send_request(world, cell, op, pour);
}

}  // namespace game::client_net
