// CPU cost of one extract-prepare-queue-draw frame on the null back end.
#include <benchmark/benchmark.h>

#include "renderer/null_device.hpp"
#include "renderer/renderer.hpp"
#include "renderer/shapes.hpp"

namespace renderer {
namespace {

// The app's side: positions it owns, copied into the render world each frame.
struct AppScene {
    std::vector<glm::vec3> positions;
    std::vector<MeshId> meshes;
    std::vector<MaterialId> materials;
};

void BM_FrameLoop(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    NullDevice device;
    Renderer renderer(device, empty_program_loader());
    renderer.set_gpu_timing(false);
    renderer.set_error_handler([](const RenderError&) { return ErrorPolicy::Continue; });
    renderer.pipelines().add("lit", {"lit.vert", "lit.frag", "", {}, {}, "depth_only.frag"});
    PipelineDesc glass{"lit.vert", "lit.frag", "", {}, {}, ""};
    glass.state.blend = BlendMode::Alpha;
    renderer.pipelines().add("glass", glass);

    AppScene app;
    // A few distinct meshes and materials, as a chunked world would share them.
    for (int i = 0; i < 16; ++i) app.meshes.push_back(renderer.assets().add_mesh(cube_mesh(0.5f + 0.01f * float(i))));
    for (int i = 0; i < 32; ++i)
        app.materials.push_back(renderer.assets().add_material(
            {i % 8 == 7 ? "glass" : "lit", i % 8 == 7 ? Phase::Transparent : Phase::Opaque, std::vector<std::uint8_t>(16, 1), {}, {}}));
    for (std::size_t i = 0; i < count; ++i)
        app.positions.push_back({float(i % 100) * 2.0f - 100.0f, float((i / 100) % 10), -float(i / 1000) * 2.0f - 5.0f});

    auto extract = [&](RenderWorld& w) {
        ExtractedCamera cam;
        cam.pose = look_at({0, 20, 30}, {0, 0, -10}, {0, 1, 0});
        cam.projection = Perspective{};
        cam.width = 1280;
        cam.height = 720;
        w.cameras.push_back(cam);
        w.meshes.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            glm::mat4 m(1.0f);
            m[3] = glm::vec4(app.positions[i], 1.0f);
            w.meshes.push_back({app.meshes[i % app.meshes.size()], app.materials[i % app.materials.size()], m});
        }
    };
    renderer.frame(extract);  // builds pipelines and uploads the meshes once
    for (auto _ : state) {
        renderer.frame(extract);
        benchmark::DoNotOptimize(renderer.stats().drawn);
    }
    state.counters["draws/frame"] = double(renderer.stats().drawn);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(count));
}
BENCHMARK(BM_FrameLoop)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace renderer
