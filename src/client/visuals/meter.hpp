#pragma once
// Outdoor light in lux from the sun's elevation and the clouds, and the
// automatic exposure that meters it: pure functions, f32 throughout.
#include <string>

namespace client::visuals {

inline constexpr float DEG = 0.017453292f;
inline constexpr float DAYLIGHT_LUX = 130000.0f;
inline constexpr float MOONLIGHT_LUX = 0.05f;
inline constexpr float NO_CLOUD_DEPTH = 27.0f;
inline constexpr float METER_100_LUX = 4.122f;

// Total outdoor illuminance at sun elevation h (degrees), cloud cover and optical depth tau.
float sun_sky_illuminance(float h, float cover, float tau);
// Stops the clouds darken the scene, for the exposure.
float overcast_stops(float h, float cover, float tau);
// Incident-light reading for ISO 100, lowered by 1.2 stops.
float meter_reading(float lux);
// Piecewise linear through the twelve points.
float exposure_curve(float x);

// The pieces of the model, shared with the light balance.
struct DaylightTerms {
    float direct = 0.0f;        // D
    float diffuse = 0.0f;       // F
    float moon_direct = 0.0f;   // Dm
    float moon_diffuse = 0.0f;  // Fm
    float glow = 0.0f;          // G
};
DaylightTerms daylight_terms(float h);

struct CloudTerms {
    float overcast = 0.0f;  // S
    float broken = 1.0f;    // B
    float through = 1.0f;   // C
    float moon = 1.0f;      // M
};
CloudTerms cloud_terms(float cover, float tau);

float smoothstep01(float x);

struct CameraMeter {
    float v = 1.0f;
    float block_lux = 0.0f;
    float lit = 0.0f;
    float colour = 0.0f;
    float cover = 0.0f;
    float tau = NO_CLOUD_DEPTH;
    float sealed = 0.0f;
    float look = 0.0f;
    friend bool operator==(const CameraMeter&, const CameraMeter&) = default;
};

// "CameraMeter { v: 1.0, block_lux: 0.0, ... }", each float with a decimal point.
std::string describe(const CameraMeter& meter);

float open_sky_exposure(float h, const CameraMeter& meter);
float sky_meter(float h, const CameraMeter& meter);

// Each field toward the target over dt seconds: 1.5 s for the eye, 3.338 s for the clouds.
CameraMeter ease_meter(const CameraMeter& old, const CameraMeter& target, float dt);

// The largest view-ray level as stops: 0 gives -40, 15 gives 0, and a level between the stops
// the faces' sky light is down there (the shaders light a face with (level / 15)^2 of the sky's
// light), so the eye adapts as far as the dim light it looks at asks and no further.
float look_stops(unsigned level);

// 1 at EV100 5.322 and above, 0.5 at -4.644 and below; colour keeps it 1.
float night_saturation(float ev, float colour);

// Scale of the atmosphere for the eye's sky share: 1 at full sky, capped at 1e6.
float atmosphere_scale(float v);

}  // namespace client::visuals
