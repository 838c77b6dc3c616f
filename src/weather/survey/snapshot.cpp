/*
 * Keeps the last few steps of the survey world in packed form and samples weather from them at any
 * point and tick. take_survey_snapshot packs tiles and storms into a ring slot, indexes the ground
 * each storm may touch, then samples the cell centres through that same slot. Samples blend the
 * snapshots of step K and K + 1, then lay storms on top for rain, or outflow and gusts for wind. A
 * step absent from the ring is passed on as a null snapshot.
 */
#include "weather/survey/snapshot.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/numeric.hpp"
#include "weather/regime.hpp"
#include "weather/sample.hpp"
#include "weather/wind.hpp"

namespace weather::survey {

namespace {

// Context for the tile finder, passed as an untyped pointer. It lives on base_blend's stack, so
// the finder must not outlast that call.
struct SlotPair {
    const SurveyArea* area;
    const Snapshot* k;
    const Snapshot* next;
    std::uint32_t K;
};

const PackedTile* find_in_slots(const void* context, TileKey key, std::uint32_t step) {
    const auto& p = *static_cast<const SlotPair*>(context);
    // Only steps K and K + 1 can be answered. The NO_STEP test keeps that marker from being
    // counted up as if it were a real step.
    const Snapshot* slot = step == p.K ? p.k : (p.K != NO_STEP && step == p.K + 1 ? p.next : nullptr);
    if (!slot) return nullptr;
    const auto at = p.area->index_of(key);
    return at ? &slot->tiles[*at] : nullptr;
}

// Non-finite input becomes 0, and the limit of 1e9 keeps the later conversions to integers in
// range.
double clamp_coord(double v) { return std::isfinite(v) ? std::clamp(v, -1e9, 1e9) : 0.0; }

std::int32_t square_of(std::int64_t m) {
    // Floor division sends negative positions to the square below, so -1 m is in square -1 and not
    // in square 0.
    const std::int64_t q = base::floor_div<std::int64_t>(m, static_cast<std::int64_t>(COVER_SQUARE_M));
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(q, INT32_MIN, INT32_MAX));
}

// The low two bits hold the phase, and 3 is Dead. The thunder bit is masked off: 5 & 3 = 1 is
// live.
bool live(const PackedStorm& s) { return (s.phase & 3u) != 3; }

W base_blend(const SurveyArea& area, const Snapshot* k, const Snapshot* next, std::uint32_t K, float x, float z,
             std::uint64_t tick) {
    const SlotPair pair{&area, k, next, K};
    const TileFinder finder{&pair, find_in_slots};
    const SampleAxis ax = sample_axis(x);
    const SampleAxis az = sample_axis(z);
    return blend_w_cells(finder, ax.cell, ax.frac, az.cell, az.frac, K, fraction_of_tick(tick));
}

SurveySample to_sample(const W& w) { return {w.wind_u, w.wind_v, w.cover, w.tau, w.rain, w.temp, w.wet}; }

}  // namespace

const Snapshot* SnapshotRing::at(std::uint32_t k) const {
    if (k == NO_STEP) return nullptr;
    // Steps four apart share a slot, so the stored step must match as well. Asking for step 9
    // while slot 1 still holds step 5 gives null.
    const Snapshot& s = slots[k % 4];
    return s.valid && s.step == k ? &s : nullptr;
}

SnapshotRing new_snapshot_ring(const SurveyArea& area) {
    SnapshotRing ring;
    ring.area = area;
    return ring;
}

// Undoes the cell index: the remainder counts along x first, in rows of 16. Index 17 of tile (-1,
// 0) is column 1, row 1, so its centre is x = -14500, z = 1500.
std::pair<double, double> area_cell_centre(const SurveyArea& area, std::size_t i) {
    const TileKey key = area.tiles[i / TILE_CELLS];
    const std::size_t n = i % TILE_CELLS;
    return {(16.0 * key.tx + static_cast<double>(n % 16) + 0.5) * 1000.0,
            (16.0 * key.tz + static_cast<double>(n / 16) + 0.5) * 1000.0};
}

