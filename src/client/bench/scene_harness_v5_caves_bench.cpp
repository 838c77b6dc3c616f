// The terrain-v5 cave light checks at 1280 x 720 over the scenes' own worlds (terrain-v5, seed
// 42, every chunk column within 12 of the camera's, as the high presets load them): 640 x 360
// rays with the block and sky light in front of every hit, the crops and the scene's own check,
// beside the bare walk of the same rays over the same stop bits, laid out before the clock (the
// floor: the cell test alone, no sample kept, no light); the deep cave scenes' level check beside
// its own walk; and the ray census of the valley view. The client keeps freed memory (mmap
// threshold 32 MiB, trim 1 GiB); without that in the environment
// (MALLOC_MMAP_THRESHOLD_=33554432 MALLOC_TRIM_THRESHOLD_=1073741824) each check's fresh sample
// buffers fault in pages again, and its times swing by half from one process to the next.
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/json/value.hpp"
#include "client/scene_harness/cave_checks.hpp"
#include "client/scene_harness/light_model.hpp"
#include "client/scene_harness/scene_app.hpp"
#include "client/scene_harness/scene_camera.hpp"
#include "client/scene_harness/table.hpp"
#include "client/scene_harness/v5_caves.hpp"
#include "client/scene_harness/v5_census.hpp"
#include "client/bench/fixture_world.hpp"
#include "client/bench/half_res_rays.hpp"
#include "client/bench/noise_image.hpp"
#include "voxel_core/blocks.hpp"

namespace {

namespace cs = client::scene_harness;

constexpr std::uint32_t W = 1280, H = 720;
constexpr std::int32_t RADIUS = 12;

struct CaveWorld {
    game::mirror::ClientWorld world;
    cs::CameraTransform camera;
    std::vector<std::uint8_t> image;

    explicit CaveWorld(std::string_view scene) : image(client_bench::noise_image(W, H)) {
        const cs::SceneRow& row = *cs::scene_row_by_name(scene)->row;
        camera = cs::scene_camera(row, 42);
        world = client_bench::fixture_world(row, camera.translation, RADIUS, 4);
    }
};

const CaveWorld& cave_world(std::string_view scene) {
    static std::map<std::string_view, std::unique_ptr<CaveWorld>> worlds;
    auto& w = worlds[scene];
    if (!w) w = std::make_unique<CaveWorld>(scene);
    return *w;
}

// The whole check as a scene run makes it, less the report's file.
void BM_V5CaveChecks(benchmark::State& state, std::string_view scene) {
    const CaveWorld& f = cave_world(scene);
    std::size_t failures = 0;
    for (auto _ : state) {
        base::json::Value report = base::json::Value::object();
        cs::CaveLightOutcome out = cs::v5_cave_light_checks(scene, f.image, W, H, f.camera, f.world, report);
        failures = out.failures.size();
        benchmark::DoNotOptimize(report);
    }
    state.counters["rays"] = static_cast<double>((W / 2) * (H / 2));
    state.counters["failures"] = static_cast<double>(failures);
}

// The floor: the same rays through the same stop test, over stop bits laid out before the clock.
void BM_V5CaveFloorBareWalk(benchmark::State& state, std::string_view scene) {
    const CaveWorld& f = cave_world(scene);
    // The same stop bits the checks lay out: the chunks within the rays' reach of the camera.
    const auto cell = [](float v) { return static_cast<std::int32_t>(std::floor(v)); };
    const glm::vec3 o = f.camera.translation;
    constexpr float MARGIN = cs::LIGHT_RAY_REACH + 2.0f;
    const cs::LightStopMasks masks(f.world, {cell(o.x - MARGIN), cell(o.y - MARGIN), cell(o.z - MARGIN)},
                                   {cell(o.x + MARGIN), cell(o.y + MARGIN), cell(o.z + MARGIN)});
    std::uint64_t hits = 0;
    for (auto _ : state) {
        hits = 0;
        client_bench::for_each_half_res_ray(f.camera.rotation, W, H, [&](const glm::vec3& d) {
            hits += masks.walk(f.camera.translation, glm::normalize(d), cs::LIGHT_RAY_REACH).hit;
        });
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = static_cast<double>(hits);
}

BENCHMARK_CAPTURE(BM_V5CaveChecks, cave_dark, std::string_view("v5-cave-dark"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_V5CaveFloorBareWalk, cave_dark, std::string_view("v5-cave-dark"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_V5CaveChecks, mouth_in, std::string_view("v5-mouth-in"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_V5CaveFloorBareWalk, mouth_in, std::string_view("v5-mouth-in"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_V5CaveChecks, cavern_glow, std::string_view("v5-cavern-glow"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_V5CaveFloorBareWalk, cavern_glow, std::string_view("v5-cavern-glow"))->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The ray census of a view over the open valley, its fixture chunks generated as the rays reach
// them (each census makes its own).
void BM_V5RayCensusValley(benchmark::State& state) {
    const cs::CameraTransform camera = cs::scene_camera(*cs::scene_row_by_name("v5-valley")->row, 42);
    std::size_t hits = 0;
    for (auto _ : state) hits = cs::ray_census(cs::FIXTURE_V5_ABSOLUTE, camera, W, H).hits.size();
    state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_V5RayCensusValley)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

namespace {

// The deep cave scenes' level check at noon over the same 640 x 360 rays, and its floor: the same
// rays walked with the same stop test (solid or water, 256 blocks), no sky light.
void BM_DeepCaveLevels(benchmark::State& state) {
    const CaveWorld& f = cave_world("cave-deep-noon");
    const cs::CaptureCamera camera{f.camera.rotation, f.camera.translation};
    for (auto _ : state) {
        std::vector<std::string> info;
        benchmark::DoNotOptimize(cs::cave_checks("cave-deep-noon", f.image, W, H, camera, f.world, info));
    }
}
BENCHMARK(BM_DeepCaveLevels)->Unit(benchmark::kMillisecond);

void BM_DeepCaveFloorBareWalk(benchmark::State& state) {
    const CaveWorld& f = cave_world("cave-deep-noon");
    const cs::CaptureCamera camera{f.camera.rotation, f.camera.translation};
    cs::LightRayCells cells(f.world);
    std::uint64_t hits = 0;
    for (auto _ : state) {
        hits = 0;
        for (std::uint32_t r = 0; r < H / 2; ++r)
            for (std::uint32_t c = 0; c < W / 2; ++c) {
                const auto hit = client::scenes::kit::walk_cells(camera.translation, cs::pixel_ray(camera, 2 * c, 2 * r, W, H), 256.0f,
                                                                 [&](glm::ivec3 cell) {
                                                                     const std::uint16_t block = cells.block(cell);
                                                                     if (!cells.cursor.chunk)
                                                                         return game::mirror::world_solid_at(f.world, {cell.x, cell.y, cell.z});
                                                                     return voxel_core::block_is_solid(block) || cells.fluid(cell) != 0;
                                                                 });
                hits += hit.hit;
            }
        benchmark::DoNotOptimize(hits);
    }
    state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_DeepCaveFloorBareWalk)->Unit(benchmark::kMillisecond);

}  // namespace
