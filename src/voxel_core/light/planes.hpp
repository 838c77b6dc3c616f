#pragma once
// Bit planes of a light window: one 64-bit word per (row = window y, column = window z), bit = window x.
#include <algorithm>
#include <array>
#include <cstdint>

#include "voxel_core/mesh/chunk_view.hpp"

namespace voxel_core::light {

using mesh::ChunkView;
using mesh::SolidKind;

inline constexpr int WINDOW_SIZE = 62;

// Window row r and column c live at [r + 1][c + 1]; the outer ring stays zero so that reads
// one step past a window's edge see no light.
struct BitPlane {
    std::array<std::array<std::uint64_t, 64>, 64> words{};

    std::uint64_t& at(int row, int col) { return words[static_cast<std::size_t>(row + 1)][static_cast<std::size_t>(col + 1)]; }
    std::uint64_t at(int row, int col) const { return words[static_cast<std::size_t>(row + 1)][static_cast<std::size_t>(col + 1)]; }
};

// Half-open window rows [row_begin, row_end) x columns [col_begin, col_end).
struct PlaneWindow {
    int row_begin = 0;
    int row_end = 0;
    int col_begin = 0;
    int col_end = 0;

    bool empty() const { return row_begin >= row_end || col_begin >= col_end; }
};

// Builds a window from unclipped bounds: clipped to [0, 62], an end below its begin raised to it.
inline PlaneWindow clipped_window(int rb, int re, int cb, int ce) {
    auto clip = [](int v) { return std::clamp(v, 0, WINDOW_SIZE); };
    PlaneWindow w{clip(rb), clip(re), clip(cb), clip(ce)};
    w.row_end = std::max(w.row_end, w.row_begin);
    w.col_end = std::max(w.col_end, w.col_begin);
    return w;
}

inline PlaneWindow intersect(const PlaneWindow& a, const PlaneWindow& b) {
    return clipped_window(std::max(a.row_begin, b.row_begin), std::min(a.row_end, b.row_end),
                          std::max(a.col_begin, b.col_begin), std::min(a.col_end, b.col_end));
}

// The 26 neighbours of a chunk, offset (dx, dy, dz) at (dx+1) + 3(dy+1) + 9(dz+1), less one above 13.
using Neighbours26 = std::array<const ChunkView*, 26>;

inline constexpr int neighbour_slot(int dx, int dy, int dz) {
    const int n = (dx + 1) + 3 * (dy + 1) + 9 * (dz + 1);
    return n > 13 ? n - 1 : n;
}

using ChunkNeighbours26 = std::array<const Chunk*, 26>;

// Views of present neighbours, kept in `storage`.
inline Neighbours26 neighbour_views(const ChunkNeighbours26& chunks, std::array<ChunkView, 26>& storage) {
    Neighbours26 nb{};
    for (std::size_t i = 0; i < 26; ++i) {
        if (chunks[i] != nullptr) {
            storage[i] = mesh::view_of(*chunks[i]);
            nb[i] = &storage[i];
        }
    }
    return nb;
}

// The chunk at offset (dx, dy, dz) from the lit chunk; null when absent or beyond one step.
inline const ChunkView* chunk_at_offset(const ChunkView& chunk, const Neighbours26& nb, int dx, int dy, int dz) {
    if (dx < -1 || dx > 1 || dy < -1 || dy > 1 || dz < -1 || dz > 1) {
        return nullptr;
    }
    if (dx == 0 && dy == 0 && dz == 0) {
        return &chunk;
    }
    return nb[static_cast<std::size_t>(neighbour_slot(dx, dy, dz))];
}

// dst = src dilated by one face step, over the window only.
void dilate_plane(const BitPlane& src, BitPlane& dst, const PlaneWindow& window);

// Passability (bit set = light passes) of cells (x0 + i, y0 + r, z0 + c), chunk-local to `chunk`,
// for every (r, c) of the window; missing and Full chunks block, bits 62 and 63 block.
void build_passability_plane(const ChunkView& chunk, const Neighbours26& nb, int x0, int y0, int z0,
                             const PlaneWindow& window, BitPlane& dst);

}  // namespace voxel_core::light
