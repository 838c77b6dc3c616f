#pragma once
// Building blocks of the terrain-v5 layout: jittered cell points, soft Voronoi weights and value
// noise on rotated, scaled lattices.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace voxel_core::worldgen::v5 {

struct CellPoint {
    std::int64_t x = 0;
    std::int64_t z = 0;
    friend bool operator==(const CellPoint&, const CellPoint&) = default;
};

// The centre of cell (cx, cz) of size `cell`, moved by -jitter .. +jitter in steps of 4.
CellPoint jittered_cell_point(std::uint64_t seed, std::int64_t cell, std::int64_t jitter, std::uint64_t salt,
                              std::int64_t cx, std::int64_t cz);

// Weights of nine cells from their squared distances; the nearest has raw weight 1 and cells more
// than `width` farther than it get 0.
std::array<double, 9> soft_cell_weights(const std::array<std::int64_t, 9>& d2, double width);

// The 3 x 3 neighbourhood order of every cell blend: x offset fastest.
inline constexpr std::array<std::array<std::int64_t, 2>, 9> NEIGHBOURS_3X3 = {{
    {-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {0, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1},
}};

struct RotatedOctave {
    double dx = 0;
    double dz = 0;
    double scale = 0;  // cell size x direction length
    std::uint64_t layer = 0;
    double offset_u = 0;
    double offset_v = 0;
};

// The four octaves of set `set` starting at direction index `first` with cell `cell`.
std::array<RotatedOctave, 4> rotated_octaves(std::uint32_t first, std::uint64_t set, std::int32_t cell,
                                             std::uint64_t seed);

// Corner hash and smoothstep blend of the value noise at the continuous lattice position (u, v);
// `key` is the seed term of the corner hash (seed XOR layer x K_LAYER for a layer).
double lattice_noise(std::uint64_t key, double u, double v);

// Value noise of the octave's layer on a lattice turned to its direction; in [0, 1).
double rotated_noise(std::uint64_t seed, const RotatedOctave& o, double x, double z);

// A table of per-cell records over an inclusive cell rectangle, row-major with x fastest.
template <class T>
struct CellTable {
    std::int64_t cx0 = 0;
    std::int64_t cz0 = 0;
    std::int64_t nx = 0;
    std::int64_t nz = 0;
    std::vector<T> cells;

    const T* find(std::int64_t cx, std::int64_t cz) const {
        const std::int64_t i = cx - cx0;
        const std::int64_t j = cz - cz0;
        if (i < 0 || j < 0 || i >= nx || j >= nz) return nullptr;
        return &cells[static_cast<std::size_t>(i + j * nx)];
    }
    T* find(std::int64_t cx, std::int64_t cz) {
        return const_cast<T*>(static_cast<const CellTable&>(*this).find(cx, cz));
    }
};

// Above this many cells a table stays empty and cells are computed where asked: an area of far
// apart points must not cost memory in proportion to the square of their distance.
inline constexpr std::int64_t CELL_TABLE_LIMIT = 16384;

// Fills the table for cells [cx0, cx1] x [cz0, cz1] with make(cx, cz). An empty range on either
// axis (an area across an end of the block range, whose last corner wrapped below its first)
// gives an empty table.
template <class T, class F>
CellTable<T> fill_cell_table(std::int64_t cx0, std::int64_t cz0, std::int64_t cx1, std::int64_t cz1, F&& make) {
    CellTable<T> t;
    if (cx1 < cx0 || cz1 < cz0 || (cx1 - cx0 + 1) * (cz1 - cz0 + 1) > CELL_TABLE_LIMIT) return t;
    t.cx0 = cx0;
    t.cz0 = cz0;
    t.nx = cx1 - cx0 + 1;
    t.nz = cz1 - cz0 + 1;
    t.cells.reserve(static_cast<std::size_t>(t.nx * t.nz));
    for (std::int64_t cz = cz0; cz <= cz1; ++cz)
        for (std::int64_t cx = cx0; cx <= cx1; ++cx) t.cells.push_back(make(cx, cz));
    return t;
}

}  // namespace voxel_core::worldgen::v5
