// The scene harness's per-frame and per-capture costs: the settle test at the granted radius
// 12 over a fully held world (every frame of a run pays it), beside the bare chunk-map lookups
// it makes; the flat-frame test of a 2560 x 1440 capture, beside one plain pass summing the
// same bytes.
#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "client/scene_harness/capture_files.hpp"
#include "client/scene_harness/settle.hpp"
#include "client/bench/noise_image.hpp"

namespace {

using client::scene_harness::SettleInputs;
using voxel_core::ChunkPos;

constexpr std::int32_t RADIUS = 12;

struct HeldWorld {
    game::mirror::ClientWorld world;
    SettleInputs in;

    HeldWorld() {
        const auto chunk = std::make_shared<const voxel_core::Chunk>();
        for (std::int32_t i = -RADIUS; i <= RADIUS; ++i)
            for (std::int32_t j = -RADIUS; j <= RADIUS; ++j)
                for (std::int32_t y = -2; y <= 5; ++y) world.chunks[ChunkPos{i, y, j}] = chunk;
        in.own_player = glm::vec3(16.0f, 80.0f, 16.0f);
        in.granted_radius = RADIUS;
        in.world = &world;
    }
};

void BM_SettleWaitReasonRadius12(benchmark::State& state) {
    const HeldWorld held;
    for (auto _ : state) benchmark::DoNotOptimize(client::scene_harness::settle_wait_reason(held.in, glm::vec3(20.0f)));
}
BENCHMARK(BM_SettleWaitReasonRadius12)->Unit(benchmark::kMicrosecond);

// The floor: the same disc of columns, eight lookups each, and nothing else.
void BM_SettleFloorChunkLookups(benchmark::State& state) {
    const HeldWorld held;
    for (auto _ : state) {
        std::uint64_t found = 0;
        for (std::int32_t i = -RADIUS; i <= RADIUS; ++i)
            for (std::int32_t j = -RADIUS; j <= RADIUS; ++j) {
                if (i * i + j * j > RADIUS * RADIUS) continue;
                for (std::int32_t y = -2; y <= 5; ++y) found += held.world.chunks.contains(ChunkPos{i, y, j});
            }
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_SettleFloorChunkLookups)->Unit(benchmark::kMicrosecond);

std::vector<std::uint8_t> capture_2560x1440() { return client_bench::noise_image(2560, 1440); }

void BM_FlatFrameCheck2560x1440(benchmark::State& state) {
    const auto img = capture_2560x1440();
    for (auto _ : state) benchmark::DoNotOptimize(client::scene_harness::flat_frame_check(img).has_value());
}
BENCHMARK(BM_FlatFrameCheck2560x1440)->Unit(benchmark::kMillisecond);

void BM_FlatFrameFloorByteSum(benchmark::State& state) {
    const auto img = capture_2560x1440();
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (const std::uint8_t b : img) sum += b;
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_FlatFrameFloorByteSum)->Unit(benchmark::kMillisecond);

}  // namespace
