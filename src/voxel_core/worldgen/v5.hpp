#pragma once
// terrain-v5 column samples, ground levels and the coarse 4-block grid of a layout.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "voxel_core/worldgen/climate.hpp"
#include "voxel_core/worldgen/v5_layout.hpp"

namespace voxel_core::worldgen::v5 {

// The sample of a column. On a layout with a grid ask only at lattice points: a grid slot holds
// the first sample computed for its lattice cell.
V5Sample v5_sample(V5Layout& layout, std::int32_t x, std::int32_t z);

double v5_ground_level(const V5Sample& s);

double v5_lattice_height(V5Layout& layout, std::int32_t x, std::int32_t z);

struct GridCorners {
    double h00 = 0;
    double h10 = 0;
    double h01 = 0;
    double h11 = 0;
    double fx = 0;
    double fz = 0;
};
GridCorners v5_grid_corners(V5Layout& layout, std::int32_t x, std::int32_t z);

// Rise per block of the ground at a column.
double v5_grid_slope(V5Layout& layout, std::int32_t x, std::int32_t z);

// The column sits at the foot or top of a step.
bool v5_step_edge_at(V5Layout& layout, std::int32_t x, std::int32_t z);

// Stores the 11 x 11 ground levels of chunk column (chunk_x, chunk_z), lattice points from
// (32 chunk_x - 4, 32 chunk_z - 4), x fastest; points outside the grid are skipped.
void v5_grid_store(V5Layout& layout, std::int32_t chunk_x, std::int32_t chunk_z, const std::array<double, 121>& values);

struct ColumnXZ {
    std::int32_t x = 0;
    std::int32_t z = 0;
};
// Ground levels of 1 to 8 scattered points, without vale sinks.
std::vector<double> v5_heights_at(std::uint64_t seed, std::span<const ColumnXZ> points);

struct FarTree {
    std::uint32_t tree = 0;  // 1 when a tree stands on the column
    std::int32_t tree_kind = 0;
    std::uint16_t leaf = 0;
    friend bool operator==(const FarTree&, const FarTree&) = default;
};
// Tree marks of columns (x0 + step (i mod count_x), z0 + step (i div count_x)) for far tiles;
// empty for other kinds than terrain-v5 and for an empty grid.
std::vector<FarTree> v5_far_trees(std::uint8_t kind, std::uint64_t seed, std::int32_t x0, std::int32_t z0,
                                  std::int32_t count_x, std::int32_t count_z, std::int32_t step);

// 2-D value noise of one layer over a chunk column; corner and cell are multiples of 32.
struct NoiseTile {
    std::array<double, 32> lower{};  // per x offset, the lattice rows blended along x
    std::array<double, 32> upper{};
    std::array<double, 32> fade{};   // per z offset
    double at(std::int32_t i, std::int32_t j) const {
        const auto a = static_cast<std::size_t>(i);
        const double lo = lower[a];
        return lo + fade[static_cast<std::size_t>(j)] * (upper[a] - lo);
    }
};
NoiseTile noise_tile(std::uint64_t seed, std::uint64_t layer, std::int32_t x0, std::int32_t z0, std::int32_t cell);

}  // namespace voxel_core::worldgen::v5
