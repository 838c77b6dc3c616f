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

ChunkMeshOutput run_chunk_mesh_job(const ChunkMeshInput& input) {
    ChunkMeshOutput out{input.chunk, input.mesh_blocks, std::nullopt, {}};
    ScratchLease lease(thread_scratch());
    ChunkJobScratch& s = *lease;
    // Not cleared: the mesher writes from the start and trims to what it wrote, and keeping the
    // last job's sizes spares zero-filling and regrowing the lists on every chunk.
    std::array<const voxel_core::Chunk*, 6> nb{};
    for (unsigned f = 0; f < 6; ++f) nb[f] = input.neighbours[f].get();
    voxel_core::mesh::mesh_chunk_section(*input.chunk, input.pos, nb, s.mask, s.buffers);
    // The blades stand on the faces just meshed, so they come first and the block mesh after.
    if (input.foliage) {
        out.foliage.computed = true;
        out.foliage.mesh = input.foliage->grow(FoliageFaces{*input.chunk, nb[2], input.pos, s.buffers});
    }
    if (!input.mesh_blocks || s.buffers.indices.empty()) return out;
    glm::vec3 lo(s.buffers.positions[0][0], s.buffers.positions[0][1], s.buffers.positions[0][2]);
    glm::vec3 hi = lo;
    for (const auto& p : s.buffers.positions) {
        const glm::vec3 v(p[0], p[1], p[2]);
        lo = glm::min(lo, v);
        hi = glm::max(hi, v);
    }
    BuiltChunkMesh built;
    built.mesh = build_triangle_mesh(s.buffers);
    built.center = (lo + hi) * 0.5f;
    built.half_extents = (hi - lo) * 0.5f;
    built.bytes = mesh_byte_size(built.mesh);
    out.mesh = std::move(built);
    return out;
}

}  // namespace client::render
