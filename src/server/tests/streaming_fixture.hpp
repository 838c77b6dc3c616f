#pragma once
// A small world for the stream's tests: loaded chunks of one block kind, a client session and
// the per-tick inputs of its pass.
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "server/streaming/stream_client.hpp"
#include "server/world/columns.hpp"

namespace streaming_fixture {

namespace st = server::streaming;
namespace wm = game::protocol::world_msg;
using voxel_core::ChunkPos;

struct StreamWorld {
    server::world::World world{7, voxel_core::worldgen::WorldgenKind::Flat,
                               std::make_shared<server::world::WorldgenColumns>()};
    st::PayloadStats payload_stats;
    game::objects::WorldObjects objects;
    std::unordered_map<std::uint64_t, server::persistence::ObjectChange> object_changes;
    std::set<st::ReachState> reach_states;
    std::vector<st::ChunkEdits> chunk_edits;
    std::vector<ChunkPos> resend_chunks;
    std::int64_t bucket = st::GLOBAL_CAP;
    st::Instant now = st::Instant{} + std::chrono::seconds(100);

    void load(ChunkPos p, voxel_core::BlockId id = 1) {
        server::world::WorldChunk entry;
        entry.chunk = std::make_shared<voxel_core::Chunk>(id);
        world.chunks[p] = std::move(entry);
    }
    // Loaded with its payload encoded.
    void ready(ChunkPos p, voxel_core::BlockId id = 1) {
        load(p, id);
        st::queue_chunk_send(world, payload_stats, p);
    }
    st::StreamTick tick() {
        return st::StreamTick{world, objects, object_changes, reach_states, chunk_edits, resend_chunks,
                              now, bucket};
    }
    // A client connected at `now`, its settings in, wanting `wanted` in that order.
    st::StreamSession client(std::vector<ChunkPos> wanted) const {
        st::StreamSession s;
        s.connected_at = now;
        s.settings_received = true;
        s.wanted_chunks = std::move(wanted);
        return s;
    }
    std::vector<wm::WorldMsg> pass(st::StreamSession& s) {
        std::vector<wm::WorldMsg> out;
        st::stream_client(s, tick(), out);
        return out;
    }
};

template <typename T>
std::vector<T> of_kind(const std::vector<wm::WorldMsg>& msgs) {
    std::vector<T> out;
    for (const auto& m : msgs)
        if (const T* v = std::get_if<T>(&m.msg)) out.push_back(*v);
    return out;
}

inline std::vector<ChunkPos> frame_positions(const std::vector<wm::WorldMsg>& msgs) {
    std::vector<ChunkPos> out;
    for (const auto& c : of_kind<wm::Chunk>(msgs)) out.push_back(c.pos);
    return out;
}

// A row of chunks along +x at y 0.
inline std::vector<ChunkPos> row(int n) {
    std::vector<ChunkPos> out;
    for (int i = 0; i < n; ++i) out.push_back({i, 0, 0});
    return out;
}

}  // namespace streaming_fixture
