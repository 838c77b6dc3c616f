#pragma once
// The horizon skirt: a flat ground ring at height 0 under the camera, from
// just inside the loaded chunks out to 32 km, drawn with the block material,
// that closes the far terrain against the sky. Rebuilt when the streamed view
// radius changes.
#include <cstdint>
#include <optional>
#include <string_view>

#include <glm/glm.hpp>

#include "engine/app.hpp"
#include "renderer/assets.hpp"

namespace client::sky {

inline constexpr float SKIRT_OUTER_M = 32000.0f;
inline constexpr std::uint32_t SKIRT_SEGMENTS = 128;
// The second texture coordinates of every ring vertex: layer 0, far-ground flags.
inline constexpr float SKIRT_UV1_X = 0.0f, SKIRT_UV1_Y = 6.0f;

// Marker of the one ring entity.
struct HorizonSkirt {};

// Component of a ring once it is drawn with its own copy of the block material.
struct SkirtMaterial {
    renderer::MaterialId handle;
    std::uint64_t source_version = 0;  // the block material's version it was copied from
};

// Resource: the fade vector the ring's material holds, the block material's fog distance and
// its sky image, as the ring last took them.
struct SkirtSettings {
    glm::vec4 bounds{0.0f};
    std::optional<renderer::TextureId> sky;
    float fog_distance = 0.0f;
};

// (fog distance + 1024, the ring's nearest outer edge, 192 m, that edge's curve drop).
glm::vec4 skirt_bounds(float fog_distance);

// max((r - 2.25) * 32, 0) metres.
float skirt_inner_radius(std::int32_t view_radius);

// The ring for an inner radius (a full disk when it is not positive), facing up.
renderer::MeshData skirt_annulus_mesh(float inner_m);

struct SkirtPlugin {
    std::uint32_t view_radius = 12;
    std::string_view name() const { return "client::sky::SkirtPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::sky
