/*
 * Turns the server's day clock into sun angles, and sun angles into two aimed lights.
 * update_sun_angles runs the first chain: it extrapolates the day fraction, bends it into a phase,
 * makes angles from that and stores them in the SunAngles resource. place_sun_and_moon stands
 * apart and works from the angles passed in. Phase 0 is midnight, 0.25 sunrise and 0.5 midday.
 */
#include "client/visuals/sun.hpp"

#include <cmath>

#include <glm/gtc/quaternion.hpp>

#include "client/visuals/meter.hpp"
#include "engine/world.hpp"

namespace client::visuals {
namespace {

constexpr float DAWN = 0.023613721f;
constexpr float TAU = 6.2831855f;
constexpr float RAD_TO_DEG = 57.29578f;
constexpr float HALF_SQRT2 = 0.70710677f;

float positive_mod1(float x) {
    float r = std::fmod(x, 1.0f);
    if (r < 0.0f) r += 1.0f;
    return r;
}

// NaN counts as different even from itself, so a NaN angle is written again on each update.
bool differs(float a, float b) { return std::isnan(a) || std::isnan(b) || a != b; }

}  // namespace

float daylight_at(float f, float day_len_s) {
    const float w = 720.0f / day_len_s;
    // The negated range also catches NaN and the infinity that a day length of zero gives. Days of
    // 1440 s or less come back unbent.
    if (!(w >= 0.0f && w < 0.5f)) return f;
    const float h = w / 2.0f;
    const float d = w < 2.0f * DAWN ? 2.0f * DAWN * w : DAWN;
    // For a 7200 s day w is 0.1 and h 0.05, so the points are (0, 0), (0.0264, 0.2264), (0.05,
    // 0.25) and (0.5, 0.5): sunrise comes 360 s after midnight.
    const float points[4][2] = {{0.0f, 0.0f}, {h - d, 0.25f - DAWN}, {h, 0.25f}, {0.5f, 0.5f}};
    const auto map = [&](float x) {
        for (int i = 1; i < 4; ++i) {
            const float x0 = points[i - 1][0], x1 = points[i][0];
            // h - d reaches 0 when w equals 2 * DAWN; skipping the empty span avoids a division by
            // zero.
            if (x1 - x0 <= 0.0f) continue;
            if (x <= x1 || i == 3) {
                const float t = (x - x0) / (x1 - x0);
                return points[i - 1][1] + (points[i][1] - points[i - 1][1]) * t;
            }
        }
        return x;
    };
    const float g = positive_mod1(f);
    if (g <= 0.5f) return map(g);
    // The afternoon mirrors the morning, and the outer wrap turns a result of 1 back into 0.
    return positive_mod1(1.0f - map(1.0f - g));
}

float day_fraction_now(const game::mirror::DayClock& clock, double now_tick) {
    if (clock.paused) return clock.day_fraction;
    // At 32 ticks a second and a 1200 s day, 9600 ticks add 0.25.
    const double f = static_cast<double>(clock.day_fraction) +
                     game::mirror::ticks_since(now_tick, clock.tick) / (static_cast<double>(clock.day_len_s) * 32.0);
    double r = std::fmod(f, 1.0);
    if (r < 0.0) r += 1.0;
    return static_cast<float>(r);
}

SunPosition sun_position(float phase) {
    // theta is 0 at midday, where azimuth is 180 and elevation 45; phase 0.25 gives azimuth 90 and
    // elevation 0.
    const float theta = (phase - 0.5f) * TAU;
    float azimuth = std::fmod(std::atan2(-std::sin(theta), -HALF_SQRT2 * std::cos(theta)) * RAD_TO_DEG, 360.0f);
    if (azimuth < 0.0f) azimuth += 360.0f;
    const float elevation = std::asin(std::clamp(HALF_SQRT2 * std::cos(theta), -1.0f, 1.0f)) * RAD_TO_DEG;
    return {azimuth, elevation};
}

void update_sun_angles(engine::World& world) {
    const auto* clock = world.get_resource<game::mirror::DayClock>();
    const auto* server = world.get_resource<game::mirror::ServerClock>();
    if (!clock || !server || !server->valid) return;
    const float f = day_fraction_now(*clock, server->now_tick);
    const SunPosition p = sun_position(daylight_at(f, clock->day_len_s));
    const SunAngles& now = world.resource<SunAngles>();
    if (!differs(now.azimuth_deg, p.azimuth_deg) && !differs(now.elevation_deg, p.elevation_deg)) return;
    world.resource_mut<SunAngles>() = SunAngles{p.azimuth_deg, p.elevation_deg};
}

glm::vec3 light_direction(float azimuth_deg, float elevation_deg) {
    const float a = azimuth_deg * DEG, e = elevation_deg * DEG;
    // Azimuth 0 stands toward -Z and 90 toward +X, so a light at azimuth 90 on the horizon travels
    // along -X.
    return {-std::sin(a) * std::cos(e), -std::sin(e), std::cos(a) * std::cos(e)};
}

SunMoonPlacement place_sun_and_moon(float azimuth_deg, float elevation_deg) {
    const float e = elevation_deg;
    const DaylightTerms t = daylight_terms(e);
    // The clear-sky illuminance the disks follow.
    const float sky = t.glow + t.direct + t.diffuse + t.moon_direct + t.moon_diffuse;
    const float c = exposure_curve(std::log2(sky * 100.0f / 250.0f) - 1.2f);

    SunMoonPlacement out;
    float moon_az = std::fmod(180.0f + azimuth_deg, 360.0f);
    if (moon_az < 0.0f) moon_az += 360.0f;
    out.moon_azimuth_deg = moon_az;

    const auto aim = [](LightPlacement& light, float a, float el) {
        light.direction = light_direction(a, el);
        light.rotation = glm::quatLookAt(light.direction, glm::vec3(0.0f, 1.0f, 0.0f));
        light.translation = 1000000.0f * light.direction;
    };
    aim(out.sun, azimuth_deg, e);
    aim(out.moon, moon_az, -e);
    out.sun.shadows = e > -1.0f;
    out.moon.shadows = !out.sun.shadows;
    out.sun.disk_intensity = std::min(std::exp2(c - 13.831997f), 1.0f);
    // The moon's disk fades in from 0 at a sun elevation of -1 to full at -6.
    out.moon.disk_intensity = smoothstep01(std::clamp((e + 1.0f) / -5.0f, 0.0f, 1.0f));
    out.moon_visible = out.moon.shadows;
    return out;
}

}  // namespace client::visuals
