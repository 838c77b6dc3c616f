// The fixed-tick runner on an idle server app: its own cost per tick, and how
// evenly ticks start on the real clock.
#include <algorithm>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/app.hpp"
#include "platform/clock.hpp"
#include "server/app.hpp"
#include "server/runtime/runner.hpp"
#include "server/runtime/tick_order.hpp"
#include "server/testing/server_harness.hpp"

namespace {

using namespace server::runtime;

// A clock that never waits: only the runner's and the update's own work remain.
class NoWaitClock final : public TickClock {
public:
    std::int64_t now_ns() override { return platform::monotonic_ns(); }
    void wait_until(std::int64_t, std::int64_t) override {}
};

struct TickBudget {
    std::size_t left = 0;
    std::vector<std::int64_t> starts;
};

void count_down(engine::World& w) {
    TickBudget& b = w.resource_mut<TickBudget>();
    b.starts.push_back(platform::monotonic_ns());
    if (b.left > 0 && --b.left == 0) w.send(engine::AppExit::success());
}

std::unique_ptr<engine::App> idle_server() {
    // A flat world in memory: the bench is about the runner, not the terrain or the disk.
    const server::options::ServerConfig config = server::testing::harness_config();
    auto app = server::build_app(config, false, false);
    if (!app) return nullptr;
    (*app)->insert_resource(TickBudget{});
    (*app)->add_systems(engine::First, engine::system("bench::count_down", count_down));
    return std::move(*app);
}

constexpr std::size_t TICKS = 1000;

void BM_RunnerTick(benchmark::State& state) {
    auto app = idle_server();
    if (!app) return state.SkipWithError("cannot build the app");
    NoWaitClock clock;
    for (auto _ : state) {
        app->world().resource_mut<TickBudget>() = TickBudget{TICKS, {}};
        fixed_tick_runner(*app, 64, 1'000'000, clock);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * TICKS));
}
BENCHMARK(BM_RunnerTick)->Unit(benchmark::kMillisecond);

// The same updates without the runner: the difference per item is the runner's overhead.
void BM_PlainUpdate(benchmark::State& state) {
    auto app = idle_server();
    if (!app) return state.SkipWithError("cannot build the app");
    for (auto _ : state) {
        app->world().resource_mut<TickBudget>() = TickBudget{TICKS, {}};
        for (std::size_t i = 0; i < TICKS; ++i) app->update();
        (void)app->should_exit();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * TICKS));
}
BENCHMARK(BM_PlainUpdate)->Unit(benchmark::kMillisecond);

// Three seconds of real ticks; the gaps between tick starts in milliseconds.
void BM_TickStartJitter(benchmark::State& state) {
    auto app = idle_server();
    if (!app) return state.SkipWithError("cannot build the app");
    std::vector<double> gaps;
    for (auto _ : state) {
        app->world().resource_mut<TickBudget>() = TickBudget{192, {}};
        fixed_tick_runner(*app, 64, 1'000'000);
        const auto& starts = app->world().resource<TickBudget>().starts;
        for (std::size_t i = 1; i < starts.size(); ++i) gaps.push_back(static_cast<double>(starts[i] - starts[i - 1]) / 1e6);
    }
    if (gaps.empty()) return;
    std::sort(gaps.begin(), gaps.end());
    const auto at = [&](double q) { return gaps[std::min(gaps.size() - 1, static_cast<std::size_t>(q * static_cast<double>(gaps.size())))]; };
    state.counters["gap_p50_ms"] = at(0.50);
    state.counters["gap_p99_ms"] = at(0.99);
    state.counters["gap_max_ms"] = gaps.back();
    std::vector<double> off;
    for (double g : gaps) off.push_back(std::abs(g - 15.625));
    std::sort(off.begin(), off.end());
    state.counters["jitter_p50_us"] = off[off.size() / 2] * 1000.0;
    state.counters["jitter_p99_us"] = off[std::min(off.size() - 1, off.size() * 99 / 100)] * 1000.0;
}
BENCHMARK(BM_TickStartJitter)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
