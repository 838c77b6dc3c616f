#pragma once
// The support view's shell in the world: the HUD hands its latest mesh to the
// overlay entity, and this side puts it in the renderer's mesh store with the
// overlay's material (unlit, vertex-coloured, blended, twice the ramp's colour).
#include <string_view>

#include "client/hud/support_job.hpp"
#include "engine/app.hpp"
#include "renderer/assets.hpp"
#include "renderer/lit/material.hpp"

namespace client::support_draw {

// Position, normal, texture coordinate and linear colour, the layout the lit material reads.
inline constexpr std::uint32_t OVERLAY_VERTEX_BYTES = 48;

renderer::MeshData overlay_mesh_data(const hud::support_view::SupportMesh& mesh);
renderer::lit::LitMaterial overlay_material();

struct SupportOverlayPlugin {
    std::string_view name() const { return "client::support_draw::SupportOverlayPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::support_draw
