#include "server/destruction/queued.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <tuple>

#include "server/destruction/breaks.hpp"
#include "server/destruction/structural_state.hpp"
#include "server/world/chunk_changes.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/structure/falling.hpp"
#include "voxel_core/structure/groups.hpp"
#include "voxel_core/structure/support.hpp"

namespace server::destruction {

namespace {

using voxel_core::BlockPos;
using voxel_core::ChunkPos;
using voxel_core::fluid::DeviceRecord;
using voxel_core::fluid::QueuedMark;
namespace st = voxel_core::structure;

std::int32_t relative(std::int64_t value, std::uint64_t now) {
    const std::int64_t base = static_cast<std::int64_t>(std::min<std::uint64_t>(now, INT64_MAX));
    const std::int64_t d = value - base;
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(d, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

std::uint16_t local_of(BlockPos p) {
    return static_cast<std::uint16_t>(voxel_core::cell_index(voxel_core::local_pos_of(p)));
}

void mark(ChunkLists& out, BlockPos p, std::uint8_t kind) {
    out[voxel_core::chunk_pos_of(p)].marks.push_back(QueuedMark{local_of(p), kind});
}

std::uint64_t after(std::uint64_t now, std::int64_t delta) {
    if (delta < 0) return now > static_cast<std::uint64_t>(-delta) ? now - static_cast<std::uint64_t>(-delta) : 0;
    const auto d = static_cast<std::uint64_t>(delta);
    return now > std::numeric_limits<std::uint64_t>::max() - d ? std::numeric_limits<std::uint64_t>::max() : now + d;
}

BlockPos cell_in(ChunkPos chunk, std::uint16_t local) {
    return voxel_core::block_pos_of(chunk, voxel_core::local_pos_of_cell(local));
}

}  // namespace

void collect_destruction_work(const engine::World& world, std::uint64_t now, ChunkLists& out) {
    if (const auto* queue = world.get_resource<BreakQueue>()) {
        for (const auto& [key, entry] : queue->schedule) {
            const std::int64_t at = static_cast<std::int64_t>(std::min<std::uint64_t>(entry.at, INT64_MAX));
            out[key.chunk].devices.push_back(DeviceRecord{key.local, entry.block, edit_kind_of(key.cause),
                                                          static_cast<std::uint8_t>(key.cause),
                                                          static_cast<std::uint32_t>(relative(key.due, now)),
                                                          static_cast<std::uint32_t>(relative(at, now))});
        }
    }
    // A touched cell is mostly a removed block: it comes back as a queued cell, whose pass
    // searches around an open cell; a re-check would drop it for not being solid. One filled
    // again since is dropped, as serving it would: read back solid it would start a search from
    // itself, and a loose block there would be looked under though nothing moved it.
    const auto* chunks = world.get_resource<world::World>();
    if (const auto* changes = world.get_resource<world::ChunkChanges>()) {
        for (const BlockPos& c : changes->support_cells.cells) {
            const auto id = chunks != nullptr && c.y < st::AIR_FROM_Y ? chunks->block_at(c) : std::nullopt;
            if (id && st::support_solid(*id)) continue;
            mark(out, c, MARK_SEARCH);
        }
    }
    if (const auto* state = world.get_resource<StructuralState>()) {
        for (const auto& [cell, request] : state->core.recheck) mark(out, cell, MARK_RECHECK);
        for (const auto& group : state->core.debris_groups)
            for (const auto& piece : group.pieces)
                for (const auto& c : piece.cells) mark(out, c.pos, MARK_RECHECK);
        // A search still running goes on from its cells; one that holds a loose block now (a
        // touched cell filled with sand since, a loose seed) comes back as a re-check: read back as
        // a cell to search it would also be looked under, and fall where the search holds it.
        const auto search_from = [&](BlockPos c) {
            const auto id = chunks != nullptr && c.y < st::AIR_FROM_Y ? chunks->block_at(c) : std::nullopt;
            mark(out, c, id && st::support_solid(*id) && st::block_is_loose(*id) ? MARK_RECHECK : MARK_SEARCH);
        };
        for (const PendingSearch& s : state->jobs.searches) {
            if (const auto* cells = std::get_if<std::vector<BlockPos>>(&s.origin)) {
                for (const BlockPos& c : *cells) search_from(c);
            } else {
                search_from(s.seed);
            }
        }
        for (const BlockPos& c : state->jobs.queued_cells) mark(out, c, MARK_SEARCH);
        for (const BlockPos& c : state->jobs.restored_searches) mark(out, c, MARK_SEARCH);
        for (const BlockPos& c : state->jobs.restored_rechecks) mark(out, c, MARK_RECHECK);
        // Falling groups and loose blocks are not saved; a search from a block of each (of each
        // face-connected part of a group) brings them down again once the chunk is read back, as
        // it does the loose blocks not yet looked under (rubble a landing left over open air).
        for (const auto& group : state->core.landing.groups)
            for (const auto& part : voxel_core::structure::split_connected(group.cells)) mark(out, part.front(), MARK_SEARCH);
        for (const auto& e : state->core.loose) mark(out, BlockPos{e.x, e.y, e.z}, MARK_SEARCH);
        for (const BlockPos& c : state->core.loose_candidates) mark(out, c, MARK_SEARCH);
    }
    for (auto& [chunk, lists] : out) {
        std::stable_sort(lists.devices.begin(), lists.devices.end(),
                         [](const DeviceRecord& a, const DeviceRecord& b) { return a.cell < b.cell; });
        order_marks(lists);
        if (lists.devices.size() > voxel_core::fluid::QUEUED_LIST_LIMIT)
            lists.devices.resize(voxel_core::fluid::QUEUED_LIST_LIMIT);
    }
}

void order_marks(voxel_core::fluid::QueuedLists& lists) {
    std::sort(lists.marks.begin(), lists.marks.end(),
              [](const QueuedMark& a, const QueuedMark& b) { return std::tie(a.cell, a.kind) < std::tie(b.cell, b.kind); });
    lists.marks.erase(std::unique(lists.marks.begin(), lists.marks.end()), lists.marks.end());
    if (lists.marks.size() > voxel_core::fluid::QUEUED_LIST_LIMIT) lists.marks.resize(voxel_core::fluid::QUEUED_LIST_LIMIT);
}

void restore_destruction_work(engine::World& world, ChunkPos chunk, const voxel_core::fluid::QueuedLists& lists,
                              std::uint64_t now) {
    if (auto* queue = world.get_resource_mut<BreakQueue>()) {
        for (const DeviceRecord& r : lists.devices) {
            const auto cause = static_cast<BreakCause>(r.facing);
            const std::uint64_t due = after(now, static_cast<std::int32_t>(r.a));
            const std::uint64_t at = after(now, static_cast<std::int32_t>(r.b));
            queue->restore_break(cell_in(chunk, r.cell), cause, static_cast<std::int64_t>(std::min<std::uint64_t>(due, INT64_MAX)),
                                 cause == BreakCause::Expire ? now : at, at, r.block);
        }
    }
    auto* state = world.get_resource_mut<StructuralState>();
    if (state == nullptr) return;
    for (const QueuedMark& m : lists.marks) {
        const BlockPos cell = cell_in(chunk, m.cell);
        if (m.kind == MARK_RECHECK) {
            state->jobs.restored_rechecks.insert(cell);
        } else if (m.kind == MARK_SEARCH) {
            state->jobs.restored_searches.insert(cell);
        }
    }
}

}  // namespace server::destruction
