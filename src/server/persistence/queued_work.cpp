#include "server/persistence/queued_work.hpp"

#include <array>
#include <bitset>
#include <ranges>

#include "server/world/chunk_changes.hpp"
#include "server/world/schedule_plugin.hpp"

namespace server::persistence {

namespace {

constexpr std::array<std::uint8_t, 5> BREAK_CLASS_CODES = {2, 1, 4, 6, 5};

}  // namespace

voxel_core::fluid::QueuedWork work_record(const voxel_core::schedule::ScheduleRow& row) {
    return {row.group, row.label, static_cast<std::uint32_t>(row.offset), row.credit, row.mode};
}

voxel_core::schedule::ScheduleRow schedule_row(const voxel_core::fluid::QueuedWork& work) {
    return {static_cast<std::int32_t>(work.a), work.b, work.cell, work.kind, work.flag};
}

QueuedWorkList collect_queued_work(const voxel_core::schedule::Schedule& schedule, std::uint64_t now) {
    QueuedWorkList out;
    std::vector<voxel_core::schedule::ScheduleRow> rows;
    for (const auto& [pos, entry] : schedule.chunks) {
        if (entry.items.empty()) continue;
        rows.clear();
        voxel_core::schedule::schedule_rows_of_chunk(schedule, pos, now, rows);
        auto& lists = out[pos];
        for (const auto& row : rows) lists.work.push_back(work_record(row));
    }
    return out;
}

void drop_unsettled_chunks(const engine::World& world, QueuedWorkList& out) {
    if (const auto* changes = world.get_resource<server::world::ChunkChanges>())
        for (const voxel_core::BlockPos& c : changes->changed_cells) out.erase(voxel_core::chunk_pos_of(c));
    if (const auto* events = world.get_resource<server::world::BlockEvents>())
        for (const voxel_core::schedule::BlockEvent& e : events->events)
            out.erase(voxel_core::chunk_pos_of(voxel_core::BlockPos{e.x, e.y, e.z}));
}

void collect_kept_work(const engine::World& world, std::uint64_t now, QueuedWorkList& out) {
    const auto* keeper = world.get_resource<QueuedWorkKeeper>();
    if (keeper != nullptr && keeper->collect) keeper->collect(world, now, out);
    if (const auto* more = world.get_resource<MoreQueuedWork>())
        for (const QueuedWorkKeeper& k : more->keepers)
            if (k.collect) k.collect(world, now, out);
    // Each keeper bounds its own share, but shares of one list add up: the breaks and the waiting
    // impacts are both changes, one of each for a cell, one a cell for the whole chunk each. A
    // record past the reader's counts would refuse its whole region file, and with it the world,
    // at the next open. A cell's first change is the one read back (a cell takes one), so the
    // later ones go first; the counts are held after that.
    std::bitset<voxel_core::CHUNK_CELLS> changed;
    for (auto& [chunk, lists] : out) {
        if (lists.devices.size() > 1) {
            changed.reset();
            std::erase_if(lists.devices, [&](const voxel_core::fluid::DeviceRecord& r) {
                if (changed.test(r.cell)) return true;
                changed.set(r.cell);
                return false;
            });
        }
        const auto hold = [](auto& list, std::size_t limit) {
            if (list.size() > limit) list.resize(limit);
        };
        hold(lists.work, voxel_core::fluid::QUEUED_WORK_LIMIT);
        hold(lists.levels, voxel_core::fluid::QUEUED_LIST_LIMIT);
        hold(lists.devices, voxel_core::fluid::QUEUED_LIST_LIMIT);
        hold(lists.marks, voxel_core::fluid::QUEUED_LIST_LIMIT);
    }
}

void restore_kept_work(engine::World& world, voxel_core::ChunkPos chunk, const voxel_core::fluid::QueuedLists& lists,
                       std::uint64_t now) {
    if (const auto* keeper = world.get_resource<QueuedWorkKeeper>(); keeper != nullptr && keeper->restore)
        keeper->restore(world, chunk, lists, now);
    // A copy: a keeper's restore may add resources, which must not move the list under it.
    if (const auto* more = world.get_resource<MoreQueuedWork>()) {
        const std::vector<QueuedWorkKeeper> keepers = more->keepers;
        for (const QueuedWorkKeeper& k : keepers)
            if (k.restore) k.restore(world, chunk, lists, now);
    }
}

voxel_core::fluid::Drr* kept_search_class(engine::World& world) {
    auto* keeper = world.get_resource_mut<QueuedWorkKeeper>();
    return keeper != nullptr && keeper->search_class ? keeper->search_class(world) : nullptr;
}

bool pending_breaks_valid(const voxel_core::fluid::QueuedLists& lists) {
    return std::ranges::all_of(lists.devices, [](const voxel_core::fluid::DeviceRecord& r) {
        return r.facing < BREAK_CLASS_CODES.size() && BREAK_CLASS_CODES[r.facing] == r.kind;
    });
}

}  // namespace server::persistence
