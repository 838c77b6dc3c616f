#pragma once
// One chunk mesh job: what it is given and what it hands back. The job runs
// on the async compute pool and touches no resource.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include <glm/glm.hpp>

#include "renderer/assets.hpp"
#include "voxel_core/chunk.hpp"

namespace client::render {

struct ChunkMeshInput {
    std::shared_ptr<const voxel_core::Chunk> chunk;
    voxel_core::ChunkPos pos;
    // Face order +x, -x, +y, -y, +z, -z; below layer -2 the shared all-stone chunk.
    std::array<std::shared_ptr<const voxel_core::Chunk>, 6> neighbours;
    bool mesh_blocks = true;
    // Foliage plugs in with its own feature; its inputs stay absent until then.
};

struct BuiltChunkMesh {
    renderer::MeshData mesh;
    glm::vec3 center{0.0f};
    glm::vec3 half_extents{0.0f};
    std::uint64_t bytes = 0;
};

struct ChunkMeshOutput {
    std::shared_ptr<const voxel_core::Chunk> chunk;
    bool mesh_blocks = true;
    std::optional<BuiltChunkMesh> mesh;
};

// One 32^3 chunk of stone, made on first use and shared for the process's life.
std::shared_ptr<const voxel_core::Chunk> solid_chunk();

// Meshes in the calling thread's scratch; allocates only the final mesh.
ChunkMeshOutput run_chunk_mesh_job(const ChunkMeshInput& input);

}  // namespace client::render
