#pragma once
// The background save every autosave request: clock.json, then one region write task per
// changed region on the I/O pool, then level.json; finished writes are collected on later ticks.
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "engine/app.hpp"
#include "server/persistence/level.hpp"
#include "server/persistence/region_jobs.hpp"
#include "voxel_core/schedule/schedule.hpp"

namespace server::persistence {

// The names of the systems this header's code adds.
inline constexpr std::string_view AUTOSAVE = "server::autosave_system";

// The simulation tick; 0 before the tick counter exists.
std::uint64_t sim_tick_now(const engine::World& world);

// The day clock with the weather time in seconds.
StoredClock clock_record(const engine::World& world);

// None when nothing is queued: level.json is then written without a queued section.
// `structural` is the structural searches' budget class, when the destruction work exists;
// `blasts` the held blasts and their rows (a section of its own, only those two filled).
std::optional<QueuedSection> collect_queued_section(const voxel_core::schedule::Schedule& schedule, std::uint64_t now,
                                                    const world::ChunkSet& queued_chunks,
                                                    const voxel_core::fluid::Drr* structural = nullptr,
                                                    const QueuedSection* blasts = nullptr);

// The world's queued section: the schedule, the kept budget classes, the structural searches and
// the held blasts.
std::optional<QueuedSection> world_queued_section(engine::World& world, std::uint64_t now,
                                                  const world::ChunkSet& queued_chunks);

// level.json through the level saver, from the world's seed, generator and rules.
base::Status save_level(engine::World& world, const StoredClock& clock, std::optional<QueuedSection> queued);

// Update, after the autosave clock.
void autosave_system(engine::World& world);

// The save statistics, the region writes of a world folder, the autosave clock and the
// autosave system after it. The object saves answer the clock's request in the same update.
struct AutosavePlugin {
    std::string_view name() const { return "server::persistence::AutosavePlugin"; }
    void build(engine::App& app) const;
};

}  // namespace server::persistence
