#pragma once
// What the fluid benchmarks share about threads: the worker counts they run (1, 2, 4, 8 and every
// processor of this process's affinity mask), the skip when the mask holds fewer, and the load
// average printed beside each figure, since the machine may be shared.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "platform/cpu.hpp"

namespace fluid_bench {

inline void worker_counts(benchmark::internal::Benchmark* b) {
    const auto all = static_cast<std::int64_t>(platform::available_processors());
    for (const std::int64_t n : {std::int64_t{1}, std::int64_t{2}, std::int64_t{4}, std::int64_t{8}}) {
        if (n < all) b->Arg(n);
    }
    b->Arg(all);
}

inline bool skip_for_affinity(benchmark::State& state, std::size_t threads) {
    if (threads <= platform::available_processors()) return false;
    state.SkipWithError("fewer processors than threads in this process's affinity");
    return true;
}

// The one-minute load average when the figure was taken, and the processors it could use.
inline void note_load(benchmark::State& state) {
    double load[1] = {0.0};
    if (getloadavg(load, 1) == 1) state.counters["load1"] = load[0];
    state.counters["cpus"] = static_cast<double>(platform::available_processors());
}

}  // namespace fluid_bench
