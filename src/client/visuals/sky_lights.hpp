#pragma once
// The sun, moon, sky and overcast ambient kept in balance with the daylight
// model as the sun moves and the clouds change.
#include <optional>
#include <vector>

#include "client/visuals/meter.hpp"
#include "renderer/lit/settings.hpp"

namespace engine {
class World;
}

namespace client::visuals {

// Resource: the cloud cover and optical depth the lights are balanced and the camera metered
// under, as the clouds last set them; without it the sky is clear.
struct SkyCover {
    float cover = 0.0f;
    float tau = NO_CLOUD_DEPTH;
    friend bool operator==(const SkyCover&, const SkyCover&) = default;
};

struct SunSkyShare {
    float value = 1.0f;
};
struct SunLandShare {
    float value = 1.0f;
};
struct MoonLandShare {
    float value = 1.0f;
};

struct SkyLightInput {
    float elevation_deg = 30.0f;
    float cover = 0.0f;
    float tau = 27.0f;
    float camera_y = -200.0f;  // -200 without exactly one game camera
    bool sun_textured = false;
    bool moon_textured = false;
};

struct SkyLightBalance {
    float sun_lux = 130000.0f;
    float moon_lux = 0.05f;
    float sun_sky_share = 1.0f;
    float sun_land_share = 1.0f;
    float moon_land_share = 1.0f;
    float ambient = 0.0f;      // cd/m²
    float environment = 1.0f;  // factor on the atmosphere's environment light
};

SkyLightBalance balance_sky_lights(const SkyLightInput& in);

// The cover the clouds last published, a clear sky (cover 0, optical depth 27) without them.
SkyCover published_sky_cover(const engine::World& world);

// The balance's input for a sun at elevation_deg under the sky's cover, seen from a camera at
// camera_y; the game's lights and a lit scene's are balanced from it alike.
SkyLightInput sky_light_input(float elevation_deg, const SkyCover& sky, float camera_y, bool sun_textured,
                              bool moon_textured);

// The cover and optical depth a camera at camera_y meters under the sky, the cover faded out
// above the clouds.
void meter_sky_cover(CameraMeter& meter, const SkyCover& sky, float camera_y);

// Cloud cover faded out above the clouds: full below 200 m, none above 225 m.
float cover_at_height(float cover, float y);

// How far the sky's medium greys for a camera height (none without one game camera) and a
// cover (none before the clouds): none up to cover 0.65 or from 205 m up, in steps of 1/64.
float overcast_factor(std::optional<float> camera_y, std::optional<float> cover);

// The standard Earth medium with each colour moved toward its Rec. 709 grey by f.
std::vector<renderer::lit::MediumTerm> overcast_medium(float f);

}  // namespace client::visuals
