/*
 * Reads each vertex's position out of the interleaved bytes into a running minimum and maximum,
 * whose midpoint and half difference make the box.
 */
#include "renderer/bounds.hpp"

#include <cstring>
#include <limits>

namespace renderer {

std::optional<Aabb> mesh_aabb(const MeshData& mesh) {
    const std::uint32_t stride = mesh.layout.stride;
    // At least one whole vertex is needed, or the infinities below would reach the box.
    if (stride < 12 || mesh.vertices.size() < stride) return std::nullopt;
    std::uint32_t offset = 0;
    for (const VertexAttribute& a : mesh.layout.attributes)
        if (a.location == 0) offset = a.offset;
    if (offset + 12 > stride) return std::nullopt;
    constexpr float INF = std::numeric_limits<float>::infinity();
    glm::vec3 lo(INF), hi(-INF);
    const std::size_t count = mesh.vertices.size() / stride;
    for (std::size_t i = 0; i < count; ++i) {
        glm::vec3 p;
        // Copied bytewise, as stride and offset need not leave the floats aligned.
        std::memcpy(&p, mesh.vertices.data() + i * stride + offset, 12);
        lo = glm::min(lo, p);
        hi = glm::max(hi, p);
    }
    return Aabb{(lo + hi) * 0.5f, (hi - lo) * 0.5f};
}

}  // namespace renderer
