#pragma once
// How fast the simulation runs around each player: the work budgets' due and done work per
// region and class, smoothed per client and told to it in a short notice; and the host memory
// watch that warns operator and players when memory runs low.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/value.hpp"
#include "engine/app.hpp"
#include "voxel_core/schedule/drr.hpp"

namespace server::slowdown {

inline constexpr std::size_t SLOWDOWN_CLASSES = 7;
inline constexpr std::size_t FLAGGED_CLASSES = 6;  // class 6, the schedule, has no flag bit
inline constexpr std::size_t CLASS_WATER = 0;
inline constexpr std::size_t CLASS_RIVER = 1;
inline constexpr std::size_t CLASS_FIRE = 2;
inline constexpr std::size_t CLASS_TNT = 3;
inline constexpr std::size_t CLASS_STRUCTURAL = 4;
inline constexpr std::size_t CLASS_ADMISSION = 5;
inline constexpr std::size_t CLASS_SCHEDULE = 6;
inline constexpr float SLOW_BELOW = 95.0f;
inline constexpr std::uint64_t NOTICE_GAP_TICKS = 64;
inline constexpr std::uint64_t RAM_SAMPLE_RUNS = 64;
inline constexpr std::uint64_t RAM_CHAT_RUNS = 3840;
inline constexpr std::uint8_t RAM_HIGH_PERCENT = 90;
inline constexpr std::string_view RAM_TARGET = "server::slowdown::ram";

inline constexpr std::string_view SLOWDOWN_SYSTEM = "server::slowdown::slowdown_system";
inline constexpr std::string_view SEND_SLOWDOWN_NOTICES = "server::slowdown::send_slowdown_notices";
inline constexpr std::string_view HOST_RAM_WATCH = "server::slowdown::host_ram_watch";

// A smoothed speed in percent and the run of ticks without due work; (100, 64) is rested.
struct Speed {
    float speed = 100.0f;
    std::uint32_t idle = 64;
    friend bool operator==(const Speed&, const Speed&) = default;
};
using Speeds = std::array<Speed, SLOWDOWN_CLASSES>;

struct Slowdown {
    // Per region label: for each work class, (wanted, done) cost of the last tick.
    using Row = std::array<std::pair<std::uint64_t, std::uint64_t>, SLOWDOWN_CLASSES>;

    std::vector<std::uint32_t> labels_seen;
    std::vector<Row> rows;
    std::vector<Speeds> region_speeds;
    std::uint64_t tick = 0;
    std::array<std::uint64_t, SLOWDOWN_CLASSES> class_stamps{};
    std::uint64_t msgs = 0;
    std::uint64_t regions_slowed_max = 0;

    // Copies class `index`'s due and let-run cost out of its budget state; returns whether the
    // state's stamp moved since the last call for that class. With `keep` false an unchanged
    // class is cleared; with `keep` true it keeps what it had.
    bool sync_class(std::size_t index, const voxel_core::fluid::Drr& drr, bool keep);
};

// On each client entity once the evaluate step has seen it.
struct SlowSent {
    bool sent = false;
    std::uint64_t last_tick = 0;
    Speeds speeds{};
    std::uint8_t last_speed = 100;
    std::uint8_t last_flags = 0;
};

struct HostRam {
    bool notified = false;
    std::uint64_t last_notice = 0;
    std::uint64_t runs = 0;
    std::uint64_t notices = 0;
    std::optional<std::uint8_t> load;
    std::optional<std::uint8_t> load_max;
    bool high = false;
    std::optional<std::uint8_t> override_load;  // taken in place of a sample when present
};

// One smoothing step of a client's class toward the region's figures (w wanted, d done).
void smooth(Speed& s, std::uint64_t wanted, std::uint64_t done);
// The lowest of 100 and the speeds, rounded and clamped to 0..=255.
std::uint8_t overall_speed(const Speeds& speeds);
// Bit k set when class k (0..=5) runs below 95 %.
std::uint8_t slow_flags(const Speeds& speeds);
// Whether a notice (s, f) differs enough from the last one (s0, f0) to be sent.
bool notice_due(std::uint8_t s, std::uint8_t f, std::uint8_t s0, std::uint8_t f0);
// 100 * (total - available) / total of the host's memory; none when unknown.
std::optional<std::uint8_t> host_memory_load();

void slowdown_system(engine::World& world);
void send_slowdown_notices(engine::World& world);
void host_ram_watch(engine::World& world);

// The metrics report's "slow" and "mem" sections.
base::json::Value slow_metrics(const engine::World& world);
base::json::Value mem_metrics(const engine::World& world);

struct SlowdownPlugin {
    std::string_view name() const { return "server::slowdown::SlowdownPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace server::slowdown
