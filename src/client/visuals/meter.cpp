/*
 * Turns the sun's elevation and the clouds into outdoor light in lux, and that light into the
 * camera's exposure in stops. Daylight and cloud terms combine into one illuminance, its logarithm
 * is the reading, and a fixed curve maps the reading to an exposure. The final exposure starts
 * from that value and is then bounded or pulled by what the meter record holds: sky share, lit
 * level, look and enclosure. No state is kept here, so the caller holds the eased record and
 * passes it back in each time.
 */
#include "client/visuals/meter.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace client::visuals {
namespace {

// Keeps the logarithm finite in the dark: 1e-4 lux reads about -15.8, already left of the curve's
// first point.
constexpr float FLOOR_LUX = 1e-4f;
constexpr float SMALLEST_NORMAL = 1.17549435e-38f;  // 2^-126

// Kasten-Young air mass with the elevation in degrees; s is the sine of it.
float air_mass(float s, float h) { return 1.0f / (s + 0.50572f * std::pow(h + 6.07995f, -1.6364f)); }

struct CurvePoint {
    float x, ev;
};
// The x values must rise strictly: exposure_curve takes the first segment that reaches x and
// divides by its width.
constexpr std::array<CurvePoint, 12> CURVE{{{-11.5f, -6.0f},
                                            {-8.5f, -2.495f},
                                            {-7.49f, -1.99f},
                                            {-3.334f, 3.0f},
                                            {-0.194f, 6.0f},
                                            {3.753f, 9.1f},
                                            {5.332f, 9.55f},
                                            {6.122f, 10.0f},
                                            {9.393f, 12.0f},
                                            {11.801f, 12.2f},
                                            {13.28f, 13.28f},
                                            {20.0f, 20.0f}}};

// Prints a float as its shortest form with a decimal point.
std::string float_text(float v) {
    std::string s = fmt::format("{}", v);
    // A whole number prints bare, so "1" becomes "1.0"; the "n" in the set leaves "nan" and "inf"
    // alone.
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

float clamp01(float x) { return std::clamp(x, 0.0f, 1.0f); }

}  // namespace

float smoothstep01(float x) { return x * x * (3.0f - 2.0f * x); }

DaylightTerms daylight_terms(float h) {
    DaylightTerms t;
    if (h > 0.0f) {
        const float s = std::sin(DEG * h);
        const float transmit = std::exp(-0.124f * air_mass(s, h));
        t.direct = DAYLIGHT_LUX * s * transmit;
        t.diffuse = (1.0f - transmit) * (DAYLIGHT_LUX * s * 0.42f);
    }
    if (h < 0.0f) {
        const float s = std::sin(-DEG * h);
        const float transmit = std::exp(-0.124f * (1.0f / (s + 0.50572f * std::pow(6.07995f - h, -1.6364f))));
        t.moon_direct = MOONLIGHT_LUX * s * transmit;
        t.moon_diffuse = (1.0f - transmit) * (MOONLIGHT_LUX * s * 0.42f);
    }
    t.glow = 400.0f * std::exp(std::min(h, 0.0f) / 1.827f);
    return t;
}

CloudTerms cloud_terms(float cover, float tau) {
    CloudTerms c;
    // The overcast blend starts at cover 0.65 and is complete at 0.95.
    const float l = clamp01((cover - 0.65f) / 0.3f);
    c.overcast = smoothstep01(l);
    c.broken = 1.0f - 0.6f * cover;
    c.through = 1.0f / (1.0f + 0.1125f * std::max(tau, 0.0f));
    c.moon = c.broken + (0.16f * c.through - c.broken) * c.overcast;
    return c;
}

float sun_sky_illuminance(float h, float cover, float tau) {
    const DaylightTerms t = daylight_terms(h);
    const CloudTerms c = cloud_terms(cover, tau);
    const float s = c.overcast;
    // With cover 0 the overcast part is 0 and the broken part 1, so a finite tau has no effect and
    // the result is the clear sky.
    return (t.glow + t.diffuse) * (c.through * s + c.broken * (1.0f - s)) + t.direct * ((1.0f - s) + c.through * s) +
           t.moon_direct * c.moon + t.moon_diffuse * c.moon;
}

float meter_reading(float lux) { return std::log2(lux * 100.0f / 250.0f) - 1.2f; }

float overcast_stops(float h, float cover, float tau) {
    const float t = std::min(tau, NO_CLOUD_DEPTH);
    const float f = std::log2(sun_sky_illuminance(h, 0.0f, t) / std::max(sun_sky_illuminance(h, cover, t), SMALLEST_NORMAL));
    // Up to this depth half the lost stops count. Beyond it the extra loss g - f is added with a
    // weight from 0.5 to 0.87, and as g equals f at the limit, the result does not jump.
    if (tau <= NO_CLOUD_DEPTH) return f / 2.0f;
    const float clouded = sun_sky_illuminance(h, cover, tau);
    const float g = std::log2(sun_sky_illuminance(h, 0.0f, tau) / std::max(clouded, SMALLEST_NORMAL));
    const float k = clamp01((meter_reading(std::max(clouded, FLOOR_LUX)) - METER_100_LUX) / 2.0f);
    return (0.5f + 0.37f * k) * std::max(g - f, 0.0f) + f / 2.0f;
}

float exposure_curve(float x) {
    // The negated test also catches NaN, which is handed back unchanged.
    if (!(x > CURVE.front().x)) return std::isnan(x) ? x : CURVE.front().ev;
    if (x >= CURVE.back().x) return CURVE.back().ev;
    for (std::size_t i = 1; i < CURVE.size(); ++i) {
        if (x <= CURVE[i].x) {
            const CurvePoint a = CURVE[i - 1], b = CURVE[i];
            // A reading of 7.7575, midway between 6.122 and 9.393, gives 11.0, midway between 10
            // and 12.
            return a.ev + (b.ev - a.ev) * (x - a.x) / (b.x - a.x);
        }
    }
    return CURVE.back().ev;
}

std::string describe(const CameraMeter& m) {
    return fmt::format("CameraMeter {{ v: {}, block_lux: {}, lit: {}, colour: {}, cover: {}, tau: {}, sealed: {}, look: {} }}",
                       float_text(m.v), float_text(m.block_lux), float_text(m.lit), float_text(m.colour),
                       float_text(m.cover), float_text(m.tau), float_text(m.sealed), float_text(m.look));
}

float open_sky_exposure(float h, const CameraMeter& p) {
    const float clear = sun_sky_illuminance(h, 0.0f, p.tau);
    const float base = exposure_curve(meter_reading(std::max(clear * p.v, FLOOR_LUX))) - overcast_stops(h, p.cover, p.tau);
    // Sky and block light add as linear light, not as stops, so two equal parts come out one stop
    // brighter. The guard keeps zero block light out of the logarithm.
    if (p.block_lux > 0.0f) return std::log2(std::exp2(base) + std::exp2(meter_reading(p.block_lux) - 1.32f));
    return base;
}

float sky_meter(float h, const CameraMeter& p) {
    const float k = overcast_stops(h, p.cover, p.tau);
    const float open = exposure_curve(meter_reading(sun_sky_illuminance(h, 0.0f, p.tau))) - k;
    const float floor = std::min(open, -4.09f);
    float r = std::max(open_sky_exposure(h, p), floor);
    if (!(p.lit >= 1.0f)) {
        // An unlit eye is held within two stops of the open sky even at v = 0; as lit nears 1 that
        // limit sinks to the floor.
        const float q = open - 2.0f * (1.0f - p.v);
        r = std::max(r, q + p.lit * (floor - q));
    }
    if (p.look < 0.0f) {
        const float n = meter_reading(std::max(sun_sky_illuminance(h, p.cover, p.tau), FLOOR_LUX));
        if (n > METER_100_LUX) {
            const float s = p.look + n;
            // The reading looked at becomes a target exposure in two pieces that meet at 4.122; a
            // very low look stops at -1.99. The target can only lower r, with full weight once the
            // outdoor reading is two stops above 4.122.
            const float t = s >= METER_100_LUX
                                ? METER_100_LUX + (open - METER_100_LUX) * (s - METER_100_LUX) / (n - METER_100_LUX)
                                : (std::max(s, -7.49f) + 7.49f) * 6.112f / 11.612f - 1.99f;
            const float w = std::min((n - METER_100_LUX) / 2.0f, 1.0f);
            r = r - w * std::max(r - t, 0.0f);
        }
    }
    if (p.sealed > 0.0f) {
        CameraMeter blind = p;
        blind.v = 0.0f;
        const float lo = std::max(open_sky_exposure(h, blind), -2.737f);
        // Either of open and lo may be the larger, and std::clamp needs its bounds in order.
        const float c = std::clamp(r, std::min(open, lo), std::max(open, lo));
        r = lo + (1.0f - p.sealed) * (c - lo);
    }
    return r;
}

CameraMeter ease_meter(const CameraMeter& old, const CameraMeter& target, float dt) {
    // Exponential decay makes the easing independent of frame rate: towards a steady target, two
    // half steps land where one full step does.
    const float eye = std::exp(-dt / 1.5f);
    const float sky = std::exp(-dt / 3.338f);
    const auto toward = [](float o, float t, float a) { return t + a * (o - t); };
    CameraMeter m;
    m.v = toward(old.v, target.v, eye);
    m.block_lux = toward(old.block_lux, target.block_lux, eye);
    m.lit = toward(old.lit, target.lit, eye);
    m.colour = toward(old.colour, target.colour, eye);
    m.cover = toward(old.cover, target.cover, sky);
    m.tau = toward(old.tau, target.tau, sky);
    m.sealed = toward(old.sealed, target.sealed, eye);
    m.look = toward(old.look, target.look, eye);
    return m;
}

float look_stops(unsigned level) {
    if (level == 0) return -40.0f;
    if (level >= 15) return 0.0f;
    return 2.0f * std::log2(static_cast<float>(level) / 15.0f);
}

float night_saturation(float ev, float colour) {
    const float sat = 1.0f - 0.5f * clamp01((5.322f - ev) / 9.966f);
    return sat + (1.0f - sat) * colour;
}

float atmosphere_scale(float v) {
    // A NaN share counts as no sky.
    const float share = std::isnan(v) ? 0.0f : v;
    if (share >= 1.0f) return 1.0f;
    // A share of 0.25 gives 4; a share of zero or less divides to infinity and is cut to the cap.
    return std::min(1.0f / std::max(share, 0.0f), 1000000.0f);
}

}  // namespace client::visuals
