/*
 * Turns sets of block cells into moving bodies and breaks pieces up into smaller ones. Both paths
 * build a shape for the clients and boxes for the physics from the same cells, add the body, fill
 * a Debris record and spawn the entity. make_debris_body also takes its cells out of the world,
 * and does so before the body joins; fragments come from the parent's stored cells and leave the
 * blocks alone. shatter_struck_pieces reads the parent's motion, removes it and then spawns the
 * fragments. Ids, the live cap and the loss counts are shared through DebrisStats.
 */
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

#include "engine/log.hpp"
#include "game/replication/server.hpp"
#include "server/debris/cover.hpp"
#include "server/debris/debris.hpp"
#include "server/runtime/runner.hpp"
#include "server/world/chunk_changes.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/blocks.hpp"

namespace server::debris {

namespace {

constexpr std::string_view TARGET = "server::debris";
// Largest bounding box, in cells, that gets a dense merge grid; a thin diagonal piece can have few
// cells and still a huge box.
constexpr std::size_t MERGE_GRID_LIMIT = 4096;
// Up to 64 cells, a piece keeps one box per cell; from 65 the boxes are merged.
constexpr std::size_t MERGE_FROM_CELLS = 65;

struct Bounds {
    BlockPos min, max;
    // Both ends count, so min 3 and max 5 give 3. The ends are widened to 64 bits before the
    // subtraction, which could overflow in 32.
    std::int64_t extent(int axis) const {
        const std::int64_t lo[3] = {min.x, min.y, min.z};
        const std::int64_t hi[3] = {max.x, max.y, max.z};
        return hi[axis] - lo[axis] + 1;
    }
};

// Needs at least one cell, as it starts from the first; the callers here turn empty lists away
// before.
Bounds bounds_of(const std::vector<PieceCell>& cells) {
    Bounds b{cells.front().pos, cells.front().pos};
    for (const PieceCell& c : cells) {
        b.min = {std::min(b.min.x, c.pos.x), std::min(b.min.y, c.pos.y), std::min(b.min.z, c.pos.z)};
        b.max = {std::max(b.max.x, c.pos.x), std::max(b.max.y, c.pos.y), std::max(b.max.z, c.pos.z)};
    }
    return b;
}

}  // namespace

// Greedy merge: from the first untaken cell a box grows along x, then z, then y, while the block
// stays the same. Three cells in an L, at (0,0), (1,0) and (0,1) in x and z, give a 2x1 box and a
// single one, because the second row lacks its other cell. The result covers the cells without
// overlap but need not be the smallest number of boxes.
std::vector<BlockBox> merge_blocks_into_boxes(const std::vector<PieceCell>& cells, bool merge) {
    std::vector<BlockBox> out;
    if (cells.empty()) return out;
    const Bounds b = bounds_of(cells);
    const std::int64_t ex = b.extent(0), ey = b.extent(1), ez = b.extent(2);
    if (!merge || ex * ey * ez > static_cast<std::int64_t>(MERGE_GRID_LIMIT)) {
        for (const PieceCell& c : cells) out.push_back(BlockBox{c.pos, 1, 1, 1, c.block});
        return out;
    }
    struct Slot {
        bool filled = false;
        BlockId block = 0;
    };
    std::vector<Slot> grid(static_cast<std::size_t>(ex * ey * ez));
    const auto index = [&](std::int64_t dx, std::int64_t dy, std::int64_t dz) {
        // x runs fastest, then z, then y, the same order as the scan below. The cells of a
        // DebrisShape are laid out differently, with y before z.
        return static_cast<std::size_t>(dx + ex * (dz + ez * dy));
    };
    for (const PieceCell& c : cells) grid[index(c.pos.x - b.min.x, c.pos.y - b.min.y, c.pos.z - b.min.z)] = {true, c.block};
    // Taken cells are no longer filled, so a later box cannot grow into an earlier one.
    const auto same = [&](std::int64_t x, std::int64_t y, std::int64_t z, BlockId id) {
        const Slot& s = grid[index(x, y, z)];
        return s.filled && s.block == id;
    };
    for (std::int64_t y = 0; y < ey; ++y)
        for (std::int64_t z = 0; z < ez; ++z)
            for (std::int64_t x = 0; x < ex; ++x) {
                if (!grid[index(x, y, z)].filled) continue;
                const BlockId id = grid[index(x, y, z)].block;
                // The order of growth matters: the depth is tested with the final width, and the
                // height with the final width and depth, which keeps the box full.
                std::int64_t w = 1, d = 1, h = 1;
                while (x + w < ex && same(x + w, y, z, id)) ++w;
                const auto row_same = [&](std::int64_t yy, std::int64_t zz) {
                    for (std::int64_t i = 0; i < w; ++i)
                        if (!same(x + i, yy, zz, id)) return false;
                    return true;
                };
                while (z + d < ez && row_same(y, z + d)) ++d;
                const auto layer_same = [&](std::int64_t yy) {
                    for (std::int64_t k = 0; k < d; ++k)
                        if (!row_same(yy, z + k)) return false;
                    return true;
                };
                while (y + h < ey && layer_same(y + h)) ++h;
                // Clearing the cells marks them as taken; without it the scan would start further
                // boxes inside this one.
                for (std::int64_t yy = y; yy < y + h; ++yy)
                    for (std::int64_t zz = z; zz < z + d; ++zz)
                        for (std::int64_t xx = x; xx < x + w; ++xx) grid[index(xx, yy, zz)].filled = false;
                // Sizes go in x, y, z order, so the height h stands before the depth d.
                out.push_back(BlockBox{{b.min.x + static_cast<std::int32_t>(x), b.min.y + static_cast<std::int32_t>(y),
                                        b.min.z + static_cast<std::int32_t>(z)},
                                       static_cast<std::int32_t>(w), static_cast<std::int32_t>(h),
                                       static_cast<std::int32_t>(d), id});
            }
    return out;
}

// None for an empty list, a side over 32, a box over 4096 cells or more than 16 block kinds. The
// box counts, not the cells in it: 32x32x4 just fits, while 32x32x5 is refused even if nearly
// empty.
std::optional<game::protocol::debris::DebrisShape> shape_from_cells(const std::vector<PieceCell>& cells,
                                                                    std::uint32_t id) {
    if (cells.empty()) return std::nullopt;
    const Bounds b = bounds_of(cells);
    const std::int64_t ex = b.extent(0), ey = b.extent(1), ez = b.extent(2);
    // The set is sorted and free of duplicates, so the palette does not depend on the order of the
    // cells, and the binary search below may rely on its order.
    std::set<BlockId> kinds;
    for (const PieceCell& c : cells) kinds.insert(c.block);
    if (ex > 32 || ey > 32 || ez > 32 || ex * ey * ez > 4096 || kinds.size() > 16) return std::nullopt;
    game::protocol::debris::DebrisShape shape;
    shape.id = id;
    shape.kind = KIND_PIECE;
    shape.sx = static_cast<std::uint8_t>(ex);
    shape.sy = static_cast<std::uint8_t>(ey);
    shape.sz = static_cast<std::uint8_t>(ez);
    shape.palette.assign(kinds.begin(), kinds.end());
    shape.cells.assign(static_cast<std::size_t>(ex * ey * ez), 0);
    for (const PieceCell& c : cells) {
        const std::int64_t lx = c.pos.x - b.min.x, ly = c.pos.y - b.min.y, lz = c.pos.z - b.min.z;
        const auto k = std::distance(shape.palette.begin(), std::lower_bound(shape.palette.begin(), shape.palette.end(), c.block));
        // 0 stays for an empty cell, so palette entry k is written as k + 1. In a 3x2x2 box the
        // local cell (2, 1, 1) lands at 2 + 3 * (1 + 2 * 1) = 11, the last of 12.
        shape.cells[static_cast<std::size_t>(lx + ex * (ly + ey * lz))] = static_cast<std::uint8_t>(k + 1);
    }
    return shape;
}

// The boxes are placed relative to `origin`, so the body can later be set at another position
// without touching them, as spawn_fragment does.
sim::PieceBody piece_body_of(const std::vector<BlockBox>& boxes, BlockPos origin) {
    sim::PieceBody body;
    body.origin = {static_cast<float>(origin.x), static_cast<float>(origin.y), static_cast<float>(origin.z)};
    double volume = 0.0;
    double friction = 0.0;
    for (const BlockBox& box : boxes) {
        const auto* def = voxel_core::block_def(box.block);
        const sim::Vec3 h{static_cast<float>(box.sx) * 0.5f, static_cast<float>(box.sy) * 0.5f,
                          static_cast<float>(box.sz) * 0.5f};
        // Subtracted as integers before the conversion, so the local offset stays exact far from
        // the world's zero. A box 3 wide from x 12 with origin 10 gets half size 1.5 and centre
        // 3.5.
        const sim::Vec3 centre{static_cast<float>(box.min.x - origin.x) + h.x, static_cast<float>(box.min.y - origin.y) + h.y,
                               static_cast<float>(box.min.z - origin.z) + h.z};
        body.boxes.push_back(sim::Cuboid{centre, h, def != nullptr ? def->density : 0.0f});
        const double v = static_cast<double>(box.sx) * box.sy * box.sz;
        volume += v;
        // Friction is averaged by volume: three cells of 0.6 and one of 1.0 give 2.8 / 4 = 0.7. A
        // block without a definition adds volume but no friction, and its box has no density.
        friction += v * (def != nullptr ? def->friction : 0.0f);
    }
    body.friction = volume > 0.0 ? static_cast<float>(friction / volume) : 0.0f;
    return body;
}

// Ids rise and are not returned, so a body that fails after taking one leaves a gap. Once they run
// out, each call gives none, but the error is logged once.
std::optional<std::uint32_t> take_debris_id(DebrisStats& stats) {
    if (stats.next_id == 0 || stats.next_id >= ID_LIMIT) {
        if (!stats.ids_exhausted_logged) engine::log::error(TARGET, "debris body ids exhausted");
        stats.ids_exhausted_logged = true;
        return std::nullopt;
    }
    return stats.next_id++;
}

namespace {

// The record of a new debris body over its cells, made this tick.
Debris new_debris(engine::World& world, std::uint32_t id, const Bounds& b, sim::BodyHandle body, std::vector<PieceCell> cells) {
    Debris d;
    d.id = id;
    d.origin = b.min;
    d.body = body;
    d.created = world.resource<runtime::SimTick>().value;
    const double ex = static_cast<double>(b.extent(0)), ey = static_cast<double>(b.extent(1)),
                 ez = static_cast<double>(b.extent(2));
    // The diagonal of the bounding box: 2x2x1 cells give 3.
    d.size = static_cast<float>(std::sqrt(ex * ex + ey * ey + ez * ez));
    d.cells = std::move(cells);
    return d;
}

}  // namespace

// The caller has taken `id` already. The cells are set to air without a comparison with the world,
// so the caller must know that they still hold these blocks.
std::optional<engine::Entity> make_debris_body(engine::World& world, std::vector<PieceCell> cells, std::uint32_t id,
                                               sim::Vec3 velocity) {
    // The shape is tried before any block is touched: a piece too large for it leaves the world
    // unchanged.
    auto shape = shape_from_cells(cells, id);
    if (!shape) return std::nullopt;
    const std::vector<BlockBox> boxes = merge_blocks_into_boxes(cells, cells.size() >= MERGE_FROM_CELLS);
    if (boxes.empty()) return std::nullopt;
    const Bounds b = bounds_of(cells);
    auto& chunks = world.resource_mut<world::World>();
    auto& changes = world.resource_mut<world::ChunkChanges>();
    // All cells become air before the first collider is refreshed, so no refresh sees a
    // half-removed piece.
    for (const PieceCell& c : cells) world::apply_block_edit(chunks, changes, c.pos, voxel_core::blocks::AIR, id);
    auto& physics = world.resource_mut<sim::PhysicsWorld>();
    // The terrain colliders lose the blocks before the body joins them.
    for (const PieceCell& c : cells) refresh_block_collider(world, c.pos);
    const auto handle = physics.add_piece_body(sim::UserValue{id, 0}, piece_body_of(boxes, b.min));
    if (!handle) return std::nullopt;
    auto& stats = world.resource_mut<DebrisStats>();
    stats.blocks_to_bodies += cells.size();
    ++stats.bodies_created;

    // Moves the cells into the record; the bounds, the boxes and the count had to be taken before.
    Debris d = new_debris(world, id, b, *handle, std::move(cells));
    d.last_position = {static_cast<float>(b.min.x), static_cast<float>(b.min.y), static_cast<float>(b.min.z)};
    // Held from the start with the velocity it is to leave with: it moves once its cover is built.
    d.held = physics.set_fixed(*handle, true);
    d.held_linvel = velocity;
    (void)cover_body_chunks(world, d, false);
    const auto pose = game::protocol::debris::pack_debris_pose(
        game::protocol::Vec3{d.last_position.x, d.last_position.y, d.last_position.z}, game::protocol::debris::Quat{});
    return world.spawn(game::replication::Replicated{}, std::move(d), std::move(*shape), pose);
}

// `debris` may be the entity's own component, so its body handle is used before the despawn ends
// that component's life.
void remove_debris_body(engine::World& world, engine::Entity entity, const Debris& debris) {
    (void)world.resource_mut<sim::PhysicsWorld>().remove_body(debris.body);
    (void)world.despawn(entity);
}

namespace {

sim::Vec3 rotate(sim::Quat q, sim::Vec3 v) {
    // v + 2w(u x v) + 2u x (u x v), u the quaternion's vector part
    const sim::Vec3 u{q.x, q.y, q.z};
    const auto cross = [](sim::Vec3 a, sim::Vec3 b) {
        return sim::Vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    };
    const sim::Vec3 t = cross(u, v);
    // The doubled product serves both remaining terms. The quaternion must have unit length; a
    // quarter turn about y takes (1, 0, 0) to (0, 0, -1).
    const sim::Vec3 t2{2.0f * t.x, 2.0f * t.y, 2.0f * t.z};
    const sim::Vec3 c = cross(u, t2);
    return {v.x + q.w * t2.x + c.x, v.y + q.w * t2.y + c.y, v.z + q.w * t2.z + c.z};
}

sim::Vec3 vec_of(BlockPos a, BlockPos b) {
    return {static_cast<float>(a.x - b.x), static_cast<float>(a.y - b.y), static_cast<float>(a.z - b.z)};
}

// One fragment of a shattered piece as a body of its own, with the parent's pose and the
// velocity of its part of the parent.
void spawn_fragment(engine::World& world, const Debris& parent, std::vector<PieceCell> cells, const sim::Pose& pose,
                    sim::Vec3 centre_of_mass, sim::Vec3 linvel, sim::Vec3 angvel) {
    auto& stats = world.resource_mut<DebrisStats>();
    const auto id = take_debris_id(stats);
    // The parent is already removed when this runs, so cells that get no body from here on are
    // gone and are counted as lost.
    if (!id) {
        stats.cells_lost += cells.size();
        return;
    }
    auto shape = shape_from_cells(cells, *id);
    const std::vector<BlockBox> boxes = merge_blocks_into_boxes(cells, cells.size() >= MERGE_FROM_CELLS);
    if (!shape || boxes.empty()) {
        stats.cells_lost += cells.size();
        return;
    }
    const Bounds b = bounds_of(cells);
    // The fragment's corner is measured in the parent's block frame and then turned with it. A
    // parent with origin (10, 5, 10) and a fragment from (12, 5, 10) give (2, 0, 0), which a
    // quarter turn about y makes (0, 0, -2).
    const sim::Vec3 off = rotate(pose.rotation, vec_of(b.min, parent.origin));
    const sim::Vec3 at{pose.position.x + off.x, pose.position.y + off.y, pose.position.z + off.z};
    sim::PieceBody body = piece_body_of(boxes, b.min);
    // Replaces the block position set by piece_body_of with the place the parent had carried these
    // cells to.
    body.origin = at;
    body.rotation = pose.rotation;
    auto& physics = world.resource_mut<sim::PhysicsWorld>();
    const auto handle = physics.add_piece_body(sim::UserValue{*id, 0}, body);
    if (!handle) {
        world.resource_mut<DebrisStats>().cells_lost += cells.size();
        return;
    }
    // The velocity of the parent's point where the fragment's centre of mass is.
    const sim::Vec3 c = physics.position(*handle).value_or(at);
    // The arm from the parent's centre of mass to the fragment's. Its cross product with the spin
    // is the extra speed there: spin (0, 2, 0) and arm (3, 0, 0) add (0, 0, -6).
    const sim::Vec3 r{c.x - centre_of_mass.x, c.y - centre_of_mass.y, c.z - centre_of_mass.z};
    const sim::Vec3 spin{angvel.y * r.z - angvel.z * r.y, angvel.z * r.x - angvel.x * r.z, angvel.x * r.y - angvel.y * r.x};
    (void)physics.set_velocities(*handle, {linvel.x + spin.x, linvel.y + spin.y, linvel.z + spin.z}, angvel);

    // Unlike a fresh piece, a fragment is not held: it moves on at once with the velocities just
    // set.
    Debris d = new_debris(world, *id, b, *handle, std::move(cells));
    d.last_position = at;
    d.last_rotation = pose.rotation;
    // Carried over, so that breaking up does not make the pieces young again, though `created` is
    // this tick.
    d.age = parent.age;
    d.long_lived = parent.long_lived;
    ++world.resource_mut<DebrisStats>().fragments;
    (void)cover_body_chunks(world, d, false);
    const auto packed = game::protocol::debris::pack_debris_pose(
        game::protocol::Vec3{at.x, at.y, at.z},
        game::protocol::debris::Quat{pose.rotation.x, pose.rotation.y, pose.rotation.z, pose.rotation.w});
    world.spawn(game::replication::Replicated{}, std::move(d), std::move(*shape), packed);
}

}  // namespace

// Groups the cells into 2x2x2 cubes counted from `origin`: a bar of five cells along x gives parts
// of 2, 2 and 1. A piece that lies within one cube falls into single cells instead, or it would
// come back whole. Fewer than two cells give no parts. Cells of one cube stay together even if
// they do not touch.
std::vector<std::vector<PieceCell>> shatter_fragments(const std::vector<PieceCell>& cells, BlockPos origin) {
    std::vector<std::vector<PieceCell>> out;
    if (cells.size() < 2) return out;
    // The ordered map fixes the order of the parts, lowest layer first, and with it the ids they
    // get. `origin` must be the minimum corner: negative offsets would round towards zero and fall
    // into the wrong cube.
    std::map<std::tuple<std::int32_t, std::int32_t, std::int32_t>, std::vector<PieceCell>> cubes;
    for (const PieceCell& c : cells)
        cubes[{(c.pos.y - origin.y) / 2, (c.pos.x - origin.x) / 2, (c.pos.z - origin.z) / 2}].push_back(c);
    if (cubes.size() == 1) {
        for (const PieceCell& c : cells) out.push_back({c});
        return out;
    }
    for (auto& [key, part] : cubes) out.push_back(std::move(part));
    return out;
}

std::uint64_t live_debris_bodies(engine::World& world) {
    const auto& physics = world.resource<sim::PhysicsWorld>();
    std::uint64_t live = 0;
    world.each<const Debris>([&](engine::Entity, const Debris& d) {
        if (d.frozen) return;
        // Held bodies count although they are fixed, and balls count too, since they carry a
        // Debris record. Frozen and sleeping ones are left out.
        if (d.held || (physics.contains(d.body) && !physics.is_sleeping(d.body))) ++live;
    });
    return live;
}

std::size_t shatter_struck_pieces(engine::World& world) {
    struct Struck {
        std::uint32_t id;
        engine::Entity entity;
    };
    std::vector<Struck> struck;
    // Entities are gathered first and changed later, because the loop below despawns and spawns
    // records of the very kind walked here.
    world.each<Debris>([&](engine::Entity e, Debris& d) {
        if (d.kind == KIND_PIECE && d.mark_state == 0 && !d.held && !d.frozen && d.cells.size() >= 2)
            struck.push_back({d.id, e});
    });
    // By id, so that the fragments take their ids in the same order every run.
    std::sort(struck.begin(), struck.end(), [](const Struck& a, const Struck& b) { return a.id < b.id; });
    if (struck.empty()) return 0;
    const std::uint64_t cap = world.resource<DebrisStats>().live_cap;
    std::uint64_t live = live_debris_bodies(world);
    std::size_t broken = 0;
    for (const Struck& s : struck) {
        // Looked up anew for each piece, as the spawns and removals of earlier rounds may have
        // moved the component.
        Debris* found = world.get_mut<Debris>(s.entity);
        if (found == nullptr) continue;
        std::vector<std::vector<PieceCell>> parts = shatter_fragments(found->cells, found->origin);
        // The fragments count against the live cap as admitted pieces do: a piece they would
        // take past it stays whole, and its strike is spent so that it does not break up later
        // where it came to rest.
        const auto& physics = world.resource<sim::PhysicsWorld>();
        const bool counted = physics.contains(found->body) && !physics.is_sleeping(found->body);
        // The parent leaves the count only if it was in it, and the minimum keeps the unsigned
        // value from wrapping. With 10 live, an awake parent and 4 parts, after is 13; under a cap
        // of 12 the piece stays whole, and a later one with fewer parts may still break.
        const std::uint64_t after = live - std::min<std::uint64_t>(live, counted ? 1 : 0) + parts.size();
        if (after > cap) {
            found->mark_state = MARK_KEPT_WHOLE;
            continue;
        }
        // A copy, because removing the entity destroys what `found` points to. Pose, centre of
        // mass and velocities are likewise read while the body still exists.
        const Debris parent = *found;
        const auto pose = physics.frame_pose(parent.body);
        const auto com = physics.position(parent.body);
        if (!pose || !com) continue;
        const sim::Vec3 linvel = physics.linear_velocity(parent.body).value_or(sim::Vec3{});
        const sim::Vec3 angvel = physics.angular_velocity(parent.body).value_or(sim::Vec3{});
        remove_debris_body(world, s.entity, parent);
        // Counts all the parts as live, even one that then fails to get a body, so the running
        // count does not fall short because of it.
        live = after;
        for (auto& part : parts) spawn_fragment(world, parent, std::move(part), *pose, *com, linvel, angvel);
        ++world.resource_mut<DebrisStats>().shattered;
        ++broken;
    }
    return broken;
}

}  // namespace server::debris
