#pragma once
// A chunk's queued work as its region record carries it: the due items of the schedule as
// work records, and the checks a loaded record must pass before it is restored.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "engine/world.hpp"
#include "server/persistence/level.hpp"
#include "voxel_core/schedule/drr.hpp"

#include "voxel_core/chunk.hpp"
#include "voxel_core/queued_edits.hpp"
#include "voxel_core/schedule/rows.hpp"
#include "voxel_core/schedule/schedule.hpp"

namespace server::persistence {

using QueuedWorkList = std::map<voxel_core::ChunkPos, voxel_core::fluid::QueuedLists>;

voxel_core::fluid::QueuedWork work_record(const voxel_core::schedule::ScheduleRow& row);
voxel_core::schedule::ScheduleRow schedule_row(const voxel_core::fluid::QueuedWork& work);

// Every chunk with waiting items, its items as rows relative to `now`. The fire, break and
// structural lists join here once those systems keep queued work.
QueuedWorkList collect_queued_work(const voxel_core::schedule::Schedule& schedule, std::uint64_t now);

// The keeper of the work other features queue against cells (breaks, cells to check): it adds
// that work to the chunks' records, takes it back from a loaded chunk, and names the budget
// class of its searches. Set by the feature's plugin; absent, such work is neither saved nor
// restored.
struct QueuedWorkKeeper {
    std::function<void(const engine::World&, std::uint64_t now, QueuedWorkList&)> collect;
    std::function<void(engine::World&, voxel_core::ChunkPos, const voxel_core::fluid::QueuedLists&, std::uint64_t now)>
        restore;
    std::function<voxel_core::fluid::Drr*(engine::World&)> search_class;
    // Called once when a saved queued section opens, before any chunk's work is handed back.
    std::function<void(engine::World&, std::uint64_t save_tick)> open_at;
};

// The keepers beside the first, one a feature (fire stages, the chunks of held fuses, impacts
// waiting to break); they name no search class.
struct MoreQueuedWork {
    std::vector<QueuedWorkKeeper> keepers;
};

// The blasts that came due but wait for their budget, kept in level.json's queued section with
// the rows of their budget class. Set by the TNT plugin; absent, no blast is saved.
struct QueuedBlastKeeper {
    // Fills `blasts` (delays relative to `now`) and `drr.blast`.
    std::function<void(const engine::World&, std::uint64_t now, QueuedSection&)> collect;
    // Queues the section's valid blasts again; returns the cells of the fuses it queued.
    std::function<std::set<voxel_core::BlockPos>(engine::World&, const QueuedSection&)> restore;
};

// Budget classes of features whose rows level.json's queued section keeps (the fire's shares
// between groups of players): each names its list of the section and its scheduler. Set by the
// feature's plugin; absent, the class starts fresh after a restart.
struct KeptBudgetClass {
    std::string_view name;
    std::vector<DrrRow> DrrRows::*rows = nullptr;
    std::function<voxel_core::fluid::Drr*(engine::World&)> drr;
};
struct KeptBudgetClasses {
    std::vector<KeptBudgetClass> classes;
};

// Leaves out of a save's gathering every chunk whose work is still being settled: one written
// this tick (a cell of the changes' cell list), or one holding a fire, lit TNT or rubble block
// whose event waits for the next simulation step to reach the schedule (a standing simulation
// keeps it waiting). Saved without its record, such a chunk is scanned for those blocks when it
// is read back; with a record that lacks their items, they would never be due again.
void drop_unsettled_chunks(const engine::World& world, QueuedWorkList& out);

// Every keeper's work, the first keeper's first; each list cut to what a chunk's record carries.
void collect_kept_work(const engine::World& world, std::uint64_t now, QueuedWorkList& out);
// Hands a loaded chunk's lists to every keeper, the first keeper's first.
void restore_kept_work(engine::World& world, voxel_core::ChunkPos chunk, const voxel_core::fluid::QueuedLists& lists,
                       std::uint64_t now);
// The keeper's search class; null without one.
voxel_core::fluid::Drr* kept_search_class(engine::World& world);

// A saved pending break's class index must name its class code (index 0..4: code 2, 1, 4, 6, 5).
bool pending_breaks_valid(const voxel_core::fluid::QueuedLists& lists);

}  // namespace server::persistence
