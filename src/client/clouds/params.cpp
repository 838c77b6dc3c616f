/*
 * Works out one frame's shader parameters from the sun angles, lights, camera, clock and cover.
 * Each light above the horizon is dimmed by its path through the air, and the brightest becomes
 * the key light. The first such sun also gives the direct light that is taken off the sky total to
 * leave the ambient part.
 */
#include "client/clouds/params.hpp"

#include <cmath>

#include "client/clouds/sampling.hpp"

namespace client::clouds {

namespace {

constexpr float DEG = 0.017453292f;

float luminance(glm::vec3 c) { return 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b; }

// Wraps in double and narrows last, so a distant camera or a long-running clock keeps its
// fraction.
float wrapf(double a) { return static_cast<float>(wrap_period(a, FIELD_PERIOD)); }

}  // namespace

CloudParams compute_cloud_params(const ParamInputs& in) {
    const float az = in.azimuth_deg, el = in.elevation_deg;
    // These terms keep the path length finite near the horizon: at el = 0, k_sun is about 0.026
    // and m about 38. A term whose pow base is negative is NaN, but it goes unread, since its
    // light is then below the horizon.
    const float k_sun = 0.50572f * std::pow(el + 6.07995f, -1.6364f);
    const float k_moon = 0.50572f * std::pow(6.07995f - el, -1.6364f);

    float best = 0.0f;
    glm::vec3 dir{0.0f, 1.0f, 0.0f};
    glm::vec3 colour{0.0f};
    float direct = 0.0f;
    bool sun_seen = false;
    for (const ParamLight& l : in.lights) {
        const float h = l.moon ? -el : el;
        const float f = std::sin(h * DEG);
        if (!(f > 0.0f)) continue;
        const float m = 1.0f / ((l.moon ? k_moon : k_sun) + f);
        const glm::vec3 t{std::exp(-0.058f * m), std::exp(-0.131f * m), std::exp(-0.271f * m)};
        // For the sun, this division by sky_share cancels against the multiplication in
        // light_color.
        const float scale = l.moon ? 0.05f : l.illuminance / in.sky_share;
        const glm::vec3 c = l.color * scale * t;
        const float y = luminance(c);
        // The strict test keeps the earlier of two equal lights. With no light above the horizon
        // the direction stays straight up and the colour black.
        if (y > best) {
            best = y;
            float a_deg = az;
            if (l.moon) {
                // The moon stands opposite the sun: azimuth 270 gives 450, then 90, while its
                // height is the negated elevation.
                a_deg = std::fmod(az + 180.0f, 360.0f);
                if (a_deg < 0.0f) a_deg += 360.0f;
            }
            const float a = a_deg * DEG;
            dir = {std::sin(a) * std::cos(h * DEG), std::sin(h * DEG), -std::cos(a) * std::cos(h * DEG)};
            colour = c;
        }
        if (!l.moon && !sun_seen) {
            direct = y * f;
            sun_seen = true;
        }
    }

    float sky = 400.0f * std::exp(std::min(el, 0.0f) / 1.827f);
    if (el > 0.0f) {
        const float sigma = std::sin(el * DEG);
        const float tau = std::exp(-0.124f / (k_sun + sigma));
        sky += 130000.0f * sigma * (tau + 0.42f * (1.0f - tau));
    }
    const float ambient = std::max(sky - direct, 0.0f);

    const CloudWind wind = cloud_wind(in.seed);
    const CloudDrift d = cloud_drift(wind, in.time, false);
    const glm::dvec2 rate = fine_drift_rate(wind);
    const double scroll = wrap_period(in.time / 4000.0, 1.0);

    CloudParams p;
    p.eye_tile = {wrapf(in.camera.x), static_cast<float>(in.camera.y), wrapf(in.camera.z), 0.0f};
    p.light_dir = {dir, 0.0f};
    p.light_color = {in.sky_share * colour, 0.0f};
    p.sky_ambient = {in.sky_share * ambient * glm::vec3(0.86f, 1.0f, 1.4f) / 6.2831855f, in.sky_share};
    p.detail_scroll = {static_cast<float>(32.0 * scroll), 0.0f, 0.0f, 0.0f};
    p.style = static_cast<std::uint32_t>(in.style);
    p.quality = in.quality;
    p.drift = {wrapf(d.coarse_x), wrapf(d.coarse_z), wrapf(d.fine_x), wrapf(d.fine_z)};
    if (in.weather_origin) {
        p.cover_source = {static_cast<float>(in.camera.x - in.weather_origin->x),
                          static_cast<float>(in.camera.z - in.weather_origin->y), in.weather_cover, WEATHER_COVER_SCALE};
    } else {
        // Without weather the cover is rounded to whole 255ths, so 0.5 becomes 128 / 255.
        p.cover_source = {wrapf(in.camera.x - d.coarse_x), wrapf(in.camera.z - d.coarse_z),
                          std::round(in.cover * 255.0f) / 255.0f, 0.0f};
    }
    p.fine_wind = {static_cast<float>(rate.x), static_cast<float>(rate.y), in.rain_streak, 0.0f};
    p.eye = {glm::vec3(in.camera), 0.0f};
    return p;
}

}  // namespace client::clouds
