#pragma once
// Where the sun and moon stand: the server's day clock turned into the sun's
// azimuth and elevation, and the two directional lights aimed from them.
#include <cstdint>
#include <optional>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "engine/world.hpp"
#include "game/mirror/remote.hpp"
#include "game/mirror/session.hpp"

namespace client::visuals {

// Resource: degrees, azimuth 0..360 and elevation -45..45.
struct SunAngles {
    float azimuth_deg = 150.0f;
    float elevation_deg = 30.0f;
};

// The displayed phase of the day (0.5 at midday) from the day fraction and the day length:
// long days keep a fixed night of 720 s and a short dawn.
float daylight_at(float f, float day_len_s);

// The day fraction now, reduced into [0, 1); computed in double precision.
float day_fraction_now(const game::mirror::DayClock& clock, double now_tick);

struct SunPosition {
    float azimuth_deg = 0.0f;
    float elevation_deg = 0.0f;
};
SunPosition sun_position(float phase);

// Keeps SunAngles on the server's clock; untouched until the clock is valid.
void update_sun_angles(engine::World& world);

struct Sun {};
struct Moon {};

inline constexpr float SUN_DISK_SIZE = 0.00930842f;  // angular size, radians
inline constexpr glm::vec3 MOON_COLOUR{1.041f, 0.962f, 1.259f};

// What the placement gives one light.
struct LightPlacement {
    glm::vec3 direction{0.0f, -1.0f, 0.0f};  // the way the light travels
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
    glm::vec3 translation{0.0f};
    bool shadows = false;
    float disk_intensity = 0.0f;
};

struct SunMoonPlacement {
    LightPlacement sun;
    LightPlacement moon;
    float moon_azimuth_deg = 0.0f;
    bool moon_visible = false;
};

// The moon stands opposite the sun; the light above (or within 1 degree of) the horizon casts shadows.
SunMoonPlacement place_sun_and_moon(float azimuth_deg, float elevation_deg);

// The way a light at (azimuth, elevation) travels, from the sky down.
glm::vec3 light_direction(float azimuth_deg, float elevation_deg);

}  // namespace client::visuals
