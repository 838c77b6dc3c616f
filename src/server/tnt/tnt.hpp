#pragma once
// Lit TNT: each fuse is a due item of the schedule; fuses that burn out on one tick within one
// 4-cube go off together as one blast. Blasts share a budget of ray samples a tick, so groups
// that cannot be paid for wait for a later tick; groups beyond the simulated area go back to
// the schedule instead of exploding.
#include <cstdint>
#include <deque>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "engine/app.hpp"
#include "engine/world.hpp"
#include "server/persistence/level.hpp"
#include "voxel_core/schedule/drr.hpp"
#include "voxel_core/schedule/schedule.hpp"

namespace server::tnt {

using voxel_core::BlockPos;
using voxel_core::schedule::DueItem;

inline constexpr std::uint64_t BLAST_TICK_SAMPLES = 65536;

struct FuseGroup {
    std::uint64_t count = 0;
    std::uint64_t cost = 0;
    std::uint32_t label = 0;
    bool far = false;
};

struct Tnt {
    std::deque<FuseGroup> fuse_groups;
    std::deque<DueItem> held_fuse_list;  // the fuses of fuse_groups, group after group
    std::uint64_t pending_cost = 0;
    voxel_core::fluid::Drr drr;
    // The cells of the groups that went off this tick; emptied at the start of every step.
    std::vector<BlockPos> exploded_cells;
    std::uint64_t blasts = 0;
    std::uint64_t chain_blasts = 0;
    std::uint64_t merged_fuses = 0;
    std::uint64_t ray_samples = 0;
    std::uint64_t cells_queued = 0;
    std::uint64_t deferred = 0;
    std::uint64_t age_max = 0;
    std::uint64_t due_backlog = 0;
    std::uint64_t steps_tick_max = 0;
    std::uint64_t stale = 0;
    std::uint64_t put_back = 0;
};

// 1352 rays times the samples a ray of the group's radius pays for.
std::uint64_t fuse_group_cost(std::uint64_t count);

// How one blast is carried out; the app's is the blast rays into the break queue.
struct BlastFn {
    virtual ~BlastFn() = default;
    // Returns the ray samples spent.
    virtual std::uint64_t blast(BlockPos centre, std::uint32_t count) = 0;
    // Whether the fuse still stands: chunk loaded and the cell holds lit TNT.
    virtual bool lit_at(BlockPos cell) const = 0;
    // Whether the chunk lies beyond the simulated area.
    virtual bool far(voxel_core::ChunkPos chunk) const = 0;
};

// One tick of fuses: the tick's due fuse items join the held groups, then groups go off within
// the budget. `schedule` takes back the fuses of far groups.
void held_fuses(Tnt& tnt, std::vector<DueItem> due, voxel_core::schedule::Schedule& schedule, BlastFn& fn,
                std::uint64_t now);

void held_fuses_system(engine::World& world);

// The held groups as the queued section's blast entries (delays relative to `now`) and the rows
// of the blast class.
void collect_held_blasts(const Tnt& tnt, std::uint64_t now, persistence::QueuedSection& out);
// Queues the section's groups again as held groups, due at the save tick plus their delay, and
// the rows of the blast class. An entry that breaks the group rules is dropped alone; returns
// the number dropped.
std::size_t restore_held_blasts(Tnt& tnt, const persistence::QueuedSection& section);

// The "tnt" and "tnt_fuses" sections of the metrics report.
base::json::Value tnt_metrics_section(const engine::World& world);
base::json::Value tnt_fuse_ledger_section(const engine::World& world);

inline constexpr std::string_view HELD_FUSES = "server::tnt::held_fuses_system";

struct TntPlugin {
    std::string_view name() const { return "server::tnt::TntPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace server::tnt
