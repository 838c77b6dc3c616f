/*
 * Computes the rain at a point in two layers. The grid layer blends the four surrounding cells,
 * which the view has already mixed between two steps; the storm layer moves each listed storm
 * along its velocity and adds its effect on cover, tau and rain. The two meet at the end, where
 * cover and tau decide how much of the stronger rain gets through. Nothing is stored between
 * calls.
 */
#include "game/mirror/weather_rain.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/numeric.hpp"

namespace game::mirror {

namespace {

constexpr std::uint64_t STEP_TICKS = 1920;
// Equal to 1920 * 2^32, since 1920 is 15 * 128: below it the step number fits in 32 bits.
constexpr std::uint64_t LAST_STEP_TICK = 15ull << 39;

float smoothstep(float v) {
    v = std::clamp(v, 0.0f, 1.0f);
    return v * v * (3.0f - 2.0f * v);
}

// Guards the divisions by a radius: zero, subnormal, infinite and NaN values are refused.
bool positive_normal(float v) { return v > 0.0f && std::isnormal(v); }

// The cell index and the fraction towards the next cell centre of one axis.
std::pair<std::int64_t, float> axis_cell(float v) {
    if (!std::isfinite(v)) v = 0.0f;
    // The clamp keeps the casts below in range: cell indices stay within about a million of 0.
    v = std::clamp(v, -1e9f, 1e9f);
    const auto whole = static_cast<std::int64_t>(std::floor(v));
    // Cell i has its centre at 1000 * i + 500, hence the shift by 500. For v = 1750 the index is 1
    // and the fraction 0.25; for v = 200 they are -1 and 0.7, so the blend runs from cell -1 to
    // cell 0.
    const std::int64_t i = base::floor_div<std::int64_t>(whole - 500, 1000);
    const float f = (static_cast<float>(whole - 500 - 1000 * i) + (v - std::floor(v))) / 1000.0f;
    return {i, f};
}

const std::vector<weather::PackedStorm>* storms_of(const WeatherView& view, std::int64_t step) {
    if (step < 0) return nullptr;
    for (const ReceivedStorms& r : view.storms)
        if (r.step == static_cast<std::uint64_t>(step)) return &r.storms;
    return nullptr;
}

// Bit 4 is masked off first, so 0 to 2 and 4 to 6 take part; of these, 2 and 6 weigh half.
bool takes_part(std::uint8_t kind) { return (kind & ~4u) <= 2; }
float kind_weight(std::uint8_t kind) { return (kind & ~4u) == 2 ? 0.5f : 1.0f; }

}  // namespace

float rain_at_view(const WeatherView& view, std::uint64_t tick, float x, float z) {
    const bool stepped = tick < LAST_STEP_TICK;
    const std::int64_t step = stepped ? static_cast<std::int64_t>(tick / STEP_TICKS) : -1;
    const float f = static_cast<float>(tick % STEP_TICKS) / static_cast<float>(STEP_TICKS);
    const float t = static_cast<float>(tick % STEP_TICKS) / 64.0f;

    const auto [i, fx] = axis_cell(x);
    const auto [j, fz] = axis_cell(z);
    // From LAST_STEP_TICK on, UINT32_MAX stands in for the step, for which cell_at looks up no
    // following step, and no storm list is used.
    const auto cell_step = stepped ? static_cast<std::uint32_t>(step) : UINT32_MAX;
    const auto cell = [&](std::int64_t ci, std::int64_t cj) {
        return view.cell_at(static_cast<std::int32_t>(ci), static_cast<std::int32_t>(cj), cell_step, f);
    };
    const WeatherCell c00 = cell(i, j), c10 = cell(i + 1, j), c01 = cell(i, j + 1), c11 = cell(i + 1, j + 1);
    const auto blend = [&](float a00, float a10, float a01, float a11) {
        const float row0 = a00 + (a10 - a00) * fx;
        const float row1 = a01 + (a11 - a01) * fx;
        return row0 + (row1 - row0) * fz;
    };
    float cover = blend(c00.cover, c10.cover, c01.cover, c11.cover);
    float tau = blend(c00.tau, c10.tau, c01.tau, c11.tau);
    const float rain = blend(c00.rain, c10.rain, c01.rain, c11.rain);

    float storm_rain = 0.0f;
    const auto* now = storms_of(view, step);
    const auto* next = stepped ? storms_of(view, step + 1) : nullptr;
    if (now) {
        for (const weather::PackedStorm& s : *now) {
            if (!takes_part(s.phase)) continue;
            float radius = static_cast<float>(s.radius) * 16.0f;
            float a = static_cast<float>(s.strength) / 255.0f;
            float w = kind_weight(s.phase);
            if (next && !next->empty()) {
                // The binary search needs the next list in ascending id order.
                const auto it = std::lower_bound(next->begin(), next->end(), s.id,
                                                 [](const weather::PackedStorm& p, std::uint16_t id) { return p.id < id; });
                if (it != next->end() && it->id == s.id && (it->phase & ~4u) < 3) {
                    // A storm held in both lists glides from its present values to the next ones;
                    // one without a usable match keeps its own for the whole step, and one found
                    // only in the next list adds nothing yet.
                    radius += (static_cast<float>(it->radius) * 16.0f - radius) * f;
                    w += (kind_weight(it->phase) - w) * f;
                    a += (static_cast<float>(it->strength) / 255.0f - a) * f;
                }
            }
            // Integer parts and fractions apart, so far centres keep their precision.
            const double mx = static_cast<double>(s.vx) * 0.25 * t, mz = static_cast<double>(s.vz) * 0.25 * t;
            const double dx = (std::floor(static_cast<double>(x)) - s.x) + (static_cast<double>(x) - std::floor(static_cast<double>(x))) - mx;
            const double dz = (std::floor(static_cast<double>(z)) - s.z) + (static_cast<double>(z) - std::floor(static_cast<double>(z))) - mz;
            const auto d = static_cast<float>(std::sqrt(dx * dx + dz * dz));
            const float outer = 1.4f * radius;
            // For a radius of 160, outer is 224: the storm's cover is full up to 156.8 from the
            // centre and gone at 224.
            const float c = positive_normal(outer) ? smoothstep((outer - d) / (0.3f * outer)) : 0.0f;
            // The rain core is narrower: with radius 160 it is full up to 120 and gone at 160.
            // Strength 255 at weight 1 gives 40 at the centre, strength 0 gives 6.
            const float q = positive_normal(radius) ? smoothstep((radius - d) / (0.25f * radius)) * w * (a * 34.0f + 6.0f) : 0.0f;
            // At a = 1 the gain is 6.7 with bit 4 set and 1.5 without it.
            const float gain = (s.phase & 4u) ? std::max(a - 0.6f, 0.0f) * 11.75f + 2.0f : a + 0.5f;
            tau += gain * 150.0f * c;
            cover = std::max(cover, c);
            // Overlapping storms do not add up their rain: the strongest wins, as with cover,
            // while tau is a sum.
            if (q > storm_rain) storm_rain = q;
        }
    }
    // The divisor is 0.7f - 0.6f as float arithmetic gives it. With rain 8, cover 0.65 and tau 25,
    // both ramps are at one half and the result is 2.
    return std::max(rain, storm_rain) * smoothstep((cover - 0.6f) / 0.099999964f) * smoothstep((tau - 20.0f) / 10.0f);
}

}  // namespace game::mirror
