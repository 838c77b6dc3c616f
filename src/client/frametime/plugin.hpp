#pragma once
// A timed run: after a 5-s warm-up every frame is recorded for BenchSeconds, the frame-time
// report is written to `out`, a summary logged, and the process ends with 0, 1 (a budget
// failed) or 2 (the report could not be written).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "client/app/entry.hpp"
#include "client/frametime/report.hpp"
#include "engine/app.hpp"
#include "game/cli.hpp"
#include "renderer/diagnostics.hpp"

namespace client::frametime {

// What the renderer tells a timed run, shared by the app and the renderer's set-up hook.
struct RendererFacts {
    bool device = false;
    std::string adapter = "unknown";
    std::string backend = "unknown";
    std::uint32_t point_shadow_size = 0;
};

// Resource: the pass executor's store and the renderer's facts, made once per app.
struct RenderLink {
    std::shared_ptr<renderer::Diagnostics> diagnostics;
    std::shared_ptr<RendererFacts> facts;
};
// The app's link, made and handed to its renderer on first use.
RenderLink& render_link(engine::App& app);

// Removes a file already at `out` and makes its folder; a folder, pipe, socket or device at
// `out` is refused, never removed. The error is the line to stop with.
std::expected<void, std::string> prepare_report_path(const std::filesystem::path& out);

struct FrameTimePlugin {
    std::filesystem::path out;
    std::string label = "connected";
    std::string preset;
    std::optional<std::string> kind;
    std::uint32_t requested_width = 0, requested_height = 0;
    // The machine's load and busy programs, before the run and after it, and the memory.
    MachineReadings machine = MachineReadings::system();

    std::string_view name() const { return "client::frametime::FrameTimePlugin"; }
    void build(engine::App& app) const;
};

// With --gpu-timings: the executor publishes its pass times and the collector keeps them.
struct GpuTimingsPlugin {
    std::string_view name() const { return "client::frametime::GpuTimingsPlugin"; }
    void build(engine::App& app) const;
};

// The connected game's set with --frametime-out: the plugin labelled "connected", the
// correction counters and the warm-up started once the initial load is complete; --gpu-timings
// adds its plugin to any game.
void add_frametime_plugins(engine::App& app, const game::cli::ParsedArgs& args, const app::RunPlan& plan);

// Systems, for tests and benchmarks.
void mark_frame_start(engine::World& world);
// The chunk and water materials prepared again this frame (by their versions), kept per
// recorded frame.
class CountMaterialEvents {
public:
    void operator()(engine::World& world);

private:
    std::optional<std::uint64_t> block_, water_;
};
void hash_render_graph(engine::World& world);
void frametime_net_watch(engine::World& world);
void collect_gpu_timings(engine::World& world);

}  // namespace client::frametime
