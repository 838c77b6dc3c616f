/*
 * Keeps each chunk's voxel grid in step with block edits and with the grids across its faces. An
 * edit goes from world position to chunk and local cell, into that chunk's grid, then into the
 * neighbours whose border it touches. Stitching and unstitching do the same exchange for a whole
 * face, walking the set bits of a shared face mask. All of them find colliders through
 * collider_index, whose handles must be dropped when their collider is removed.
 */
#include "sim/chunk_colliders.hpp"

#include <bit>
#include <cassert>

namespace sim {

namespace {

using voxel_core::CHUNK_SIZE;
using voxel_core::ChunkPos;

// A handle in the index always names a live chunk collider.
ColliderHandle checked(const PhysicsWorld& physics, ColliderHandle h) {
    assert(physics.contains(h) && "collider_index names a collider that is gone");
    (void)physics;
    // The cast above keeps the parameter used when NDEBUG removes the assert.
    return h;
}

// Empty both for an untracked chunk and for a tracked one without a collider, so callers skip
// either alike.
std::optional<ColliderHandle> collider_of(const Colliders& colliders, const PhysicsWorld& physics, ChunkPos c) {
    const auto it = colliders.collider_index.find(c);
    if (it == colliders.collider_index.end() || !it->second) return std::nullopt;
    return checked(physics, *it->second);
}

ChunkPos offset(ChunkPos c, Offset d) { return {c.x + d.x, c.y + d.y, c.z + d.z}; }

// Calls fn(x, y, z) for a's voxel of every set bit of the seam mask toward d.
template <typename Fn>
void each_seam_voxel(const FaceMask& mask, Offset d, Fn&& fn) {
    const int axis = seam_axis(d);
    // The layer of a that touches the neighbour: 31 toward a positive offset, 0 toward a negative
    // one.
    const int along = (axis == 0 ? d.x : (axis == 1 ? d.y : d.z)) >= 0 ? CHUNK_SIZE - 1 : 0;
    for (int u = 0; u < CHUNK_SIZE; ++u) {
        std::uint32_t row = mask[static_cast<std::size_t>(u)];
        while (row != 0) {
            const int v = std::countr_zero(row);
            row &= row - 1;
            int c[3];
            c[axis] = along;
            // Row and bit follow the axes after the seam's, cyclically: toward +x, bit 7 of row 5
            // is voxel (31, 5, 7).
            c[(axis + 1) % 3] = u;
            c[(axis + 2) % 3] = v;
            fn(c[0], c[1], c[2]);
        }
    }
}

}  // namespace

// Does not touch collider_index; the caller stores the handle.
ColliderHandle insert_chunk_collider(PhysicsWorld& physics, ChunkPos chunk, std::shared_ptr<const VoxelGrid> grid) {
    return physics.insert_chunk_collider(chunk, std::move(grid));
}

bool set_collider_voxel(Colliders& colliders, PhysicsWorld& physics, voxel_core::BlockPos pos, bool solid) {
    const ChunkPos chunk = voxel_core::chunk_pos_of(pos);
    const voxel_core::LocalPos l = voxel_core::local_pos_of(pos);
    const auto entry = colliders.collider_index.find(chunk);
    if (entry == colliders.collider_index.end()) return false;
    const int x = l.x, y = l.y, z = l.z;
    if (entry->second) {
        const ColliderHandle h = checked(physics, *entry->second);
        // Read through the const grid first: grid_mut copies a shared grid, which an edit that
        // changes nothing should not cost.
        if (physics.grid(h)->solid(x, y, z) == solid) return true;
        physics.grid_mut(h)->set_voxel(x, y, z, solid);
    } else {
        if (!solid) return true;
        auto grid = std::make_shared<VoxelGrid>();
        grid->set_voxel(x, y, z, true);
        entry->second = insert_chunk_collider(physics, chunk, std::move(grid));
    }
    const ColliderHandle own = *entry->second;
    const int key[3] = {x, y, z};
    for (int axis = 0; axis < 3; ++axis) {
        // At most one face per axis, so a corner such as (0, 31, 0) reaches three neighbours: -x,
        // +y and -z.
        if (key[axis] != 0 && key[axis] != CHUNK_SIZE - 1) continue;
        const int face = axis * 2 + (key[axis] == CHUNK_SIZE - 1 ? 1 : 0);
        const Offset d = FACE_OFFSETS[static_cast<std::size_t>(face)];
        const auto other = collider_of(colliders, physics, offset(chunk, d));
        if (!other) continue;
        // The voxel in the neighbour's coordinates, one cell outside its grid: x = 31 toward +x
        // becomes -1, x = 0 toward -x becomes 32.
        const std::uint8_t toward = physics.grid_mut(*other)->update_neighbours_of(
            x - CHUNK_SIZE * d.x, y - CHUNK_SIZE * d.y, z - CHUNK_SIZE * d.z, solid);
        if (solid) physics.grid_mut(own)->add_flags(x, y, z, toward);
    }
    if (!solid) {
        // What rested on the voxel falls (the box reaches a little past the cell, to a body
        // lying on one of its faces).
        constexpr float REACH = 0.05f;
        const float x0 = static_cast<float>(pos.x), y0 = static_cast<float>(pos.y), z0 = static_cast<float>(pos.z);
        // Must come before the removal below, since release_bodies_on does nothing for a stale
        // handle.
        physics.release_bodies_on(own, {{x0 - REACH, y0 - REACH, z0 - REACH}, {x0 + 1 + REACH, y0 + 1 + REACH, z0 + 1 + REACH}});
    }
    if (!solid && physics.grid(own)->solid_count() == 0) {
        physics.remove_collider(own);
        // The map entry stays, so the chunk remains tracked and a later solid voxel builds a new
        // collider.
        entry->second.reset();
    }
    return true;
}

void stitch_chunk_seam(Colliders& colliders, PhysicsWorld& physics, ChunkPos a, ChunkPos b) {
    const auto ha = collider_of(colliders, physics, a);
    const auto hb = collider_of(colliders, physics, b);
    if (!ha || !hb) return;
    const Offset d{b.x - a.x, b.y - a.y, b.z - a.z};
    // Taking both mutable grids first gives each collider its own copy if they shared one, so
    // flags for one chunk never land in the other.
    VoxelGrid& ga = *physics.grid_mut(*ha);
    VoxelGrid& gb = *physics.grid_mut(*hb);
    const FaceMask mask = shared_face_mask(ga, gb, d);
    each_seam_voxel(mask, d, [&](int x, int y, int z) {
        ga.add_flags(x, y, z,
                     gb.update_neighbours_of(x - CHUNK_SIZE * d.x, y - CHUNK_SIZE * d.y, z - CHUNK_SIZE * d.z, true));
    });
}

// Only the neighbours' grids change; the handle must still be live, as its grid supplies the mask.
void unstitch_chunk_seams(Colliders& colliders, PhysicsWorld& physics, ChunkPos chunk, ColliderHandle handle) {
    static constexpr int ORDER[6] = {1, 0, 3, 2, 5, 4};  // +x, -x, +y, -y, +z, -z
    for (const int face : ORDER) {
        const Offset d = FACE_OFFSETS[static_cast<std::size_t>(face)];
        const auto other = collider_of(colliders, physics, offset(chunk, d));
        if (!other || *other == handle) continue;
        const FaceMask mask = shared_face_mask(*physics.grid(handle), *physics.grid(*other), d);
        VoxelGrid& gn = *physics.grid_mut(*other);
        each_seam_voxel(mask, d, [&](int x, int y, int z) {
            (void)gn.update_neighbours_of(x - CHUNK_SIZE * d.x, y - CHUNK_SIZE * d.y, z - CHUNK_SIZE * d.z, false);
        });
    }
}

}  // namespace sim
