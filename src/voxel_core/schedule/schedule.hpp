#pragma once
// Block actions due at a later tick (fuses, fire, rubble), stored per chunk so a chunk far from
// every player pauses as a whole, and picked each tick within one shared budget.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "voxel_core/blocks.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/schedule/drr.hpp"
#include "voxel_core/world/column.hpp"

namespace voxel_core::schedule {

enum class DueItemKind : std::uint8_t { Fuse = 0, Fire = 1, Rubble = 2 };
inline constexpr std::size_t DUE_KINDS = 3;
inline constexpr std::uint64_t PICK_BUDGET = 4096;
inline constexpr std::size_t SPARE_LIMIT = 256;

struct ScheduleKindStats {
    std::uint64_t scheduled = 0;
    std::uint64_t replaced = 0;
    std::uint64_t picked = 0;
    std::uint64_t pending = 0;
    std::uint64_t max_wait = 0;
    // Picked items that their owner queued again without running them (over its own budget, or
    // beyond the simulated area); each is counted again in `scheduled` and `pending`.
    std::uint64_t put_back = 0;
    // Picked items that their owner holds now, still to run (the fuses waiting for the blasts).
    std::uint64_t held = 0;

    // Items that really ran, and items waiting whoever holds them.
    std::uint64_t ran() const {
        const std::uint64_t not_run = fluid::sat_add(put_back, held);
        return picked > not_run ? picked - not_run : 0;
    }
    std::uint64_t waiting() const { return fluid::sat_add(pending, held); }
};

struct ItemKey {
    std::uint16_t cell = 0;
    std::uint8_t kind = 0;
    friend bool operator==(const ItemKey&, const ItemKey&) = default;
};
struct ItemKeyHash {
    std::size_t operator()(const ItemKey& k) const noexcept {
        return static_cast<std::size_t>(base::splitmix64_mix((std::uint64_t{k.cell} << 8) | k.kind));
    }
};

struct HeapItem {
    std::uint64_t due = 0;
    std::uint16_t cell = 0;
    std::uint8_t kind = 0;
    friend bool operator==(const HeapItem&, const HeapItem&) = default;
};

// Whether a chunk's earliest item has a wake-up in the chunk queue (at `armed_tick`).
enum class ChunkArm : std::uint64_t { Idle = 0, Armed = 1 };

struct ScheduleChunk {
    ChunkArm state = ChunkArm::Idle;
    std::uint64_t armed_tick = 0;
    bool paused = false;
    std::uint64_t paused_since = 0;
    std::vector<HeapItem> item_heap;
    std::unordered_map<ItemKey, std::uint64_t, ItemKeyHash> items;
    std::unordered_map<ItemKey, std::uint64_t, ItemKeyHash> credit;

