/*
 * Wires chunk meshing into the app: it supplies the resources and the message type, then runs the
 * meshing systems as one chain in each update. Events are taken first, finished meshes applied
 * next and dirty chunks scheduled after that. The counting comes last, so its figures reflect what
 * the same update did.
 */
#include "client/render/chunk_render_plugin.hpp"

#include "client/render/chunk_material_plugin.hpp"
#include "client/render/chunk_systems.hpp"
#include "client/render/draw.hpp"
#include "client/render/water_meshing.hpp"
#include "client/play/stats.hpp"
#include "client/visuals/meshing_counters.hpp"
#include "engine/stages.hpp"

namespace client::render {

namespace {

// The statistics text's count of chunk meshes, where the game shows one, and the meshing's
// counters for the flight read-out.
void count_chunk_meshes(engine::World& w) {
    auto* drawn = w.get_resource<play::DrawnCounts>();
    const ChunkMeshing& meshing = w.resource<ChunkMeshing>();
    const std::size_t n = meshing.mesh_entities.size();
    // Mutable access is taken only when the number differs, so an unchanged count writes nothing.
    if (drawn && drawn->chunk_meshes != n) w.resource_mut<play::DrawnCounts>().chunk_meshes = n;
    const visuals::MeshingCounters now{n, meshing.jobs.size()};
    if (w.resource<visuals::MeshingCounters>() != now) w.resource_mut<visuals::MeshingCounters>() = now;
}

}  // namespace

void ChunkRenderPlugin::build(engine::App& app) const {
    // Resources already in the world are kept, so state inserted before this plugin is not reset.
    if (!app.world().has_resource<ChunkMeshing>()) app.insert_resource(ChunkMeshing{});
    if (!app.world().has_resource<DebrisIds>()) app.insert_resource(DebrisIds{});
    if (!app.world().has_resource<visuals::MeshingCounters>()) app.insert_resource(visuals::MeshingCounters{});
    if (app.world().get_resource<engine::Messages<game::mirror::ChunkEvent>>() == nullptr)
        app.add_message<game::mirror::ChunkEvent>();
    app.add_plugin(WaterPlugin{});
    using engine::system;
    app.add_systems(engine::Update, engine::chain(system(TAKE_CHUNK_EVENTS, take_chunk_events),
                                                  system(APPLY_CHUNK_MESHES, apply_chunk_meshes),
                                                  system(MESH_DIRTY_CHUNKS, mesh_dirty_chunks),
                                                  system("client::render::count_chunk_meshes", count_chunk_meshes)));
}

void add_terrain_plugins(engine::App& app) {
    app.add_plugin(SceneDrawPlugin{});
    // `corner_ao` keeps its default, so the terrain is drawn lit and with corner occlusion.
    app.add_plugin(ChunkMaterialPlugin{ChunkShading::Lit});
    app.add_plugin(ChunkRenderPlugin{});
}

}  // namespace client::render
