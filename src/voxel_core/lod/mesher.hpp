#pragma once
// A far tile as coarse meshes: flat-topped cell columns with tops merged into rectangles,
// walls where a cell stands above its neighbour, skirts round the meshed area, canopies as
// slabs over the ground, and flat water. Positions are tile-local in blocks (y absolute).
#include <array>
#include <cstdint>

#include "voxel_core/lod/keys.hpp"
#include "voxel_core/lod/tile.hpp"
#include "voxel_core/mesh/face_mesher.hpp"

namespace voxel_core::lod {

using LodMeshData = mesh::MeshBuffers;

// The second layer-pair component of textured far quads, read by the chunk material.
inline constexpr float LOD_FACE_FLAG = 6.0f;
inline constexpr std::uint8_t LEAVES_ID = 10;
inline constexpr std::uint8_t LEAVES_DRY_ID = 44;
inline constexpr std::uint8_t SAND_ID = 4;

// The constants of one call.
struct LodMeshParams {
    std::uint8_t level = 1;
    std::int32_t x0 = 0;  // region start, cells
    std::int32_t z0 = 0;
    std::int32_t span = 32;
    float ou = 0.0f;  // uv origin
    float ow = 0.0f;
    float cell = 2.0f;
    float eps = 0.0f;    // seam widening
    float delta = 0.0f;  // top drop
};

LodMeshParams lod_mesh_params(const LodTileKey& key, std::uint64_t quadrant);

// The caller's working area, so that meshing allocates only its outputs.
struct LodMeshScratch {
    std::array<std::uint8_t, LOD_LAYER_BYTES> heights{};
    std::array<std::uint8_t, LOD_LAYER_BYTES> ids{};
    std::array<std::uint32_t, 32> masks{};
    std::array<std::uint32_t, 32> canopy{};
};

// Clears both outputs and fills them from the tile; quadrant q picks the 16 x 16-cell quarter
// of a level-1 tile (x half from bit 0, z half from bit 1) and is ignored at levels 2 to 4.
void mesh_lod_tile(const LodTile& tile, const LodTileKey& key, std::uint64_t quadrant, LodMeshScratch& scratch,
                   LodMeshData& ground, LodMeshData& water);

// One horizontal quad over the cell rectangle (x, z, w, d) at height y, facing `up` or down.
void push_lod_flat_quad(const LodMeshParams& p, LodMeshData& out, std::int32_t x, std::int32_t z, std::int32_t w,
                        std::int32_t d, float y, float eps, bool textured, std::array<float, 2> layer, bool up);

// One vertical quad in the plane x = plane (faces 0, 1) or z = plane (faces 4, 5).
void push_lod_wall_quad(const LodMeshParams& p, LodMeshData& out, unsigned face, float plane, float from, float to,
                        float bottom, float top, float layer);

}  // namespace voxel_core::lod
