#pragma once
// The fire tests' small worlds: blocks by world position, cut into chunks on demand, and the
// ring of 27 chunks round one of them that the scans read.
#include <array>
#include <cstdint>
#include <map>
#include <memory>

#include "client/fire/clusters.hpp"
#include "client/fire/fire_state.hpp"
#include "client/fire/flame_scans.hpp"
#include "engine/world.hpp"
#include "game/mirror/client_world.hpp"
#include "voxel_core/blocks.hpp"

namespace fire_test {

struct Blocks {
    std::map<client::fire::ChunkPos, std::shared_ptr<voxel_core::Chunk>> chunks;

    voxel_core::Chunk& chunk(client::fire::ChunkPos c) {
        auto& slot = chunks[c];
        if (!slot) slot = std::make_shared<voxel_core::Chunk>();
        return *slot;
    }
    void set(std::int32_t x, std::int32_t y, std::int32_t z, voxel_core::BlockId id) {
        const voxel_core::BlockPos p{x, y, z};
        (void)voxel_core::chunk_set_block(chunk(voxel_core::chunk_pos_of(p)), voxel_core::local_pos_of(p), id);
    }
    // Every block of the box from `lo` to `hi`, both included.
    void box(client::fire::Int3 lo, client::fire::Int3 hi, voxel_core::BlockId id) {
        for (std::int32_t y = lo.y; y <= hi.y; ++y)
            for (std::int32_t z = lo.z; z <= hi.z; ++z)
                for (std::int32_t x = lo.x; x <= hi.x; ++x) set(x, y, z, id);
    }
    // The ring round `c`: the chunks themselves, or copies of them as they are now, which later
    // edits leave alone.
    client::fire::ChunkRing ring(client::fire::ChunkPos c, bool frozen = false) const {
        client::fire::ChunkRing r;
        for (int i = 0; i < 27; ++i) {
            const client::fire::ChunkPos n{c.x + i % 3 - 1, c.y + (i / 3) % 3 - 1, c.z + i / 9 - 1};
            if (auto it = chunks.find(n); it != chunks.end())
                r[static_cast<std::size_t>(i)] = frozen ? std::make_shared<const voxel_core::Chunk>(*it->second) : it->second;
        }
        return r;
    }
};

// Copies of the chunks into the app's mirror, each announced as loaded.
inline void load_into(engine::World& w, const Blocks& b) {
    auto& mirror = w.resource_mut<game::mirror::ClientWorld>();
    for (const auto& [c, chunk] : b.chunks) {
        mirror.insert_chunk(c, std::make_shared<const voxel_core::Chunk>(*chunk));
        w.send(game::mirror::ChunkEvent{game::mirror::ChunkEventKind::Loaded, 63, c, 0});
    }
}

// A ring of loaded chunks around the origin chunk, all air.
inline Blocks loaded_ring() {
    Blocks b;
    for (int i = 0; i < 27; ++i) b.chunk({i % 3 - 1, (i / 3) % 3 - 1, i / 9 - 1});
    return b;
}

}  // namespace fire_test
