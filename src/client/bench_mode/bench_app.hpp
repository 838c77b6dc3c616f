#pragma once
// `--benchmark KIND`: a timed, reproducible run without a server. The app generates the kind's
// fixture world in the client, moves one camera along the kind's path or pose, stages the load
// the kind is about (debris, blasts and burning cells, emitters dug into, burning fuel, remote
// players, creatures, rain and far storms) and hands the run to the frame-time capture, which
// writes the report and ends the process. The clouds take the command line's style and cover;
// only the fire kind sounds, and only when --audio asks for it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "client/app/entry.hpp"
#include "client/app/run_options.hpp"
#include "client/bench_kinds/camera.hpp"
#include "client/fire/fire_state.hpp"
#include "client/frametime/report.hpp"
#include "client/scene_harness/mode_options.hpp"
#include "client/scene_harness/table.hpp"
#include "client/sound/plugin.hpp"
#include "client/visuals/profile.hpp"
#include "engine/app.hpp"
#include "game/cli.hpp"

namespace client::bench_mode {

using app::BenchmarkKind;
using game::cli::WorldgenKind;

// Everything the run depends on, read from the command line by the caller.
struct BenchRequest {
    std::uint64_t seed = app::DEFAULT_SEED;
    visuals::GraphicsChoice graphics;
    std::uint32_t width = app::CAPTURE_RESOLUTION.width, height = app::CAPTURE_RESOLUTION.height;
    std::string frametime_out;
    std::uint32_t bench_seconds = 60;
    std::optional<game::cli::Duration> exit_after;
    BenchmarkKind kind = BenchmarkKind::Flythrough;
    WorldgenKind worldgen = WorldgenKind::TerrainV3;  // kind `world` only
    std::uint16_t creature_count = 96;                 // kind `creatures` only
    bool headless = false;
    bool gpu_timings = false;
    std::optional<std::filesystem::path> frame_trace;  // the CSV of each frame's phases
    fire::FireDebug fire;  // the switches of every kind; the fire bench's own options for kind `fire` only
    app::CloudRunSettings clouds;  // --cloud-style, --cloud-cover
    app::M4LightwatchOptions m4_lightwatch;  // --m4-config (the light watch's options never go with a benchmark)
    // Kind `fire` with --audio only (and not "off"): every other run is silent.
    std::optional<sound::SoundOptions> audio;
    // The machine's load and busy programs around the run; tests hand in none.
    frametime::MachineReadings machine = frametime::MachineReadings::system();
};

// Resource: the name of the fixture world the run flies over.
struct BenchWorldName {
    std::string name;
};

// A kind's world and camera.
struct BenchWorld {
    scene_harness::WorldFixture fixture;
    std::string_view name;
    bench_kinds::BenchCamera camera = bench_kinds::BenchCamera::Path;
};
BenchWorld bench_world(BenchmarkKind kind, WorldgenKind worldgen);
std::string_view bench_kind_name(BenchmarkKind kind);

using scene_harness::fire_debug_of;

// The request of a planned benchmark run; an option error is the line to stop with.
std::expected<BenchRequest, std::string> bench_request(const app::RunPlan& plan, const game::cli::ParsedArgs& args);

// The app, not yet running.
std::unique_ptr<engine::App> build_benchmark_app(const BenchRequest& request);

// The mode's runner: builds, runs and drops the app; the exit status.
int run_benchmark_mode(const app::RunPlan& plan, const game::cli::ParsedArgs& args);

}  // namespace client::bench_mode
