#pragma once
// Greedy face mesher: one chunk's visible solid faces as merged quads.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "voxel_core/mesh/chunk_view.hpp"

namespace voxel_core::mesh {

// The mesher writes each face direction's quads together, in face order +x, -x, +y, -y, +z, -z:
// direction f holds quads first[f] to first[f] + count[f] - 1, on planes (chunk-local, along the
// direction's axis) from low[f] to high[f]; zeros where it has none. A renderer that culls back
// faces may leave out a direction whose every plane an eye stands behind.
struct FaceGroups {
    std::array<std::uint32_t, 6> first{};
    std::array<std::uint32_t, 6> count{};
    std::array<float, 6> low{};
    std::array<float, 6> high{};
};

// Output arrays, owned by the caller and reused: every quad adds four vertices and six indices.
struct FaceMeshBuffers {
    std::vector<std::array<float, 3>> positions;
    std::vector<std::array<float, 3>> normals;
    std::vector<std::array<float, 2>> uvs;
    std::vector<std::array<float, 2>> uv1;  // (texture layer, face flag)
    std::vector<std::uint32_t> indices;
    FaceGroups groups;  // written by the face mesher alone

    void clear() {
        positions.clear();
        normals.clear();
        uvs.clear();
        uv1.clear();
        indices.clear();
        groups = {};
    }
};

// The five CPU lists every procedural mesh of the client is filled into.
using MeshBuffers = FaceMeshBuffers;

inline constexpr float FACE_FLAG_GRASS_SIDE = 1.0f;
inline constexpr float FACE_FLAG_PIT_FLOOR = 8.0f;
inline constexpr float QUAD_EDGE_WIDEN = 0.0009765625f;

// Face neighbours in face order +x, -x, +y, -y, +z, -z; null where absent.
using FaceNeighbours = std::array<const ChunkView*, 6>;

void mesh_chunk_section(const ChunkView& chunk, ChunkPos pos, const FaceNeighbours& neighbours,
                        std::span<std::uint32_t, 1024> scratch, FaceMeshBuffers& out);

// The same over chunks: neighbours in face order, null where not loaded.
void mesh_chunk_section(const Chunk& chunk, ChunkPos pos, const std::array<const Chunk*, 6>& neighbours,
                        std::span<std::uint32_t, 1024> scratch, FaceMeshBuffers& out);

// The same faces as one list, vertex after vertex: each vertex's position, normal, uv and uv1 as
// in the lists above (40 bytes), with the box of the positions. Quad q owns vertices 4q to 4q+3,
// whose triangles are 4q + (0, 1, 2) and 4q + (0, 2, 3), as the lists' indices give them.
inline constexpr std::size_t INTERLEAVED_VERTEX_BYTES = 40;
struct InterleavedFaces {
    std::vector<std::uint8_t> vertices;  // emptied on entry, capacity kept
    std::array<float, 3> lo{};           // the positions' box; zeros without vertices
    std::array<float, 3> hi{};
    FaceGroups groups;
};

void mesh_chunk_section(const ChunkView& chunk, ChunkPos pos, const FaceNeighbours& neighbours,
                        std::span<std::uint32_t, 1024> scratch, InterleavedFaces& out);
void mesh_chunk_section(const Chunk& chunk, ChunkPos pos, const std::array<const Chunk*, 6>& neighbours,
                        std::span<std::uint32_t, 1024> scratch, InterleavedFaces& out);

// Texture layer of block `id` on face `face` (0 when the id is unknown).
std::uint8_t mesh_face_layer(std::uint16_t id, unsigned face);

// True when `chunks` holds p and each face neighbour of p inside the world's layers (-2..5).
// Lookups go self, +x, -x, +y, -y, +z, -z and stop at the first missing chunk.
template <class Pos, class Contains>
bool face_neighbours_present(const Contains& contains, const Pos& p) {
    if (!contains(p)) {
        return false;
    }
    for (const auto& s : FACE_STEPS) {
        Pos n = p;
        n.x += s[0];
        n.y += s[1];
        n.z += s[2];
        if (n.y < -2 || n.y > 5) {
            continue;
        }
        if (!contains(n)) {
            return false;
        }
    }
    return true;
}

}  // namespace voxel_core::mesh
