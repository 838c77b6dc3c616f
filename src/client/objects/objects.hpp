#pragma once
// Placed objects drawn from the object mirror: one entity per object with its
// kind's model scene, posed by its cell, footprint and quarter turns; a door
// swaps to its open scene. The plugin also owns the object tool's state.
#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "engine/app.hpp"
#include "game/objects/object_geometry.hpp"
#include "renderer/hierarchy/hierarchy.hpp"
#include "renderer/loader/asset_loader.hpp"

namespace client::objects {

// Resource: the scenes of each kind, variant 0 closed, 1 the door's open scene.
struct ObjectModels {
    std::unordered_map<std::uint64_t, renderer::loader::SceneHandle> scenes;  // key: kind << 8 | variant
};

struct DrawnObject {
    engine::Entity entity;
    game::objects::ObjectInstance record;
};

// Resource: what is drawn for each object id.
struct DrawnObjects {
    std::unordered_map<std::uint64_t, DrawnObject> by_id;
};

// On a drawn object's root.
struct ObjectModel {
    std::uint64_t id = 0;
};

// The model root's placement for an object of `kind` at `cell` turned by `rotation`.
renderer::hierarchy::Transform object_transform(std::uint16_t kind, game::objects::Cell cell, std::uint8_t rotation);

renderer::loader::SceneHandle object_model_handle(ObjectModels& models, renderer::loader::AssetLoader& loader, std::uint16_t kind, bool open);

void draw_world_objects(engine::World& w);
// Outlines the tool's candidate and the aimed object, and marks open crates, tables and doorways.
void draw_object_gizmos(engine::World& w);
void reset_object_tool(engine::World& w);

struct ObjectsPlugin {
    std::string_view name() const { return "client::objects::ObjectsPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::objects
