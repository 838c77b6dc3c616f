#include "client/render/chunk_job.hpp"

#include <algorithm>
#include <cassert>

#include "client/render/triangle_mesh.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/mesh/face_mesher.hpp"

namespace client::render {
namespace {

// One per worker thread, reused by every job on it; the busy flag catches re-entry.
struct ChunkJobScratch {
    voxel_core::mesh::MeshBuffers buffers;
    std::array<std::uint32_t, 1024> mask{};
    // The render mesh's vertices as the mesher writes them, capacity kept from job to job.
    voxel_core::mesh::InterleavedFaces faces;
    bool busy = false;
};

class ScratchLease {
public:
    explicit ScratchLease(ChunkJobScratch& s) : s_(s) {
        assert(!s_.busy);
        s_.busy = true;
    }
    ~ScratchLease() { s_.busy = false; }
    ScratchLease(const ScratchLease&) = delete;
    ScratchLease& operator=(const ScratchLease&) = delete;
    ChunkJobScratch& operator*() { return s_; }

private:
    ChunkJobScratch& s_;
};

ChunkJobScratch& thread_scratch() {
    thread_local ChunkJobScratch scratch;
    return scratch;
}

}  // namespace

std::shared_ptr<const voxel_core::Chunk> solid_chunk() {
    static const std::shared_ptr<const voxel_core::Chunk> stone =
        std::make_shared<const voxel_core::Chunk>(voxel_core::blocks::STONE);
    return stone;
}

std::vector<renderer::FacingRange> facing_runs(const voxel_core::mesh::FaceGroups& groups) {
    std::vector<renderer::FacingRange> runs;
    for (unsigned f = 0; f < 6; ++f) {
        if (groups.count[f] == 0) continue;
        // Face order +x, -x, +y, -y, +z, -z: the axis is f / 2, the even faces point up it.
        runs.push_back({{groups.first[f] * 6, groups.count[f] * 6}, static_cast<std::uint8_t>(f / 2), f % 2 == 0,
                        groups.low[f], groups.high[f]});
    }
    return runs;
}

namespace {

BuiltChunkMesh built_mesh(renderer::MeshData mesh, glm::vec3 lo, glm::vec3 hi) {
    BuiltChunkMesh built;
    built.mesh = std::move(mesh);
    built.center = (lo + hi) * 0.5f;
    built.half_extents = (hi - lo) * 0.5f;
    built.bytes = mesh_byte_size(built.mesh);
    return built;
}

// Foliage reads the five lists, so with foliage the block mesh is built from them.
void mesh_with_foliage(const ChunkMeshInput& input, const std::array<const voxel_core::Chunk*, 6>& nb,
                       ChunkJobScratch& s, ChunkMeshOutput& out) {
    // Not cleared: the mesher writes from the start and trims to what it wrote, and keeping the
    // last job's sizes spares zero-filling and regrowing the lists on every chunk.
    voxel_core::mesh::mesh_chunk_section(*input.chunk, input.pos, nb, s.mask, s.buffers);
    // The blades stand on the faces just meshed, so they come first and the block mesh after.
    out.foliage.computed = true;
    out.foliage.mesh = input.foliage->grow(FoliageFaces{*input.chunk, nb[2], input.pos, s.buffers});
    if (!input.mesh_blocks || s.buffers.indices.empty()) return;
    glm::vec3 lo(s.buffers.positions[0][0], s.buffers.positions[0][1], s.buffers.positions[0][2]);
    glm::vec3 hi = lo;
    for (const auto& p : s.buffers.positions) {
        const glm::vec3 v(p[0], p[1], p[2]);
        lo = glm::min(lo, v);
        hi = glm::max(hi, v);
    }
    renderer::MeshData mesh = build_triangle_mesh(s.buffers);
    mesh.facing = facing_runs(s.buffers.groups);
    out.mesh = built_mesh(std::move(mesh), lo, hi);
}

// Without foliage only the render mesh needs the faces: the mesher writes its vertices in the
// mesh's own layout, with their box, and the mesh takes one copy of exactly their length (a list
// written in place would have to be reserved at a guess and regrown, or zeroed as it grew).
void mesh_blocks_only(const ChunkMeshInput& input, const std::array<const voxel_core::Chunk*, 6>& nb,
                      ChunkJobScratch& s, ChunkMeshOutput& out) {
    voxel_core::mesh::InterleavedFaces& faces = s.faces;
    voxel_core::mesh::mesh_chunk_section(*input.chunk, input.pos, nb, s.mask, faces);
    if (faces.vertices.empty()) return;
    renderer::MeshData mesh = triangle_mesh_from_vertices(std::vector<std::uint8_t>(faces.vertices.begin(), faces.vertices.end()));
    mesh.facing = facing_runs(faces.groups);
    out.mesh = built_mesh(std::move(mesh), glm::vec3(faces.lo[0], faces.lo[1], faces.lo[2]),
                          glm::vec3(faces.hi[0], faces.hi[1], faces.hi[2]));
}

}  // namespace

ChunkMeshOutput run_chunk_mesh_job(const ChunkMeshInput& input) {
    ChunkMeshOutput out{input.chunk, input.mesh_blocks, std::nullopt, voxel_core::mesh::ALL_FACE_LINKS, {}};
    if (input.mesh_blocks) out.links = voxel_core::mesh::face_links(*input.chunk);
    // Nothing reads the faces: no block mesh is wanted and no foliage grows on them.
    if (!input.mesh_blocks && !input.foliage) return out;
    ScratchLease lease(thread_scratch());
    std::array<const voxel_core::Chunk*, 6> nb{};
    for (unsigned f = 0; f < 6; ++f) nb[f] = input.neighbours[f].get();
    if (input.foliage) mesh_with_foliage(input, nb, *lease, out);
    else mesh_blocks_only(input, nb, *lease, out);
    return out;
}

}  // namespace client::render
