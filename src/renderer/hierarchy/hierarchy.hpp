#pragma once
// Placement and visibility down the entity tree: each entity's local Transform
// is composed with its parents' into a GlobalTransform, and a hidden entity
// hides everything below it. Both are written only where they change, so a
// still scene causes no change processing.
#include <cstdint>
#include <string>
#include <string_view>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "engine/app.hpp"
#include "engine/world.hpp"
#include "renderer/assets.hpp"

namespace renderer::hierarchy {

struct Transform {
    glm::vec3 translation{0.0f};
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
    glm::vec3 scale{1.0f};
    friend bool operator==(const Transform&, const Transform&) = default;
};

glm::mat4 matrix_of(const Transform& t);

// The entity's placement in the world: its parents' composed with its own.
struct GlobalTransform {
    glm::mat4 matrix{1.0f};
    friend bool operator==(const GlobalTransform&, const GlobalTransform&) = default;
};

// false hides the entity and everything below it; true shows it while its parent is shown.
struct Visibility {
    bool visible = true;
};

// Whether the entity shows, its own Visibility and every parent's taken together.
struct InheritedVisibility {
    bool visible = true;
    friend bool operator==(const InheritedVisibility&, const InheritedVisibility&) = default;
};

struct Name {
    std::string value;
};

// A mesh drawn with a material at the entity's placement.
struct MeshDraw {
    MeshId mesh;
    MaterialId material;
};

// Runs the propagation of both: from every root (an entity with a Transform and no parent)
// down through Children; an entity without a Transform passes its parent's placement on.
void propagate_transforms(engine::World& w);
void propagate_visibility(engine::World& w);

// The set the propagation runs in, in PostUpdate: systems that place entities run before it.
inline constexpr engine::SystemSet PROPAGATE{"renderer::hierarchy::propagate"};

struct HierarchyPlugin {
    std::string_view name() const { return "renderer::hierarchy::HierarchyPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace renderer::hierarchy
