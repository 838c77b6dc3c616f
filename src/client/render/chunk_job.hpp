#pragma once
// One chunk mesh job: what it is given and what it hands back. The job runs
// on the async compute pool and touches no resource.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <glm/glm.hpp>

#include "renderer/assets.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/mesh/face_links.hpp"
#include "voxel_core/mesh/face_mesher.hpp"

namespace client::render {

// What a job's foliage grows on: the chunk, the chunk above (none when not loaded) and the
// faces the job has just meshed, four vertices a quad in the mesher's order.
struct FoliageFaces {
    const voxel_core::Chunk& chunk;
    const voxel_core::Chunk* above = nullptr;
    voxel_core::ChunkPos pos;
    const voxel_core::mesh::MeshBuffers& faces;
};

// A chunk's blade mesh in chunk-local blocks, with its blade count and bounds.
struct FoliageMesh {
    renderer::MeshData mesh;
    std::uint64_t blades = 0;
    glm::vec3 center{0.0f};
    glm::vec3 half_extents{0.0f};
};

// The foliage part of a job, made by the foliage feature with everything it reads (the
// meshing knows it only through this). grow runs on the job's worker thread.
class FoliageJob {
public:
    virtual ~FoliageJob() = default;
    // The blade mesh, or none when the chunk grows no blades.
    virtual std::optional<FoliageMesh> grow(const FoliageFaces& faces) const = 0;
};

// What a job hands back for foliage: not computed (the job carried no foliage), no blades, or a mesh.
struct FoliageOutcome {
    bool computed = false;
    std::optional<FoliageMesh> mesh;
};

struct ChunkMeshInput {
    std::shared_ptr<const voxel_core::Chunk> chunk;
    voxel_core::ChunkPos pos;
    // Face order +x, -x, +y, -y, +z, -z; below layer -2 the shared all-stone chunk.
    std::array<std::shared_ptr<const voxel_core::Chunk>, 6> neighbours;
    bool mesh_blocks = true;
    // Absent: the job grows no foliage.
    std::shared_ptr<const FoliageJob> foliage;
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
    // Which sides of the chunk its open cells join; only a block mesh job works them out.
    voxel_core::mesh::FaceLinks links = voxel_core::mesh::ALL_FACE_LINKS;
    FoliageOutcome foliage;
};

// The face mesher's direction groups as the renderer's facing runs (six indices a quad), empty
// directions left out: a camera that stands behind every plane of one need not draw it.
std::vector<renderer::FacingRange> facing_runs(const voxel_core::mesh::FaceGroups& groups);

// One 32^3 chunk of stone, made on first use and shared for the process's life.
std::shared_ptr<const voxel_core::Chunk> solid_chunk();

// Meshes in the calling thread's scratch; allocates only the final mesh.
ChunkMeshOutput run_chunk_mesh_job(const ChunkMeshInput& input);

}  // namespace client::render
