#pragma once
// Flame cubes: the mesh of small boxes that a flame shader places, sizes and
// animates. Every box vertex carries only its cell's anchor and a code (corner,
// box, kind) with the cell's index; a buffer of 32-byte cell records beside the
// mesh holds what the shader needs of each cell. The counts per kind are fixed
// here so that tiers and distances can thin the boxes before anything is built.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <glm/glm.hpp>

#include "renderer/assets.hpp"

namespace client::fire {

inline constexpr std::size_t FLAME_CELL_RECORD_BYTES = 32;
inline constexpr std::uint32_t FLAME_VERTEX_BYTES = 20;

// Flag bits of a flame cell.
inline constexpr std::uint8_t FLAME_STEADY = 1, FLAME_IGNITING = 2, FLAME_TORCH = 4, FLAME_MAGMA = 8, FLAME_BLAST = 16;

struct FlameCubeCell {
    std::uint64_t around = 0;  // the surroundings word of a burning cell; 0 for magma tops and torches
    std::int32_t x = 0, y = 0, z = 0;
    glm::vec3 anchor{0.0f};
    std::uint32_t seed = 0;
    float start = 0.0f;
    float burnout = 0.0f;
    std::uint8_t fuel = 0, drop = 0, cls = 0, flags = 0;
};

// A torch at a chunk-local cell of a chunk: steady, torch, anchored 0.6 up, seeded by its world cell.
FlameCubeCell torch_flame_cell(std::array<std::int32_t, 3> chunk, std::array<std::int32_t, 3> local);

struct FlameBounds {
    glm::vec3 centre{0.0f};
    glm::vec3 half{0.0f};
};

struct FlameCubeBuild {
    std::optional<renderer::MeshData> mesh;  // none without a box
    FlameBounds bounds;
    std::vector<std::uint8_t> cells;  // 32-byte records in input order, at least one
    std::uint32_t boxes = 0;
    std::uint64_t bytes = 0;  // cells + 4 per index + 20 per vertex
};

// mode 0 full, 1 reduced, 2 none; scale thins the boxes; kind 1 is the smoke, kinds 2 and 3 the embers.
struct FlameCubeMode {
    std::uint8_t mode = 0;
    float scale = 1.0f;
    bool with_kind1 = true;
    bool with_kinds23 = true;
};

std::uint32_t count_flame_cubes(std::span<const FlameCubeCell> cells, const FlameCubeMode& m);
FlameBounds flame_cube_bounds(std::span<const FlameCubeCell> cells);
// One cell's 32-byte record, little-endian.
std::array<std::uint8_t, FLAME_CELL_RECORD_BYTES> flame_cell_record(const FlameCubeCell& c);
FlameCubeBuild build_flame_cubes(std::span<const FlameCubeCell> cells, const FlameCubeMode& m);
// The same build into `out`, reusing the room of its buffers: rebuilding into the last build's
// buffers allocates nothing when the new build is no larger.
void build_flame_cubes_into(std::span<const FlameCubeCell> cells, const FlameCubeMode& m, FlameCubeBuild& out);

}  // namespace client::fire
