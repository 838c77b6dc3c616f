#include "client/render/chunk_render_plugin.hpp"

#include "client/render/chunk_material_plugin.hpp"
#include "client/render/chunk_systems.hpp"
#include "client/render/draw.hpp"
#include "client/render/water_meshing.hpp"
#include "engine/stages.hpp"

namespace client::render {

void ChunkRenderPlugin::build(engine::App& app) const {
    if (!app.world().has_resource<ChunkMeshing>()) app.insert_resource(ChunkMeshing{});
    if (!app.world().has_resource<DebrisIds>()) app.insert_resource(DebrisIds{});
    if (app.world().get_resource<engine::Messages<game::mirror::ChunkEvent>>() == nullptr)
        app.add_message<game::mirror::ChunkEvent>();
    app.add_plugin(WaterPlugin{});
    using engine::system;
    app.add_systems(engine::Update, engine::chain(system(TAKE_CHUNK_EVENTS, take_chunk_events),
                                                  system(APPLY_CHUNK_MESHES, apply_chunk_meshes),
                                                  system(MESH_DIRTY_CHUNKS, mesh_dirty_chunks)));
}

void add_terrain_plugins(engine::App& app) {
    app.add_plugin(SceneDrawPlugin{});
    app.add_plugin(ChunkMaterialPlugin{});
    app.add_plugin(ChunkRenderPlugin{});
}

}  // namespace client::render
