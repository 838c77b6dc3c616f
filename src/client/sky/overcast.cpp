/*
 * Works out a greying factor each Update from the game camera's height and the cloud cover, and
 * rewrites the medium of the atmospheres only when that factor changes.
 */
#include "client/sky/overcast.hpp"

#include <algorithm>
#include <cmath>

#include "client/clouds/cover.hpp"
#include "client/sky/night_plugin.hpp"
#include "client/visuals/plugin.hpp"
#include "client/visuals/scene.hpp"
#include "client/visuals/sky_lights.hpp"
#include "engine/stages.hpp"

namespace client::sky {
namespace {

class OvercastAtmosphere {
public:
    void operator()(engine::World& w) {
        // Stays empty without a camera or its transform, and overcast_factor is still asked.
        std::optional<float> height;
        const auto cam = visuals::game_camera(w);
        if (const visuals::Transform* t = cam ? w.get<visuals::Transform>(*cam) : nullptr) height = t->translation.y;
        const auto* cover = w.get_resource<clouds::CloudCover>();
        const float f = overcast_factor(height, cover ? std::optional(cover->cover) : std::nullopt);
        if (f == last_) return;
        bool replaced = false;
        w.query<visuals::AtmosphereC>().each([&](visuals::AtmosphereC& a) {
            a.atmosphere.medium = overcast_medium(f);
            replaced = true;
        });
        // Remembered only once an atmosphere took it; otherwise the next Update tries again.
        if (replaced) last_ = f;
    }

private:
    float last_ = 0.0f;
};

}  // namespace

void OvercastPlugin::build(engine::App& app) const {
    app.add_systems(engine::Update, engine::system("client::sky::overcast_atmosphere", OvercastAtmosphere{}));
}

}  // namespace client::sky
