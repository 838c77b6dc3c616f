// Far-terrain messages as the client takes them off the wire: read, applied to the client's
// tile store, and every tile the store accepts meshed in each of its quarters. A tile that is
// stored must mesh within its bounds, with every index naming a vertex.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "game/mirror/lod_store.hpp"
#include "game/protocol/lod.hpp"
#include "game/protocol/wire.hpp"
#include "voxel_core/lod/mesher.hpp"

namespace {

void check_mesh(const voxel_core::lod::LodMeshData& m) {
    if (m.normals.size() != m.positions.size() || m.uvs.size() != m.positions.size()) std::abort();
    if (m.indices.size() % 3 != 0) std::abort();
    for (const std::uint32_t i : m.indices)
        if (i >= m.positions.size()) std::abort();
    for (const auto& p : m.positions)
        for (const float v : p)
            if (!std::isfinite(v)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace game::protocol;
    Cursor in(std::span<const std::uint8_t>(data, size));
    game::mirror::LodStore store;
    // A run of messages, as a session delivers them, until the bytes stop reading.
    for (int n = 0; n < 8; ++n) {
        auto message = read<lod::LodMsg>(in);
        if (!message) break;
        const bool removal = std::holds_alternative<lod::Key>(message->msg);
        const std::size_t before = store.tiles.size();
        const auto applied = store.apply(*message);
        // A refused message leaves the store as it was.
        if (!applied && store.tiles.size() != before) std::abort();
        if (!applied || removal) continue;
        const auto& tile = std::get<lod::Tile>(message->msg);
        const auto it = store.tiles.find({tile.level, tile.tx, tile.tz});
        if (it == store.tiles.end()) std::abort();
        voxel_core::lod::LodMeshScratch scratch;
        voxel_core::lod::LodMeshData ground, water;
        const voxel_core::lod::LodTileKey key{tile.tx, tile.tz, tile.level};
        for (std::uint64_t q = 0; q < (tile.level == 1 ? 4u : 1u); ++q) {
            voxel_core::lod::mesh_lod_tile(it->second.tile, key, q, scratch, ground, water);
            check_mesh(ground);
            check_mesh(water);
        }
    }
    return 0;
}
