// The chunk pass's block face mapping on llvmpipe: the colours scene's frame (its ground
// patches of planks, bricks and stone on the flat world, seen from above at 1280 x 720)
// through the scene harness's offscreen app, with the chunk shader as it is and with a copy
// whose faces take the plain world-axis scale mapping instead (the floor). The frame is the
// update's wall time, which on llvmpipe is the GPU's frame; the opaque pass's time is its
// timer queries'.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/app/exit.hpp"
#include "client/bench/scene_world.hpp"
#include "client/frametime/plugin.hpp"
#include "client/capture/offscreen_app.hpp"
#include "client/capture/render_plugin.hpp"
#include "client/scene_harness/looks_scene.hpp"
#include "platform/asset_root.hpp"
#include "renderer/gl/context.hpp"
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

// One of the two apps: the colours scene drawn with one shader folder, its renderer's errors
// and its passes' GPU times kept.
struct SceneApp {
    std::unique_ptr<engine::App> app;
    std::shared_ptr<std::string> errors = std::make_shared<std::string>();
    std::shared_ptr<renderer::Diagnostics> diagnostics;
    // Its GL context, made current before each of its frames: the two apps' contexts live in
    // one thread, and each draws only into its own.
    std::shared_ptr<renderer::gl::GlContext*> context = std::make_shared<renderer::gl::GlContext*>(nullptr);
    std::string failed;  // why it could not be set up

    bool current() const { return *context != nullptr && (*context)->make_current(); }
};

SceneApp scene_app(const sh::SceneRow& row, const fs::path& shader_dir) {
    SceneApp out;
    auto [app, target] = client::capture::offscreen_app(nullptr, W, H);
    // A shader that does not compile draws nothing, and an empty frame is no floor: any error
    // the renderer reports stops the benchmark.
    app->insert_resource(client::app::RenderErrorHook{[errors = out.errors](const renderer::RenderError& e, engine::World&) {
        if (errors->empty()) *errors = e.message;
        return renderer::ErrorPolicy::StopRendering;
    }});
    // The passes' GPU times are published only when asked for, to a link made before the renderer.
    out.diagnostics = client::frametime::render_link(*app).diagnostics;
    out.diagnostics->record_passes = true;
    client::capture::RenderSettings settings;
    settings.shader_dir = shader_dir;
    settings.open = [context = out.context]() -> base::Result<client::capture::RenderBackend> {
        auto backend = client::capture::open_headless_gl(false);
        if (backend) *context = backend->context.get();
        return backend;
    };
    app->insert_resource(settings);
    client::bench::add_scene_world(*app, row, 42, 4, sh::scene_camera(row, 42), target, W, H);
    sh::build_looks_scene(*app, row.name);
    if (!client::bench::settle_scene_world(*app)) out.failed = "the world never finished meshing";
    for (int i = 0; i < 10 && out.failed.empty(); ++i) app->update();
    if (out.failed.empty() && !out.errors->empty()) out.failed = "the renderer failed: " + out.errors->substr(0, 300);
    out.app = std::move(app);
    return out;
}

// The mean of the last n samples of the opaque pass's GPU time (its timer queries' figure;
// the chunk shader draws in it), or a negative number where it published none.
double opaque_pass_ms(const renderer::Diagnostics& d, std::size_t n) {
    const auto* samples = d.samples("render/opaque/elapsed_gpu");
    if (samples == nullptr || samples->empty()) return -1.0;
    n = std::min(n, samples->size());
    double sum = 0.0;
    for (std::size_t i = samples->size() - n; i < samples->size(); ++i) sum += (*samples)[i].value;
    return sum / static_cast<double>(n);
}

// Both apps live side by side and draw in turn, a frame of each per iteration, so that the
// machine's load (other processes on a shared machine) falls on both alike; the figures are
// each app's mean frame and opaque pass, their ratios (mapping over plain) and the median of
// the frame pairs' ratios.
void BM_ChunkPassBlockFaceMapping(benchmark::State& state) {
    const auto found = sh::scene_row_by_name("colours");
    if (!found) return state.SkipWithError("no colours scene row");
    const sh::SceneRow row = *found->row;
    const fs::path shaders = platform::asset_root() / "shaders";
    const std::optional<fs::path> plain_dir = plain_mapping_shaders(shaders);
    if (!plain_dir) return state.SkipWithError("the chunk shader's mapping lines are not where the floor expects them");
    struct RemoveCopy {
        fs::path path;
        ~RemoveCopy() { fs::remove_all(path); }
    } copy{*plain_dir};
    SceneApp mapped = scene_app(row, shaders);
    if (!mapped.failed.empty()) return state.SkipWithError(("with the mapping: " + mapped.failed).c_str());
    SceneApp plain = scene_app(row, *plain_dir);
    if (!plain.failed.empty()) return state.SkipWithError(("plain: " + plain.failed).c_str());
    if (*mapped.context == nullptr || *plain.context == nullptr) return state.SkipWithError("an app has no GL context");
    using Clock = std::chrono::steady_clock;
    Clock::duration mapped_wall{}, plain_wall{};
    std::vector<double> pair_ratios;  // each iteration's mapped frame over its plain one
    std::size_t frames = 0;
    for (auto _ : state) {
        // Which goes first alternates too.
        const bool mapped_first = frames % 2 == 0;
        Clock::duration pair[2]{};  // mapped, plain
        for (int k = 0; k < 2; ++k) {
            SceneApp& s = (k == 0) == mapped_first ? mapped : plain;
            if (!s.current()) return state.SkipWithError("an app's GL context could not be made current");
            const auto t0 = Clock::now();
            s.app->update();
            pair[&s == &mapped ? 0 : 1] = Clock::now() - t0;
        }
        mapped_wall += pair[0];
        plain_wall += pair[1];
        pair_ratios.push_back(std::chrono::duration<double>(pair[0]) / std::chrono::duration<double>(pair[1]));
        ++frames;
    }
    // Each app is taken down with its own context current.
    if (plain.current()) plain.app.reset();
    if (mapped.current()) mapped.app.reset();
    if (!mapped.errors->empty() || !plain.errors->empty()) {
        return state.SkipWithError(("the renderer failed: " + *mapped.errors + *plain.errors).substr(0, 300).c_str());
    }
    const double mapped_pass = opaque_pass_ms(*mapped.diagnostics, frames), plain_pass = opaque_pass_ms(*plain.diagnostics, frames);
    if (mapped_pass <= 0.0 || plain_pass <= 0.0) return state.SkipWithError("the opaque pass published no GPU time");
    const auto ms = [&](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count() / double(frames); };
    state.counters["frame_mapping_ms"] = ms(mapped_wall);
    state.counters["frame_plain_ms"] = ms(plain_wall);
    state.counters["frame_ratio"] = ms(mapped_wall) / ms(plain_wall);
    // The median of the pairs' ratios: a burst of load on the machine spoils a pair or two,
    // not the figure.
    std::nth_element(pair_ratios.begin(), pair_ratios.begin() + static_cast<std::ptrdiff_t>(pair_ratios.size() / 2), pair_ratios.end());
    state.counters["frame_ratio_median"] = pair_ratios[pair_ratios.size() / 2];
    state.counters["opaque_mapping_ms"] = mapped_pass;
    state.counters["opaque_plain_ms"] = plain_pass;
    state.counters["opaque_ratio"] = mapped_pass / plain_pass;
}
BENCHMARK(BM_ChunkPassBlockFaceMapping)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace
