#pragma once
// The voxels of one chunk collider: 32^3 bytes, each empty or solid with six neighbour flags
// that say which faces touch another solid voxel. Faces with their flag set are inner faces
// and make no contacts. Grids are shared between shapes and copied before a write (see
// ChunkShape in physics_world.hpp).
#include <array>
#include <cstdint>

#include "voxel_core/chunk.hpp"

namespace sim {

// Neighbour flag bits in the order -x, +x, -y, +y, -z, +z; bit 6 marks a solid voxel.
inline constexpr std::uint8_t NEIGHBOUR_BITS = 0x3f;
inline constexpr std::uint8_t SOLID_BIT = 0x40;

// The direction of flag bit i: axis i / 2, negative for even i.
struct Offset {
    int x = 0, y = 0, z = 0;
};
inline constexpr std::array<Offset, 6> FACE_OFFSETS = {{{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}}};

// 32 rows of 32 bits over one face layer: across axis a, rows run along (a + 1) mod 3 and bits
// along (a + 2) mod 3.
using FaceMask = std::array<std::uint32_t, voxel_core::CHUNK_SIZE>;

class VoxelGrid {
public:
    static constexpr int SIZE = 32;

    static bool inside(int x, int y, int z) {
        return x >= 0 && x < SIZE && y >= 0 && y < SIZE && z >= 0 && z < SIZE;
    }
    // Keys outside 0..31 read as empty.
    std::uint8_t state(int x, int y, int z) const {
        return inside(x, y, z) ? voxels_[index(x, y, z)] : std::uint8_t{0};
    }
    bool solid(int x, int y, int z) const { return (state(x, y, z) & SOLID_BIT) != 0; }
    std::uint32_t solid_count() const { return solid_count_; }

    // Sets one voxel inside the grid, with its own flags and its solid neighbours' flags.
    // False when it was already in that state.
    bool set_voxel(int x, int y, int z, bool solid);
    // The voxels around key (x, y, z), which may lie one step outside the grid, learn that a
    // voxel there is solid or empty; returns the flags such a voxel would have toward this
    // grid's solid voxels.
    std::uint8_t update_neighbours_of(int x, int y, int z, bool solid);
    void add_flags(int x, int y, int z, std::uint8_t flags);
    // For whole-grid builds: a cell (x + 32 z + 1024 y) becomes solid without flags, and then
    // every solid voxel takes its flags toward the grid's solid voxels at once.
    void mark_solid(std::uint32_t cell);
    void flag_inner_faces();

    // A box holding every voxel that became solid, in cells, `hi` past the end (empty when
    // lo > hi on an axis). It only grows: a voxel going empty leaves it as it was.
    const std::array<std::uint8_t, 3>& bounds_lo() const { return lo_; }
    const std::array<std::uint8_t, 3>& bounds_hi() const { return hi_; }

    static std::size_t index(int x, int y, int z) {
        return voxel_core::cell_index(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), static_cast<std::uint32_t>(z));
    }

private:
    std::array<std::uint8_t, voxel_core::CHUNK_CELLS> voxels_{};
    std::uint32_t solid_count_ = 0;
    std::array<std::uint8_t, 3> lo_{SIZE, SIZE, SIZE};
    std::array<std::uint8_t, 3> hi_{0, 0, 0};
    void grow(int x, int y, int z);
};

// Calls fn(x, y, z, face) for every exposed face (flag clear) of a solid voxel in the cells
// lo .. hi - 1 (clamped to the grid) whose plane lies within [lo, hi] on its axis: what the
// collider hands the contact generation for a query box in chunk-local coordinates.
template <typename Fn>
void each_exposed_face(const VoxelGrid& grid, const float lo[3], const float hi[3], Fn&& fn) {
    int from[3], to[3];
    for (int a = 0; a < 3; ++a) {
        from[a] = lo[a] <= 0.0f ? 0 : (lo[a] >= 32.0f ? 32 : static_cast<int>(lo[a]));
        to[a] = hi[a] <= 0.0f ? 0 : (hi[a] >= 32.0f ? 32 : static_cast<int>(hi[a]) + (static_cast<float>(static_cast<int>(hi[a])) < hi[a]));
    }
    for (int y = from[1]; y < to[1]; ++y)
        for (int z = from[2]; z < to[2]; ++z)
            for (int x = from[0]; x < to[0]; ++x) {
                const std::uint8_t s = grid.state(x, y, z);
                if ((s & SOLID_BIT) == 0 || (s & NEIGHBOUR_BITS) == NEIGHBOUR_BITS) continue;
                const int at[3] = {x, y, z};
                for (int face = 0; face < 6; ++face) {
                    if ((s >> face) & 1u) continue;
                    const int axis = face / 2;
                    const float plane = static_cast<float>(at[axis] + (face & 1));
                    if (plane < lo[axis] || plane > hi[axis]) continue;
                    fn(x, y, z, face);
                }
            }
}

// The grid of a chunk's solid mask, with every inner flag inside the chunk set.
VoxelGrid grid_of_chunk(const voxel_core::Chunk& chunk);

// Solid voxels of one layer (0 or 31) across `axis`.
FaceMask face_layer_mask(const VoxelGrid& grid, int axis, int layer);
// The seam cells solid on both sides, for b lying at direction `d` from a.
FaceMask shared_face_mask(const VoxelGrid& a, const VoxelGrid& b, Offset d);
// The axis of a direction: its largest component, ties to x over y and z, y over z.
int seam_axis(Offset d);

}  // namespace sim
