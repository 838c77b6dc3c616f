#pragma once
// Fire: a burning cell is a due item of the schedule; each visit may put it out (water, rain,
// nothing left to burn), ages it, burns its flammable neighbours (to air or into fire) and
// lets fire jump into air beside fuel. Visits are shared fairly within 512 a tick. The step
// writes no block: every change goes through the break queue.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "engine/app.hpp"
#include "server/persistence/queued_work.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/queued_edits.hpp"
#include "voxel_core/schedule/drr.hpp"
#include "voxel_core/schedule/schedule.hpp"

namespace server::fire {

using voxel_core::BlockId;
using voxel_core::BlockPos;
using voxel_core::ChunkPos;

inline constexpr std::uint64_t FIRE_TICK_VISITS = 512;

enum class FireAction : std::uint8_t { Burn = 0, Ignite = 1, Spread = 2, PutOut = 3 };

struct FireItem {
    BlockPos cell;
    FireAction action = FireAction::Burn;
};

struct Fire {
    std::map<BlockPos, std::uint8_t> stages;
    voxel_core::fluid::Drr drr;
    std::uint64_t max_lag = 0;
    std::uint64_t extinguished = 0;
    std::uint64_t active_peak = 0;
    std::uint64_t ignited = 0;
    std::uint64_t deferred = 0;
    std::uint64_t dropped = 0;
    std::uint64_t visits = 0;
    // Every item in region 0, whatever the players' regions.
    bool single_label = false;
};

enum class Cover : std::uint8_t { Open = 0, Leaves = 1, Roof = 2 };

// Rain (mm/h) and wetness of a column.
struct Rain {
    float rain = 0.0f;
    float wet = 0.0f;
};

// What the fire step reads of the world and where its changes go.
class FireWorld {
public:
    virtual ~FireWorld() = default;
    // None when the chunk is not loaded.
    virtual std::optional<BlockId> block_at(BlockPos p) const = 0;
    // The cell's water; 0 where the world simulates none.
    virtual std::uint32_t water_at(BlockPos p) const = 0;
    // The column's rain; none where no weather is simulated (dry and open).
    virtual std::optional<Rain> rain_at(BlockPos p) const = 0;
    // The chunk lies beyond the simulated area.
    virtual bool far(ChunkPos chunk) const = 0;
    // The players' regions, by anchor, and the region of a chunk's nearest anchor (an index
    // into them): the visits of a tick are shared between the regions, so that a fire of one
    // region's size does not hold up another's.
    virtual std::span<const std::uint32_t> region_labels() const { return {}; }
    virtual std::uint32_t region_of(ChunkPos) const { return 0; }
    virtual void break_block(BlockPos cell, BlockId block, std::uint8_t edit_kind) = 0;
    virtual void douse_effect(BlockPos cell) = 0;
};

std::uint64_t fire_roll(std::uint64_t seed, std::uint64_t tick, BlockPos cell, std::uint64_t tag);
// The rain at the cell and what covers it (the first roof or leaves up to 64 cells above).
std::pair<Rain, Cover> rain_and_cover_at(const FireWorld& world, BlockPos cell);

// One tick: `started` are the cells that caught fire since the last step; `due` the tick's due
// items (only fire items are looked at). Items not visited and burning cells go back to the
// schedule.
void fire_step(Fire& fire, FireWorld& world, voxel_core::schedule::Schedule& schedule,
               const std::vector<BlockPos>& started, const std::vector<voxel_core::schedule::DueItem>& due,
               bool fire_spread, std::uint64_t seed, std::uint64_t now);
// One burning cell's visit; true when it keeps burning.
bool visit_fire(Fire& fire, FireWorld& world, voxel_core::schedule::Schedule& schedule, BlockPos cell,
                bool fire_spread, std::uint64_t seed, std::uint64_t now);

void fire_step_system(engine::World& world);

// The stages of burning cells as their chunks' saved records carry them, and back.
void collect_fire_stages(const engine::World& world, std::uint64_t now,
                         std::map<ChunkPos, voxel_core::fluid::QueuedLists>& out);
void restore_fire_stages(engine::World& world, ChunkPos chunk, const voxel_core::fluid::QueuedLists& lists,
                         std::uint64_t now);
base::json::Value fire_metrics_section(const engine::World& world);
// The fire's budget rows as level.json keeps them.
persistence::KeptBudgetClass fire_budget_class();

inline constexpr std::string_view FIRE_STEP = "server::fire::fire_step_system";

struct FirePlugin {
    std::string_view name() const { return "server::fire::FirePlugin"; }
    void build(engine::App& app) const;
};

}  // namespace server::fire
