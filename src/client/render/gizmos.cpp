/*
 * Compares the lines gathered in Gizmos with the copy kept in GizmoDraw, and uploads a new mesh
 * through MeshAssets only when they differ. The material comes from the lit setup callback that
 * build registers; lines given before it exists are dropped undrawn. A frame without lines hides
 * the entity and keeps its mesh for the next lines.
 */
#include "client/render/gizmos.hpp"

#include "client/app/render_hooks.hpp"
#include "client/render/draw.hpp"
#include "engine/stages.hpp"
#include "renderer/hierarchy/hierarchy.hpp"
#include "renderer/lit/lit_renderer.hpp"

namespace client::render {

using renderer::gizmos::Gizmos;

void draw_gizmos(engine::World& w) {
    auto* gizmos = w.get_resource_mut<Gizmos>();
    auto* draw = w.get_resource_mut<GizmoDraw>();
    if (gizmos == nullptr || draw == nullptr) return;
    auto* store = w.get_resource_mut<MeshAssets>();
    // Without a store or a material, shown stays as it was, so the same lines still count as
    // changed later.
    if (gizmos->lines != draw->shown && store != nullptr && store->assets != nullptr && draw->material) {
        draw->shown = gizmos->lines;
        if (!draw->entity || !w.is_alive(*draw->entity)) {
            draw->entity = w.spawn(renderer::hierarchy::Name{"Gizmos"}, Transform{}, NoShadow{}, visuals::Visibility{false});
        }
        const bool any = !draw->shown.empty();
        if (any) {
            renderer::MeshData data = renderer::gizmos::gizmo_mesh(draw->shown);
            ++draw->builds;
            // The mesh id is reused while set_mesh accepts it; data is moved only on the fallback
            // that adds a new mesh.
            if (!draw->mesh || !store->assets->set_mesh(*draw->mesh, data)) draw->mesh = store->assets->add_mesh(std::move(data));
            const MeshDraw want{*draw->mesh, *draw->material};
            const auto* now = w.get<MeshDraw>(*draw->entity);
            if (now == nullptr || !(now->mesh == want.mesh) || !(now->material == want.material)) w.insert(*draw->entity, want);
        }
        if (const auto* v = w.get<visuals::Visibility>(*draw->entity); v == nullptr || v->visible != any) {
            w.insert(*draw->entity, visuals::Visibility{any});
        }
    }
    // Emptied even when nothing could be drawn, so lines never pile up.
    gizmos->lines.clear();
}

void GizmosPlugin::build(engine::App& app) const {
    if (!app.world().has_resource<Gizmos>()) app.insert_resource(Gizmos{});
    if (!app.world().has_resource<GizmoDraw>()) app.insert_resource(GizmoDraw{});
    engine::World* world = &app.world();
    app::add_lit_setup(app, [world](renderer::Renderer&, renderer::lit::LitRenderer& lit) {
        world->resource_mut<GizmoDraw>().material = lit.add_material(renderer::gizmos::gizmo_material());
    });
    app.add_systems(engine::PostUpdate, engine::system("client::render::draw_gizmos", draw_gizmos));
}

}  // namespace client::render
