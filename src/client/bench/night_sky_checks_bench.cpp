// The night sky checks at 1280 x 720 on a synthetic capture of each scene's view: a smooth sky
// darkening upwards, 600 one-pixel stars 8 degrees and more up, the moon's disc where the sun's
// opposite puts it and dark noise below the horizon. "night-moon" runs the star maxima, the moon
// disc and the sky step; "night" the star maxima and the moonlit grey rays through its fixture
// world (terrain-v2, seed 42, every chunk column within 6 of the camera's: the view and shadow
// rays' 192 blocks). Each part also alone, and the floor: one plain pass over the same pixels
// summing their luma.
#include <cstdint>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "client/bench/fixture_world.hpp"
#include "client/scene_harness/image_metrics.hpp"
#include "client/scene_harness/night_checks.hpp"
#include "client/scene_harness/scene_camera.hpp"
#include "client/scene_harness/table.hpp"
#include "voxel_core/blocks.hpp"

namespace {

namespace cs = client::scene_harness;

constexpr std::uint32_t W = 1280, H = 720;

struct NightView {
    const cs::SceneRow* row = nullptr;
    cs::CaptureCamera camera;
    glm::vec3 moon{0.0f};
    std::vector<std::uint8_t> image;

    explicit NightView(std::string_view scene) : row(cs::scene_row_by_name(scene)->row), image(std::size_t{W} * H * 4, 255) {
        const cs::CameraTransform t = cs::scene_camera(*row, 42);
        camera = {t.rotation, t.translation};
        moon = cs::moon_direction(row->sun_azimuth_deg, row->sun_elevation_deg);
        const float moon_cos = std::cos(cs::MOON_RADIUS_RAD + 1.0471976f / static_cast<float>(H));
        std::uint32_t seed = 12345;
        const auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
        for (std::uint32_t y = 0; y < H; ++y)
            for (std::uint32_t x = 0; x < W; ++x) {
                const glm::vec3 d = glm::normalize(cs::pixel_ray({camera.rotation, glm::vec3(0.0f)}, x, y, W, H));
                std::uint8_t* p = image.data() + (std::size_t{y} * W + x) * 4;
                std::uint32_t r = 0, g = 0, b = 0;
                if (glm::dot(d, moon) >= moon_cos) {
                    r = g = b = 235;
                } else if (d.y >= 0.0f) {
                    const float up = 1.0f - d.y;  // about one level a degree near the horizon
                    r = static_cast<std::uint32_t>(6.0f + 20.0f * up), g = r + 3, b = r + 12;
                    if (d.y >= cs::STAR_MIN_SINE && next() % 1536 == 0) r = g = b = 200;
                } else {
                    r = g = b = 4 + next() % 24;
                }
                p[0] = static_cast<std::uint8_t>(r), p[1] = static_cast<std::uint8_t>(g), p[2] = static_cast<std::uint8_t>(b);
            }
    }
};

const NightView& view_of(std::string_view scene) {
    static const NightView night_moon("night-moon"), night("night");
    return scene == "night" ? night : night_moon;
}

// Every texture layer a block face names, at a grey albedo.
std::vector<std::array<float, 3>> grey_albedo() {
    std::size_t layers = 0;
    for (const auto& kind : voxel_core::block_table())
        for (const std::uint8_t f : kind.faces) layers = std::max<std::size_t>(layers, f + 1u);
    return std::vector<std::array<float, 3>>(layers, {0.4f, 0.4f, 0.4f});
}

// The whole check as the runner calls it.
void BM_NightSkyChecks1280x720(benchmark::State& state, std::string_view scene) {
    const NightView& v = view_of(scene);
    static const game::mirror::ClientWorld world = client_bench::fixture_world(*view_of("night").row, view_of("night").camera.translation, 6);
    static const std::vector<std::array<float, 3>> albedo = grey_albedo();
    const cs::NightWorld night{&world, albedo};
    bool passed = false;
    for (auto _ : state) {
        const auto failed = cs::night_sky_checks(scene, v.image, W, H, v.camera, v.row->sun_azimuth_deg, v.row->sun_elevation_deg, night);
        passed = !failed;
        benchmark::DoNotOptimize(failed);
    }
    state.SetLabel(passed ? "passed" : "failed");
}
BENCHMARK_CAPTURE(BM_NightSkyChecks1280x720, night_moon, std::string_view("night-moon"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NightSkyChecks1280x720, night, std::string_view("night"))->Unit(benchmark::kMillisecond);

void BM_NightStarMaxima1280x720(benchmark::State& state) {
    const NightView& v = view_of("night-moon");
    std::uint64_t stars = 0;
    for (auto _ : state) benchmark::DoNotOptimize(stars = cs::count_star_maxima(v.image, W, H, v.camera.rotation));
    state.counters["stars"] = static_cast<double>(stars);
}
BENCHMARK(BM_NightStarMaxima1280x720)->Unit(benchmark::kMillisecond);

void BM_NightMoonDisc1280x720(benchmark::State& state) {
    const NightView& v = view_of("night-moon");
    cs::MoonDisc disc;
    for (auto _ : state) benchmark::DoNotOptimize(disc = cs::moon_disc(v.image, W, H, v.camera.rotation, v.moon));
    state.counters["pixels"] = static_cast<double>(disc.pixels);
}
BENCHMARK(BM_NightMoonDisc1280x720)->Unit(benchmark::kMillisecond);

void BM_NightSkyStep1280x720(benchmark::State& state) {
    const NightView& v = view_of("night-moon");
    double step = 0.0;
    for (auto _ : state) benchmark::DoNotOptimize(step = cs::sky_step(v.image, W, H, v.camera.rotation));
    state.counters["step_255"] = step * 255.0;
}
BENCHMARK(BM_NightSkyStep1280x720)->Unit(benchmark::kMillisecond);

// The floor: each pixel read once and its luma summed.
void BM_NightSkyFloorPixelPass1280x720(benchmark::State& state) {
    const NightView& v = view_of("night-moon");
    for (auto _ : state) {
        double sum = 0.0;
        for (std::size_t i = 0; i < v.image.size(); i += 4) sum += cs::luma(v.image[i], v.image[i + 1], v.image[i + 2]);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_NightSkyFloorPixelPass1280x720)->Unit(benchmark::kMillisecond);

}  // namespace
