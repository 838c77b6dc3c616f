/*
 * Builds a square of weather tiles and advances it step by step. The area is checked and laid out
 * first; build_survey_world then computes statics for the square plus a ring one tile wide and
 * gives both their starting states. Each step_survey call steps the square from a copy of its old
 * states, with the ring as an unchanging border, and afterwards moves, retires and adds storms.
 * World tile i belongs to area key i throughout, so both lists must keep the same sorted order.
 */
#include "weather/survey/world.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

#include <fmt/format.h>

#include "base/numeric.hpp"
#include "weather/advance.hpp"

namespace weather::survey {

namespace {

// Leaves 16 tiles below 32767: a 16-tile square starting at 32751 ends at 32766 and its ring at
// 32767, so no key saturates onto its neighbour.
constexpr std::int64_t TILE_INDEX_MAX = 32751;

[[noreturn]] void internal_fault(const char* what) {
    std::fprintf(stderr, "error: weather survey: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

TileKey offset_key(TileKey key, int dx, int dz) {
    return {saturate_i16(std::int64_t{key.tx} + dx), saturate_i16(std::int64_t{key.tz} + dz)};
}

// Runs body(i) for i in 0..n on up to `threads` scoped workers over contiguous chunks; a worker's
// exception is raised again here.
template <class Body>
void run_chunked(std::size_t n, std::uint64_t threads, const Body& body) {
    // With n = 0 the worker count below would be 0 and the chunk division would divide by zero, so
    // empty input has to leave here.
    if (threads <= 1 || n <= 1) {
        for (std::size_t i = 0; i < n; ++i) body(i);
        return;
    }
    // Ten items on four threads give chunks of 3 and four workers; five items give chunks of 2 and
    // only three workers, which is why the failures are sized by chunks.
    const std::size_t workers = static_cast<std::size_t>(std::min<std::uint64_t>(threads, n));
    const std::size_t chunk = (n + workers - 1) / workers;
    std::vector<std::exception_ptr> failures((n + chunk - 1) / chunk);
    {
        // The jthreads join when the pool leaves its scope, so the failures are read only after
        // every worker has ended.
        std::vector<std::jthread> pool;
        for (std::size_t c = 0; c * chunk < n; ++c) {
            try {
                pool.emplace_back([&, c] {
                    try {
                        for (std::size_t i = c * chunk; i < std::min(n, (c + 1) * chunk); ++i) body(i);
                    } catch (...) {
                        failures[c] = std::current_exception();
                    }
                });
            } catch (const std::system_error&) {
                internal_fault("cannot start a worker thread");
            }
        }
    }
    for (const auto& f : failures)
        if (f) std::rethrow_exception(f);
}

}  // namespace

// Tiles are sorted by tx first, so tx picks a run of `side` entries: with lowest (-2, -2) and side
// 4, key (0, 1) gives 2 * 4 + 3 = 11.
std::optional<std::size_t> SurveyArea::index_of(TileKey key) const {
    const std::int64_t i = std::int64_t{key.tx} - lowest.tx;
    const std::int64_t j = std::int64_t{key.tz} - lowest.tz;
    if (i < 0 || j < 0 || i >= side || j >= side) return std::nullopt;
    return static_cast<std::size_t>(i * side + j);
}

std::expected<SurveyArea, std::string> survey_area_tiles(const SurveyParams& p) {
    const std::uint32_t b = p.area_km / 16;
    if (p.area_km % 16 != 0 || b < 1 || b > 16)
        return std::unexpected(fmt::format("--area-km {}: a multiple of 16 up to {}", p.area_km, AREA_KM_MAX));
    const double half = static_cast<double>(b) / 2.0;
    // Puts the square's centre as near the asked point as whole tiles allow: 64 km around x =
    // 20000 gives floor(1.25 - 2 + 0.5) = -1, so tiles -1 to 2, centred on 16000.
    const double e = std::floor(p.centre_x / 16000.0 - half + 0.5);
    const double f = std::floor(p.centre_z / 16000.0 - half + 0.5);
    // Must come before the casts below, since converting a non-finite or far too large double to
    // an integer is undefined.
    if (!std::isfinite(e) || !std::isfinite(f) || std::abs(e) > TILE_INDEX_MAX || std::abs(f) > TILE_INDEX_MAX)
        return std::unexpected(fmt::format("centre ({}, {}) beyond the tile range", p.centre_x, p.centre_z));
    SurveyArea a;
    a.side = b;
    a.lowest = {saturate_i16(static_cast<std::int64_t>(e)), saturate_i16(static_cast<std::int64_t>(f))};
    for (std::uint32_t j = 0; j < b; ++j)
        for (std::uint32_t i = 0; i < b; ++i)
            a.tiles.push_back({saturate_i16(static_cast<std::int64_t>(e) + i), saturate_i16(static_cast<std::int64_t>(f) + j)});
    std::sort(a.tiles.begin(), a.tiles.end());
    const double area_m = 1000.0 * p.area_km;
    const double cx = (e + half) * 16000.0;
    const double cz = (f + half) * 16000.0;
    a.window_min_x = cx - area_m / 4.0;
    a.window_min_z = cz - area_m / 4.0;
    a.window_max_x = cx + area_m / 4.0;
    a.window_max_z = cz + area_m / 4.0;
    return a;
}

// At t = 30 * k0 the result is the starting fraction; 2700 s later in a 3600 s day, 0.375 has
// become 0.125. A tiny negative remainder plus 1 can round to exactly 1, which the last test turns
// into 0.
double survey_day_fraction(const SurveyParams& p, double t) {
    double f = std::fmod((t - 30.0 * p.k0) / static_cast<double>(p.day_len_s) + p.fraction, 1.0);
    if (f < 0.0) f += 1.0;
    if (!(f < 1.0)) f = 0.0;
    return f;
}

float survey_sun_elevation_deg(double fraction) {
    const double c = std::cos((fraction - 0.5) * 6.283185307179586) * 0.70710677;
    return static_cast<float>(std::asin(std::clamp(c, -1.0, 1.0)) * 57.29577951308232);
}

std::expected<SurveyWorld, std::string> build_survey_world(std::uint64_t seed, voxel_core::worldgen::WorldgenKind kind,
                                                           const SurveyParams& params) {
    auto area = survey_area_tiles(params);
    if (!area) return std::unexpected(area.error());
    SurveyWorld w;
    w.params = params;
    w.area = std::move(*area);
    w.world_seed = seed;
    w.kind = kind;
    std::vector<TileKey> keys;
    // A side of 4 pushes 144 keys, of which 36 stay once the duplicates go: the 16 tiles and the
    // 20 around them.
    for (const TileKey& key : w.area.tiles)
        for (int dz = -1; dz <= 1; ++dz)
            for (int dx = -1; dx <= 1; ++dx) keys.push_back(offset_key(key, dx, dz));
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::vector<SharedStatics> built(keys.size());
    run_chunked(keys.size(), params.threads, [&](std::size_t i) {
        built[i] = std::make_shared<const TileStatics>(build_statics(seed, kind, keys[i]));
    });
    // The maps are filled on one thread because std::map takes no concurrent inserts; the workers
    // only wrote their own element of `built`.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        w.statics.emplace(keys[i], built[i]);
        if (!w.area.index_of(keys[i])) w.margin.emplace(keys[i], initial_tile_state(*built[i]));
    }
    for (const TileKey& key : w.area.tiles) {
        const TileStatics* s = find_tile_statics(w, key);
        if (!s) internal_fault("a core tile has no statics");
        WeatherTile tile;
        tile.state = initial_tile_state(*s);
        w.tiles.push_back(std::move(tile));
    }
    w.regime = make_regime(params.seed);
    w.step = params.k0;
    return w;
}

void step_survey(SurveyWorld& w, std::uint64_t threads) {
    const double t = STEP_S * static_cast<double>(w.step);
    const auto fraction = static_cast<float>(survey_day_fraction(w.params, t));
    const float sun = sun_elevation_sine(fraction);
    const float delta = 2592000.0f / w.params.day_len_s;
    const RegimeAt regime = regime_at(w.regime, t);
    // Tiles are overwritten in place while others still need them as neighbours, so the halos read
    // this copy; the thread count then cannot change which state a tile sees.
    std::vector<TileState> before;
    before.reserve(w.tiles.size());
    for (const WeatherTile& tile : w.tiles) before.push_back(tile.state);
    const std::vector<Storm> storms = w.storms;

    run_chunked(w.tiles.size(), threads, [&](std::size_t i) {
        const TileKey key = w.area.tiles[i];
        std::array<const TileState*, 9> states{};
        std::array<const TileStatics*, 9> statics{};
        for (int dz = -1; dz <= 1; ++dz) {
            for (int dx = -1; dx <= 1; ++dx) {
                const auto n = static_cast<std::size_t>(3 * (dz + 1) + (dx + 1));
                const TileKey around = offset_key(key, dx, dz);
                statics[n] = find_tile_statics(w, around);
                if (const auto at = w.area.index_of(around)) states[n] = &before[*at];
                else if (auto m = w.margin.find(around); m != w.margin.end()) states[n] = &m->second;
                if (!statics[n] || !states[n]) internal_fault("a neighbour tile is missing");
            }
        }
        const TileHalo halo = gather_halo(states, statics, regime, key);
        step_tile(w.tiles[i], *statics[4], halo, storms, StepContext{t, w.params.seed, key, sun, delta, w.step, fraction});
    });

    for (Storm& s : w.storms) {
        s.x += 30.0 * static_cast<double>(s.vx);
        s.z += 30.0 * static_cast<double>(s.vz);
        s.age += 30.0f;
    }
    // A storm with hold 600 goes once its age reaches 1800. The rest keep their order, so the
    // front stays the one held longest, which the cap below evicts first.
    std::erase_if(w.storms, [](const Storm& s) { return s.age >= s.hold + 1200.0f; });
    if (w.params.storms) {
        const std::vector<std::uint16_t> none;
        for (const WeatherTile& tile : w.tiles) {
            for (Storm storm : tile.spawned) {
                if (w.storms.size() >= STORMS_MAX) {
                    w.storms.erase(w.storms.begin());
                    ++w.evicted;
                }
                storm.id = next_storm_id(w.next_storm_id, w.storms, none);
                w.storms.push_back(storm);
            }
        }
    }
    w.step = step_add(w.step, 1);
}

const TileStatics* find_tile_statics(const SurveyWorld& w, TileKey key) {
    auto it = w.statics.find(key);
    return it == w.statics.end() ? nullptr : it->second.get();
}

TileKey tile_of_metres(double x, double z) {
    const auto tile = [](double m) {
        const std::int32_t cell = base::saturating_cast<std::int32_t>(std::floor(m / 1000.0));
        // Floor division keeps negative points right: -1 m is cell -1 and tile -1, where
        // truncation would give tile 0.
        return saturate_i16(base::floor_div<std::int64_t>(cell, 16));
    };
    return {tile(x), tile(z)};
}

}  // namespace weather::survey
