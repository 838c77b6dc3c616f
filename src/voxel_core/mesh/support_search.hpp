#pragma once
// For every solid cell of a box: how many solid cells would lose their last link to the ground
// if it were taken away. One stackless depth-first pass over the box.
#include <array>
#include <cstdint>
#include <vector>

namespace voxel_core::mesh {

inline constexpr std::uint16_t SUPPORT_FLOATING = 65535;
inline constexpr std::uint16_t SUPPORT_MAX_COUNT = 65534;

struct SupportViewGrid {
    std::array<std::int32_t, 3> origin{};  // low corner, blocks
    std::array<std::uint32_t, 3> size{};   // cells per axis, 1..64
    // One bit per cell of the box bordered by one cell on each side.
    std::vector<std::uint64_t> present;
    std::vector<std::uint64_t> anchored;
    std::uint32_t stride_z = 0;  // x size + 2
    std::uint32_t stride_y = 0;  // (x size + 2)(z size + 2)
    // Outputs, one entry per cell index, reused between searches.
    std::vector<std::uint32_t> discovery;
    std::vector<std::uint32_t> low;
    std::vector<std::uint8_t> walk_state;
    std::vector<std::uint16_t> carried;
    std::uint32_t unanchored_cells = 0;  // present and not anchored
    std::uint32_t reached_cells = 0;     // reached from the ground

    // Index of the cell at offset (dx, dy, dz) from the origin (each -1 .. size).
    std::uint32_t index(std::int32_t dx, std::int32_t dy, std::int32_t dz) const {
        return static_cast<std::uint32_t>(dz + 1) * stride_z + static_cast<std::uint32_t>(dx + 1) +
               static_cast<std::uint32_t>(dy + 1) * stride_y;
    }
    static bool bit(const std::vector<std::uint64_t>& set, std::uint32_t i) {
        return (i >> 6) < set.size() && ((set[i >> 6] >> (i & 63)) & 1u) != 0;
    }
    bool is_present(std::uint32_t i) const { return bit(present, i); }
    bool is_anchored(std::uint32_t i) const { return bit(anchored, i); }
    void set_present(std::uint32_t i) { present[i >> 6] |= std::uint64_t{1} << (i & 63); }
    void set_anchored(std::uint32_t i) { anchored[i >> 6] |= std::uint64_t{1} << (i & 63); }
};

// Sizes clamped to 1..64, strides set, both input sets cleared to the bordered box.
void support_grid_reset(SupportViewGrid& grid, std::uint32_t sx, std::uint32_t sy, std::uint32_t sz);

// Fills discovery, low, walk state, carried counts and the two totals.
void support_search(SupportViewGrid& grid);

}  // namespace voxel_core::mesh
