#pragma once
// Axis-aligned boxes of meshes in their own space. The renderer derives a mesh's box from its
// vertex positions; an entity that carries FrozenBounds beside its box has that box taken as
// it stands, for meshes whose drawn shape leaves the box of their vertices (skinned parts that
// the joints carry beyond their bind pose).
#include <optional>

#include <glm/glm.hpp>

#include "renderer/assets.hpp"

namespace renderer {

struct Aabb {
    glm::vec3 center{0.0f};
    glm::vec3 half_extents{0.0f};
    friend bool operator==(const Aabb&, const Aabb&) = default;
};

// Marker beside an Aabb: the renderer keeps the box instead of deriving one from the mesh.
struct FrozenBounds {};

// The box of the mesh's positions (attribute 0); none for a mesh without vertices.
std::optional<Aabb> mesh_aabb(const MeshData& mesh);

}  // namespace renderer
