#pragma once
// The break queue: blasts, impacts, fire and expiring rubble hand cell changes to it, and one
// drain a tick applies them through the checked setter within the tick's byte budget. At most
// one change waits per cell; changes are taken by cause, then by an order stamp that puts
// changes far from the players behind near ones.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json/value.hpp"
#include "engine/app.hpp"
#include "server/world/chunk_changes.hpp"
#include "voxel_core/schedule/schedule.hpp"

namespace server::destruction {

using voxel_core::BlockId;
using voxel_core::BlockPos;
using voxel_core::ChunkPos;

// The drain order and the stored cause byte.
enum class BreakCause : std::uint8_t { Impact = 0, Blast = 1, Burn = 2, Fire = 3, Expire = 4 };
inline constexpr std::size_t BREAK_CAUSES = 5;

// Edit kinds of checked edits; 3 (player) is never queued.
inline constexpr std::uint8_t EDIT_BLAST = 1;
inline constexpr std::uint8_t EDIT_IMPACT = 2;
inline constexpr std::uint8_t EDIT_PLAYER = 3;
inline constexpr std::uint8_t EDIT_BURN = 4;
inline constexpr std::uint8_t EDIT_EXPIRE = 5;
inline constexpr std::uint8_t EDIT_FIRE = 6;

// Cause codes of the callers, as the write origins carry them.
inline constexpr std::int32_t CODE_BLAST = -255;
inline constexpr std::int32_t CODE_IMPACT = -254;
inline constexpr std::int32_t CODE_CANNON = -253;
inline constexpr std::int32_t CODE_BURN = -252;
inline constexpr std::int32_t CODE_EXPIRE = -251;
inline constexpr std::int32_t CODE_FIRE = -250;

inline constexpr std::size_t DRAIN_LIMIT = 2048;
inline constexpr std::uint64_t TICK_BREAK_BYTES = 192;
inline constexpr std::uint64_t TICK_CANNON_BYTES = 96;

struct BreakKey {
    BreakCause cause = BreakCause::Impact;
    std::int64_t due = 0;
    ChunkPos chunk;
    std::uint16_t local = 0;
    friend constexpr auto operator<=>(const BreakKey&, const BreakKey&) = default;
};

struct BreakEntry {
    std::uint64_t queued_at = 0;
    std::uint64_t at = 0;
    BlockId block = 0;
};

// The edit kind of a cause, and the cause of an edit kind (none for 3 and unknown kinds).
std::uint8_t edit_kind_of(BreakCause cause);
std::optional<BreakCause> cause_of_kind(std::uint8_t kind);
// The edit kind of a caller's cause code (none for the cannon's and unknown codes).
std::optional<std::uint8_t> edit_kind_of_code(std::int32_t code);
// The write origin the checked setter is given for the cause.
std::uint32_t origin_of(BreakCause cause);
BlockPos cell_of(const BreakKey& key);

class BreakQueue {
public:
    std::map<BreakKey, BreakEntry> schedule;
    std::map<BlockPos, BreakKey> pending;
    std::uint64_t clock = 0;
    std::uint64_t fire_count = 0;

    // Queues a change of the cell; `level` is the simulation level of its chunk (the anchor
    // distance), which orders far changes behind near ones. False only for kinds never queued.
    bool break_block(BlockPos cell, BlockId block, std::uint8_t kind, std::uint64_t at, std::uint32_t level);
    // True when the removed entry wrote fire.
    bool remove_break(const BreakKey& key);
    // A restored change (queued before a save): skipped when the cell has one already.
    void restore_break(BlockPos cell, BreakCause cause, std::int64_t due, std::uint64_t queued_at, std::uint64_t at,
                       BlockId block);

private:
    void insert(BlockPos cell, BreakKey key, BreakEntry entry);
    std::optional<std::pair<ChunkPos, std::uint64_t>> delay_cache_;
};

struct DrainStats {
    std::uint64_t deferred = 0;
    std::uint64_t age_max = 0;
    std::uint64_t expired = 0;
    std::uint64_t expired_age_max = 0;  // ticks from a rubble block's placing to its removal
};

// One tick of applying queued changes, then the budgets' start values for the next tick.
void drain_break_queue(engine::World& world);

inline constexpr std::string_view BREAKS_SYSTEM = "server::destruction::drain_break_queue";

struct BreaksPlugin {
    std::string_view name() const { return "server::destruction::BreaksPlugin"; }
    void build(engine::App& app) const;
};

// The estimate of the bytes the queued changes need: 16 per (cause, chunk), 6 per change.
std::uint64_t due_backlog(const BreakQueue& queue);

// The box given by two corners touches at most 64 chunks; otherwise the refusal's text.
std::optional<std::string> check_box_chunk_limit(std::string_view name, BlockPos lo, BlockPos hi);
inline constexpr std::string_view CAUSE_PARAM_ERROR = "`cause` must be one of impact, blast, burn, fire, expire";

// The break queue's side of the due-item schedule.
class QueueBreakHooks final : public voxel_core::schedule::BreakHooks {
public:
    explicit QueueBreakHooks(engine::World& world) : world_(world) {}
    void release_held_at(BlockPos p) override;
    void break_block(BlockPos p, std::int32_t block, std::int32_t code, std::uint64_t since) override;
    std::optional<BlockId> block_at(BlockPos p) const override;

private:
    engine::World& world_;
};

// The simulation level of a chunk column for the queue's order stamps: its anchor distance, 0
// while the levels are off.
std::uint32_t break_level_at(const engine::World& world, ChunkPos chunk);

}  // namespace server::destruction
