// One outdoor scene's whole check chain at 1280 x 720, as the runner takes it once the capture is
// written: the capture's PNG read back, then every check the scene's name and world call for, in
// their order (`judge_capture`). The capture is the scene's view of its fixture world (seed 42,
// every chunk column within 8 of the camera's) shaded on the CPU: a ray per pixel, each face
// lit by its sun with a shadow ray, under a sky darkening upwards. Beside it the floor: the
// same PNG read back alone.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "client/bench/fixture_world.hpp"
#include "client/scene_harness/image_metrics.hpp"
#include "client/scene_harness/scene_camera.hpp"
#include "client/scene_harness/scene_run.hpp"
#include "client/scene_harness/table.hpp"
#include "renderer/image/png.hpp"

namespace {

namespace cs = client::scene_harness;
namespace fs = std::filesystem;

constexpr std::uint32_t W = 1280, H = 720;

struct ChainScene {
    game::mirror::ClientWorld world;
    cs::SceneRun run;
    fs::path dir;

    explicit ChainScene(std::string_view scene) {
        const cs::SceneRow& row = *cs::scene_row_by_name(scene)->row;
        run.row = &row;
        run.camera = cs::scene_camera(row, 42);
        run.width = W;
        run.height = H;
        run.stone_flags = {1, 1, 1, 0};  // bloom, temporal anti-aliasing, the high preset
        run.stone_distance = cs::scene_far_distance(12, 4096);
        world = client_bench::fixture_world(row, run.camera.translation, 8);
        dir = fs::temp_directory_path() / fmt::format("scene_chain_bench_{}", ::getpid());
        fs::create_directories(dir);
        run.capture_path = dir / fmt::format("{}.png", scene);
        const glm::vec3 sun = cs::scene_sun_direction(row.sun_azimuth_deg, row.sun_elevation_deg);
        const cs::CaptureCamera camera{run.camera.rotation, run.camera.translation};
        renderer::image::Rgba8Image image{W, H, std::vector<std::uint8_t>(std::size_t{W} * H * 4, 255)};
        for (std::uint32_t y = 0; y < H; ++y)
            for (std::uint32_t x = 0; x < W; ++x) {
                const glm::vec3 d = glm::normalize(cs::pixel_ray(camera, x, y, W, H));
                std::uint8_t* p = image.pixels.data() + (std::size_t{y} * W + x) * 4;
                const cs::RayHit hit = cs::raycast_solid(camera.translation, d, 256.0f, world);
                if (!hit.hit) {
                    const float up = std::max(d.y, 0.0f);
                    p[0] = static_cast<std::uint8_t>(150.0f - 90.0f * up), p[1] = static_cast<std::uint8_t>(190.0f - 70.0f * up);
                    p[2] = static_cast<std::uint8_t>(235.0f - 20.0f * up);
                    continue;
                }
                const glm::vec3 n(hit.normal);
                const glm::vec3 at = camera.translation + d * hit.distance + n * 0.01f;
                const float lit = glm::dot(n, sun) > 0.0f && !cs::raycast_solid(at, sun, 128.0f, world).hit ? glm::dot(n, sun) : 0.0f;
                const std::uint16_t id = world.block_at({hit.cell.x, hit.cell.y, hit.cell.z}).value_or(0);
                const float fog = std::min(hit.distance / 256.0f, 1.0f);
                const float base[3] = {70.0f + static_cast<float>((id * 37) % 60), 90.0f + static_cast<float>((id * 53) % 50),
                                       50.0f + static_cast<float>((id * 29) % 40)};
                const float sky[3] = {150.0f, 190.0f, 235.0f};
                for (int c = 0; c < 3; ++c)
                    p[c] = static_cast<std::uint8_t>(std::min(255.0f, (base[c] * (0.35f + 1.1f * lit)) * (1.0f - fog) + sky[c] * fog));
            }
        if (!renderer::image::save_png(run.capture_path, image)) fs::remove_all(dir);
    }
    ~ChainScene() { fs::remove_all(dir); }
};

ChainScene& chain_scene(std::string_view scene) {
    static std::map<std::string_view, std::unique_ptr<ChainScene>> scenes;
    auto& s = scenes[scene];
    if (!s) s = std::make_unique<ChainScene>(scene);
    return *s;
}

void BM_SceneChecksChain1280x720(benchmark::State& state, std::string_view scene) {
    ChainScene& s = chain_scene(scene);
    cs::Judgement judged;
    for (auto _ : state) {
        const auto capture = renderer::image::load_png(s.run.capture_path);
        if (!capture) {
            state.SkipWithError(capture.error().c_str());
            return;
        }
        cs::JudgeInputs inputs;
        inputs.world = &s.world;
        judged = cs::judge_capture(s.run, capture, inputs);
        benchmark::DoNotOptimize(judged);
    }
    state.SetLabel(fmt::format("{}: {}", fmt::join(judged.judged_by, ", "), judged.failure.value_or("passed")));
}
BENCHMARK_CAPTURE(BM_SceneChecksChain1280x720, steps, std::string_view("steps"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SceneChecksChain1280x720, ground, std::string_view("ground"))->Unit(benchmark::kMillisecond);

// The floor: the capture's PNG read back, and nothing judged.
void BM_SceneChecksFloorLoadCapture1280x720(benchmark::State& state) {
    ChainScene& s = chain_scene("steps");
    for (auto _ : state) benchmark::DoNotOptimize(renderer::image::load_png(s.run.capture_path));
}
BENCHMARK(BM_SceneChecksFloorLoadCapture1280x720)->Unit(benchmark::kMillisecond);

}  // namespace
