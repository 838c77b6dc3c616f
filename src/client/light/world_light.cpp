/*
 * Registers the terrain drawing and every light plugin on the app it is given, then inserts the
 * light clock; the order of the calls is the order of registration, with the chunk drawing in
 * place before the rest.
 */
#include "client/light/world_light.hpp"

#include "client/light/edit_light.hpp"
#include "client/light/light_plugin.hpp"
#include "client/light/occupancy.hpp"
#include "client/light/pool.hpp"
#include "client/light/sky.hpp"
#include "client/render/chunk_render_plugin.hpp"
#include "client/torches/torch_plugin.hpp"
#include "client/light/half_ao.hpp"

namespace client::light {

void add_lit_terrain_plugins(engine::App& app) {
    render::add_terrain_plugins(app);
    app.add_plugin(LightPlugin{});
    app.add_plugin(PoolPlugin{});
    app.add_plugin(SkyPlugin{});
    app.add_plugin(EditLightPlugin{});
    app.add_plugin(AoPlugin{});
    app.add_plugin(torches::TorchPlugin{});
    app.add_plugin(HalfAoPlugin{});
    app.insert_resource(LightClock::live());
}

}  // namespace client::light
