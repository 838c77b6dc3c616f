/*
 * Packs vertex lists, or takes vertices already packed, into a render mesh of 40-byte interleaved
 * vertices. Both builders share one layout and one rule for the index width, and fill just one of
 * the mesh's two index lists. The first copies indices it is given, while the second derives them
 * from the order of the vertices.
 */
#include "client/render/triangle_mesh.hpp"

#include <algorithm>
#include <cstring>

namespace client::render {

renderer::VertexLayout triangle_mesh_layout() {
    using renderer::VertexFormat;
    // The offsets are running sums: 12 bytes of position, 12 of normal and 8 for each coordinate
    // pair end at 40. The copies in build_triangle_mesh use the same numbers and must change with
    // them.
    return {TRIANGLE_VERTEX_BYTES,
            {{LOCATION_POSITION, VertexFormat::Float3, 0},
             {LOCATION_NORMAL, VertexFormat::Float3, 12},
             {LOCATION_UV, VertexFormat::Float2, 24},
             {LOCATION_UV_1, VertexFormat::Float2, 32}}};
}

renderer::MeshData build_triangle_mesh(const voxel_core::mesh::MeshBuffers& b) {
    renderer::MeshData mesh;
    mesh.layout = triangle_mesh_layout();
    mesh.render_only = true;
    const std::size_t n = b.positions.size();
    // The resize fills with zeros, which is what a vertex keeps for an attribute its list does not
    // reach. Entries beyond the count of positions are dropped.
    mesh.vertices.resize(n * TRIANGLE_VERTEX_BYTES);
    // Lists of different lengths are the caller's error; a short list leaves zeros.
    const std::size_t nn = std::min(n, b.normals.size()), nu = std::min(n, b.uvs.size()), n1 = std::min(n, b.uv1.size());
    std::uint8_t* const base = mesh.vertices.data();
    if (nn == n && nu == n && n1 == n) {
        // The usual case in one pass, each vertex written whole.
        for (std::size_t i = 0; i < n; ++i) {
            std::uint8_t* const v = base + i * TRIANGLE_VERTEX_BYTES;
            std::memcpy(v, b.positions[i].data(), 12);
            std::memcpy(v + 12, b.normals[i].data(), 12);
            std::memcpy(v + 24, b.uvs[i].data(), 8);
            std::memcpy(v + 32, b.uv1[i].data(), 8);
        }
    } else {
        for (std::size_t i = 0; i < n; ++i) std::memcpy(base + i * TRIANGLE_VERTEX_BYTES, b.positions[i].data(), 12);
        for (std::size_t i = 0; i < nn; ++i) std::memcpy(base + i * TRIANGLE_VERTEX_BYTES + 12, b.normals[i].data(), 12);
        for (std::size_t i = 0; i < nu; ++i) std::memcpy(base + i * TRIANGLE_VERTEX_BYTES + 24, b.uvs[i].data(), 8);
        for (std::size_t i = 0; i < n1; ++i) std::memcpy(base + i * TRIANGLE_VERTEX_BYTES + 32, b.uv1[i].data(), 8);
    }
    // A short mesh has at most 65,535 vertices, so its highest valid index is 65,534 and narrowing
    // to 16 bits loses nothing.
    if (n >= SHORT_INDEX_LIMIT) {
        mesh.indices = b.indices;
    } else {
        mesh.short_indices.resize(b.indices.size());
        std::transform(b.indices.begin(), b.indices.end(), mesh.short_indices.begin(),
                       [](std::uint32_t i) { return static_cast<std::uint16_t>(i & 0xFFFFu); });
    }
    return mesh;
}

// Vertices packed by the mesher are taken over byte for byte below, so both strides have to agree.
static_assert(TRIANGLE_VERTEX_BYTES == voxel_core::mesh::INTERLEAVED_VERTEX_BYTES);

namespace {

template <class Index>
void quad_indices(std::vector<Index>& out, std::size_t quads) {
    out.resize(quads * 6);
    Index* i = out.data();
    for (std::size_t q = 0; q < quads; ++q, i += 6) {
        // Quad 1 starts at vertex 4 and gives 4, 5, 6 and 4, 6, 7.
        const auto b = static_cast<Index>(q * 4);
        i[0] = b, i[1] = static_cast<Index>(b + 1), i[2] = static_cast<Index>(b + 2);
        i[3] = b, i[4] = static_cast<Index>(b + 2), i[5] = static_cast<Index>(b + 3);
    }
}

}  // namespace

renderer::MeshData triangle_mesh_from_vertices(std::vector<std::uint8_t> vertices) {
    renderer::MeshData mesh;
    mesh.layout = triangle_mesh_layout();
    mesh.render_only = true;
    // The count is taken before the move empties the argument. Vertices left over after the last
    // full four get no indices.
    const std::size_t n = vertices.size() / TRIANGLE_VERTEX_BYTES;
    mesh.vertices = std::move(vertices);
    if (n >= SHORT_INDEX_LIMIT) quad_indices(mesh.indices, n / 4);
    else quad_indices(mesh.short_indices, n / 4);
    return mesh;
}

std::uint64_t mesh_byte_size(const renderer::MeshData& mesh) {
    return mesh.vertices.size() + mesh.indices.size() * 4 + mesh.short_indices.size() * 2;
}

}  // namespace client::render
