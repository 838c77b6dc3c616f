#pragma once
// The line gizmos on screen: whatever systems put into the renderer's Gizmos during the frame
// is drawn as one mesh on one entity, rebuilt only when the lines differ from the last frame's.
//
//   if (!app.is_added(client::render::GizmosPlugin{}.name())) app.add_plugin(client::render::GizmosPlugin{});
//   world.resource_mut<renderer::gizmos::Gizmos>().cuboid(centre, size, srgb);  // in Update
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/app.hpp"
#include "renderer/gizmos/gizmos.hpp"

namespace client::render {

// Resource: the drawn lines, their mesh and entity, and the material once the renderer made it.
struct GizmoDraw {
    std::vector<renderer::gizmos::GizmoLine> shown;
    std::optional<engine::Entity> entity;
    std::optional<renderer::MeshId> mesh;
    std::optional<renderer::MaterialId> material;
    std::uint64_t builds = 0;  // meshes built, for the tests
};

// System (PostUpdate): hands this frame's lines to the mesh when they changed, then empties them.
void draw_gizmos(engine::World& w);

struct GizmosPlugin {
    std::string_view name() const { return "client::render::GizmosPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::render
