/*
 * Computes the wind at a point and tick by blending the tiles' base wind, adding the outflow of
 * each storm listed for that step, and scaling the sum by a gust factor. Callers either give the
 * weather tick themselves or give an input sequence number, which is first turned into a weather
 * tick through the anchors in the storm lists. Both routes end in the same template, whichever
 * form the tiles come in.
 */
#include "weather/wind.hpp"

#include <algorithm>
#include <cmath>

#include "base/numeric.hpp"
#include "weather/regime.hpp"
#include "weather/sample.hpp"

namespace weather {

namespace {

// Phase 3 marks a dead storm. The mask is needed because higher bits carry other flags: a mature
// thunderstorm is 5, and 5 & 3 = 1.
bool live(const PackedStorm& s) { return (s.phase & 3u) != 3; }

const AnchoredList* list_of_step(std::span<const AnchoredList> lists, std::uint32_t step) {
    for (const AnchoredList& l : lists)
        if (l.step == step) return &l;
    return nullptr;
}

}  // namespace

// Pushes the wind straight away from the storm's centre, strongest near it and fading to nothing
// at twice the radius. The twin is the same storm one step later; radius, strength and maturity
// move towards it by f. Only maturity lets a storm blow, so one going from growing to mature has
// half its push at f = 0.5. With a null or dead twin the current values stand unblended.
void add_storm_outflow(float& u, float& v, const PackedStorm& st, const PackedStorm* twin, float f, float s, float x,
                       float z) {
    if (!live(st)) return;
    const std::uint8_t phase = st.phase & 3u;
    float R = 16.0f * static_cast<float>(st.radius);
    float g = static_cast<float>(st.strength) / 255.0f;
    float a = phase == 1 ? 1.0f : 0.0f;
    if (twin && live(*twin)) {
        R += (16.0f * static_cast<float>(twin->radius) - R) * f;
        g += (static_cast<float>(twin->strength) / 255.0f - g) * f;
        a += (((twin->phase & 3u) == 1 ? 1.0f : 0.0f) - a) * f;
    }
    // The centre drifts from its position at the start of the step: a packed vx of 8 is 2 per
    // second, or 20 after s = 10.
    const float dx = x - (static_cast<float>(st.x) + static_cast<float>(st.vx) * 0.25f * s);
    const float dz = z - (static_cast<float>(st.z) + static_cast<float>(st.vz) * 0.25f * s);
    const float d = std::sqrt(dx * dx + dz * dz);
    // Written as negated comparisons so that a NaN distance also returns. A zero distance has no
    // direction and would divide by zero below, and a zero radius leaves here too.
    if (!(d < 2.0f * R) || !(d > 0.0f)) return;
    // At full strength and maturity with R = 1600, a point 800 away gets (1 - 800 / 3200) * 6 =
    // 4.5.
    const float push = (1.0f - d / (2.0f * R)) * 6.0f * g * a;
    u += dx / d * push;
    v += dz / d * push;
}

// Picks the anchor with the highest client tick not after seq and counts on from it: an anchor of
// client tick 100 and weather tick 5000 turns seq 130 into 5030. Gives nothing if no anchor
// qualifies or the sum would overflow.
std::optional<std::uint64_t> input_weather_tick(std::span<const AnchoredList> lists, std::uint32_t seq) {
    const AnchoredList* best = nullptr;
    for (const AnchoredList& l : lists)
        if (l.client_tick != NO_ANCHOR && l.client_tick <= seq && (best == nullptr || l.client_tick > best->client_tick))
            best = &l;
    if (best == nullptr) return std::nullopt;
    const std::uint64_t since = seq - best->client_tick;
    if (best->weather_tick > UINT64_MAX - since) return std::nullopt;
    return best->weather_tick + since;
}

namespace {

// The base wind blended from the tiles, then the storms and the gust.
template <typename Tiles>
Wind wind_over(const Tiles& tiles, std::span<const AnchoredList> lists, float xf, float y, float zf, std::uint64_t t) {
    const SampleAxis ax = sample_axis(xf);
    const SampleAxis az = sample_axis(zf);
    const std::uint32_t k = step_of_tick(t);
    const float f = fraction_of_tick(t);
    const float s = static_cast<float>(t % TICKS_PER_STEP) / 64.0f;
    const W base = blend_w_cells(tiles, ax.cell, ax.frac, az.cell, az.frac, k, f);
    // Non-finite coordinates become 0 and huge ones are clamped, so the distances and floors below
    // stay finite.
    const float x = std::isfinite(xf) ? std::clamp(xf, -1e9f, 1e9f) : 0.0f;
    const float z = std::isfinite(zf) ? std::clamp(zf, -1e9f, 1e9f) : 0.0f;
    float u = base.wind_u, v = base.wind_v;
    if (const AnchoredList* now = list_of_step(lists, k)) {
        // NO_STEP has no following step, so k + 1 is not looked up for it.
        const AnchoredList* next = k == NO_STEP ? nullptr : list_of_step(lists, k + 1);
        for (const PackedStorm& st : now->storms)
            add_storm_outflow(u, v, st, next ? find_storm_by_id(next->storms, st.id) : nullptr, f, s, x, z);
    }
    // The gust takes each horizontal coordinate as a whole cell and the remainder within it; floor
    // keeps that remainder from going negative, so -0.25 is cell -1 and 0.75.
    const float fx = std::floor(x), fz = std::floor(z);
    const float gust = gust_factor(base::saturating_cast<std::int64_t>(fx), x - fx, base::saturating_cast<std::int64_t>(fz),
                                   z - fz, std::isfinite(y) ? y : 0.0f, t);
    return {u * gust, 0.0f, v * gust};
}

template <typename Tiles>
Wind input_wind(const Tiles& tiles, std::span<const AnchoredList> lists, float x, float y, float z, std::uint32_t seq) {
    const auto t = input_weather_tick(lists, seq);
    // Without a usable anchor the input gets no wind at all, not even the base wind.
    if (!t) return {};
    return wind_over(tiles, lists, x, y, z, *t);
}

}  // namespace

Wind wind_at(std::span<const PackedTile> tiles, std::span<const AnchoredList> lists, float x, float y, float z,
             std::uint64_t t) {
    return wind_over(tiles, lists, x, y, z, t);
}

Wind wind_at(const TileFinder& tiles, std::span<const AnchoredList> lists, float x, float y, float z, std::uint64_t t) {
    return wind_over(tiles, lists, x, y, z, t);
}

Wind player_wind(std::span<const PackedTile> tiles, std::span<const AnchoredList> lists, float x, float y, float z,
                 std::uint32_t seq) {
    return input_wind(tiles, lists, x, y, z, seq);
}

Wind player_wind(const TileFinder& tiles, std::span<const AnchoredList> lists, float x, float y, float z,
                 std::uint32_t seq) {
    return input_wind(tiles, lists, x, y, z, seq);
}

}  // namespace weather
