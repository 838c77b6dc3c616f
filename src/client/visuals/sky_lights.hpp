#pragma once
// The sun, moon, sky and overcast ambient kept in balance with the daylight
// model as the sun moves and the clouds change.
#include <optional>
#include <vector>

#include "renderer/lit/settings.hpp"

namespace client::visuals {

// Resource: the cloud cover and optical depth the lights are balanced under, as the clouds
// last set them; without it the sky is clear.
struct SkyCover {
    float cover = 0.0f;
    float tau = 27.0f;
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

// Cloud cover faded out above the clouds: full below 200 m, none above 225 m.
float cover_at_height(float cover, float y);

// How far the sky's medium greys for a camera height (none without one game camera) and a
// cover (none before the clouds): none up to cover 0.65 or from 205 m up, in steps of 1/64.
float overcast_factor(std::optional<float> camera_y, std::optional<float> cover);

// The standard Earth medium with each colour moved toward its Rec. 709 grey by f.
std::vector<renderer::lit::MediumTerm> overcast_medium(float f);

}  // namespace client::visuals
