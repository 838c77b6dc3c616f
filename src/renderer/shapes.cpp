/*
 * Builds small meshes in main memory as raw vertex bytes plus triangle indices. The vertex format
 * is agreed in three places that must change together: the layout's 32-byte stride, the eight
 * floats per vertex, and the cube's division by 32.
 */
#include "renderer/shapes.hpp"

#include <array>
#include <cstring>

namespace renderer {
namespace {

void push_vertex(MeshData& m, std::array<float, 8> v) {
    // Kept as an offset, not a pointer, because the resize may move the storage.
    const std::size_t at = m.vertices.size();
    m.vertices.resize(at + sizeof v);
    std::memcpy(m.vertices.data() + at, v.data(), sizeof v);
}

}  // namespace

VertexLayout standard_layout() {
    return {32, {{0, VertexFormat::Float3, 0}, {1, VertexFormat::Float3, 12}, {2, VertexFormat::Float2, 24}}};
}

MeshData cube_mesh(float h) {
    MeshData m;
    m.layout = standard_layout();
    // Normal, then the two axes spanning the face, chosen so the corners wind
    // counter-clockwise seen from outside.
    const std::array<std::array<float, 9>, 6> faces = {{
        {1, 0, 0, 0, 0, -1, 0, 1, 0},
        {-1, 0, 0, 0, 0, 1, 0, 1, 0},
        {0, 1, 0, 1, 0, 0, 0, 0, -1},
        {0, -1, 0, 1, 0, 0, 0, 0, 1},
        {0, 0, 1, 1, 0, 0, 0, 1, 0},
        {0, 0, -1, -1, 0, 0, 0, 1, 0},
    }};
    for (const auto& f : faces) {
        // Counts the vertices already stored: the second face starts at 128 bytes, so base is 4.
        const std::uint32_t base = static_cast<std::uint32_t>(m.vertices.size() / 32);
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (const auto& c : corners) {
            // Corner (-1, -1) of the +X face gives (h, -h, h) with uv (0, 0).
            const float x = h * (f[0] + c[0] * f[3] + c[1] * f[6]);
            const float y = h * (f[1] + c[0] * f[4] + c[1] * f[7]);
            const float z = h * (f[2] + c[0] * f[5] + c[1] * f[8]);
            push_vertex(m, {x, y, z, f[0], f[1], f[2], (c[0] + 1) * 0.5f, (c[1] + 1) * 0.5f});
        }
        // Both triangles share the diagonal from corner 0 to corner 2 and keep the corners'
        // winding.
        for (std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) m.indices.push_back(base + i);
    }
    return m;
}

MeshData quad_mesh(float h, float repeat) {
    MeshData m;
    m.layout = standard_layout();
    // Starts at +Z and goes towards +X, which winds counter-clockwise seen from above; v grows
    // towards -Z.
    push_vertex(m, {-h, 0, h, 0, 1, 0, 0, 0});
    push_vertex(m, {h, 0, h, 0, 1, 0, repeat, 0});
    push_vertex(m, {h, 0, -h, 0, 1, 0, repeat, repeat});
    push_vertex(m, {-h, 0, -h, 0, 1, 0, 0, repeat});
    m.indices = {0, 1, 2, 0, 2, 3};
    return m;
}

MeshData rectangle_mesh(float w, float h) {
    MeshData m;
    m.layout = standard_layout();
    const float x = 0.5f * w, y = 0.5f * h;
    // Starts at the top right and runs counter-clockwise seen from +Z; v grows downwards.
    push_vertex(m, {x, y, 0, 0, 0, 1, 1, 0});
    push_vertex(m, {-x, y, 0, 0, 0, 1, 0, 0});
    push_vertex(m, {-x, -y, 0, 0, 0, 1, 0, 1});
    push_vertex(m, {x, -y, 0, 0, 0, 1, 1, 1});
    m.indices = {0, 1, 2, 0, 2, 3};
    return m;
}

}  // namespace renderer
