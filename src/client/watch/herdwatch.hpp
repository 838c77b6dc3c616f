#pragma once
// The herd watch of `--autopilot herdwatch`: counters of how the animals behave while the
// script walks up to a herd (or, by night, watches a bedded herd and then a fox), and the flat
// report they give at exit.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "client/autopilot/script_state.hpp"
#include "engine/app.hpp"

namespace client::watch::herdwatch {

// The script's steps, by code, as the report names them.
enum class HerdPhase : std::uint8_t { Find = 0, BackOff, Descend, Baseline, Approach, Watch, Bedded, Done, Failed };
inline constexpr std::array<std::string_view, 9> PHASE_NAMES = {"Find",     "BackOff", "Descend", "Baseline", "Approach",
                                                                "Watch",    "Bedded",  "Done",    "Failed"};
inline constexpr std::string_view NO_DEER = "no red_deer shown within 120 s";
inline constexpr std::string_view NO_FOX = "no red_fox shown within 120 s of leaving the herd";

// What the report reads of the herd watch script's run.
struct HerdwatchRun {
    HerdPhase phase = HerdPhase::Find;
    bool fox_stage = false;                     // the night arm left the herd and waits for the fox
    std::optional<std::uint32_t> landed_tick;   // run ticks of 1/64 s
};

// The run as the herd watch script keeps it; none unless the script running is the herd watch.
std::optional<HerdwatchRun> herdwatch_run_of(const autopilot::ScriptState& state);

inline constexpr std::size_t FEET_BINS = 1001;

struct HerdMember {
    bool fleeing = false;
    float fled_at = 0.0f;
    float start_x = 0.0f, start_z = 0.0f;
    float flee_distance = 0.0f;
    bool near = false;
};

// Resource: filled while the script runs, read once at exit. The latches (alert, bolt, alarm,
// regroup) are each set once.
struct Counters {
    std::uint32_t deer_max = 0;
    std::uint32_t baseline_acts = 0;
    std::optional<float> alert_distance;
    struct Bolt {
        float time = 0.0f;
        float distance = 0.0f;
    };
    std::optional<Bolt> bolt;
    std::optional<float> alarm_after;
    std::map<std::uint64_t, HerdMember> members;
    std::optional<float> regroup_after;
    std::array<std::uint32_t, FEET_BINS> feet_error{};
    std::uint64_t feet_samples = 0;
    std::uint32_t in_solid = 0;
    struct Bedded {
        double sum = 0.0;
        std::uint32_t frames = 0;
    };
    std::optional<Bedded> bedded;
    std::uint32_t sentinels_max = 0;
    std::optional<float> bed_radius;
    struct Fox {
        std::uint32_t max = 0;
        std::uint32_t acts = 0;
    };
    std::optional<Fox> fox;
};

// One drawn creature in one frame.
struct HerdRecord {
    std::uint64_t entity = 0;
    float x = 0.0f, y = 0.0f, z = 0.0f;
    float speed = 0.0f;         // blocks a second
    std::uint16_t kind = 0;     // 0 red deer, 1 red fox
    std::uint8_t act = 0;       // 0 to 7
    bool snap = false;
};

// Resource: how the frame's drawn creatures become records, offered by the creature renderer
// (which owns where they are drawn and orders its drawing before the sampler); the records are
// refilled through it every frame.
struct HerdRecordSource {
    void (*fill)(engine::World& world, std::vector<HerdRecord>& records) = nullptr;
};

// The sampling modes: 0 none, 1 baseline, 2 bedding, 3 fox, 4 other phases.
struct HerdFrame {
    std::uint8_t mode = 0;
    bool regroup = false;
    float regroup_start = 0.0f;
    float now = 0.0f;
    float observer_x = 0.0f, observer_z = 0.0f;
};

void track_herd_reaction(Counters& c, const std::vector<HerdRecord>& records, const HerdFrame& frame);
void detect_herd_regroup(Counters& c, const std::vector<HerdRecord>& records, const HerdFrame& frame);
void measure_herd_bedding(Counters& c, const std::vector<HerdRecord>& records);

// Whether the block cell is solid in the mirrored world.
using SolidAt = std::function<bool(std::int32_t x, std::int32_t y, std::int32_t z)>;
// One frame of the sampler over the drawn creatures: in modes 1 to 4 the solid and feet tests
// of every deer and fox, the reaction and regroup, and the fox count (mode 3) or the bedding
// (mode 2).
void sample_herd_records(Counters& c, const std::vector<HerdRecord>& records, const HerdFrame& frame, const SolidAt& solid);

// The sampling mode of the script's step: 0 before its first tick; with the fox followed, 3 in
// the close watch and 4 otherwise; else 1 in the first watch, 2 in the night wait, 4 otherwise.
std::uint8_t herd_sampling_mode(const autopilot::ScriptState& state);
// One frame's values from the script: the mode, the regroup (the close watch of the deer, from
// its start), the run time and the observer.
HerdFrame herd_frame_of(const autopilot::ScriptState& state, float observer_x, float observer_z);

// The per-frame system: the drawn creatures' records, refilled every frame, sampled into the
// counters while the herd watch script runs.
class SampleHerd {
public:
    void operator()(engine::World& world);

private:
    std::vector<HerdRecord> records_;
};
inline constexpr std::string_view SAMPLE_HERD = "client::watch::herdwatch::sample_herd";

// Start-up: hands the night arm to the script.
void apply_herdwatch_settings(engine::World& world);

// The 95th percentile of the feet errors in metres; none when the histogram never reaches it.
std::optional<float> feet_error_p95(const Counters& c);

// The report's 19 keys; `run` is absent unless the autopilot runs the herd watch script.
base::json::Value herdwatch_report(const Counters& c, bool night, const std::optional<HerdwatchRun>& run);

// Resource.
struct HerdwatchSettings {
    std::optional<std::filesystem::path> out_path;
    bool night = false;
};

// Keeps the settings and the counters, hands the arm to the script, samples the drawn creatures
// every frame and writes the report once, on the first exit request; it neither asks for an exit
// nor changes the run's status.
struct HerdwatchPlugin {
    HerdwatchSettings settings;

    std::string_view name() const { return "client::watch::herdwatch::HerdwatchPlugin"; }
    void build(engine::App& app) const;
};

// The exit system, for tests.
class WriteHerdwatchReport {
public:
    void operator()(engine::World& world);

private:
    bool done_ = false;
};

}  // namespace client::watch::herdwatch
