/*
 * Computes the weather at one point and tick by blending the surrounding tile cells, laying each
 * storm of the current step over the result, and gating the rain last. The two public overloads
 * differ only in where tiles come from and share sample_over. Storm rain is gathered apart from
 * the tile's rain until all storms are in, because the gate depends on the cover and depth they
 * add.
 */
#include "weather/sample.hpp"

#include <algorithm>
#include <cmath>

#include "base/numeric.hpp"

namespace weather {

namespace {

}  // namespace

// Cells are sampled at their centres: 500 m is cell 0 at fraction 0.
SampleAxis sample_axis(float v) {
    // Bounding the value before the floor keeps the integer steps in range; the cell then stays
    // within about a million of zero.
    const float c = std::isfinite(v) ? std::clamp(v, -1e9f, 1e9f) : 0.0f;
    const float whole = std::floor(c);
    const std::int64_t X = base::saturating_cast<std::int64_t>(whole);
    const float r = c - whole;
    // Floor division carries the half-cell shift below zero: 1750.5 gives cell 1 and fraction
    // 0.2505, while 499.5 gives cell -1 and fraction 0.9995.
    const std::int64_t cell = base::floor_div<std::int64_t>(X - 500, 1000);
    const float frac = (static_cast<float>((X - 500) - 1000 * cell) + r) / 1000.0f;
    return {static_cast<std::int32_t>(cell), frac};
}

namespace {

const PackedStorm* find_by_id(std::span<const PackedStorm> list, std::uint16_t id) {
    // Binary search, so the list must be sorted by id. The result points into the caller's storage
    // and lives no longer than it.
    auto it = std::lower_bound(list.begin(), list.end(), id,
                               [](const PackedStorm& s, std::uint16_t v) { return s.id < v; });
    return it != list.end() && it->id == id ? &*it : nullptr;
}

bool positive_finite(float v) { return v > 0.0f && std::isfinite(v); }

}  // namespace

const PackedStorm* find_storm_by_id(std::span<const PackedStorm> list, std::uint16_t id) { return find_by_id(list, id); }

void overlay_storm(W& w, float& storm_rain, const PackedStorm& st, const PackedStorm* twin, float f, float s, float x,
                   float z) {
    // Bit 4 is a flag beside the phase, so 5 is phase 1 with the flag set. Phases above 2 leave w
    // and storm_rain untouched.
    const std::uint8_t phase = st.phase & static_cast<std::uint8_t>(~4u);
    if (phase > 2) return;
    float R = 16.0f * static_cast<float>(st.radius);
    float g = static_cast<float>(st.strength) / 255.0f;
    float weight = phase == 2 ? 0.5f : 1.0f;
    if (twin) {
        const std::uint8_t np = twin->phase & static_cast<std::uint8_t>(~4u);
        if (np <= 2) {
            R += (16.0f * static_cast<float>(twin->radius) - R) * f;
            g += (static_cast<float>(twin->strength) / 255.0f - g) * f;
            weight += ((np == 2 ? 0.5f : 1.0f) - weight) * f;
        }
    }
    // The centre moves by the storm's own velocity, not toward the twin's position; a vx of 40
    // shifts it 10 per second of s.
    const float cxs = static_cast<float>(st.x) + static_cast<float>(st.vx) * 0.25f * s;
    const float czs = static_cast<float>(st.z) + static_cast<float>(st.vz) * 0.25f * s;
    const float dx = x - cxs;
    const float dz = z - czs;
    const float d = std::sqrt(dx * dx + dz * dz);
    // With R = 1000, cloud is full to 980 and gone at 1400, rain is full to 750 and gone at 1000.
    // The positive_finite tests keep a zero radius from dividing zero by zero.
    const float outer = 1.4f * R;
    const float cloud =
        positive_finite(outer) ? smoothstep_unit(std::clamp((outer - d) / (0.3f * outer), 0.0f, 1.0f)) : 0.0f;
    const float rain = positive_finite(R)
                           ? smoothstep_unit(std::clamp((R - d) / (0.25f * R), 0.0f, 1.0f)) * weight * (6.0f + 34.0f * g)
                           : 0.0f;
    if (cloud > w.cover) w.cover = cloud;
    // The flag lifts the depth factor from 0.5..1.5 to 2..6.7. Depth adds up over overlapping
    // storms, while cover and rain keep the largest.
    const float t = (st.phase & 4u) ? std::max(g - 0.6f, 0.0f) * 11.75f + 2.0f : g + 0.5f;
    w.tau += cloud * 150.0f * t;
    storm_rain = std::max(storm_rain, rain);
}

float rain_gate(const W& w) {
    return smoothstep_unit(std::clamp((w.cover - 0.6f) / (0.7f - 0.6f), 0.0f, 1.0f)) *
           smoothstep_unit(std::clamp((w.tau - 20.0f) / 10.0f, 0.0f, 1.0f));
}

namespace {

template <typename Tiles>
W sample_over(const Tiles& tiles, const SampleView& view, float x, float z, std::uint64_t wtick) {
    const SampleAxis ax = sample_axis(x);
    const SampleAxis az = sample_axis(z);
    const std::uint32_t k = step_of_tick(wtick);
    const float f = fraction_of_tick(wtick);
    const float s = static_cast<float>(wtick % TICKS_PER_STEP) / 64.0f;
    W w = blend_w_cells(tiles, ax.cell, ax.frac, az.cell, az.frac, k, f);

    std::span<const PackedStorm> current;
    std::span<const PackedStorm> next;
    bool has_next = false;
    // In step K storms find their twins in the next list; in step K + 1 that list is used alone,
    // without twins. For other steps no storm is laid on.
    if (k == view.K) {
        current = view.storms_k;
        next = view.storms_next;
        has_next = true;
    } else if (view.K != NO_STEP && k == view.K + 1) {
        current = view.storms_next;
    }
    float storm_rain = 0.0f;
    for (const PackedStorm& st : current)
        overlay_storm(w, storm_rain, st, has_next ? find_by_id(next, st.id) : nullptr, f, s, x, z);
    // Must follow the overlays: a storm's own cloud can open the gate for its rain.
    const float gate = view.anywhere ? 1.0f : rain_gate(w);
    w.rain = std::max(w.rain, storm_rain) * gate;
    return w;
}

}  // namespace

W sample_w_at(const SampleView& view, float x, float z, std::uint64_t wtick) {
    return sample_over(view.tiles, view, x, z, wtick);
}

W sample_w_at(const TileFinder& tiles, const SampleView& view, float x, float z, std::uint64_t wtick) {
    return sample_over(tiles, view, x, z, wtick);
}

}  // namespace weather
