/*
 * Turns cloud cover, optical depth, sun elevation and camera height into light strengths, the sky
 * medium's greying and the meter's cloud inputs. The published cover describes the sky below the
 * clouds, and the height fade is applied where a result depends on what the camera sees.
 */
#include "client/visuals/sky_lights.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "client/visuals/meter.hpp"
#include "engine/world.hpp"

namespace client::visuals {

namespace {

// Expects x already clamped to 0..1; beyond that the cubic leaves the range.
float smooth(float x) { return x * x * (3.0f - 2.0f * x); }

// The weights sum to 1, so the weighted luminance stays the same for any f and only the colour
// fades.
glm::vec3 toward_grey(const glm::vec3& c, float f) {
    const float l = 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b;
    return c * (1.0f - f) + glm::vec3(l) * f;
}

}  // namespace

float overcast_factor(std::optional<float> camera_y, std::optional<float> cover) {
    const float h = camera_y.value_or(0.0f) - 200.0f;
    const float c = cover.value_or(0.0f) - 0.65f;
    const float a = std::clamp(h / 5.0f, 0.0f, 1.0f), b = std::clamp(c / 0.3f, 0.0f, 1.0f);
    // Cover 0.8 below 200 m gives b = 0.5 and a = 0, hence 32/64 = 0.5; at 202.5 m a is 0.5 too
    // and the result halves to 0.25.
    return std::round(64.0f * smooth(b) * (1.0f - smooth(a))) / 64.0f;
}

std::vector<renderer::lit::MediumTerm> overcast_medium(float f) {
    std::vector<renderer::lit::MediumTerm> terms = renderer::lit::Atmosphere::earth().medium;
    for (auto& t : terms) {
        t.scattering = toward_grey(t.scattering, f);
        t.absorption = toward_grey(t.absorption, f);
    }
    return terms;
}

float cover_at_height(float cover, float y) {
    return cover * (1.0f - smoothstep01(std::clamp((y - 200.0f) / 25.0f, 0.0f, 1.0f)));
}

SkyCover published_sky_cover(const engine::World& w) {
    const auto* sky = w.get_resource<SkyCover>();
    return sky ? *sky : SkyCover{};
}

SkyLightInput sky_light_input(float elevation_deg, const SkyCover& sky, float camera_y, bool sun_textured,
                              bool moon_textured) {
    SkyLightInput in;
    in.elevation_deg = elevation_deg;
    // Passed on unfaded, because balance_sky_lights needs the full cover for the ground and fades
    // it for the camera itself.
    in.cover = sky.cover;
    in.tau = sky.tau;
    in.camera_y = camera_y;
    in.sun_textured = sun_textured;
    in.moon_textured = moon_textured;
    return in;
}

void meter_sky_cover(CameraMeter& meter, const SkyCover& sky, float camera_y) {
    meter.cover = cover_at_height(sky.cover, camera_y);
    meter.tau = sky.tau;
}

SkyLightBalance balance_sky_lights(const SkyLightInput& in) {
    const CloudTerms below = cloud_terms(in.cover, in.tau);
    // The same clouds at the camera's height: above 225 m the cover is 0 here while `below` still
    // has all of it.
    const CloudTerms seen = cloud_terms(cover_at_height(in.cover, in.camera_y), in.tau);
    const float c27 = 1.0f / (1.0f + 0.1125f * std::max(std::min(in.tau, 27.0f), 0.0f));
    const float r = below.through / c27;
    // Rounds the factor to sixteenths of a stop, so it moves in steps of about 4%; with
    // seen.overcast at 0 it is exactly 1.
    const float q = std::exp2(std::round(16.0f * std::log2(1.0f + seen.overcast * (r * std::max(r, c27) - 1.0f))) / 16.0f);
    const DaylightTerms t = daylight_terms(in.elevation_deg);

    SkyLightBalance out;
    const float s = below.overcast;
    if (in.moon_textured) {
        out.moon_lux = MOONLIGHT_LUX * seen.moon;
        out.moon_land_share = below.moon / seen.moon;
    } else {
        out.moon_lux = MOONLIGHT_LUX * below.moon;
    }
    if (in.sun_textured) {
        out.sun_lux = DAYLIGHT_LUX * q;
        out.sun_sky_share = q;
        // Lux times land share gives DAYLIGHT_LUX * (1 - s), the strength the untextured branch
        // sets directly; the moon's pair works the same way.
        out.sun_land_share = (1.0f - s) / q;
    } else {
        out.sun_lux = DAYLIGHT_LUX * (1.0f - s);
    }
    out.ambient = (t.direct + t.glow + t.diffuse) * s * below.through / std::numbers::pi_v<float>;
    // x and y repeat the factors put into sun_lux and moon_lux above, so a change to either must
    // be made here as well.
    const float x = in.sun_textured ? q : 1.0f - s;
    const float y = in.moon_textured ? seen.moon : below.moon;
    const float den = (t.glow + t.diffuse) * x + t.moon_diffuse * y;
    // Without any sky light to scale, the factor falls back to 1 instead of dividing by zero.
    out.environment = den > 0.0f ? (below.broken * (1.0f - s) * (t.glow + t.diffuse) + below.moon * t.moon_diffuse) / den : 1.0f;
    return out;
}

}  // namespace client::visuals
