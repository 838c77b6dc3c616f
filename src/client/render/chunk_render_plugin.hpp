#pragma once
// The chunk render plugin: the chunks the client mirrors become drawn chunk
// meshes, meshed on the async compute pool nearest and most urgent first,
// and their water becomes surface meshes. The app assembly adds it right
// after ChunkMaterialPlugin.
#include <string_view>

#include "client/render/chunk_meshing.hpp"
#include "engine/app.hpp"

namespace client::render {

struct ChunkRenderPlugin {
    std::string_view name() const { return "client::render::ChunkRenderPlugin"; }
    void build(engine::App& app) const;
};

// The game's terrain drawing in its order: SceneDrawPlugin, ChunkMaterialPlugin, ChunkRenderPlugin.
void add_terrain_plugins(engine::App& app);

}  // namespace client::render
