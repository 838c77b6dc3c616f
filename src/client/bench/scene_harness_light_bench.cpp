// The light scenes' CPU view at 1280 x 720 over the night field as "light-night" sees it: the
// sample grid of 640 x 360 rays with the block light flooded in front of every hit, its stop bits
// laid out on the clock, beside the bare walk of the same rays over a stop grid made before it
// (the floor: the cell test alone, no sample kept, no light). And one frame of a light metric with
// its crop set already cast, beside one plain pass over the same frame's bytes.
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "client/scene_harness/light_metrics.hpp"
#include "client/scene_harness/light_model.hpp"
#include "client/scene_harness/scene_camera.hpp"
#include "client/scene_harness/table.hpp"
#include "client/scenes/kit/grid_walk.hpp"
#include "voxel_core/worldgen/light_fixtures.hpp"
#include "client/bench/half_res_rays.hpp"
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

// The floor: the same rays walked through the same cells, each cell's stop one bit of a grid laid
// out before the clock starts over the box about the cells that stop; a ray leaves the walk once it
// is past the box on an axis it does not turn back on.
void BM_LightModelFloorBareWalk(benchmark::State& state) {
    const NightField& f = night_field();
    glm::ivec3 lo(std::numeric_limits<std::int32_t>::max()), hi(std::numeric_limits<std::int32_t>::min());
    cs::LightRayCells cells(f.world);
    for (std::int32_t y = 32; y < 96; ++y)
        for (std::int32_t z = -96; z < 96; ++z)
            for (std::int32_t x = -96; x < 96; ++x)
                if (cells.stops({x, y, z})) {
                    lo = glm::min(lo, glm::ivec3(x, y, z));
                    hi = glm::max(hi, glm::ivec3(x, y, z));
                }
    const glm::ivec3 size = hi - lo + 1;
    const auto index = [&](glm::ivec3 l) {
        return (static_cast<std::size_t>(l.y) * static_cast<std::size_t>(size.z) + static_cast<std::size_t>(l.z)) *
                   static_cast<std::size_t>(size.x) +
               static_cast<std::size_t>(l.x);
    };
    std::vector<std::uint64_t> bits(index(size) / 64 + 1);
    for (std::int32_t y = 0; y < size.y; ++y)
        for (std::int32_t z = 0; z < size.z; ++z)
            for (std::int32_t x = 0; x < size.x; ++x)
                if (cells.stops(lo + glm::ivec3(x, y, z))) bits[index({x, y, z}) >> 6] |= std::uint64_t{1} << (index({x, y, z}) & 63);
    std::uint64_t hits = 0;
    for (auto _ : state) {
        hits = 0;
        client_bench::for_each_half_res_ray(f.camera.rotation, W, H, [&](const glm::vec3& d) {
            bool escaped = false;
            const auto hit = client::scenes::kit::walk_cells(f.camera.translation, d, cs::LIGHT_RAY_REACH, [&](glm::ivec3 c) {
                const glm::ivec3 l = c - lo;
                if (static_cast<std::uint32_t>(l.x) < static_cast<std::uint32_t>(size.x) &&
                    static_cast<std::uint32_t>(l.y) < static_cast<std::uint32_t>(size.y) &&
                    static_cast<std::uint32_t>(l.z) < static_cast<std::uint32_t>(size.z)) {
                    const std::size_t k = index(l);
                    return ((bits[k >> 6] >> (k & 63)) & 1u) != 0;
                }
                for (int a = 0; a < 3; ++a)
                    if ((l[a] < 0 && !(d[a] > 0.0f)) || (l[a] >= size[a] && !(d[a] < 0.0f))) {
                        escaped = true;
                        return true;
                    }
                return false;
            });
            hits += hit.hit && !escaped;
        });
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = static_cast<double>(hits);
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
