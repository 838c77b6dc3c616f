/*
 * Keeps a map from chunk column to the creatures standing in it, in step with their bodies. The
 * per-tick pass compares a body's column with the one recorded in its `IndexedColumn` and relists
 * the creature only if they differ; removal uses the same record to find the list to clean. List
 * and record must change together, or a creature stays listed where nothing will look for it.
 */
#include "server/creatures/column_index.hpp"

#include <algorithm>
#include <cmath>

#include "base/numeric.hpp"
#include "server/creatures/components.hpp"
#include "voxel_core/world/column.hpp"

namespace server::creatures {

namespace {
std::uint64_t key(std::int32_t cx, std::int32_t cz) { return voxel_core::world::column_key({cx, cz}); }
bool before(const IndexEntry& a, const IndexEntry& b) {
    return a.herd != b.herd ? a.herd < b.herd : a.index < b.index;
}
}  // namespace

// Floors before dividing so that negative coordinates go down: -0.5 becomes block -1 and column
// -1, not column 0.
std::int32_t chunk_column_of(float v) {
    return base::floor_div<std::int32_t>(base::saturating_cast<std::int32_t>(std::floor(double{v})), 32);
}

const std::vector<IndexEntry>* ColumnIndex::at(std::int32_t cx, std::int32_t cz) const {
    const auto it = columns.find(key(cx, cz));
    return it == columns.end() ? nullptr : &it->second;
}

void ColumnIndex::insert(std::int32_t cx, std::int32_t cz, IndexEntry entry) {
    auto& list = columns[key(cx, cz)];
    list.insert(std::upper_bound(list.begin(), list.end(), entry, before), entry);
}

// An emptied list is dropped with its key, so `at` gives null for that column rather than an empty
// list; a pointer taken from `at` must not be kept across this call.
void ColumnIndex::erase(std::int32_t cx, std::int32_t cz, engine::Entity e) {
    const auto it = columns.find(key(cx, cz));
    if (it == columns.end()) return;
    auto& list = it->second;
    list.erase(std::remove_if(list.begin(), list.end(), [&](const IndexEntry& x) { return x.entity == e; }), list.end());
    if (list.empty()) columns.erase(it);
}

void update_column_index(engine::World& world) {
    auto& index = world.resource_mut<ColumnIndex>();
    std::vector<std::pair<engine::Entity, IndexedColumn>> moved;
    world.query<const Creature, const CreatureBody, const IndexedColumn>().each(
        [&](engine::Entity e, const Creature& c, const CreatureBody& b, const IndexedColumn& at) {
            const std::int32_t cx = chunk_column_of(b.pos[0]), cz = chunk_column_of(b.pos[2]);
            if (at.listed && at.cx == cx && at.cz == cz) return;
            if (at.listed) index.erase(at.cx, at.cz, e);
            index.insert(cx, cz, IndexEntry{c.herd, c.index, e});
            moved.emplace_back(e, IndexedColumn{cx, cz, true});
        });
    // Written only on a move, so that a changed IndexedColumn means a member changed column.
    for (const auto& [e, col] : moved) *world.get_mut<IndexedColumn>(e) = col;
}

// Goes by the recorded column, not the body's position: the body may have moved since the last
// index pass.
void unlist_creature(engine::World& world, engine::Entity e) {
    auto* index = world.get_resource_mut<ColumnIndex>();
    const auto* at = world.get<IndexedColumn>(e);
    if (index != nullptr && at != nullptr && at->listed) index->erase(at->cx, at->cz, e);
}

// Cell -1 spans columns -4 to -1, thus blocks -128 to -1.
std::size_t count_indexed_in_cell(const ColumnIndex& index, std::int32_t cx, std::int32_t cz) {
    std::size_t n = 0;
    for (std::int32_t z = 4 * cz; z < 4 * cz + 4; ++z)
        for (std::int32_t x = 4 * cx; x < 4 * cx + 4; ++x)
            if (const auto* list = index.at(x, z)) n += list->size();
    return n;
}

}  // namespace server::creatures
