#pragma once
// The median and 99th percentile of a number of timed frames, as the interface benchmarks
// report them (p50_ms, p99_ms); `before` readies each frame outside its time.
#include <algorithm>
#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>

namespace client::bench {

template <typename Frame, typename Before>
void time_frames(benchmark::State& state, int count, Frame&& frame, Before&& before) {
    std::vector<double> ms;
    for (auto _ : state) {
        ms.clear();
        for (int i = 0; i < count; ++i) {
            before(i);
            const auto start = std::chrono::steady_clock::now();
            frame();
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
    }
    std::sort(ms.begin(), ms.end());
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[ms.size() * 99 / 100];
}

}  // namespace client::bench
