// The light scenes' CPU view at 1280 x 720 over the night field as "light-night" sees it: the
// sample grid of 640 x 360 rays with the block light flooded in front of every hit, beside the
// bare walk of the same rays through the same chunks (the floor: the cell test alone, no sample
// kept, no light). And one frame of a light metric with its crop set already cast, beside one
// plain pass over the same frame's bytes.
#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "client/scene_harness/light_metrics.hpp"
#include "client/scene_harness/light_model.hpp"
#include "client/scene_harness/scene_camera.hpp"
#include "client/scene_harness/table.hpp"
#include "client/scenes/kit/camera_ray.hpp"
#include "client/scenes/kit/grid_walk.hpp"
#include "voxel_core/worldgen/light_fixtures.hpp"
#include "client/bench/noise_image.hpp"

namespace {

namespace cs = client::scene_harness;
namespace wg = voxel_core::worldgen;

constexpr std::uint32_t W = 1280, H = 720;

struct NightField {
    game::mirror::ClientWorld world;
    cs::CameraTransform camera;

    NightField() {
        for (std::int32_t cx = -3; cx <= 2; ++cx)
            for (std::int32_t cy = 1; cy <= 2; ++cy)
                for (std::int32_t cz = -3; cz <= 2; ++cz) {
                    wg::FixtureChunk made = wg::light_world_chunk(wg::LIGHT_NIGHT, 42, {cx, cy, cz});
                    world.insert_chunk({cx, cy, cz}, std::make_shared<voxel_core::Chunk>(std::move(made.chunk)));
                    if (made.levels) world.levels[{cx, cy, cz}] = std::make_shared<game::mirror::LevelArray>(*made.levels);
                }
        camera = cs::scene_camera(*cs::scene_row_by_name("light-night")->row, 42);
    }
};

const NightField& night_field() {
    static const NightField field;
    return field;
}

void BM_LightModelNight1280x720(benchmark::State& state) {
    const NightField& f = night_field();
    std::size_t samples = 0;
    for (auto _ : state) {
        std::vector<cs::CropSample> grid = cs::light_crop_grid(f.world, f.camera, W, H, nullptr);
        cs::light_crop_flood(f.world, grid, false);
        samples = grid.size();
        benchmark::DoNotOptimize(grid.data());
    }
    state.counters["rays"] = static_cast<double>((W / 2) * (H / 2));
    state.counters["samples"] = static_cast<double>(samples);
}
BENCHMARK(BM_LightModelNight1280x720)->Unit(benchmark::kMillisecond);

// The floor: the same rays, each walked through the same chunks with the same cell reads.
void BM_LightModelFloorBareWalk(benchmark::State& state) {
    const NightField& f = night_field();
    for (auto _ : state) {
        std::uint64_t hits = 0;
        cs::LightRayCells cells(f.world);
        for (std::uint32_t j = 0; j < H / 2; ++j)
            for (std::uint32_t i = 0; i < W / 2; ++i) {
                const glm::vec3 d = client::scenes::kit::camera_ray(f.camera.rotation, static_cast<float>(2 * i) + 0.5f,
                                                                    static_cast<float>(2 * j) + 0.5f, W, H);
                const auto hit = client::scenes::kit::walk_cells(f.camera.translation, d, cs::LIGHT_RAY_REACH,
                                                                 [&](glm::ivec3 c) { return cells.stops(c); });
                hits += hit.hit;
            }
        benchmark::DoNotOptimize(hits);
    }
}
BENCHMARK(BM_LightModelFloorBareWalk)->Unit(benchmark::kMillisecond);

std::vector<std::uint8_t> frame_1280x720() { return client_bench::noise_image(W, H); }

// A frame of the glow metric once its crop set is cast: three pixel lists averaged and the slot written.
void BM_LightMetricFrameCached(benchmark::State& state) {
    const NightField& f = night_field();
    const std::vector<std::uint8_t> frame = frame_1280x720();
    cs::LightMetricState metric;
    metric.key = cs::light_metric_table(cs::LightMetric::Glow).key;
    cs::light_metric_frame(cs::LightMetric::Glow, metric, frame, W, H, f.world, f.camera);
    std::size_t pixels = 0;
    for (const auto& list : *metric.crops->pixels) pixels += list.size();
    for (auto _ : state) cs::light_metric_frame(cs::LightMetric::Glow, metric, frame, W, H, f.world, f.camera);
    state.counters["pixels"] = static_cast<double>(pixels);
}
BENCHMARK(BM_LightMetricFrameCached)->Unit(benchmark::kMicrosecond);

// The floor: one pass summing the whole frame's bytes.
void BM_LightMetricFloorFramePass(benchmark::State& state) {
    const std::vector<std::uint8_t> frame = frame_1280x720();
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (const std::uint8_t b : frame) sum += b;
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_LightMetricFloorFramePass)->Unit(benchmark::kMicrosecond);

}  // namespace
