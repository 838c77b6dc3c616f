#pragma once
// A test client that keeps its own water levels from the fluid frames it is sent.
#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "server/tests/edit_client.hpp"
#include "server/tests/server_process.hpp"
#include "voxel_core/fluid/frames.hpp"

namespace server_test {

// A client that keeps its own levels from the fluid frames it is sent.
class FluidClient : public EditClient {
public:
    using EditClient::EditClient;

    void absorb() {
        const auto& all = messages();
        for (; seen_ < all.size(); ++seen_) {
            if (const auto* c = std::get_if<game::protocol::world_msg::Chunk>(&all[seen_].msg)) {
                // As the game's client does: a chunk frame drops the chunk's levels.
                awaiting_first_.insert(c->pos);
                grids_.erase(c->pos);
                ++chunks_of_[c->pos];
                continue;
            }
            const auto* f = std::get_if<game::protocol::world_msg::FluidFrame>(&all[seen_].msg);
            if (f == nullptr) continue;
            if (awaiting_first_.erase(f->pos) != 0 && f->full) ++full_first_;
            f->full ? ++fulls_ : ++deltas_;
            if (f->full) ++fulls_of_[f->pos];
            const auto got = voxel_core::fluid::fluid_levels_receive(f->levels, f->full, grids_[f->pos]);
            if (!got) {
                ++bad_;
                bad_frames_.push_back({f->pos, f->full, got.error(), f->levels, seen_});
            }
        }
    }
    std::uint8_t level(voxel_core::BlockPos p) const {
        const auto it = grids_.find(voxel_core::chunk_pos_of(p));
        return it == grids_.end() ? 0 : it->second[voxel_core::cell_index(voxel_core::local_pos_of(p))] & 15u;
    }
    std::uint64_t fulls() const { return fulls_; }
    std::uint64_t fulls_of(voxel_core::ChunkPos c) const {
        const auto it = fulls_of_.find(c);
        return it == fulls_of_.end() ? 0 : it->second;
    }
    std::uint64_t chunks_of(voxel_core::ChunkPos c) const {
        const auto it = chunks_of_.find(c);
        return it == chunks_of_.end() ? 0 : it->second;
    }
    bool holds_levels(voxel_core::ChunkPos c) const { return grids_.contains(c); }
    std::uint64_t deltas() const { return deltas_; }
    std::uint64_t full_first() const { return full_first_; }
    std::uint64_t bad() const { return bad_; }
    // The frames that were refused, with why and where in the message stream they came.
    struct BadFrame {
        voxel_core::ChunkPos pos;
        bool full = false;
        voxel_core::fluid::FrameError error;
        std::vector<std::uint8_t> bytes;
        std::size_t message = 0;
    };
    const std::vector<BadFrame>& bad_frames() const { return bad_frames_; }
    // Each refused frame: its chunk, kind, why, its first bytes, and the messages about
    // that chunk which came before it, so that a failure says which sequence made it.
    std::string describe_bad() const {
        std::string out;
        const auto& all = messages();
        for (const auto& b : bad_frames_) {
            out += fmt::format("{} frame of ({}, {}, {}), message {}: error {} (declared {}), {} bytes:",
                               b.full ? "full" : "delta", b.pos.x, b.pos.y, b.pos.z, b.message,
                               static_cast<int>(b.error.kind), b.error.n, b.bytes.size());
            for (std::size_t i = 0; i < std::min<std::size_t>(b.bytes.size(), 16); ++i) out += fmt::format(" {:02x}", b.bytes[i]);
            out += "\n  before it:";
            std::size_t shown = 0;
            for (std::size_t i = b.message; i-- > 0 && shown < 12;) {
                if (const auto* f = std::get_if<wm::FluidFrame>(&all[i].msg); f && f->pos == b.pos) {
                    out += fmt::format(" [{} {} {}B]", i, f->full ? "full" : "delta", f->levels.size());
                    ++shown;
                } else if (const auto* k = std::get_if<wm::Chunk>(&all[i].msg); k && k->pos == b.pos) {
                    out += fmt::format(" [{} chunk]", i);
                    ++shown;
                } else if (const auto* d = std::get_if<wm::DropChunk>(&all[i].msg); d && d->pos == b.pos) {
                    out += fmt::format(" [{} drop]", i);
                    ++shown;
                }
            }
            out += "\n";
        }
        return out;
    }

private:
    std::size_t seen_ = 0;
    std::set<voxel_core::ChunkPos> awaiting_first_;
    std::map<voxel_core::ChunkPos, voxel_core::fluid::LevelGrid> grids_;
    std::map<voxel_core::ChunkPos, std::uint64_t> fulls_of_;
    std::map<voxel_core::ChunkPos, std::uint64_t> chunks_of_;
    std::uint64_t fulls_ = 0;
    std::uint64_t deltas_ = 0;
    std::uint64_t full_first_ = 0;
    std::uint64_t bad_ = 0;
    std::vector<BadFrame> bad_frames_;
};

// Runs the clients, each taking in its frames, until `done` holds; false when it did not within
// the limit.
inline bool run_fluid_clients(ServerProcess& server, const std::vector<FluidClient*>& clients,
                              const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const std::vector<EditClient*> all(clients.begin(), clients.end());
    return run_clients(server, all, [&] {
        for (FluidClient* c : clients) c->absorb();
        return done();
    }, limit);
}

// Connects the clients (ids 1, 2, ...) and runs them until each holds its spawn area.
inline bool join_fluid_clients(ServerProcess& server, const game::net::SocketAddr& addr,
                               const std::vector<FluidClient*>& clients, std::chrono::milliseconds limit) {
    for (std::size_t i = 0; i < clients.size(); ++i) {
        if (!clients[i]->connect(addr, i + 1)) return false;
    }
    return run_fluid_clients(server, clients, [&] {
        for (const FluidClient* c : clients) {
            if (!holds_spawn_area(*c)) return false;
        }
        return true;
    }, limit);
}

}  // namespace server_test