void take_survey_snapshot(SnapshotRing& ring, const SurveyWorld& world, std::vector<SurveySample>& samples) {
    const std::uint32_t k = world.step;
    // Replaces whatever the slot held, normally step k - 4, so pointers from ring.at for that step
    // now see the new data.
    Snapshot& slot = ring.slots[k % 4];
    slot.valid = true;
    slot.step = k;
    slot.tiles.clear();
    for (std::size_t i = 0; i < world.tiles.size(); ++i) {
        const TileKey key = world.area.tiles[i];
        // Tiles are stored in the area's order, which lets find_in_slots use the area index
        // directly.
        slot.tiles.push_back({pack_tile(world.tiles[i].state, *find_tile_statics(world, key)), key.tx, key.tz, k});
    }
    slot.storms = pack_storms(world.storms);
    slot.cover_index.clear();
    for (std::size_t j = 0; j < slot.storms.size(); ++j) {
        const PackedStorm& s = slot.storms[j];
        if (!live(s)) continue;
        // The packed radius is in units of 16 m, and the index reaches half as far again beyond
        // the disc: radius 94 gives 2256 m.
        const std::int64_t r = static_cast<std::int64_t>(std::ceil(1.5 * 16.0 * s.radius));
        const std::int32_t x0 = square_of(std::int64_t{s.x} - r), x1 = square_of(std::int64_t{s.x} + r);
        const std::int32_t z0 = square_of(std::int64_t{s.z} - r), z1 = square_of(std::int64_t{s.z} + r);
        // The counters are 64-bit, so a bound clamped to the largest 32-bit value still lets the
        // loop end.
        for (std::int64_t sz = z0; sz <= z1; ++sz)
            for (std::int64_t sx = x0; sx <= x1; ++sx)
                slot.cover_index.push_back(
                    {static_cast<std::int32_t>(sx), static_cast<std::int32_t>(sz), static_cast<std::uint32_t>(j)});
    }
    // Being stable, the sort keeps storms in record order within a square, so overlays are applied
    // in a repeatable order. The lookups below and in sample_survey_w compare by sz and then sx
    // too, and must keep matching this.
    std::stable_sort(slot.cover_index.begin(), slot.cover_index.end(), [](const CoverEntry& a, const CoverEntry& b) {
        return a.sz != b.sz ? a.sz < b.sz : a.sx < b.sx;
    });

    const std::size_t cells = world.tiles.size() * TILE_CELLS;
    samples.assign(cells, SurveySample{});
    slot.rain.assign(cells, 0.0f);
    // Null unless step k + 1 has already been taken into the ring.
    const Snapshot* next = ring.at(step_add(k, 1));
    for (std::size_t i = 0; i < cells; ++i) {
        const auto [x, z] = area_cell_centre(world.area, i);
        const std::uint8_t rain_byte = slot.tiles[i / TILE_CELLS].cells[(i % TILE_CELLS) * CELL_BYTES + 2];
        const std::int32_t sx = square_of(static_cast<std::int64_t>(std::floor(x)));
        const std::int32_t sz = square_of(static_cast<std::int64_t>(std::floor(z)));
        const bool covered = std::binary_search(
            slot.cover_index.begin(), slot.cover_index.end(), CoverEntry{sx, sz, 0},
            [](const CoverEntry& a, const CoverEntry& b) { return a.sz != b.sz ? a.sz < b.sz : a.sx < b.sx; });
        // With no packed rain and no storm near, sampling is skipped. The sample keeps its default
        // values and the slot's rain stays 0.
        if (rain_byte == 0 && !covered) continue;
        // The slot has to be complete by now, tiles, storms and sorted index, because the sampler
        // reads all three.
        samples[i] = sample_survey_w(world.area, &slot, next, x, z, TICKS_PER_STEP * k);
        slot.rain[i] = samples[i].rain;
    }
}

// The caller must pass the snapshots that belong to the tick's own step and the one after;
// sample_survey_w_at looks them up that way.
SurveySample sample_survey_w(const SurveyArea& area, const Snapshot* k, const Snapshot* next, double xd, double zd,
                             std::uint64_t tick) {
    const std::uint32_t K = step_of_tick(tick);
    const float x = static_cast<float>(clamp_coord(xd));
    const float z = static_cast<float>(clamp_coord(zd));
    W w = base_blend(area, k, next, K, x, z, tick);
    float storm_rain = 0.0f;
    if (k) {
        const float f = fraction_of_tick(tick);
        // Seconds since the step began, at 64 ticks a second, while f is the fraction used for
        // blending.
        const float s = static_cast<float>(tick % TICKS_PER_STEP) / 64.0f;
        const std::int32_t sx = square_of(static_cast<std::int64_t>(std::floor(x)));
        const std::int32_t sz = square_of(static_cast<std::int64_t>(std::floor(z)));
        auto [lo, hi] = std::equal_range(
            k->cover_index.begin(), k->cover_index.end(), CoverEntry{sx, sz, 0},
            [](const CoverEntry& a, const CoverEntry& b) { return a.sz != b.sz ? a.sz < b.sz : a.sx < b.sx; });
        // Only storms indexed for this square are tried. Each is paired by id with its record in
        // the next snapshot, or with null if there is no next snapshot.
        for (auto it = lo; it != hi; ++it) {
            const PackedStorm& st = k->storms[it->storm];
            overlay_storm(w, storm_rain, st, next ? find_storm_by_id(next->storms, st.id) : nullptr, f, s, x, z);
        }
    }
    // The larger of the two rains counts, not their sum. The gate comes last, so it holds back
    // storm rain as well as the tile's own.
    w.rain = std::max(w.rain, storm_rain) * rain_gate(w);
    return to_sample(w);
}

SurveySample sample_survey_w_at(const SnapshotRing& ring, double x, double z, std::uint64_t tick) {
    const std::uint32_t K = step_of_tick(tick);
    return sample_survey_w(ring.area, ring.at(K), ring.at(step_add(K, 1)), x, z, tick);
}

Wind3 survey_wind_at(const SnapshotRing& ring, double xd, double zd, float height, std::uint64_t tick) {
    const std::uint32_t K = step_of_tick(tick);
    const Snapshot* k = ring.at(K);
    const Snapshot* next = ring.at(step_add(K, 1));
    const float x = static_cast<float>(clamp_coord(xd));
    const float z = static_cast<float>(clamp_coord(zd));
    const W w = base_blend(ring.area, k, next, K, x, z, tick);
    float u = w.wind_u, v = w.wind_v;
    if (k) {
        const float f = fraction_of_tick(tick);
        const float s = static_cast<float>(tick % TICKS_PER_STEP) / 64.0f;
        // Goes through all packed storms instead of the cover index, so outflow is not limited to
        // the indexed squares.
        for (const PackedStorm& st : k->storms)
            add_storm_outflow(u, v, st, next ? find_storm_by_id(next->storms, st.id) : nullptr, f, s, x, z);
    }
    const float fx = std::floor(x), fz = std::floor(z);
    // Splits each coordinate into a whole metre and the remainder, which floor keeps at 0 or above
    // for negative positions too. The gust scales both horizontal parts alike, so it changes the
    // speed and leaves the vertical part at 0.
    const float gust = gust_factor(base::saturating_cast<std::int64_t>(fx), x - fx,
                                   base::saturating_cast<std::int64_t>(fz), z - fz, height, tick);
    return {u * gust, 0.0f, v * gust};
}

}  // namespace weather::survey
