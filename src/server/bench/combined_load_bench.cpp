// The whole server in the process under everything at once, on the flat world: 8 players 384 m
// apart with radius-6 views, about 2,000 creatures in herds around them, a 2,000-block tower
// come apart into 500 four-block bodies tumbling down, 20 lit TNT blocks going off, a forest
// burning and the weather stepping. Reports the tick's p50 and p99 (goal: p99 at most 15.6 ms,
// one tick at 64 Hz, p50 at most 6 ms) and each class's share of the tick time over 768 ticks,
// and what of the load was really there (creatures, bodies, blasts, fires). Beside the ticks'
// wall times, the tick thread's own processor time: on a shared machine the wall time also
// holds the waits for a core, which the processor time leaves out (work on the pools too).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <time.h>

#include "base/json/reader.hpp"
#include "base/json/value.hpp"
#include "game/devbridge/registry.hpp"
#include "game/protocol/messages.hpp"
#include "game/replication/messages.hpp"
#include "server/bench/stream_views.hpp"
#include "server/creatures/components.hpp"
#include "server/debris/debris.hpp"
#include "server/input/input.hpp"
#include "server/runtime/runner.hpp"
#include "server/runtime/spans.hpp"
#include "server/slowdown/slowdown.hpp"
#include "server/testing/server_harness.hpp"
#include "server/tnt/tnt.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/blocks.hpp"

