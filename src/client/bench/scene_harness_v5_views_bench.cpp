// The terrain-v5 surface views at 1280 x 720, as a spot scene's verdict casts them: both views
// (terrain-v5 and the terrain-v4 control) from fresh probes, each chunk generated where a ray first
// reaches it, beside the bare generation of the same chunks and nothing else (the floor).
#include <cstdint>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "client/scene_harness/scene_camera.hpp"
#include "client/scene_harness/table.hpp"
#include "client/scene_harness/v5_surface.hpp"
#include "voxel_core/worldgen/chunkgen.hpp"

namespace {

namespace cs = client::scene_harness;
using voxel_core::worldgen::WorldgenKind;

constexpr std::uint32_t W = 1280, H = 720;
constexpr std::string_view SCENES[] = {"v5-desert", "v5-valley", "v5-transition", "v5-woodland", "v5-cavern-glow"};

cs::CaptureCamera camera_of(std::string_view scene) {
    const cs::CameraTransform t = cs::scene_camera(*cs::scene_row_by_name(scene)->row, cs::SURFACE_SEED);
    return {t.rotation, t.translation};
}

void BM_V5Views1280x720(benchmark::State& state) {
    const std::string_view scene = SCENES[state.range(0)];
    const cs::CaptureCamera camera = camera_of(scene);
    std::uint64_t hits = 0;
    for (auto _ : state) {
        auto views = cs::cast_surface_views(camera, W, H);
        if (!views) {
            state.SkipWithError(views.error().c_str());
            return;
        }
        hits = views->first.hits.size() + views->second.hits.size();
        benchmark::DoNotOptimize(views->first.hits.data());
    }
    state.SetLabel(std::string(scene));
    state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_V5Views1280x720)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the chunks both views touched, generated one after the other with nothing cast.
void BM_V5ViewsFloorChunkGeneration(benchmark::State& state) {
    const std::string_view scene = SCENES[state.range(0)];
    const cs::CaptureCamera camera = camera_of(scene);
    std::vector<std::pair<WorldgenKind, voxel_core::ChunkPos>> touched;
    for (const WorldgenKind kind : {WorldgenKind::TerrainV5, WorldgenKind::TerrainV4}) {
        cs::SurfaceProbe probe(kind);
        (void)cs::surface_view(probe, camera, W, H);
        for (const auto& [pos, chunk] : probe.world().chunks) touched.emplace_back(kind, pos);
    }
    for (auto _ : state) {
        for (const auto& [kind, pos] : touched) {
            auto made = voxel_core::worldgen::generate_chunk_with_water(cs::SURFACE_SEED, kind, pos, false, {});
            benchmark::DoNotOptimize(&made);
        }
    }
    state.SetLabel(std::string(scene));
    state.counters["chunks"] = static_cast<double>(touched.size());
}
BENCHMARK(BM_V5ViewsFloorChunkGeneration)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
