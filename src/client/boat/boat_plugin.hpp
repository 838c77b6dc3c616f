#pragma once
// The local player's boat: a plank hull built once the renderer is up, kept hidden,
// and shown under the player while the predicted state says the player rides
// a boat.
#include <optional>
#include <string_view>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "engine/app.hpp"
#include "renderer/assets.hpp"

namespace client::boat {

inline constexpr glm::vec3 HULL_HALF_EXTENTS{0.5f, 0.25f, 1.1f};

// Marker of every entity of the boat model.
struct Hull {};

// Resource: the local player's hull entity.
struct BoatRoot {
    engine::Entity entity;
};

// Resource: the hull's mesh and material, for whoever draws more hulls.
struct BoatHullAssets {
    renderer::MeshId mesh;
    renderer::MaterialId material;
};

// A box of the hull's half extents centred on the origin, with normals and texture coordinates.
renderer::MeshData hull_mesh();

// Where the hull stands for a camera at `eye` and the view's yaw: its centre 0.25 m above the
// feet, turned about the vertical axis.
struct HullPose {
    glm::vec3 translation;
    glm::quat rotation;
};
HullPose hull_pose(glm::vec3 eye, float yaw);

void spawn_boat_hull(engine::World& w);
// Other players in boats: a hull child below each the first time they ride one, shown while they do.
void show_remote_boats(engine::World& w);
void place_boat_hull(engine::World& w);

struct BoatPlugin {
    std::string_view name() const { return "client::boat::BoatPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::boat
