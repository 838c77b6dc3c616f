/*
 * Keeps raw pointers to one chunk's entries in the mirror's four maps, so a walk looks them up
 * only on changing chunk. The cursor owns nothing, and seeking the same chunk again does not
 * notice entries replaced or erased meanwhile.
 */
#include "game/mirror/chunk_cursor.hpp"

#include "voxel_core/blocks.hpp"

namespace game::mirror {
namespace {

template <typename Map>
auto find_in(const Map& map, ChunkPos c) -> decltype(&map.begin()->second) {
    if (map.empty()) return nullptr;
    const auto it = map.find(c);
    return it == map.end() ? nullptr : &it->second;
}

}  // namespace

void MirrorChunkCursor::seek(ChunkPos c) {
    if (valid && key == c) return;
    valid = true;
    key = c;
    const auto* ch = find_in(world->chunks, c);
    chunk = ch != nullptr ? ch->get() : nullptr;
    const auto* lv = find_in(world->levels, c);
    levels = lv != nullptr ? lv->get() : nullptr;
    const auto* gw = find_in(world->gen_water, c);
    gen_water = gw != nullptr ? gw->get() : nullptr;
    // Currents are held by value, so this points into the map itself.
    currents = find_in(world->currents, c);
}

const std::shared_ptr<const voxel_core::Chunk>& solid_chunk() {
    static const std::shared_ptr<const voxel_core::Chunk> stone =
        std::make_shared<const voxel_core::Chunk>(voxel_core::blocks::STONE);
    return stone;
}

}  // namespace game::mirror
