#pragma once
// The frame-time report document: frame statistics, spans, budget rows, failure lines and
// warnings from the recorded samples, then the render-side sections (GPU passes, pipeline
// statistics, video memory, start-up and material times, fire and scene counters). It writes no
// file; the capture writes the document and logs the lines.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "client/frametime/gpu_timings.hpp"
#include "client/frametime/machine.hpp"
#include "client/frametime/stats.hpp"
#include "client/frametime/vram.hpp"

namespace client::frametime {

// The recorded series (milliseconds unless named as counts) and the run's facts.
struct FrameSamples {
    std::span<const float> frame_ms, main, fx, ui, ui_support, sound;
    std::span<const float> relief, clouds, light;
    std::span<const float> light_job, light_latency;
    std::span<const float> foliage_blades, marks_live, pointlights_active;  // counts per frame
    std::span<const std::string> busy_start;
    std::optional<double> cpu_load_start;
    std::string mode, preset;
    std::optional<std::string> scene;
    std::uint32_t requested_width = 0, requested_height = 0;
    std::uint64_t ui_nodes_max = 0, ui_text_changes_idle = 0;
    // False for a run without sound (or clouds, the interface, the support view and inspect
    // card, the effects): its span is reported null, not as a zero.
    bool sound_measured = true, clouds_measured = true, ui_measured = true, ui_support_measured = true;
    bool fx_measured = true;
};

struct DisplayFacts {
    std::optional<std::string> target;  // "window", "image" or none
    std::uint32_t actual_width = 0, actual_height = 0;
    std::string present_mode = "none";
};

struct AdapterFacts {
    std::string adapter = "unknown";
    std::string backend = "unknown";
};

struct NetStats {
    double minutes = 0.0;
    std::uint32_t gt_5cm = 0, gt_2m = 0;
};

struct LodStats {
    std::uint64_t tiles = 0, pending_a = 0, pending_b = 0, mesh_bytes = 0;
};

struct LightPageStats {
    std::uint64_t pages_total = 0, pages_free = 0;  // "pages_used" is their difference
    std::uint64_t peak = 0, denied = 0;
    std::uint64_t queue_a = 0, queue_b = 0, queue_c = 0;
};

struct MaterialPrep {
    std::chrono::duration<double> decode{}, mip{}, build{}, total{};
};

struct StartupFigures {
    std::optional<std::chrono::nanoseconds> first_update;
    std::optional<std::chrono::nanoseconds> welcome;
};

// Where the report takes its end-of-run machine readings; tests hand in their own.
struct MachineReadings {
    std::function<std::vector<std::string>()> process_report;
    std::function<std::optional<double>()> cpu_load;  // blocks for its one-second sample
    std::function<std::optional<MemoryFigures>()> memory;
    static MachineReadings system();
};

// The render-side facts the capture gathered.
struct ReportContext {
    std::optional<std::string> render_graph_hash;
    std::span<const float> fire_span;
    std::array<std::span<const float>, 11> fire_counts;  // in the order of FIRE_COUNT_NAMES
    std::optional<StartupFigures> startup;
    std::optional<MaterialPrep> material_prep;
    const GpuTimings* gpu = nullptr;
    std::optional<LightPageStats> light_pages;
    std::span<const std::uint64_t> chunk_mesh_bytes;
    std::optional<std::string> worldgen;
    std::optional<double> atlas_mb;  // none: no atlas set or image store
    std::optional<std::array<std::uint64_t, 3>> pools;  // async_compute, compute, io
    std::span<const std::uint32_t> reprep;               // per frame, indexed like frame_ms
    VramInputs vram;
    MachineReadings machine = MachineReadings::system();
};

inline constexpr std::array<std::string_view, 11> FIRE_COUNT_NAMES = {
    "cells", "cubes", "burst_cubes", "bursts", "clusters", "impostors", "beyond", "haze", "flash", "mesh_kb", "burnt_kb"};

struct BudgetCheck {
    std::string name;
    base::json::Value value;
    base::json::Value budget;
    bool ok = false;
};

struct FrameTimeReport {
    base::json::Value document;
    std::vector<std::string> failures;
    std::vector<std::string> warnings;
};

// Known adapters and their speed over the minimum-spec machine (whole-name match).
std::optional<float> gpu_factor(std::string_view adapter);

base::json::Value resolution_text(std::uint32_t width, std::uint32_t height);
std::vector<BudgetCheck> budget_checks(const FramePercentiles& frames, std::uint32_t requested_width,
                                       std::uint32_t requested_height, std::uint32_t actual_width,
                                       std::uint32_t actual_height, const std::optional<NetStats>& net);
std::vector<std::string> warn_threshold_line(const FramePercentiles& frames, bool with_net);

FrameTimeReport build_frametime_report(const FrameSamples& samples, std::chrono::nanoseconds warmup,
                                       std::uint64_t bench_seconds, const DisplayFacts& display,
                                       const AdapterFacts& adapter, const std::optional<NetStats>& net,
                                       const std::optional<LodStats>& lod, const ReportContext& context);

// The render-side keys, added to a document that already holds "spans_ms".
void add_render_sections(const ReportContext& context, base::json::Value& document, const FrameSamples& samples,
                         float frame_p99, std::string_view adapter);

}  // namespace client::frametime
