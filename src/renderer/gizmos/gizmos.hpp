#pragma once
// Line gizmos: outlines that systems ask for anew each frame (a line, an axis-aligned cuboid)
// and that are drawn as one unlit mesh of thin bars in their sRGB colours, without shadows.
// Only a frame whose lines differ from the last one's builds a new mesh.
#include <span>
#include <vector>

#include <glm/glm.hpp>

#include "renderer/assets.hpp"
#include "renderer/lit/material.hpp"

namespace renderer::gizmos {

struct GizmoLine {
    glm::vec3 from{0.0f}, to{0.0f};
    glm::vec4 srgb{1.0f};
    friend bool operator==(const GizmoLine&, const GizmoLine&) = default;
};

// Resource: this frame's lines; the drawing takes them and empties the list.
struct Gizmos {
    std::vector<GizmoLine> lines;

    void line(glm::vec3 from, glm::vec3 to, glm::vec4 srgb) { lines.push_back({from, to, srgb}); }
    // The twelve edges of an axis-aligned box of `size` around `centre`.
    void cuboid(glm::vec3 centre, glm::vec3 size, glm::vec4 srgb);
};

// How thick the bars of a line are, in metres.
inline constexpr float GIZMO_WIDTH = 0.012f;
inline constexpr std::uint32_t GIZMO_VERTEX_BYTES = 48;

// The colour in linear light, alpha kept.
glm::vec4 srgb_to_linear(glm::vec4 srgb);

// Each line as a square bar along it: position, normal, uv and linear colour (location 3).
MeshData gizmo_mesh(std::span<const GizmoLine> lines, float width = GIZMO_WIDTH);

// Unlit, coloured by its vertices, seen from both sides, casting and taking no shadow.
lit::LitMaterial gizmo_material();

}  // namespace renderer::gizmos