    // Earliest live item; stale heap tops are dropped on the way.
    std::optional<HeapItem> peek_live();
    std::optional<HeapItem> pop_item();
    void push_heap_item(HeapItem item);
};

struct WorkItem {
    std::int64_t score = 0;
    std::uint64_t due = 0;
    std::int64_t base = 0;
    std::uint32_t age = 0;
    ChunkPos chunk{};
    std::uint32_t label = 0;
    std::uint16_t cell = 0;
    std::uint8_t kind = 0;
};

// True when a is taken before b.
bool work_before(const WorkItem& a, const WorkItem& b);
void work_heap_sift_up(std::vector<WorkItem>& heap, std::size_t index);

struct DueItem {
    std::uint64_t due = 0;
    std::uint64_t credit = 0;
    ChunkPos chunk{};
    std::uint16_t cell = 0;
    std::uint8_t kind = 0;
    friend bool operator==(const DueItem&, const DueItem&) = default;
};

struct PickRecord {
    std::int64_t score = 0;
    DueItem item;
};

struct BlockEvent {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;
    BlockId kind = 0;
    std::uint32_t flag = 0;
};

struct TimedEntry {
    std::uint64_t tick = 0;
    ChunkPos chunk{};
};

// The break queue this schedule talks to; it lives with the destruction work.
class BreakHooks {
public:
    virtual ~BreakHooks() = default;
    // Releases a pending break held at the position (state 4), if any.
    virtual void release_held_at(BlockPos p) = 0;
    virtual void break_block(BlockPos p, std::int32_t a, std::int32_t b, std::uint64_t since) = 0;
    // The block at a position, none when its chunk is not loaded.
    virtual std::optional<BlockId> block_at(BlockPos p) const = 0;
};

// Anchor columns and region labels of the simulation levels; off means every chunk is active.
struct ScheduleLevels {
    bool anchor_mode = false;
    std::uint32_t reach = 0;
    std::span<const world::ColumnPos> anchors;
    std::span<const std::uint32_t> labels;
};

struct TickReport {
    std::uint64_t paused_items = 0;  // items held back this tick in newly paused chunks
    std::uint64_t far_picks = 0;
};

class Schedule {
public:
    std::vector<TimedEntry> timed_heap;
    std::vector<ScheduleChunk> spare;
    std::vector<ChunkPos> touched;
    std::vector<WorkItem> work_heap;
    std::vector<WorkItem> deferred;
    std::vector<PickRecord> picked;
    fluid::Drr drr;
    std::unordered_map<ChunkPos, ScheduleChunk, ChunkPosHash> chunks;
    std::array<ScheduleKindStats, DUE_KINDS> kind_stats{};
    std::array<std::uint64_t, DUE_KINDS> paused_items{};
    std::uint64_t max_paused = 0;
    std::uint64_t max_late = 0;
    std::uint64_t backlog_ticks = 0;
    std::vector<BlockPos> fires_started;
    std::uint64_t stale_rubble = 0;
    bool single_label = false;

    // Inserts or replaces the item of (cell, kind); arms the chunk when it is not paused.
    void push(ChunkPos chunk, std::uint16_t cell, DueItemKind kind, std::uint64_t due);
    // Whether the chunk holds the item (cell, kind), parked or not.
    bool contains(ChunkPos chunk, std::uint16_t cell, DueItemKind kind) const;
    void push_credited(ChunkPos chunk, std::uint16_t cell, DueItemKind kind, std::uint64_t due, std::uint64_t credit);
    void schedule_event(std::uint64_t seed, BlockPos p, BlockId kind, std::uint32_t flag, std::uint64_t now);
    void push_events(std::vector<BlockEvent>& events, BreakHooks* breaks, std::uint64_t seed, std::uint64_t now);
    void remove_chunk(ChunkPos chunk);
    void resume_chunk(ChunkPos chunk, std::uint64_t now);
    // Returns the number of items held back.
    std::uint64_t pause_chunk(ChunkPos chunk, std::uint64_t now);
    void pick_due(std::uint64_t now, std::uint64_t limit, std::vector<DueItem>& out);
    // One simulation tick: intake, due loop with levels, budgeted pick, re-arm, rubble follow-up.
    TickReport tick(std::vector<BlockEvent>& events, BreakHooks* breaks, const ScheduleLevels& levels,
                    std::uint64_t seed, std::uint64_t now, std::vector<DueItem>& out);

    ScheduleChunk* find(ChunkPos chunk);
    ScheduleChunk& entry(ChunkPos chunk);
    std::size_t pending_due(std::uint64_t now) const;

private:
    void arm(ScheduleChunk& e, ChunkPos chunk, std::uint64_t tick);
    // The steps of tick(): due chunks into the work heap, the budgeted pick, re-arming what was
    // looked at, and the break each picked rubble item asks for.
    void take_due_chunks(const ScheduleLevels& levels, std::uint64_t now, TickReport& report);
    void pick_within_budget(std::uint64_t now, std::vector<DueItem>& out);
    void rearm_touched(std::uint64_t now);
    void follow_up_rubble(const std::vector<DueItem>& out, BreakHooks* breaks, std::uint64_t seed);
    std::vector<std::uint32_t> label_scratch_;
};

}  // namespace voxel_core::schedule
