/*
 * Registers the asset loader if the app lacks it and leaves the resources that need the renderer
 * to a lit-setup callback.
 */
#include "client/models/models.hpp"

#include "client/app/render_hooks.hpp"
#include "platform/asset_root.hpp"
#include "renderer/lit/lit_renderer.hpp"
#include "renderer/loader/asset_loader.hpp"
#include "renderer/skinning/skinning.hpp"

namespace client::models {

void ModelsPlugin::build(engine::App& app) const {
    if (!app.is_added(renderer::loader::AssetLoaderPlugin{}.name()))
        app.add_plugin(renderer::loader::AssetLoaderPlugin{platform::asset_root()});
    engine::World* world = &app.world();
    // The callback keeps the world pointer and the material closure a reference to lit, so both
    // must outlive their use.
    app::add_lit_setup(app, [world](renderer::Renderer& r, renderer::lit::LitRenderer& lit) {
        world->insert_resource(renderer::loader::SceneRenderer{
            &r.assets(), [&lit](const renderer::lit::LitMaterial& m) { return lit.add_material(m); }});
        world->insert_resource(renderer::skinning::SkinningAssets{&r.assets()});
    });
}

}  // namespace client::models
