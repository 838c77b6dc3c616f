#pragma once
// The rope of each hanging body (a wrecking ball): a thin tube from the
// underside of its anchor block to the body's drawn position, shown while the
// anchor is solid and the body has a pose, removed once the body is gone.
#include <optional>
#include <string_view>

#include <glm/glm.hpp>

#include "client/render/draw.hpp"
#include "engine/app.hpp"
#include "game/protocol/wire.hpp"

namespace client::debris {

inline constexpr float ROPE_RADIUS = 0.04f;

struct Rope {
    engine::Entity target;
    game::protocol::BlockPos anchor;
};

// Resource: the one rope mesh, built on the first rope.
struct RopeMesh {
    std::optional<renderer::MeshId> mesh;
};

// The unit-length tube around the y axis, centred on the origin.
renderer::MeshData build_rope_mesh(float layer);

// The rope's placement from the anchor cell to the body's position: centred between them,
// turned from +y onto their direction and stretched to their distance.
render::Transform rope_transform(const game::protocol::BlockPos& anchor, const glm::vec3& body);

void spawn_ropes(engine::World& world);
void update_ropes(engine::World& world);

struct RopePlugin {
    std::string_view name() const { return "client::debris::RopePlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::debris
