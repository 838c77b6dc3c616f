#pragma once
// One chunk's cell step over a frozen fluid world: settle down, spread sideways, push excess up.
#include <thread>
#include <array>
#include <cstdint>
#include <vector>

#include "voxel_core/fluid/fluid_chunk.hpp"

namespace voxel_core::fluid {

struct CellStepNeighbour {
    const std::uint16_t* cells = nullptr;  // null: absent or sealed
    const SolidMask* walls = nullptr;      // null: absent
};

struct CellStepView {
    const std::uint16_t* cells = nullptr;
    const SolidMask* wall_mask = nullptr;
    const RowWords* active = nullptr;
    std::array<CellStepNeighbour, 6> neighbours{};
    // Walls of the chunks at key + (1,-1,0), (-1,-1,0), (0,-1,1), (0,-1,-1).
    std::array<const SolidMask*, 4> below_diagonal{};
    ChunkPos key;
};

struct OutboxEntry {
    std::uint16_t cell = 0;
    std::int32_t amount = 0;
};

struct CellStepOut {
    std::array<std::vector<OutboxEntry>, 6> outboxes;
    std::vector<std::int32_t> deltas = std::vector<std::int32_t>(CHUNK_CELLS, 0);
    std::vector<std::uint32_t> touched = std::vector<std::uint32_t>(ROWS, 0);
    std::array<std::uint32_t, CHUNK_SIZE> row_summary{};
    ChunkPos key;
    // The thread that wrote this result: the apply takes it there first, where it is still cached.
    std::thread::id stepped_on;

    void touch(std::uint32_t cell) {
        const LocalPos at = local_pos_of_cell(cell);
        touched[cell >> CHUNK_SHIFT] |= 1u << at.x;
        row_summary[at.y] |= 1u << at.z;
    }
};

// The resting share of the lower of two stacked cells holding c together.
constexpr std::int32_t lower_share(std::int32_t c) {
    if (c <= 4096) return 4096;
    if (c <= 8273) return (82 * c + 16777216) / 4178;
    return (c + 82) / 2;
}

CellStepView fluid_chunk_view(const FluidWorld& world, ChunkPos key);
void fluid_cell_step(const CellStepView& view, CellStepOut& out);
// The same step built for the baseline instruction set, whatever this processor has: the build
// `fluid_cell_step` falls back to, run where it can be checked against the wider one.
void fluid_cell_step_baseline(const CellStepView& view, CellStepOut& out);
// Open horizontal sides of a cell of the stepped chunk, or (in_neighbour) of the face neighbour
// in direction dir.
std::uint32_t open_sides(const CellStepView& view, std::uint32_t cell, bool in_neighbour, std::size_t dir);

}  // namespace voxel_core::fluid
