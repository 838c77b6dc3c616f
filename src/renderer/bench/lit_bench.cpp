// The lit renderer's costs: the CPU side of a frame with 10,000 draws under a
// sun with 4 cascades on the null back end, and each pass's GPU time at
// 1280 x 720 on the GL driver (llvmpipe in CI), reported per pass.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <functional>

#include "../gpu_tests/lit_scene.hpp"
#include "renderer/gl/egl_context.hpp"
#include "renderer/gl/gl_device.hpp"
#include "renderer/lit/lit_renderer.hpp"
#include "renderer/null_device.hpp"
#include "renderer/shapes.hpp"
#include "test_paths.hpp"

namespace renderer::lit {
namespace {

// 10,000 cubes of 16 meshes and 32 materials (one in eight blended) under a
// sun with 4 cascades, seen at 1280 x 720 with every post pass on.
struct LitBenchScene {
    NullDevice device;
    Renderer renderer{device, empty_program_loader()};
    LitRenderer lit{renderer, {2048, 512}};
    std::vector<MeshId> meshes;
    std::vector<MaterialId> materials;
    std::vector<glm::vec3> positions;
    std::function<void(RenderWorld&, LitWorld&)> extract;
    float shift = 0.0f;  // moves every object along x

    explicit LitBenchScene(std::size_t count) {
        renderer.set_gpu_timing(false);
        renderer.set_pipeline_budget(64);
        renderer.set_error_handler([](const RenderError&) { return ErrorPolicy::Continue; });
        for (int i = 0; i < 16; ++i) meshes.push_back(renderer.assets().add_mesh(cube_mesh(0.5f + 0.01f * float(i))));
        for (int i = 0; i < 32; ++i) {
            LitMaterial m;
            m.base_color = glm::vec4(float(i) / 32.0f, 0.5f, 0.5f, 1.0f);
            if (i % 8 == 7) m.alpha = AlphaMode::Blend;
            materials.push_back(lit.add_material(m));
        }
        for (std::size_t i = 0; i < count; ++i)
            positions.push_back({float(i % 100) * 2.0f - 100.0f, float((i / 100) % 10), -float(i / 1000) * 2.0f - 5.0f});
        extract = [this, count](RenderWorld& w, LitWorld& l) {
            ExtractedCamera cam;
            cam.pose = look_at({0, 20, 30}, {0, 0, -10}, {0, 1, 0});
            cam.width = 1280;
            cam.height = 720;
            w.cameras.push_back(cam);
            w.meshes.reserve(count);
            for (std::size_t i = 0; i < count; ++i) {
                glm::mat4 m(1.0f);
                m[3] = glm::vec4(positions[i] + glm::vec3(shift, 0.0f, 0.0f), 1.0f);
                // Every object keyed, as the game keys each drawn entity for its motion.
                w.meshes.push_back({meshes[i % meshes.size()], materials[i % materials.size()], m, std::nullopt, true, i + 1});
            }
            LitCamera c;
            c.taa = Taa{};
            c.bloom = Bloom{};
            c.tonemap = Tonemap{};
            c.atmosphere = Atmosphere::earth();
            l.cameras.push_back(c);
            DirectionalLight sun;
            sun.direction = {0.3244f, -0.8111f, -0.4867f};
            sun.shadows = DirectionalShadows{};
            sun.shadows->cascades = {4, 0.1f, 150.0f, 10.0f, 0.2f};
            l.directional.push_back(sun);
        };
        // Builds pipelines and uploads the meshes before timing.
        for (int i = 0; i < 2; ++i) lit.frame(extract);
    }
};

void BM_LitFrameCpu(benchmark::State& state) {
    LitBenchScene s(static_cast<std::size_t>(state.range(0)));
    std::size_t casters = 0;
    for (auto _ : state) {
        s.lit.frame(s.extract);
        casters = 0;
        for (const CasterList& c : s.lit.caster_lists()) casters += c.objects.size();
        benchmark::DoNotOptimize(casters);
    }
    state.counters["draws/frame"] = double(s.renderer.stats().drawn);
    state.counters["casters/frame"] = double(casters);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LitFrameCpu)->Arg(10000)->Unit(benchmark::kMillisecond);

// The same frame's extract (with the lit preparation), prepare and queue; the
// draw commands are left out of the time. With the second argument set every
// object moves each frame, so no object block can be kept from the last one.
void BM_LitPrepareQueue(benchmark::State& state) {
    LitBenchScene s(static_cast<std::size_t>(state.range(0)));
    const bool moving = state.range(1) != 0;
    for (auto _ : state) {
        if (moving) s.shift = s.shift == 0.0f ? 0.01f : 0.0f;
        s.lit.extract(s.extract);
        s.renderer.prepare();
        s.renderer.queue();
        state.PauseTiming();
        s.renderer.draw();
        state.ResumeTiming();
    }
    state.counters["draws/frame"] = double(s.renderer.stats().drawn);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LitPrepareQueue)->Args({10000, 0})->Args({10000, 1})->Unit(benchmark::kMillisecond);

// GPU nanoseconds per pass of the lit test scene at 1280 x 720, as counters;
// with the argument set, SMAA in TAA's place.
void BM_LitPassesGpu(benchmark::State& state) {
    const bool smaa = state.range(0) != 0;
    auto ctx = gl::EglSurfacelessContext::create({});
    if (!ctx) {
        state.SkipWithError(ctx.error().message.c_str());
        return;
    }
    auto device = gl::GlDevice::create({});
    if (!device) {
        state.SkipWithError(device.error().message.c_str());
        return;
    }
    std::map<std::string, double> totals;
    {
        Renderer r(**device, ShaderLoader(std::filesystem::path(TZN_SHADER_DIR)));
        r.set_pipeline_budget(64);
        r.set_error_handler([](const RenderError&) { return ErrorPolicy::Continue; });
        LitRenderer lit(r, {3072});
        auto target = (*device)->create_render_target({1280, 720, PixelFormat::Srgba8, false});
        if (!target) {
            state.SkipWithError(target.error().message.c_str());
            return;
        }
        const auto scene = testing::LitScene::build(lit, r);
        auto extract = [&](RenderWorld& w, LitWorld& l) {
            scene.extract(w, l, *target);
            w.cameras[0].width = 1280;
            w.cameras[0].height = 720;
            if (smaa) {
                l.cameras[0].taa.reset();
                l.cameras[0].smaa = Smaa{};
            }
        };
        for (int i = 0; i < 3; ++i) lit.frame(extract);
        std::size_t frames = 0;
        for (auto _ : state) {
            lit.frame(extract);
            (*device)->finish();
            for (const auto& [name, ns] : r.gpu_timings()) totals[name] += double(ns);
            ++frames;
        }
        for (auto& [name, ns] : totals) state.counters[name + "_ms"] = ns / double(frames) / 1e6;
        (*device)->destroy_render_target(*target);
        (*device)->finish();
    }
}
BENCHMARK(BM_LitPassesGpu)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace
}  // namespace renderer::lit
