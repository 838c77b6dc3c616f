#pragma once
// The common road from CPU lists to a render mesh: one vertex layout (position,
// normal, two texture coordinates), 16-bit indices below 65,536 vertices, and
// no CPU copy kept once the GPU holds it.
#include <cstddef>
#include <cstdint>

#include "renderer/assets.hpp"
#include "voxel_core/mesh/face_mesher.hpp"

namespace client::render {

// Attribute locations of the layout; the chunk shader reads them.
inline constexpr std::uint32_t LOCATION_POSITION = 0;
inline constexpr std::uint32_t LOCATION_NORMAL = 1;
inline constexpr std::uint32_t LOCATION_UV = 2;
inline constexpr std::uint32_t LOCATION_UV_1 = 3;
inline constexpr std::uint32_t TRIANGLE_VERTEX_BYTES = 40;
inline constexpr std::size_t SHORT_INDEX_LIMIT = 65536;

renderer::VertexLayout triangle_mesh_layout();

// Borrows the buffers: the caller may clear and reuse them at once.
renderer::MeshData build_triangle_mesh(const voxel_core::mesh::MeshBuffers& buffers);

// A mesh over vertices already in the layout, four a quad: each quad's two triangles as the
// face mesher's lists give them.
renderer::MeshData triangle_mesh_from_vertices(std::vector<std::uint8_t> vertices);

// Vertex bytes plus index bytes of a built mesh.
std::uint64_t mesh_byte_size(const renderer::MeshData& mesh);

}  // namespace client::render
