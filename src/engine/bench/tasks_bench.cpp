#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "base/channel.hpp"
#include "engine/tasks.hpp"

namespace {

// Spawn then wait: the waiter runs the job itself when no worker took it yet.
void BM_SpawnWait(benchmark::State& state) {
    engine::TaskPool pool("bench", static_cast<std::size_t>(state.range(0)));
    int n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(pool.spawn([&n] { return ++n; }).wait());
    }
}
BENCHMARK(BM_SpawnWait)->Arg(1)->Arg(4);

// A worker always runs the job: the round trip to another thread and back.
void BM_SpawnPollRoundTrip(benchmark::State& state) {
    engine::TaskPool pool("bench", static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto task = pool.spawn([] { return 1; });
        std::optional<int> got;
        while (!(got = task.poll())) {
        }
        benchmark::DoNotOptimize(*got);
    }
}
BENCHMARK(BM_SpawnPollRoundTrip)->Arg(1)->Arg(4);

// 1M floats through a light body; items per second is the throughput.
void BM_ParallelFor(benchmark::State& state) {
    const auto threads = static_cast<std::size_t>(state.range(0));
    const auto batch = static_cast<std::size_t>(state.range(1));
    engine::TaskPool pool("bench", threads);
    std::vector<float> data(1 << 20, 1.5f);
    for (auto _ : state) {
        engine::parallel_for(pool, data.size(), batch, [&](std::size_t begin, std::size_t end, std::size_t) {
            for (std::size_t i = begin; i < end; ++i) {
                data[i] = std::sqrt(data[i] * data[i] + 1.0f);
            }
        });
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_ParallelFor)
    ->Args({1, 4096})
    ->Args({4, 4096})
    ->Args({6, 4096})
    ->Args({6, 256})
    ->Args({6, 65536})
    ->UseRealTime();

// Many tiny batches: the per-batch cost of the loop itself.
void BM_ParallelForEmptyBatches(benchmark::State& state) {
    engine::TaskPool pool("bench", 4);
    const std::size_t count = 10000;
    for (auto _ : state) {
        engine::parallel_for(pool, count, 1, [](std::size_t begin, std::size_t, std::size_t) {
            benchmark::DoNotOptimize(begin);
        });
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(count));
}
BENCHMARK(BM_ParallelForEmptyBatches)->UseRealTime();

void BM_ChannelSendRecv(benchmark::State& state) {
    auto [tx, rx] = base::channel<int>();
    for (auto _ : state) {
        tx.send(1);
        benchmark::DoNotOptimize(rx.try_recv());
    }
}
BENCHMARK(BM_ChannelSendRecv);

}  // namespace
