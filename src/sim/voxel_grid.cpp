/*
 * Keeps one byte per voxel, a solid bit plus one bit per face that touches a solid neighbour,
 * along with a solid count and a bounding box. Bulk loading from a chunk marks all the solids and
 * then computes the face bits in one pass, while single edits patch the voxel and its neighbours
 * together. An empty voxel is stored as 0, which the layer masks rely on when they compare two
 * grids across a seam.
 */
#include "sim/voxel_grid.hpp"

#include <algorithm>
#include <cstdlib>

namespace sim {

namespace {

int component(Offset d, int axis) { return axis == 0 ? d.x : (axis == 1 ? d.y : d.z); }

// The key of (u, v) on a layer across `axis`: rows along (axis + 1) mod 3, bits along (axis + 2) mod 3.
void key_on_layer(int axis, int layer, int u, int v, int& x, int& y, int& z) {
    int c[3];
    c[axis] = layer;
    c[(axis + 1) % 3] = u;
    c[(axis + 2) % 3] = v;
    x = c[0];
    y = c[1];
    z = c[2];
}

}  // namespace

// Sets or clears the facing bit in each solid neighbour and returns the voxel's own face bits;
// set_voxel drops that result when clearing.
std::uint8_t VoxelGrid::update_neighbours_of(int x, int y, int z, bool solid) {
    std::uint8_t own = 0;
    for (int i = 0; i < 6; ++i) {
        const Offset o = FACE_OFFSETS[static_cast<std::size_t>(i)];
        const int nx = x + o.x, ny = y + o.y, nz = z + o.z;
        if (!inside(nx, ny, nz)) continue;
        std::uint8_t& n = voxels_[index(nx, ny, nz)];
        if ((n & SOLID_BIT) == 0) continue;
        // Relies on FACE_OFFSETS storing opposite directions in adjacent pairs: face 2 pairs with
        // 3, so i = 2 sets bit 3 in the neighbour.
        const std::uint8_t toward = static_cast<std::uint8_t>(1u << (i ^ 1));  // the neighbour's face toward the key
        n = solid ? static_cast<std::uint8_t>(n | toward) : static_cast<std::uint8_t>(n & ~toward);
        own |= static_cast<std::uint8_t>(1u << i);
    }
    return own;
}

bool VoxelGrid::set_voxel(int x, int y, int z, bool solid) {
    // An unchanged voxel must stop here, or the solid count would drift.
    if (!inside(x, y, z) || this->solid(x, y, z) == solid) return false;
    const std::uint8_t flags = update_neighbours_of(x, y, z, solid);
    voxels_[index(x, y, z)] = solid ? static_cast<std::uint8_t>(SOLID_BIT | flags) : std::uint8_t{0};
    solid_count_ = solid ? solid_count_ + 1 : solid_count_ - 1;
    // Clearing never shrinks the box, so it may be larger than the remaining solids need.
    if (solid) grow(x, y, z);
    return true;
}

// Only adds bits, and the mask keeps callers from altering the solid bit.
void VoxelGrid::add_flags(int x, int y, int z, std::uint8_t flags) {
    if (!solid(x, y, z)) return;
    voxels_[index(x, y, z)] |= static_cast<std::uint8_t>(flags & NEIGHBOUR_BITS);
}

VoxelGrid grid_of_chunk(const voxel_core::Chunk& chunk) {
    VoxelGrid g;
    if (chunk.solid_kind() == voxel_core::SolidMaskKind::AllEmpty) return g;
    // Solid voxels first, then every solid voxel's flags from its six neighbours.
    for (std::uint32_t i = 0; i < voxel_core::CHUNK_CELLS; ++i)
        if (chunk.solid_at(i)) g.mark_solid(i);
    g.flag_inner_faces();
    return g;
}

void VoxelGrid::mark_solid(std::uint32_t cell) {
    // A repeated cell is counted once.
    if (voxels_[cell] != 0) return;
    voxels_[cell] = SOLID_BIT;
    ++solid_count_;
    const voxel_core::LocalPos p = voxel_core::local_pos_of_cell(cell);
    grow(p.x, p.y, p.z);
}

void VoxelGrid::grow(int x, int y, int z) {
    const int at[3] = {x, y, z};
    for (int a = 0; a < 3; ++a) {
        lo_[static_cast<std::size_t>(a)] = std::min(lo_[static_cast<std::size_t>(a)], static_cast<std::uint8_t>(at[a]));
        // The upper bound is exclusive: a lone voxel at x = 3 gives 3 and 4.
        hi_[static_cast<std::size_t>(a)] = std::max(hi_[static_cast<std::size_t>(a)], static_cast<std::uint8_t>(at[a] + 1));
    }
}

// Rebuilds the face bits from scratch, so bits merged earlier through add_flags are lost. Working
// in place is fine because the solid bits it reads stay unchanged.
void VoxelGrid::flag_inner_faces() {
    for (int y = 0; y < SIZE; ++y)
        for (int z = 0; z < SIZE; ++z)
            for (int x = 0; x < SIZE; ++x) {
                std::uint8_t& v = voxels_[index(x, y, z)];
                if (v == 0) continue;
                std::uint8_t flags = 0;
                for (int i = 0; i < 6; ++i) {
                    const Offset o = FACE_OFFSETS[static_cast<std::size_t>(i)];
                    if (solid(x + o.x, y + o.y, z + o.z)) flags |= static_cast<std::uint8_t>(1u << i);
                }
                v = static_cast<std::uint8_t>(SOLID_BIT | flags);
            }
}

FaceMask face_layer_mask(const VoxelGrid& grid, int axis, int layer) {
    FaceMask m{};
    for (int u = 0; u < voxel_core::CHUNK_SIZE; ++u) {
        std::uint32_t row = 0;
        for (int v = 0; v < voxel_core::CHUNK_SIZE; ++v) {
            int x = 0, y = 0, z = 0;
            key_on_layer(axis, layer, u, v, x, y, z);
            // Bit v of row u, so a row holds at most 32 voxels.
            if (grid.state(x, y, z) != 0) row |= 1u << v;
        }
        m[static_cast<std::size_t>(u)] = row;
    }
    return m;
}

int seam_axis(Offset d) {
    const int ax = std::abs(d.x), ay = std::abs(d.y), az = std::abs(d.z);
    // Ties go to x, then y, so (0, 1, -1) yields axis 1.
    if (ax >= ay && ax >= az) return 0;
    return ay >= az ? 1 : 2;
}

FaceMask shared_face_mask(const VoxelGrid& a, const VoxelGrid& b, Offset d) {
    const int axis = seam_axis(d);
    constexpr int last = voxel_core::CHUNK_SIZE - 1;
    // For d = (-1, 0, 0), layer 0 of a meets the last layer of b.
    const int la = component(d, axis) >= 0 ? last : 0;
    const FaceMask ma = face_layer_mask(a, axis, la);
    const FaceMask mb = face_layer_mask(b, axis, last - la);
    FaceMask out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = ma[i] & mb[i];
    return out;
}

}  // namespace sim
