/*
 * Collects coloured lines and turns them into one triangle mesh of square bars. cuboid adds its
 * edges through line; gizmo_mesh then gives each line of non-zero length eight vertices and four
 * side faces, with its sRGB colour converted to linear.
 */
#include "renderer/gizmos/gizmos.hpp"

#include <cmath>
#include <cstring>
#include <utility>

namespace renderer::gizmos {

void Gizmos::cuboid(glm::vec3 centre, glm::vec3 size, glm::vec4 srgb) {
    const glm::vec3 h = size * 0.5f;
    const auto corner = [&](int i) {
        // Bits 1, 2 and 4 of the index pick the positive side on x, y and z, so corner 5 lies at
        // +x, -y, +z.
        return centre + glm::vec3((i & 1) ? h.x : -h.x, (i & 2) ? h.y : -h.y, (i & 4) ? h.z : -h.z);
    };
    // Corners that differ in one bit share an edge.
    for (int i = 0; i < 8; ++i) {
        for (const int bit : {1, 2, 4}) {
            // Starting only from the corner whose bit is clear yields each edge once: 8 corners
            // times 3 bits, halved, gives 12.
            if ((i & bit) == 0) line(corner(i), corner(i | bit), srgb);
        }
    }
}

glm::vec4 srgb_to_linear(glm::vec4 c) {
    const auto f = [](float v) { return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); };
    return {f(c.r), f(c.g), f(c.b), c.a};
}

namespace {

void put(std::vector<std::uint8_t>& out, std::size_t at, const void* p, std::size_t n) { std::memcpy(out.data() + at, p, n); }

// Two unit vectors across the line, at right angles to it and to each other.
std::pair<glm::vec3, glm::vec3> across(glm::vec3 d) {
    // The helper must not be parallel to d, or the cross product would be zero and could not be
    // normalised. A line close to the y axis therefore takes x instead.
    const glm::vec3 helper = std::abs(d.y) < 0.9f ? glm::vec3(0.0f, 1.0f, 0.0f) : glm::vec3(1.0f, 0.0f, 0.0f);
    const glm::vec3 u = glm::normalize(glm::cross(d, helper));
    return {u, glm::cross(d, u)};
}

}  // namespace

MeshData gizmo_mesh(std::span<const GizmoLine> lines, float width) {
    MeshData out;
    out.layout.stride = GIZMO_VERTEX_BYTES;
    out.layout.attributes = {{0, VertexFormat::Float3, 0}, {1, VertexFormat::Float3, 12}, {2, VertexFormat::Float2, 24}, {3, VertexFormat::Float4, 32}};
    const float r = width * 0.5f;
    std::size_t bars = 0;
    // This count sizes the vertex array, so it must skip the same lines as the loop below;
    // otherwise put would write past the end.
    for (const GizmoLine& l : lines)
        if (glm::length(l.to - l.from) > 0.0f) ++bars;
    out.vertices.assign(bars * 8 * GIZMO_VERTEX_BYTES, 0);
    out.indices.reserve(bars * 24);
    std::size_t v = 0;
    for (const GizmoLine& l : lines) {
        const float length = glm::length(l.to - l.from);
        if (!(length > 0.0f)) continue;
        const glm::vec3 d = (l.to - l.from) / length;
        const auto [u, w] = across(d);
        const glm::vec4 colour = srgb_to_linear(l.srgb);
        const glm::vec3 ring[4] = {u, w, -u, -w};
        const auto base = static_cast<std::uint32_t>(v);
        for (int end = 0; end < 2; ++end) {
            for (int k = 0; k < 4; ++k) {
                // The terms leave -r * d at the start and +r * d at the end: a line from x = 0 to
                // x = 1 with width 0.012 spans -0.006 to 1.006.
                const glm::vec3 p = (end == 0 ? l.from : l.to) + r * (ring[k] - d) + (end == 0 ? glm::vec3(0.0f) : 2.0f * r * d);
                const std::size_t at = v * GIZMO_VERTEX_BYTES;
                put(out.vertices, at, &p[0], 12);
                // The normal points out through the bar's edge, as neighbouring faces share the
                // vertex. Bytes 24 to 31, the uv, stay zero from the assign above.
                put(out.vertices, at + 12, &ring[k][0], 12);
                put(out.vertices, at + 32, &colour[0], 16);
                ++v;
            }
        }
        // The four long faces; the bar reaches half its width past each end so corners close.
        for (std::uint32_t k = 0; k < 4; ++k) {
            // Vertices base to base + 3 ring the start and the next four the end; the modulo joins
            // the fourth face back to the first corner.
            const std::uint32_t a = base + k, b = base + (k + 1) % 4, c = base + 4 + (k + 1) % 4, e = base + 4 + k;
            out.indices.insert(out.indices.end(), {a, b, c, a, c, e});
        }
    }
    return out;
}

lit::LitMaterial gizmo_material() {
    lit::LitMaterial m;
    m.unlit = true;
    m.vertex_color = true;
    m.cull = CullMode::None;
    m.cast_shadows = false;
    m.receive_shadows = false;
    return m;
}

}  // namespace renderer::gizmos
