#include "client/weather/weather.hpp"

#include <algorithm>
#include <cmath>

#include "base/numeric.hpp"
#include "client/render/chunk_material.hpp"
#include "client/render/draw.hpp"
#include "client/render/material_handles.hpp"
#include "client/visuals/plugin.hpp"
#include "client/visuals/profile.hpp"
#include "client/visuals/scene.hpp"
#include "client/sound/plugin.hpp"
#include "client/weather/far_render.hpp"
#include "client/weather/far_towers.hpp"
#include "client/weather/lightning.hpp"
#include "client/weather/occlusion.hpp"
#include "client/weather/rain.hpp"
#include "client/weather/sound.hpp"
#include "client/weather/textures.hpp"
#include "engine/time.hpp"
#include "game/client_net/prediction.hpp"
#include "game/mirror/remote.hpp"
#include "game/mirror/session.hpp"
#include "game/mirror/weather_view.hpp"
#include "weather/storms.hpp"

namespace client::weather {

namespace {

float quantised_rain(float rain) { return std::round((rain > 0.0f ? rain : 0.0f) * 8.0f) / 8.0f; }

}  // namespace

float rain_streak(float rain) { return std::min(quantised_rain(rain) / 8.0f, 1.0f) * 0.5f; }

glm::vec4 wetness_vector(float wet, float rain) {
    const float q_wet = std::round(std::clamp(std::isnan(wet) ? 0.0f : wet, 0.0f, 1.0f) * 64.0f) / 64.0f;
    const float puddle = ::weather::smoothstep_unit(std::clamp((q_wet - 0.6f) / 0.34999996f, 0.0f, 1.0f));
    return {q_wet, quantised_rain(rain), rain_streak(rain), puddle};
}

float smooth_tau(float previous, float tau, float dt) { return tau + (previous - tau) * std::exp(-dt / 20.0f); }

namespace {

// The list whose anchor input `seq` reads (as the view's weather_tick_of picks it).
const game::mirror::ReceivedStorms* anchor_of(const game::mirror::WeatherView& view, std::uint32_t seq) {
    const game::mirror::ReceivedStorms* best = nullptr;
    for (const auto& r : view.storms)
        if (r.client_tick != ::weather::NO_ANCHOR && r.client_tick <= seq && (best == nullptr || r.client_tick > best->client_tick))
            best = &r;
    return best;
}

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace

std::uint64_t SampleWeather::weather_tick(const engine::World& w, const game::mirror::WeatherView& view) {
    // An empty view is a new connection: nothing of the last one's clock holds.
    if (view.storms.empty()) {
        anchored_.reset();
        stood_.reset();
    }
    // An anchor ties inputs to weather ticks one to one, which a paused clock breaks: while the
    // server's clock stands the weather stands at its tick, and after it the anchors taken
    // before or during the pause run ahead by the pause until the server sends a fresh one; the
    // server's clock estimate stands in meanwhile.
    const auto* day = w.get_resource<game::mirror::DayClock>();
    if (day && day->paused) {
        stood_ = day->value;
        anchored_.reset();
        return day->value;
    }
    // The server's clock estimate: its weather tick carried on by the replication ticks since.
    const auto estimate = [&]() -> std::uint64_t {
        if (!day) return 0;
        const auto* server = w.get_resource<game::mirror::ServerClock>();
        const double gap = server && server->valid ? 2.0 * game::mirror::ticks_since(server->now_tick, day->tick) : 0.0;
        return add_saturating(day->value, base::saturating_cast<std::uint64_t>(std::floor(std::max(gap, 0.0))));
    };
    const auto* own = w.get_resource<game::client_net::PredictedPlayer>();
    const game::mirror::ReceivedStorms* anchor = own ? anchor_of(view, own->seq) : nullptr;
    if (stood_ && anchor && anchor->weather_tick > add_saturating(*stood_, 64)) stood_.reset();
    if (stood_) return estimate();
    if (own) {
        // The storm lists' anchors carried to the newest predicted input.
        if (const auto tick = view.weather_tick_of(own->seq)) {
            anchored_ = std::pair{*tick, own->seq};
            return *tick;
        }
        // A ring change resends the held lists without an anchor until the new centre tile is
        // in: the clock runs on from the last anchor meanwhile.
        if (anchored_ && own->seq >= anchored_->second)
            return add_saturating(anchored_->first, own->seq - anchored_->second);
    }
    // Never anchored yet (a spectator sends no inputs to anchor): the estimate, not tick 0, which
    // would blank the rain and the clouds at the camera.
    return estimate();
}

bool weather_enabled(const engine::World& w) {
    const auto* s = w.get_resource<visuals::FeatureSwitches>();
    return !s || s->is_on(visuals::Feature::Weather);
}

void SampleWeather::operator()(engine::World& w) {
    const auto cam = visuals::game_camera(w);
    const auto* view = w.get_resource<game::mirror::WeatherView>();
    if (!cam || !view) return;
    const auto* eye = w.get<visuals::Transform>(*cam);
    if (!eye) return;
    const std::uint64_t tick = weather_tick(w, *view);
    const glm::vec3 p = eye->translation;
    auto& out = w.resource_mut<Weather>();
    out.tick = tick;
    out.at_camera = view->weather_at(p.x, p.z, tick);
    // Until the sound engine places its listener, the listener is the camera.
    if (const auto* ear = w.get_resource<client::sound::Listener>())
        out.at_listener = view->weather_at(ear->position[0], ear->position[2], tick);
    else
        out.at_listener = out.at_camera;
    const float dt = static_cast<float>(w.resource<engine::Time>().delta_secs());
    out.tau_smoothed = ran_ ? smooth_tau(out.tau_smoothed, out.at_camera.tau, dt) : out.at_camera.tau;
    ran_ = true;
    const std::int16_t tx = game::mirror::weather_tile_of(p.x), tz = game::mirror::weather_tile_of(p.z);
    if (view->holds_tile(tx, tz)) {
        const ::weather::Wind wind = view->wind_at_tick(p.x, p.y, p.z, tick);
        out.wind = glm::vec3(wind.x, 0.0f, wind.z);
    } else {
        out.wind.reset();
    }
}

void wet_surface_system(engine::World& w) {
    const auto* weather = w.get_resource<Weather>();
    auto* stores = w.get_resource_mut<render::MeshAssets>();
    if (!weather || !stores || !stores->assets) return;
    const glm::vec4 v = wetness_vector(weather->at_camera.wet, weather->at_camera.rain);
    // The clouds read the same streak from Weather when they fill their parameters.
    constexpr std::size_t AT = render::chunk_block::WEATHER;
    if (const auto* block = w.get_resource<render::ChunkMaterial>()) render::put_chunk_vec4(*stores->assets, block->handle, AT, v);
    if (const auto* water = w.get_resource<render::WaterMaterial>()) render::put_chunk_vec4(*stores->assets, water->handle, AT, v);
}

void WeatherPlugin::build(engine::App& app) const {
    using engine::system;
    // Switched off at start-up, nothing of the weather exists for the run.
    if (!weather_enabled(app.world())) return;
    if (!app.world().has_resource<game::mirror::WeatherView>()) app.insert_resource(game::mirror::WeatherView{});
    if (!app.world().has_resource<Weather>()) app.insert_resource(Weather{});
    app.configure_sets(engine::Update, engine::sets(WEATHER_SYSTEMS).run_if(weather_enabled));
    app.add_systems(engine::Update, system(std::string(SAMPLE_WEATHER), SampleWeather{}).in_set(WEATHER_SYSTEMS));
    textures::add_weather_texture_systems(app);
    // The occlusion map's image is made with the image store, at start-up.
    if (!app.world().has_resource<occlusion::Rebuild>()) app.insert_resource(occlusion::Rebuild{});
    app.add_systems(engine::Startup, system("client::weather::init_rain_occlusion", occlusion::init_rain_occlusion));
    app.add_systems(engine::Update, system("client::weather::rebuild_rain_occlusion", occlusion::rebuild_rain_occlusion)
                                        .in_set(WEATHER_SYSTEMS));
    rain::setup_rain_render(app, WEATHER_SYSTEMS, SAMPLE_WEATHER);
    app.add_systems(engine::PostUpdate, system("client::weather::wet_surface_system", wet_surface_system).run_if(weather_enabled));
    app.add_message<game::mirror::StrikeSeen>();
    sound::add_weather_sound_systems(app, WEATHER_SYSTEMS, SAMPLE_WEATHER);
    far::add_far_tower_systems(app, WEATHER_SYSTEMS, SAMPLE_WEATHER);
    if (far::storm_towers_enabled(app.world())) far::setup_far_weather_render(app);
    lightning::add_lightning_systems(app, WEATHER_SYSTEMS);
}

}  // namespace client::weather
