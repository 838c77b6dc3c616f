/*
 * Keeps an index from world cells to the objects standing on them, and uses it to find what falls
 * after block edits. Recording a change raises the revision, replaces the object's earlier change
 * and updates the index. The support check gathers ids first and removes afterwards, because
 * recording a removal erases from the very sets it gathers from.
 */
#include "server/persistence/object_state.hpp"

#include <algorithm>

#include "voxel_core/chunk.hpp"


namespace server::persistence {

namespace go = game::objects;

// The casts to 32 bits keep a negative coordinate from sign-extending into the upper half; the
// last shift folds high bits into the low ones.
std::size_t CellHash::operator()(const Cell& c) const noexcept {
    std::uint64_t h = static_cast<std::uint32_t>(c[0]);
    h = h * 0x9E3779B97F4A7C15ULL ^ static_cast<std::uint32_t>(c[1]);
    h = h * 0x9E3779B97F4A7C15ULL ^ static_cast<std::uint32_t>(c[2]);
    return static_cast<std::size_t>(h ^ (h >> 29));
}

void enter_support_cells(ObjectState& state, const ObjectInstance& record) {
    const auto* kind = go::object_kind(record.kind);
    if (kind == nullptr) return;
    for (const auto& local : kind->support) state.support[go::object_support_cell(record, local)].insert(record.id);
}

void note_object_change(ObjectState& state, const ObjectInstance& record, bool removed) {
    state.revision += 1;
    state.changes[record.id] = ObjectChange{record, removed};
    if (!removed) {
        enter_support_cells(state, record);
        return;
    }
    const auto* kind = go::object_kind(record.kind);
    if (kind == nullptr) return;
    for (const auto& local : kind->support) {
        auto it = state.support.find(go::object_support_cell(record, local));
        if (it == state.support.end()) continue;
        it->second.erase(record.id);
        // Dropping an emptied set lets the support check return early once no object has a support
        // cell.
        if (it->second.empty()) state.support.erase(it);
    }
}

void remove_unsupported_objects(WorldObjects& objects, ObjectState& state, std::span<const ChangedCells> changed,
                                const BlockLookup& block_at, std::vector<std::uint64_t>& scratch) {
    if (changed.empty() || state.support.empty()) return;
    scratch.clear();
    for (const auto& chunk : changed) {
        for (const std::uint16_t c : chunk.cells) {
            const voxel_core::BlockPos at = voxel_core::block_pos_of(chunk.chunk, voxel_core::local_pos_of_cell(c));
            const Cell cell{at.x, at.y, at.z};
            auto it = state.support.find(cell);
            if (it == state.support.end()) continue;
            scratch.insert(scratch.end(), it->second.begin(), it->second.end());
        }
    }
    // An object over two changed cells was gathered twice; it is checked once, in id order.
    std::sort(scratch.begin(), scratch.end());
    scratch.erase(std::unique(scratch.begin(), scratch.end()), scratch.end());
    for (const auto id : scratch) {
        auto it = objects.by_id.find(id);
        if (it == objects.by_id.end()) continue;
        // A copy, since the entry is removed before the change is recorded.
        const ObjectInstance record = it->second;
        const auto* kind = go::object_kind(record.kind);
        if (kind == nullptr) continue;
        for (const auto& local : kind->support) {
            const auto block = block_at(go::object_support_cell(record, local));
            if (!block || voxel_core::block_is_solid(*block)) continue;
            go::remove_object_entry(objects, id);
            note_object_change(state, record, true);
            // One lost cell is enough; going on could record the same removal twice.
            break;
        }
    }
}

}  // namespace server::persistence
