#pragma once
// The light watch of `--autopilot torchlight|overlook`: pins the server's day clock to the asked
// time of day through the admin session, and with `--lightwatch-out` reads back a frame every
// few frames while the script watches (the UI hidden for it), measures each on the async pool
// and ends in one JSON report; any note of what could not be measured ends the run with status 1.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/json/value.hpp"
#include "client/autopilot/script_state.hpp"
#include "client/watch/light_measures.hpp"
#include "engine/app.hpp"
#include "engine/tasks.hpp"

namespace client::watch::lightwatch {

inline constexpr std::int32_t MODE_NONE = -1, MODE_NIGHT = 0, MODE_NOON = 1, MODE_SUN = 2;
inline constexpr std::uint8_t KIND_UNSET = 0xFF;
inline constexpr std::uint32_t TORCH_PERIOD = 10, RELIEF_PERIOD = 30, TORCH_SETTLE_TICKS = 192;
inline constexpr std::uint64_t MIN_RELIEF_TILES = 200;

struct LightwatchSettings {
    std::optional<std::filesystem::path> out;
    std::int32_t mode = MODE_NONE;
    float degrees = 0.0f;
};

std::string time_label(std::int32_t mode, float degrees);
// The solar day fraction of the mode: the first morning time the sun stands at `degrees` for
// sun; none when it never climbs that high.
std::optional<float> watch_day_fraction(std::int32_t mode, float degrees);

// Resource: the time to pin, inserted only with a time mode.
struct TimePin {
    std::optional<float> fraction;  // solar
    std::optional<float> clock_fraction;  // what was sent to the clock
    std::int32_t mode = MODE_NONE;
    float degrees = 0.0f;
    bool done = false;
};

enum class PendingKind : std::uint8_t { TorchNight, TorchDay, Relief };

struct TorchResult {
    TorchSample sample;
    TorchScratch scratch;
};
struct ReliefResult {
    ReliefSample sample;
    std::vector<double> scratch;
};
using FrameResult = std::variant<TorchResult, ReliefResult>;

// What a requested frame is measured against once it is read back.
struct PendingFrame {
    PendingKind kind = PendingKind::Relief;
    TorchInput torch;
    LightCamera camera;
    std::shared_ptr<const LightSnapshot> snapshot;
};

struct Slot {
    enum class State : std::uint8_t { Idle, Hidden, Pending, Running };
    State state = State::Idle;
    std::optional<PendingFrame> pending;
    engine::Task<FrameResult> task;
};

// Resource: one run's counters, inserted only with an output path.
struct Counters {
    std::filesystem::path out_path;
    std::string preset;
    std::int32_t mode = MODE_NONE;
    float degrees = 0.0f;
    std::uint8_t kind = KIND_UNSET;
    std::optional<voxel_core::BlockPos> site;

    Slot slot;
    std::vector<std::pair<engine::Entity, std::uint8_t>> hidden;  // root UI nodes, their visibility
    std::uint32_t watch_frames = 0;
    std::optional<TorchScratch> torch_scratch = TorchScratch{};
    std::optional<std::vector<double>> relief_scratch = std::vector<double>{};
    // The chunks (and far tiles) the next analysis walks; replaced, never changed, while a task holds it.
    std::shared_ptr<LightSnapshot> snapshot;

    std::optional<std::uint64_t> relief_tiles;
    double relief_sum = 0.0;
    std::uint32_t relief_n = 0;
    std::optional<std::uint64_t> pointlights_active;
    double reach_sum = 0.0, kink_sum = 0.0, stone_hf_sum = 0.0, stone_glint_sum = 0.0;
    std::array<double, 3> wall_rgb_sum{};
    std::uint32_t reach_n = 0, kink_n = 0, wall_n = 0, stone_hf_n = 0, stone_glint_n = 0;
    std::uint32_t samples = 0;

    std::vector<std::string> failed;
    bool reported = false;
};

struct Mean {
    std::string_view name;
    std::optional<double> value;
};
// The per-sample means the run's kind and time mode report.
std::vector<Mean> lightwatch_means(const Counters& c);

// Folds one measured frame into the counters, with the first frame's notes; `clock` is the
// client's copy of the day clock (paused, clock fraction) when it has one.
void fold_light_sample(Counters& c, const FrameResult& result, const TimePin* pin,
                       std::optional<std::pair<bool, float>> clock);

// Adds the notes for unread means and builds the report.
base::json::Value lightwatch_report(Counters& c);

// The systems, for tests.
void pin_watch_time(engine::World& world);
void sample_light_frames(engine::World& world);
void collect_light_samples(engine::World& world);
void lightwatch_report_system(engine::World& world);

struct LightwatchPlugin {
    LightwatchSettings settings;
    std::string preset;

    std::string_view name() const { return "client::watch::lightwatch::LightwatchPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::watch::lightwatch
