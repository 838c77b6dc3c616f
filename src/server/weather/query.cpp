/*
 * Answers what the weather is at a point by turning positions into tile-step keys, decoding the
 * full keys the simulation still holds and sampling them together with the storm lists kept for
 * the clients. Single points go through weather_at, which does all of this per call. RainCache and
 * MoveWind keep decoded tiles between calls instead: their build functions must run first, and the
 * lookups then only read what was built.
 */
#include "server/weather/query.hpp"

#include <algorithm>
#include <array>

#include "base/numeric.hpp"
#include "game/protocol/messages.hpp"
#include "server/clock/day_clock.hpp"
#include "server/players/client_session.hpp"
#include "voxel_core/chunk.hpp"
#include "weather/sample.hpp"

namespace server::world_weather {

namespace wx = weather;

namespace {

// The tiles around a point often coincide and nearby points share them, so the gathered keys hold
// repeats; each one left in would be decoded again.
void sort_unique(std::vector<std::uint64_t>& keys) {
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
}

// A step with no slot gives an empty list, so sampling goes on without storms. The span points
// into the slot and must not outlive it.
std::span<const wx::PackedStorm> slot_storms(const WeatherNet& net, std::uint32_t step) {
    const StormSlot* slot = net.slot_of(step);
    return slot ? std::span<const wx::PackedStorm>(slot->storms) : std::span<const wx::PackedStorm>{};
}

bool kept(const WeatherSim& sim, std::uint64_t key) {
    const auto it = sim.tiles.find(key_of_tile_step(key));
    return it != sim.tiles.end() && it->second.full_key(step_of_tile_step(key));
}

}  // namespace

// Keys whose tile is gone, whose step has no full key or whose key does not decode are skipped, so
// the result can be shorter than the keys. It follows their order, and the vector's capacity is
// reused.
void decode_tile_steps(const WeatherSim& sim, std::span<const std::uint64_t> keys, std::vector<wx::PackedTile>& out) {
    out.clear();
    for (const std::uint64_t key : keys) {
        const TileKey tile = key_of_tile_step(key);
        const std::uint32_t step = step_of_tile_step(key);
        const auto it = sim.tiles.find(tile);
        if (it == sim.tiles.end()) continue;
        const wx::StepKey* full = it->second.full_key(step);
        if (!full) continue;
        auto cells = wx::decode_step_key(*full);
        if (!cells) continue;
        out.push_back(wx::PackedTile{*cells, tile.tx, tile.tz, step});
    }
}

wx::W weather_at(const WeatherSim& sim, const WeatherNet& net, float x, float z, std::uint64_t wtick) {
    const std::uint32_t k = wx::step_of_tick(wtick);
    std::vector<std::uint64_t> keys;
    // The sample is given two steps, the one the tick lies in and the next, for tiles and storms
    // alike.
    push_tile_steps_around(x, z, k, wx::step_add(k, 1), keys);
    sort_unique(keys);
    std::vector<wx::PackedTile> tiles;
    decode_tile_steps(sim, keys, tiles);
    // At NO_STEP there is no following step to look up, so the second storm list is empty.
    const wx::SampleView view{tiles, slot_storms(net, k),
                              k == wx::NO_STEP ? std::span<const wx::PackedStorm>{} : slot_storms(net, k + 1), k,
                              false};
    return wx::sample_w_at(view, x, z, wtick);
}

wx::W weather_now_at(const engine::World& world, float x, float z) {
    const auto* sim = world.get_resource<WeatherSim>();
    const auto* net = world.get_resource<WeatherNet>();
    const auto* tick = world.get_resource<clock::WeatherTick>();
    if (!sim || !net || !tick) return wx::W{};
    return weather_at(*sim, *net, x, z, tick->value);
}

namespace {

const ColumnRain* cached_column(const RainCache& cache, voxel_core::BlockPos block) {
    // Floor division keeps negative blocks in their own column: x = -1 gives -1, where plain
    // division would give 0 and merge it with the column on the other side of the origin.
    const std::int32_t cx = base::floor_div<std::int32_t>(block.x, 32);
    const std::int32_t cz = base::floor_div<std::int32_t>(block.z, 32);
    // The search needs the columns sorted by (cx, cz), which build_rain_cache guarantees.
    const auto it = std::lower_bound(cache.columns.begin(), cache.columns.end(), std::pair{cx, cz},
                                     [](const ColumnRain& c, const std::pair<std::int32_t, std::int32_t>& key) {
                                         return std::pair{c.cx, c.cz} < key;
                                     });
    return it == cache.columns.end() || it->cx != cx || it->cz != cz ? nullptr : &*it;
}

}  // namespace

// A dry cached column and an uncached one can both read (0, 0); rain_cache_holds tells them apart.
std::pair<float, float> rain_at_column(const RainCache& cache, voxel_core::BlockPos block) {
    const ColumnRain* c = cached_column(cache, block);
    return c != nullptr ? std::pair{c->rain, c->wet} : std::pair{0.0f, 0.0f};
}

bool rain_cache_holds(const RainCache& cache, voxel_core::BlockPos block) { return cached_column(cache, block) != nullptr; }

bool rain_cache_due(const engine::World& world) {
    const auto& cache = world.resource<RainCache>();
    // Compares whole blocks of 64 ticks: a build at tick 130 has stamp 2 and is due again at 192.
    // Testing for a different stamp, not a larger one, also rebuilds after the clock is set back.
    return !cache.built || world.resource<clock::WeatherTick>().value / 64 != cache.stamp;
}

void build_rain_cache(engine::World& world, std::span<const voxel_core::BlockPos> burning) {
    if (!rain_cache_due(world)) return;
    auto& cache = world.resource_mut<RainCache>();
    const auto& sim = world.resource<WeatherSim>();
    const auto& net = world.resource<WeatherNet>();
    const std::uint64_t m = world.resource<clock::WeatherTick>().value;
    // Stamped before the early return for no columns, so a world with nothing burning also counts
    // as built until the next block of 64 ticks.
    cache.built = true;
    cache.stamp = m / 64;
    ++cache.builds;
    cache.columns.clear();
    // One entry per burning block, reduced below to one per column, since the whole column shares
    // the sample taken at its centre.
    for (const voxel_core::BlockPos& b : burning)
        cache.columns.push_back(
            {base::floor_div<std::int32_t>(b.x, 32), base::floor_div<std::int32_t>(b.z, 32), 0.0f, 0.0f});
    std::sort(cache.columns.begin(), cache.columns.end(),
              [](const ColumnRain& a, const ColumnRain& b) { return std::pair{a.cx, a.cz} < std::pair{b.cx, b.cz}; });
    cache.columns.erase(std::unique(cache.columns.begin(), cache.columns.end(),
                                    [](const ColumnRain& a, const ColumnRain& b) { return a.cx == b.cx && a.cz == b.cz; }),
                        cache.columns.end());
    if (cache.columns.empty()) {
        cache.tiles.clear();
        return;
    }
    const std::uint32_t t = wx::step_of_tick(m);
    const std::uint32_t last = wx::step_add(t, 1);
    cache.keys.clear();
    // The product is made in 64 bits, so a far column cannot overflow before the conversion to
    // float.
    const auto centre = [](std::int32_t c) {
        return static_cast<float>(voxel_core::CHUNK_SIZE * std::int64_t{c} + voxel_core::CHUNK_SIZE / 2);
    };
    for (const ColumnRain& c : cache.columns) push_tile_steps_around(centre(c.cx), centre(c.cz), t, last, cache.keys);
    sort_unique(cache.keys);
    decode_tile_steps(sim, cache.keys, cache.tiles);
    const wx::SampleView view{cache.tiles, slot_storms(net, t),
                              t == wx::NO_STEP ? std::span<const wx::PackedStorm>{} : slot_storms(net, t + 1), t,
                              false};
    for (ColumnRain& c : cache.columns) {
        const wx::W w = wx::sample_w_at(view, centre(c.cx), centre(c.cz), m);
        // Probe 3 silences the rain but leaves the wetness as sampled. Negative rain reads as
        // zero.
        c.rain = sim.probe == 3 ? 0.0f : std::max(w.rain, 0.0f);
        c.wet = std::clamp(w.wet, 0.0f, 1.0f);
    }
}

// Gathers three steps, k to k + 2, where the point queries take two. Each player adds four tiles
// for each step, so up to 12 keys before repeats go.
void build_move_wind(engine::World& world) {
    auto& wind = world.resource_mut<MoveWind>();
    const auto& sim = world.resource<WeatherSim>();
    const std::uint32_t k = world.resource<WeatherClock>().k;
    wind.no_wind = sim.probe == 4;
    wind.spare_keys.clear();
    world.query<const players::ClientSession, const WeatherLink>().each(
        [&](const players::ClientSession& session, const WeatherLink&) {
            const auto* state = world.get<game::protocol::PlayerState>(session.player);
            // A session whose player entity has no state yet adds no tiles.
            if (!state) return;
            push_tile_steps_around(state->pos.x, state->pos.z, k, wx::step_add(k, 2), wind.spare_keys);
        });
    sort_unique(wind.spare_keys);
    // Filtering comes before the comparison, so a key that the simulation gains or drops later
    // changes the list and leads to a new decode. With the list unchanged the decoded tiles are
    // kept and the call ends cheaply.
    std::erase_if(wind.spare_keys, [&](std::uint64_t key) { return !kept(sim, key); });
    if (wind.spare_keys == wind.keys) return;
    // Swapping keeps the storage of both lists for the next call.
    std::swap(wind.keys, wind.spare_keys);
    decode_tile_steps(sim, wind.keys, wind.tiles);
}

weather::Wind player_wind(const MoveWind& wind, const WeatherLink& link, float x, float y, float z,
                            std::uint32_t seq) {
    if (wind.no_wind) return {};
    std::array<weather::AnchoredList, 2> lists{};
    std::size_t n = 0;
    for (const SentStorms& sent : link.sent_storms) {
        // At most the first two sent lists are used, and the span passed on is cut to the number
        // filled.
        if (n == lists.size()) break;
        lists[n++] = {sent.step, sent.storms, sent.client_tick, sent.weather_tick};
    }
    return weather::player_wind(wind.tiles, std::span(lists.data(), n), x, y, z, seq);
}

voxel_core::movement::Vec3f connection_wind(const engine::World& world, engine::Entity connection, float x, float y,
                                            float z, std::uint32_t seq) {
    const auto* wind = world.get_resource<MoveWind>();
    const auto* link = world.get<WeatherLink>(connection);
    if (wind == nullptr || link == nullptr) return {};
    const weather::Wind w = player_wind(*wind, *link, x, y, z, seq);
    return {w.x, w.y, w.z};
}

}  // namespace server::world_weather
