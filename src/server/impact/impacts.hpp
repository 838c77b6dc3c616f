#pragma once
// Hard contacts break blocks: a debris body that strikes a block with more energy than the
// block's load limit breaks it through the break queue, at most 256 a tick; the rest wait in
// arrival order and go first on the next tick, if they still hold what they held.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "engine/app.hpp"
#include "sim/physics_world.hpp"
#include "voxel_core/queued_edits.hpp"

namespace server::impact {

using voxel_core::BlockId;
using voxel_core::BlockPos;
using voxel_core::ChunkPos;

inline constexpr std::uint64_t IMPACT_TICK_BREAKS = 256;
inline constexpr float MASS_CAP = 4100.0f;

struct Waiting {
    BlockPos cell;
    BlockId block = 0;
};

struct Impacts {
    std::deque<Waiting> waiting;
    std::set<BlockPos> waiting_cells;
    std::uint64_t waited = 0;       // cells queued, a re-queue with another block again
    std::uint64_t waited_run = 0;   // queued cells broken later
    std::uint64_t stale = 0;        // queued cells dropped or re-queued because their block changed
    std::uint64_t waiting_max = 0;  // the most cells waiting at the end of a tick
    std::vector<std::uint64_t> struck_bodies;  // the tick's struck debris ids, until marked
    std::uint64_t events = 0;    // impact reports seen
    std::uint64_t breaks = 0;    // blocks broken by impacts
    std::uint64_t shatters = 0;  // bodies whose hit mark was started
};

// Kinds a waiting cell may still be broken as: those with a finite load limit.
bool impact_breakable(BlockId block);
// Whether a strike of this mass and speed breaks the block.
bool strike_breaks(BlockId block, float mass, float speed);

struct ImpactWorld {
    std::function<std::optional<BlockId>(BlockPos)> block_at;  // none: chunk not loaded
    std::function<bool(BlockPos, BlockId)> break_block;        // true when queued
};

// Breaks cells that earlier ticks left waiting, in queue order, while `budget` lasts; gives
// what is left of it.
std::uint64_t drain_waiting(Impacts& impacts, const ImpactWorld& world, std::uint64_t budget);
// The tick's impact reports: breaks within `budget`, the rest waits.
void take_reports(Impacts& impacts, const std::vector<sim::BodyImpact>& reports, const ImpactWorld& world,
                  std::uint64_t budget);
// Both with the tick's whole budget.
void impacts_step(Impacts& impacts, const std::vector<sim::BodyImpact>& reports, const ImpactWorld& world);

void impacts_system(engine::World& world);
// Starts the hit mark of every debris body struck this tick whose mark is unset.
void mark_struck_bodies(engine::World& world, Impacts& impacts);

// The waiting cells as their chunks' saved records carry them: impact breaks due at once, which
// the break queue takes back when the chunk is read again.
void collect_impact_waits(const engine::World& world, std::uint64_t now,
                          std::map<ChunkPos, voxel_core::fluid::QueuedLists>& out);
base::json::Value impact_section(const engine::World& world);

inline constexpr std::string_view IMPACTS_STEP = "server::impact::impacts_step";

struct ImpactPlugin {
    std::string_view name() const { return "server::impact::ImpactPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace server::impact
