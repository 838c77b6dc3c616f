#pragma once
// The timed run's record and the system that fills it: after the warm-up every frame appends its
// time, its main-thread time, the frame trace's spans, light, scene and effects values; once
// BenchSeconds of frames are in (or an exit was asked for elsewhere) the report is built,
// written and logged, and the app is asked to exit with the run's status.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/frametime/report.hpp"
#include "engine/messages.hpp"
#include "engine/time.hpp"
#include "engine/world.hpp"

namespace client::frametime {

inline constexpr std::chrono::seconds WARMUP{5};
inline constexpr std::uint64_t SAMPLES_PER_SECOND = 2000;  // headroom reserved per recorded second

// The first ten slots of the frame trace, read as series in this order; the eleventh (the fire)
// goes with the fire counters.
inline constexpr std::array<std::string_view, 10> SPAN_SERIES = {
    "fx", "ui", "ui.support", "sound", "shafts", "relief", "pointlights", "clouds", "light", "torches"};
inline constexpr std::size_t FIRE_SPAN_SLOT = 10;

// The seventeen series of the record.
enum Series : std::size_t {
    FRAME = 0,
    MAIN = 1,
    SPANS = 2,  // ten, in SPAN_SERIES order
    LIGHT_JOB = 12,
    LIGHT_LATENCY = 13,
    BLADES = 14,
    MARKS = 15,
    POOL_ACTIVE = 16,
    SERIES_COUNT = 17,
};
inline constexpr std::size_t EFFECTS_COUNT = 12;  // the fire span, then the eleven fire counters

// Resource: the warm-up's start on the real-time clock, unset until a run mode sets it.
struct WarmupFrom {
    std::optional<engine::Duration> at;
};

// Resource of connected runs: the own player's corrections since the connection began.
struct FrameNetStats {
    std::uint32_t gt_5cm = 0;
    std::uint32_t gt_2m = 0;
};

// Resource: per recorded frame, the chunk and water materials that were prepared again; and,
// taken once at the first recorded frame, the threads of the app's task pools (async compute,
// compute, I/O), none when it had no pools then.
struct MaterialEventCounts {
    bool header_taken = false;
    std::optional<std::array<std::uint64_t, 3>> pools;
    std::vector<std::uint32_t> counts;
};

// Resource: the render graph's fingerprint text, set once.
struct RenderGraphHash {
    std::optional<std::string> text;
};

// Resource: the record.
struct FrameTimeCapture {
    std::optional<double> cpu_load_start;
    std::filesystem::path out;
    std::array<std::vector<float>, SERIES_COUNT> series;
    std::array<std::vector<float>, EFFECTS_COUNT> effects;
    std::vector<std::string> busy_start;
    engine::Duration recorded{0};
    std::optional<engine::Instant> frame_start;
    std::optional<engine::Duration> recording_start;
    std::string label;
    std::string preset;
    std::optional<std::string> kind;
    std::uint32_t requested_width = 0, requested_height = 0;
    std::uint64_t peak_ui_nodes = 0;
    std::uint64_t peak_idle_text_changes = 0;
    bool net_baseline = false;
    std::uint32_t base_gt_5cm = 0, base_gt_2m = 0;
    bool done = false;
    MachineReadings machine = MachineReadings::system();

    bool recording() const { return recording_start.has_value() && !done; }
};

// Room for `bench_seconds` × 2000 samples in every series.
void reserve_series(FrameTimeCapture& capture, std::uint64_t bench_seconds);

// What the finished run logs and exits with.
struct RunOutcome {
    std::optional<std::uint8_t> exit_code;  // none: another exit was already pending
    bool written = false;
};

// The system (with its quiet-frame memory and message cursors).
class CaptureFrameTimes {
public:
    void operator()(engine::World& world);

private:
    void record(engine::World& world, FrameTimeCapture& c, engine::Duration delta);
    void finish(engine::World& world, FrameTimeCapture& c, bool exit_pending);
    bool active_frame(engine::World& world);

    bool after_active_ = false;
    engine::MessageCursor exit_cursor_ = 0;
    engine::MessageCursor keys_cursor_ = 0, buttons_cursor_ = 0, moves_cursor_ = 0, wheel_cursor_ = 0;
};

// The report's figures for the run: the record as samples, the target and adapter facts.
// The cloud renderer's share of the video-memory figures: its eight images and the cover image
// as the image store holds them (an image not in the store adds nothing), and the bytes of its
// per-view images. Left absent without the clouds, their cover or the store.
void add_cloud_figures(const engine::World& world, VramInputs& in);

DisplayFacts display_facts(engine::World& world);
AdapterFacts adapter_facts(const engine::World& world);

// The summary line's values from a written report.
std::string summary_line(const std::filesystem::path& out, const base::json::Value& report, std::size_t frames, bool pass);

}  // namespace client::frametime
