/*
 * Answers questions about single cells of the mirrored world and applies edits to it. The four
 * maps share the chunk position as key, but a chunk may lack entries in some of them, so each
 * query decides what a gap means. For water, a level array overrides the generated water entirely.
 * Edits go through copy-on-write, and the previous chunk is handed back on replacement or removal,
 * so holders of a shared pointer keep what they had.
 */
#include "game/mirror/client_world.hpp"

#include "game/mirror/cow.hpp"
#include "voxel_core/blocks.hpp"

namespace game::mirror {

using voxel_core::CHUNK_CELLS;
using voxel_core::chunk_pos_of;
using voxel_core::local_pos_of;
using voxel_core::LocalPos;

// A cell on an edge or corner sets several bits: x = 0 and z = LAST with y in between gives 2 + 16
// = 18, and an inner cell gives 0.
std::uint8_t faces_of(LocalPos p) {
    constexpr std::int32_t LAST = voxel_core::CHUNK_SIZE - 1;
    std::uint8_t f = 0;
    if (p.x == LAST) f |= FACE_X_MAX;
    if (p.x == 0) f |= FACE_X_MIN;
    if (p.y == LAST) f |= FACE_Y_MAX;
    if (p.y == 0) f |= FACE_Y_MIN;
    if (p.z == LAST) f |= FACE_Z_MAX;
    if (p.z == 0) f |= FACE_Z_MIN;
    return f;
}

std::optional<std::uint16_t> ClientWorld::block_at(BlockPos p) const {
    const auto it = chunks.find(chunk_pos_of(p));
    if (it == chunks.end()) return std::nullopt;
    return it->second->block_at(local_pos_of(p));
}

bool ClientWorld::generated_water_at(ChunkPos c, LocalPos l) const {
    const auto found = chunk_of(c);
    if (!found) return false;
    const std::uint32_t column = voxel_core::column_index(l.x, l.z);
    const std::int32_t y = l.y;
    // Both ends are inclusive, so a column whose bottom lies above its water level has no water.
    return y >= found->gen_water->bottom[column] && y <= voxel_core::water_level_at(*found->gen_water, c.y, column);
}

std::uint8_t ClientWorld::fluid_level(BlockPos p) const {
    const ChunkPos c = chunk_pos_of(p);
    const LocalPos l = local_pos_of(p);
    // The level is the low four bits, 0 to 15. An array that says 0 means dry, and generated water
    // is not consulted.
    if (const auto it = levels.find(c); it != levels.end()) return (*it->second)[voxel_core::cell_index(l)] & 0x0F;
    if (!generated_water_at(c, l)) return 0;
    // The lookup cannot throw, because generated water is reported only for a chunk that is
    // present. Such water is full, 15, except in solid cells.
    return chunks.at(c)->solid_at(l) ? 0 : 15;
}

std::uint8_t ClientWorld::fluid_current(BlockPos p) const {
    const ChunkPos c = chunk_pos_of(p);
    const LocalPos l = local_pos_of(p);
    const std::uint32_t column = voxel_core::column_index(l.x, l.z);
    if (const auto it = levels.find(c); it != levels.end()) {
        if (((*it->second)[voxel_core::cell_index(l)] & 0x0F) == 0) return 0;
    } else if (!generated_water_at(c, l)) {
        return 0;
    }
    // Currents are kept per column, not per cell. A stored entry wins; a chunk with levels but no
    // entry has no current, and only a chunk without levels falls back to the generated one, where
    // aux may be null.
    if (const auto it = currents.find(c); it != currents.end()) return it->second[column];
    if (levels.contains(c)) return 0;
    const auto gw = gen_water.find(c);
    return gw != gen_water.end() && gw->second->aux ? (*gw->second->aux)[column] : 0;
}

std::optional<ChunkWithWater> ClientWorld::chunk_of(ChunkPos c) const {
    const auto chunk = chunks.find(c);
    const auto water = gen_water.find(c);
    if (chunk == chunks.end() || water == gen_water.end()) return std::nullopt;
    return ChunkWithWater{chunk->second.get(), water->second.get()};
}

bool ClientWorld::has_column(std::int32_t x, std::int32_t z) const {
    for (std::int32_t y = voxel_core::MIN_CHUNK_Y; y <= voxel_core::MAX_CHUNK_Y; ++y) {
        if (chunks.contains(ChunkPos{x, y, z})) return true;
    }
    return false;
}

bool ClientWorld::light_blocked_at(BlockPos p) const {
    const ChunkPos c = chunk_pos_of(p);
    // The layer tests come before the lookup, since a missing chunk blocks light and would
    // otherwise darken everything above the top layer.
    if (c.y < voxel_core::MIN_CHUNK_Y) return true;
    if (c.y > voxel_core::MAX_CHUNK_Y) return false;
    const auto it = chunks.find(c);
    if (it == chunks.end()) return true;
    return it->second->solid_at(local_pos_of(p));
}

std::shared_ptr<const voxel_core::Chunk> ClientWorld::insert_chunk(ChunkPos c,
                                                                   std::shared_ptr<const voxel_core::Chunk> chunk) {
    auto& slot = chunks[c];
    std::swap(slot, chunk);
    return chunk;
}

bool ClientWorld::set_block(BlockPos p, std::uint16_t block, std::vector<ChunkEvent>& events) {
    const ChunkPos c = chunk_pos_of(p);
    const auto it = chunks.find(c);
    if (it == chunks.end()) return false;
    const LocalPos l = local_pos_of(p);
    const std::uint16_t was = it->second->block_at(l);
    // Returning before the copy-on-write spares a chunk copy and an event when nothing changes.
    if (was == block) return false;
    voxel_core::chunk_set_block(cow_mut(it->second), l, block);
    events.push_back(ChunkEvent{ChunkEventKind::Changed, faces_of(l), c, 0, p, was});
    return true;
}

bool ClientWorld::set_block(BlockPos p, std::uint16_t block, engine::World& world) {
    std::vector<ChunkEvent> raised;
    const bool changed = set_block(p, block, raised);
    for (const ChunkEvent& e : raised) world.send(e);
    return changed;
}

std::shared_ptr<const voxel_core::Chunk> ClientWorld::remove_chunk(ChunkPos c) {
    // The side maps are cleared even when the chunk itself is absent.
    levels.erase(c);
    gen_water.erase(c);
    currents.erase(c);
    const auto it = chunks.find(c);
    if (it == chunks.end()) return nullptr;
    auto removed = std::move(it->second);
    chunks.erase(it);
    return removed;
}

bool world_solid_at(const ClientWorld& world, BlockPos p) {
    if (p.y > voxel_core::MAX_BLOCK_Y) return false;
    const auto block = world.block_at(p);
    return !block || voxel_core::block_is_solid(*block);
}

}  // namespace game::mirror
