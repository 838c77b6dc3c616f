// The weather's cost on the main thread: the weather step per tick around 1 and 8 spread players
// (goal: at most 0.5 ms a tick), with the tile jobs' time per cell step and the statics' time per
// tile from the workers; and the clients' weather view per tick with 64 clients.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/clock.hpp"
#include "server/testing/server_harness.hpp"
#include "server/weather/net.hpp"
#include "server/weather/persistence.hpp"
#include "server/weather/sim.hpp"

namespace {

namespace sw = server::world_weather;
namespace wx = ::weather;
using namespace std::chrono_literals;

constexpr double GOAL_MS_PER_TICK = 0.5;

// A terrain-v5 world at noon with `players` spread 60 km apart along x (each brings its own
// 40 km of tiles) and one more at the origin.
sw::StepInputs spread_players(int players) {
    sw::StepInputs in;
    in.kind = voxel_core::worldgen::WorldgenKind::TerrainV5;
    in.seed = 7;
    in.world_seed = 7;
    in.day_len_s = 3600.0f;
    in.day_fraction = 0.5;
    for (int p = 0; p < players; ++p) in.focus.push_back({60000.0 * p + 500.0, 500.0});
    in.focus.push_back({0.0, 0.0});
    in.wtick = 1920ull * 200;
    return in;
}

// Arguments: players, workers of the pool.
void BM_StepWeatherPerTick(benchmark::State& state) {
    engine::TaskPool pool("weather-bench", static_cast<std::size_t>(state.range(1)));
    sw::WeatherSim sim;
    sw::WeatherClock clock;
    sw::WeatherStats stats;
    sw::StepInputs in = spread_players(static_cast<int>(state.range(0)));
    // The cold start and its statics, off the clock.
    while (!sim.last_completed) {
        (void)sw::run_weather_step(sim, clock, stats, pool, in);
        std::this_thread::sleep_for(1ms);
    }
    // Ticks 250 us apart (a 62x clock) so the workers keep up as at 64 ticks a second; only the
    // step's own time on this thread counts.
    double max_ms = 0.0;
    double gather_ms = 0.0;
    double gather_cpu_ms = 0.0;
    int gathers = 0;
    for (auto _ : state) {
        const auto tick_start = std::chrono::steady_clock::now();
        const std::int64_t cpu_start = platform::thread_cpu_ns();
        ++in.wtick;
        const bool gathered = sw::run_weather_step(sim, clock, stats, pool, in).has_value();
        const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - tick_start).count();
        if (gathered) gather_cpu_ms += static_cast<double>(platform::thread_cpu_ns() - cpu_start) / 1e6;
        state.SetIterationTime(took);
        max_ms = std::max(max_ms, took * 1000.0);
        if (gathered) {
            gather_ms += took * 1000.0;
            ++gathers;
        }
        std::this_thread::sleep_until(tick_start + 250us);
    }
    state.counters["max_ms_per_tick"] = max_ms;
    // The ticks that take a finished batch in and send the next one out.
    if (gathers > 0) state.counters["gather_tick_ms"] = gather_ms / gathers;
    // The same ticks on this thread's CPU clock: on a loaded machine the wall time also holds
    // the time the thread waited for a core.
    if (gathers > 0) state.counters["gather_tick_cpu_ms"] = gather_cpu_ms / gathers;
    state.counters["goal_ms_per_tick"] = GOAL_MS_PER_TICK;
    state.counters["tiles"] = static_cast<double>(stats.tiles);
    if (stats.cell_steps > 0)
        state.counters["us_per_cell_step"] = stats.step_ms * 1000.0 / static_cast<double>(stats.cell_steps);
    if (stats.statics > 0) state.counters["statics_ms_per_tile"] = stats.statics_ms / static_cast<double>(stats.statics);
    state.counters["batches"] = static_cast<double>(stats.step);
    state.counters["waits"] = static_cast<double>(stats.waits);
}
// Four weather steps of ticks.
BENCHMARK(BM_StepWeatherPerTick)
    ->Args({1, 3})
    ->Args({8, 3})
    ->Iterations(4 * 1920)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void BM_SendWeather64Clients(benchmark::State& state) {
    auto harness = server::testing::ServerHarness::start();
    if (!harness) return state.SkipWithError(harness.error().message.c_str());
    for (int i = 0; i < 64; ++i) (void)harness->connect_client();
    // Until the first steps are in and every client's ring is queued.
    for (int i = 0; i < 20000 && !harness->resource<sw::WeatherSim>().last_completed; ++i) {
        harness->step();
        std::this_thread::sleep_for(1ms);
    }
    harness->step(640);
    for (auto _ : state) sw::send_weather(harness->world());
    const auto& c = harness->resource<sw::WeatherNet>().counters;
    state.counters["clients"] = static_cast<double>(c.clients);
    state.counters["keys_sent"] = static_cast<double>(c.keys + c.deltas);
}
BENCHMARK(BM_SendWeather64Clients)->Unit(benchmark::kMicrosecond);

// The autosave's weather snapshot on the main thread around 1 and 8 spread players, beside its
// floor: the one copy of every tile's state block that the snapshot cannot do without.
sw::WeatherSim stepped_sim(int players, int steps) {
    engine::TaskPool pool("weather-bench", 3);
    sw::WeatherSim sim;
    sw::WeatherClock clock;
    sw::WeatherStats stats;
    sw::StepInputs in = spread_players(players);
    while (!sim.last_completed || *sim.last_completed < static_cast<std::uint32_t>(steps)) {
        ++in.wtick;
        (void)sw::run_weather_step(sim, clock, stats, pool, in);
        std::this_thread::sleep_for(50us);
    }
    return sim;
}

void BM_WeatherSaveSnapshot(benchmark::State& state) {
    const sw::WeatherSim sim = stepped_sim(static_cast<int>(state.range(0)), 3);
    std::size_t keys = 0;
    for (auto _ : state) {
        auto snap = sw::snapshot_of(sim, 7);
        keys = 0;
        for (const auto& t : snap.tiles) keys += t.keys.size();
        benchmark::DoNotOptimize(snap);
    }
    state.counters["tiles"] = static_cast<double>(sim.tiles.size());
    state.counters["keys"] = static_cast<double>(keys);
}
BENCHMARK(BM_WeatherSaveSnapshot)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);

void BM_WeatherSaveSnapshotFloor(benchmark::State& state) {
    const sw::WeatherSim sim = stepped_sim(static_cast<int>(state.range(0)), 3);
    for (auto _ : state) {
        std::vector<wx::TileState> states;
        states.reserve(sim.tiles.size());
        for (const auto& [key, record] : sim.tiles)
            if (record.state) states.push_back(record.state->state);
        benchmark::DoNotOptimize(states);
    }
    state.counters["tiles"] = static_cast<double>(sim.tiles.size());
}
BENCHMARK(BM_WeatherSaveSnapshotFloor)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);

}  // namespace
