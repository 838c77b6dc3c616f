#pragma once
// Every living creature listed under the chunk column of its body, each list sorted by
// (herd id, member index): the neighbour scan, the cell caps and the developer areas read it.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engine/world.hpp"

namespace server::creatures {

struct IndexEntry {
    std::uint64_t herd = 0;
    std::uint8_t index = 0;
    engine::Entity entity;
};

struct ColumnIndex {
    std::unordered_map<std::uint64_t, std::vector<IndexEntry>> columns;
    const std::vector<IndexEntry>* at(std::int32_t cx, std::int32_t cz) const;
    void insert(std::int32_t cx, std::int32_t cz, IndexEntry entry);
    void erase(std::int32_t cx, std::int32_t cz, engine::Entity e);
};

std::int32_t chunk_column_of(float v);

// Moves every creature whose body left its listed column; lists new creatures.
void update_column_index(engine::World& world);
// Drops a despawned creature from its list.
void unlist_creature(engine::World& world, engine::Entity e);

// Creatures listed under the 16 chunk columns of a 128-block spawn cell.
std::size_t count_indexed_in_cell(const ColumnIndex& index, std::int32_t cx, std::int32_t cz);

}  // namespace server::creatures
