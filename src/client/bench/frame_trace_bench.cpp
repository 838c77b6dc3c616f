// What the frame trace costs: one M row appended through the locked sink beside a plain copy of
// the same bytes into a buffer, and the file writes it makes ("writes_per_8KiB", at most 1).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "client/frame_trace/sink.hpp"

namespace {

using namespace client::frame_trace;

void BM_FrameTraceRow(benchmark::State& state) {
    auto sink = std::make_shared<TraceWriter>(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    std::uint64_t i = 0;
    for (auto _ : state) {
        ++i;
        frame_trace_append(sink, "M,{},{},{},{},{},{:.3f},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{}", i * 16000, i * 16000 + 90,
                           i * 16000 + 2100, i * 16000 + 9000, i * 16000 + 15800, 16.667, 2u, 1u, 0u, 1u, 0u, 3u, 1u, 4u, 900u, 6u,
                           210u, 380u, 2u, 1u, 0u, 3u, 95u);
    }
    const double kib8 = static_cast<double>(sink->file.bytes_out()) / TRACE_BUFFER_BYTES;
    // Over a run too short to fill one buffer nothing is measured: NaN, not a real 0.
    state.counters["writes_per_8KiB"] = kib8 >= 1.0 ? static_cast<double>(sink->file.file_writes()) / kib8 : std::nan("");
}
BENCHMARK(BM_FrameTraceRow);

// The floor: the same number of bytes copied into a buffer.
void BM_FrameTraceFloorMemcpy(benchmark::State& state) {
    const std::string row = "M,16000,16090,18100,25000,31800,16.667,2,1,0,1,0,3,1,4,900,6,210,380,2,1,0,3,95";
    std::vector<char> buffer(TRACE_BUFFER_BYTES);
    std::size_t at = 0;
    for (auto _ : state) {
        if (at + row.size() + 1 > buffer.size()) at = 0;
        std::memcpy(buffer.data() + at, row.data(), row.size());
        buffer[at + row.size()] = '\n';
        at += row.size() + 1;
        benchmark::DoNotOptimize(buffer.data());
    }
}
BENCHMARK(BM_FrameTraceFloorMemcpy);

}  // namespace
