#pragma once
// Per-tick counts of the running world (water cells moved, players, debris bodies, creatures)
// and their report sections "water" and "entities".
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "engine/app.hpp"

namespace server::metrics::counts {

inline constexpr std::size_t BOUNDED_ROOM = 1280;
inline constexpr std::size_t BOUNDED_KEEP = 640;
inline constexpr std::size_t RUN_ROOM = 57600;  // 900 s at 64 ticks per second

struct Counts {
    std::vector<float> cells_moved;  // one per completed fluid step
    std::vector<float> players;      // one per tick from here on
    std::vector<float> debris;
    std::vector<float> creatures;
    std::uint64_t last_fluid_step = 0;
    bool bounded = false;
};

// Appends; a bounded series that reaches BOUNDED_ROOM keeps its newest BOUNDED_KEEP samples.
void push_sample(std::vector<float>& series, float sample, bool bounded);

// One chunk's work of a fluid step: per-cell values (index x + z*32 + y*1024) and, per y, a
// mask whose bit z marks row (y, z) as active.
struct FluidChunkWork {
    std::span<const std::int32_t> values;  // 32768 values
    std::array<std::uint32_t, 32> row_masks{};
};

// Non-zero values in the active rows of every record; inactive rows are not read.
std::uint64_t cells_moved(std::span<const FluidChunkWork> used_records);

// Notes a completed fluid step once: a new step number pushes its moved-cell count.
void note_fluid_step(Counts& counts, std::uint64_t step, std::uint64_t cells);

// The per-tick sampler: the player, debris and creature counts, and the cells each finished
// fluid tick moved.
void sample_counts(engine::World& world);

inline constexpr std::string_view SAMPLE_COUNTS = "server::metrics::counts::fluid_counts_system";

base::json::Value water_section(const engine::World& world);
base::json::Value entities_section(const engine::World& world);

struct CountsPlugin {
    std::string_view name() const { return "server::metrics::counts::CountsPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace server::metrics::counts
