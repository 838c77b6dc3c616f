#include "client/sound_feeds/sound_feeds.hpp"

#include "client/light/sky.hpp"
#include "client/sound/surroundings.hpp"
#include "client/wind/wind.hpp"
#include "engine/stages.hpp"

namespace client::sound_feeds {

namespace {

// Last frame's values: the sky level settles after the update, and a frame late is inaudible.
void feed_sound_surroundings(engine::World& w) {
    auto* s = w.get_resource_mut<sound::Surroundings>();
    if (s == nullptr) return;  // an app without sound
    const auto* sky = w.get_resource<light::SkyLight>();
    s->sky_level = sky ? std::optional<std::uint8_t>(sky->viewer_level) : std::nullopt;
    const auto* wind = w.get_resource<wind::Wind>();
    s->wind = wind ? std::optional(sound::Surroundings::WindIn{wind->seed, {wind->velocity.x, wind->velocity.y, wind->velocity.z}})
                   : std::nullopt;
}

}  // namespace

void SoundFeedsPlugin::build(engine::App& app) const {
    app.add_systems(engine::PreUpdate, engine::system("client::sound_feeds::feed_sound_surroundings", feed_sound_surroundings));
}

}  // namespace client::sound_feeds