namespace {

namespace blocks = voxel_core::blocks;
namespace rt = server::runtime;
using base::json::Value;
using server::testing::ServerHarness;
using voxel_core::BlockPos;
using Clock = std::chrono::steady_clock;

constexpr int PLAYERS = 8;
constexpr std::uint8_t VIEW_RADIUS = 6;
constexpr int TICKS = 768;
constexpr int GROUND = 64;  // the first air cell over the flat world
constexpr auto GIVE_UP = std::chrono::seconds(300);

// Each player in the middle of its own 3 x 4 block of 128-m creature cells.
BlockPos spot(int i) { return {-768 + 384 * (i % 4) + 192, GROUND, -512 + 512 * (i / 4) + 256}; }

std::optional<Value> call(ServerHarness& h, std::string_view method, const std::string& params) {
    const auto p = base::json::parse(params);
    auto r = game::devbridge::dispatch_bridge_method(h.world(), method, p ? *p : Value());
    if (!r) return std::nullopt;
    return *r;
}

std::string pos_text(float x, float y, float z) { return fmt::format("[{},{},{}]", x, y, z); }

std::string cell_param(BlockPos p) { return fmt::format(R"({{"pos":[{},{},{}]}})", p.x, p.y, p.z); }

double thread_cpu_ms() {
    timespec t{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return std::nan("");
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// The classes the shares are reported by, from the tick's counted spans.
std::string class_of(rt::Span s) {
    using S = rt::Span;
    switch (s) {
        case S::Physics: case S::Colliders: case S::Impacts: return "physics";
        case S::Admit: case S::Buoyancy: case S::CopyPoses: case S::DebrisVisibility: return "debris";
        case S::Structural: case S::Breaks: return "structural";
        case S::Blast: return "tnt";
        case S::Fire: return "fire";
        case S::Fluid: return "fluid";
        case S::Schedule: return "schedule";
        case S::Creatures: case S::CreatureMaterialise: case S::CreatureVisibility: return "creatures";
        case S::Weather: case S::Lightning: return "weather";
        case S::Replication: case S::NetReceive: case S::NetSend: case S::Streaming: case S::ChunkPoll: case S::Lod:
            return "net";
        default: return "other";
    }
}

struct Load {
    std::vector<engine::Entity> clients;
    std::uint64_t creatures = 0;
    std::uint64_t bodies = 0;
    std::uint64_t tnt = 0;
    std::uint64_t fires = 0;
};

void acknowledge(ServerHarness& h, const Load& load) {
    for (const engine::Entity c : load.clients) server_bench::acknowledge_all(h, c);
}

base::Result<Load> build_load(ServerHarness& h) {
    const auto fail = [](std::string text) { return std::unexpected(base::Error{base::ErrorKind::Internal, std::move(text)}); };
    Load load;
    for (int i = 0; i < PLAYERS; ++i) load.clients.push_back(h.connect_client());
    h.step(2);
    for (const engine::Entity c : load.clients)
        h.world().send(game::replication::FromClient<game::protocol::ClientSettings>{c, {VIEW_RADIUS, false, 0}});
    for (int i = 0; i < PLAYERS; ++i) {
        const BlockPos s = spot(i);
        const std::string params = fmt::format(R"({{"player_id":{},"pos":{}}})", i + 1,
                                               pos_text(static_cast<float>(s.x) + 0.5f, GROUND, static_cast<float>(s.z) + 0.5f));
        if (!call(h, "game.teleport", params)) return fail(fmt::format("teleport {}", i + 1));
    }
    const auto give_up = Clock::now() + GIVE_UP;
    for (;;) {
        h.step();
        acknowledge(h, load);
        bool all = true;
        for (const engine::Entity c : load.clients) all = all && server_bench::view_loaded(h, c);
        if (all) break;
        if (Clock::now() >= give_up) return fail("the views did not load in time");
    }

    // Herds in every creature cell around each player, as many as a cell takes.
    for (int i = 0; i < PLAYERS; ++i) {
        const BlockPos s = spot(i);
        for (int cz = -2; cz < 2; ++cz)
            for (int cx = -1; cx <= 1; ++cx)
                for (int k = 0; k < 8; ++k) {
                    const float x = static_cast<float>(s.x + cx * 128 - 64 + 16 * (k % 4) + 40);
                    const float z = static_cast<float>(s.z + cz * 128 + 32 * (k / 4) + 40);
                    const auto spawned = call(h, "creature.spawn", fmt::format(R"({{"kind":0,"pos":{}}})", pos_text(x, GROUND, z)));
                    if (!spawned) break;  // the cell is full
                    const Value* ids = spawned->find("ids");
                    load.creatures += ids != nullptr && ids->as_array() != nullptr ? ids->size() : 0;
                }
    }

    // The tower beside the first player, 10 x 10 x 20 blocks, cut into 2 x 2 x 1 pieces that
    // start to topple.
    auto& stats = h.resource<server::debris::DebrisStats>();
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> push(-0.4f, 0.4f);
    const BlockPos t{spot(0).x + 24, GROUND, spot(0).z + 24};
    for (int y = 0; y < 20; ++y)
        for (int z = 0; z < 10; z += 2)
            for (int x = 0; x < 10; x += 2) {
                std::vector<voxel_core::structure::PieceCell> cells;
                for (int dz = 0; dz < 2; ++dz)
                    for (int dx = 0; dx < 2; ++dx) cells.push_back({{t.x + x + dx, t.y + y, t.z + z + dz}, blocks::STONE});
                const auto id = server::debris::take_debris_id(stats);
                if (!id) return fail("debris ids");
                if (server::debris::make_debris_body(h.world(), std::move(cells), *id, {push(rng), 0.0f, push(rng)}))
                    ++load.bodies;
            }

    // Twenty TNT blocks beside the second and third players, 12 m apart.
    for (int i = 0; i < 20; ++i) {
        const BlockPos s = spot(1 + i / 10);
        const BlockPos p{s.x - 60 + 12 * (i % 10), GROUND, s.z + 30};
        if (call(h, "tnt.ignite", cell_param(p)))
            ++load.tnt;
    }

    // A 64 x 64 forest beside the fourth player: trunks every fourth column under a canopy, lit
    // in eight places.
    auto& chunks = h.resource<server::world::World>();
    const BlockPos f{spot(3).x - 32, GROUND, spot(3).z - 32};
    for (int z = 0; z < 64; ++z)
        for (int x = 0; x < 64; ++x) {
            const bool trunk = x % 4 == 0 && z % 4 == 0;
            for (int y = 0; y < 7; ++y) {
                const BlockPos c{f.x + x, f.y + y, f.z + z};
                if (trunk && y < 5) (void)chunks.set_block(c, blocks::LOG);
                else if (y >= 3) (void)chunks.set_block(c, blocks::LEAVES);
            }
        }
    h.step();
    for (int k = 0; k < 8; ++k) {
        const BlockPos c{f.x + 2 + 8 * k, f.y + 7, f.z + 2 + 7 * k};
        if (call(h, "fire.ignite", cell_param(c)))
            ++load.fires;
    }
    return load;
}

void BM_CombinedLoad(benchmark::State& state) {
    std::vector<double> ticks;
    std::vector<double> tick_cpu;
    std::map<std::string, double> class_ms;
    double total_ms = 0.0;
    Load load;
    std::uint64_t blasts = 0;
    std::uint8_t slow = 0;            // the classes any client was told ran late
    std::uint8_t lowest_speed = 100;  // the lowest speed a client was told
    for (auto _ : state) {
        state.PauseTiming();
        server::testing::HarnessOptions options;
        options.config.creatures = server::input::CreatureMode::On;
        options.config.weather = true;
        auto started = ServerHarness::start(options);
        if (!started) return state.SkipWithError(started.error().message.c_str());
        std::optional<ServerHarness> h(std::move(*started));
        auto built = build_load(*h);
        if (!built) return state.SkipWithError(built.error().message.c_str());
        load = std::move(*built);
        const auto& timings = h->resource<rt::SimTimings>();
        std::array<std::size_t, rt::SPAN_COUNT> from{};
        for (std::size_t i = 0; i < rt::SPAN_COUNT; ++i) from[i] = timings.phase_ms[i].size();
        const std::uint64_t blasts_before = h->resource<server::tnt::Tnt>().blasts;
        for (int k = 0; k < TICKS; ++k) {
            const auto t0 = Clock::now();
            const double cpu0 = thread_cpu_ms();
            h->step();
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            tick_cpu.push_back(thread_cpu_ms() - cpu0);
            ticks.push_back(ms);
            total_ms += ms;
            acknowledge(*h, load);
            for (const engine::Entity c : load.clients)
                if (const auto* sent = h->world().get<server::slowdown::SlowSent>(c); sent != nullptr && sent->sent) {
                    slow |= sent->last_flags;
                    lowest_speed = std::min(lowest_speed, sent->last_speed);
                }
        }
        blasts += h->resource<server::tnt::Tnt>().blasts - blasts_before;
        for (std::size_t i = 0; i < rt::SPAN_COUNT; ++i) {
            if (!rt::SPANS[i].counted) continue;
            const auto& series = timings.phase_ms[i];
            double sum = 0.0;
            for (std::size_t j = from[i]; j < series.size(); ++j) sum += series[j];
            class_ms[class_of(static_cast<rt::Span>(i))] += sum;
        }
        h.reset();
        state.ResumeTiming();
    }
    state.counters["tick_p50_ms"] = percentile(ticks, 0.50);
    state.counters["tick_p99_ms"] = percentile(ticks, 0.99);
    state.counters["tick_max_ms"] = percentile(ticks, 1.0);
    // A clock that failed gives NaN, never a 0 taken for a real figure.
    if (std::ranges::any_of(tick_cpu, [](double v) { return std::isnan(v); })) {
        state.counters["tick_cpu_p50_ms"] = std::nan("");
        state.counters["tick_cpu_p99_ms"] = std::nan("");
    } else {
        state.counters["tick_cpu_p50_ms"] = percentile(tick_cpu, 0.50);
        state.counters["tick_cpu_p99_ms"] = percentile(tick_cpu, 0.99);
    }
    double named = 0.0;
    for (const auto& [name, ms] : class_ms) {
        state.counters[fmt::format("share_{}", name)] = total_ms > 0 ? ms / total_ms : 0.0;
        named += ms;
    }
    // What no span covers: the schedules themselves and systems outside every span.
    state.counters["share_unspanned"] = total_ms > 0 ? std::max(0.0, total_ms - named) / total_ms : 0.0;
    constexpr const char* SLOW_NAMES[server::slowdown::FLAGGED_CLASSES] = {"water", "river", "fire", "tnt", "structural", "admission"};
    for (std::size_t k = 0; k < server::slowdown::FLAGGED_CLASSES; ++k)
        state.counters[fmt::format("told_late_{}", SLOW_NAMES[k])] = ((slow >> k) & 1u) != 0 ? 1 : 0;
    state.counters["lowest_speed_told"] = lowest_speed;
    state.counters["creatures"] = static_cast<double>(load.creatures);
    state.counters["debris_bodies"] = static_cast<double>(load.bodies);
    state.counters["tnt_lit"] = static_cast<double>(load.tnt);
    state.counters["blasts"] = benchmark::Counter(static_cast<double>(blasts), benchmark::Counter::kAvgIterations);
    state.counters["fires_lit"] = static_cast<double>(load.fires);
}
BENCHMARK(BM_CombinedLoad)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
