// One frame of an idle server (no clients, no transport): the cost of the schedules and the
// server's systems with nothing to do, one fixed tick per frame.
#include <benchmark/benchmark.h>

#include "server/testing/server_harness.hpp"

namespace {

void BM_IdleServerFrame(benchmark::State& state) {
    auto harness = server::testing::ServerHarness::start();
    if (!harness) return state.SkipWithError(harness.error().message.c_str());
    harness->step(64);  // past the first frame's one-off work
    for (auto _ : state) harness->step();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_IdleServerFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
