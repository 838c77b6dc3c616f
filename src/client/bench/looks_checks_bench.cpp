// The walls and contact look checks on a 1280 x 720 capture of their own views over the flat
// fixture's ground with the scenes' blocks in place: the walls' per-pixel rays, texture cells,
// row profiles and cell tints for the capture and its arm; the contact's per-pixel classes (with
// their sun rays), region bins and ratios for the capture and both arms, and the contact shadow
// count. Beside them the floor: one plain pass over the same pixels summing their byte luma.
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "client/scene_harness/contact_checks.hpp"
#include "client/scene_harness/looks_scene.hpp"
#include "client/scene_harness/scene_camera.hpp"
#include "client/scene_harness/table.hpp"
#include "client/scene_harness/walls_checks.hpp"
#include "voxel_core/blocks.hpp"
#include "client/bench/noise_image.hpp"

namespace {

namespace sh = client::scene_harness;
using voxel_core::ChunkPos;

constexpr std::uint32_t W = 1280, H = 720;

// Grass up to y 64 over x, z in -64..63, the scene's blocks written over it.
game::mirror::ClientWorld looks_world(const std::vector<sh::LookBlock>& blocks) {
    voxel_core::Chunk layer(voxel_core::blocks::AIR);
    for (std::uint8_t x = 0; x < 32; ++x)
        for (std::uint8_t z = 0; z < 32; ++z)
            voxel_core::chunk_set_block(layer, voxel_core::LocalPos{x, 0, z}, voxel_core::blocks::GRASS);
    std::map<ChunkPos, voxel_core::Chunk> chunks;
    for (std::int32_t cx = -2; cx < 2; ++cx)
        for (std::int32_t cz = -2; cz < 2; ++cz) chunks.emplace(ChunkPos{cx, 2, cz}, layer);
    for (const sh::LookBlock& b : blocks) {
        const voxel_core::BlockPos p{b.x, b.y, b.z};
        voxel_core::chunk_set_block(chunks.at(voxel_core::chunk_pos_of(p)), voxel_core::local_pos_of(p), b.block);
    }
    game::mirror::ClientWorld world;
    const auto stone = std::make_shared<const voxel_core::Chunk>(voxel_core::blocks::STONE);
    for (auto& [pos, chunk] : chunks) {
        world.insert_chunk(pos, std::make_shared<voxel_core::Chunk>(std::move(chunk)));
        world.insert_chunk({pos.x, 1, pos.z}, stone);
    }
    return world;
}

std::vector<std::uint8_t> capture(std::uint32_t seed) { return client_bench::noise_image(W, H, seed); }

sh::SceneView view_of(std::string_view scene) {
    const sh::SceneRow& row = *sh::scene_row_by_name(scene)->row;
    const sh::CameraTransform camera = sh::scene_camera(row, 42);
    sh::SceneView view{scene, camera.rotation, camera.translation, W, H, row.sun_azimuth_deg, row.sun_elevation_deg};
    return view;
}

void BM_WallsChecks1280x720(benchmark::State& state) {
    const auto world = looks_world(sh::wall_panel_blocks());
    const sh::SceneView view = view_of("walls");
    const auto today = capture(1), arm = capture(2);
    std::size_t samples = 0;
    for (auto _ : state) {
        const auto panels = sh::wall_samples(view, world);
        double sum = 0.0;
        samples = 0;
        for (const auto& panel : panels) {
            samples += panel.size();
            std::vector<std::uint64_t> indices;
            indices.reserve(panel.size());
            for (const sh::CellSample& s : panel) indices.push_back(s.pixel);
            sum += sh::mortar_correlation(sh::row_luma_means(today, W, indices), sh::row_luma_means(arm, W, indices)).value_or(0.0);
            sum += sh::cell_tint_variation(today, panel).value_or(0.0) + sh::cell_tint_variation(arm, panel).value_or(0.0);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["samples"] = static_cast<double>(samples);
}
BENCHMARK(BM_WallsChecks1280x720)->Unit(benchmark::kMillisecond);

void BM_ContactChecks1280x720(benchmark::State& state) {
    const auto world = looks_world(sh::contact_layout_blocks());
    const sh::SceneView view = view_of("contact");
    const auto today = capture(1);
    const auto contact_arm = std::optional(capture(2)), shadows_arm = std::optional(capture(3));
    const glm::dvec3 sun = sh::scene_sun_direction(view.sun_azimuth_deg, view.sun_elevation_deg);
    std::uint64_t banded = 0;
    for (auto _ : state) {
        const auto classes = sh::contact_pixel_classes(view, world, sun);
        const sh::RegionBins bins = sh::contact_region_bins(classes, today);
        const auto ratios = sh::contact_region_ratios(bins);
        const auto a = sh::contact_arm_ratios(classes, contact_arm), b = sh::contact_arm_ratios(classes, shadows_arm);
        benchmark::DoNotOptimize(ratios);
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
        benchmark::DoNotOptimize(sh::contact_shadow_pixels(classes, today, *shadows_arm));
        banded = 0;
        for (const sh::RegionBin& bin : bins) banded += bin.count;
    }
    state.counters["banded_px"] = static_cast<double>(banded);
}
BENCHMARK(BM_ContactChecks1280x720)->Unit(benchmark::kMillisecond);

// The floor: each pixel read once and its byte luma summed.
void BM_LooksFloorPixelPass1280x720(benchmark::State& state) {
    const auto today = capture(1);
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (std::size_t i = 0; i < today.size(); i += 4) sum += 54u * today[i] + 183u * today[i + 1] + 19u * today[i + 2];
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_LooksFloorPixelPass1280x720)->Unit(benchmark::kMillisecond);

}  // namespace
