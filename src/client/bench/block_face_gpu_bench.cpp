// The chunk pass's block face mapping on llvmpipe: the colours scene's frame (its ground
// patches of planks, bricks and stone on the flat world, seen from above at 1280 x 720)
// through the scene harness's offscreen app, with the chunk shader as it is (mapping:1) and
// with a copy whose faces take the plain world-axis scale mapping instead (mapping:0, the
// floor). The time is the update's wall time, which on llvmpipe is the GPU's frame.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "client/app/exit.hpp"
#include "client/bench/scene_world.hpp"
#include "client/frametime/plugin.hpp"
#include "client/capture/offscreen_app.hpp"
#include "client/capture/render_plugin.hpp"
#include "client/scene_harness/looks_scene.hpp"
#include "platform/asset_root.hpp"
#include "renderer/render_error.hpp"

namespace {

namespace fs = std::filesystem;
namespace sh = client::scene_harness;

constexpr std::uint32_t W = 1280, H = 720;

// A copy of the shader folder whose chunk shader samples at v_uv * scale, as before the mapping.
std::optional<fs::path> plain_mapping_shaders(const fs::path& from) {
    std::ifstream in(from / "chunk.frag");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only the mapping and its sampling: the face's axis and cell stay, as the rest of the
    // shader reads them (a lantern's flicker, magma's look).
    const std::string first = "    vec3 uvw = vec3(block_face_uv(";
    const std::string last = "vec3 tangent_normal = textureGrad(normal_array, uvw, gx, gy).xyz * 2.0 - 1.0;\n";
    const auto a = text.find(first), b = text.find(last);
    if (a == std::string::npos || b == std::string::npos) return std::nullopt;
    const fs::path to = fs::temp_directory_path() / ("block-face-bench-" + std::to_string(::getpid()));
    fs::remove_all(to);
    fs::copy(from, to, fs::copy_options::recursive);
    text.replace(a, b + last.size() - a,
                 "    vec3 uvw = vec3(v_uv * params.x, float(layer));\n"
                 "    vec3 albedo = texture(albedo_array, uvw).rgb;\n"
                 "    vec3 arm = texture(arm_array, uvw).rgb;\n"
                 "    vec3 tangent_normal = texture(normal_array, uvw).xyz * 2.0 - 1.0;\n");
    fs::remove(to / "chunk.frag");
    std::ofstream(to / "chunk.frag") << text;
    return to;
}

void BM_ChunkPassBlockFaceMapping(benchmark::State& state) {
    const bool mapping = state.range(0) != 0;
    const auto found = sh::scene_row_by_name("colours");
    if (!found) return state.SkipWithError("no colours scene row");
    const sh::SceneRow row = *found->row;
    const fs::path shaders = platform::asset_root() / "shaders";
    std::optional<fs::path> dir = shaders;
    if (!mapping) dir = plain_mapping_shaders(shaders);
    if (!dir) return state.SkipWithError("the chunk shader's mapping lines are not where the floor expects them");
    struct RemoveCopy {
        std::optional<fs::path> path;
        ~RemoveCopy() {
            if (path) fs::remove_all(*path);
        }
    } copy{mapping ? std::nullopt : dir};
    auto [app, target] = client::capture::offscreen_app(nullptr, W, H);
    // A shader that does not compile draws nothing, and an empty frame is no floor: any error
    // the renderer reports stops the benchmark.
    auto errors = std::make_shared<std::string>();
    app->insert_resource(client::app::RenderErrorHook{[errors](const renderer::RenderError& e, engine::World&) {
        if (errors->empty()) *errors = e.message;
        return renderer::ErrorPolicy::StopRendering;
    }});
    // The passes' GPU times are published only when asked for, to a link made before the renderer.
    auto& link = client::frametime::render_link(*app);
    link.diagnostics->record_passes = true;
    client::capture::RenderSettings settings;
    settings.shader_dir = *dir;
    app->insert_resource(settings);
    client::bench::add_scene_world(*app, row, 42, 4, sh::scene_camera(row, 42), target, W, H);
    sh::build_looks_scene(*app, row.name);
    if (!client::bench::settle_scene_world(*app)) return state.SkipWithError("the world never finished meshing");
    for (int i = 0; i < 10; ++i) app->update();
    if (!errors->empty()) return state.SkipWithError(("the renderer failed: " + errors->substr(0, 300)).c_str());
    for (auto _ : state) app->update();
    // Beside the frame, the opaque pass's mean GPU time over the timed frames (its timer
    // queries' figure; the chunk shader draws in it) and all passes' sum.
    const auto mean_ms = [&](const auto& samples) {
        const std::size_t n = std::min<std::size_t>(samples.size(), static_cast<std::size_t>(state.iterations()));
        double sum = 0.0;
        for (std::size_t i = samples.size() - n; i < samples.size(); ++i) sum += samples[i].value;
        return n == 0 ? 0.0 : sum / static_cast<double>(n);
    };
    double passes = 0.0;
    bool opaque = false;
    link.diagnostics->each([&](std::string_view path, const auto& samples) {
        if (!path.starts_with("render/") || !path.ends_with("/elapsed_gpu") || samples.empty()) return;
        // Only the top-level passes: a nested span is inside its parent's time.
        if (path.find('/', 7) != path.size() - 12) return;
        passes += mean_ms(samples);
        if (path == "render/opaque/elapsed_gpu") {
            state.counters["opaque_pass_ms"] = mean_ms(samples);
            opaque = true;
        }
    });
    if (!opaque) return state.SkipWithError("the opaque pass published no GPU time");
    state.counters["all_passes_ms"] = passes;
    if (!errors->empty()) state.SkipWithError(("the renderer failed: " + errors->substr(0, 300)).c_str());
}
BENCHMARK(BM_ChunkPassBlockFaceMapping)->Arg(1)->Arg(0)->ArgName("mapping")->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace
