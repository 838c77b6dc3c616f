#pragma once
// A player client of the real program for the edit tests: it sends edit requests and reads
// back what the server answered.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "game/protocol/debris.hpp"
#include "game/protocol/fx.hpp"
#include "game/protocol/messages.hpp"
#include "game/protocol/players.hpp"
#include "game/protocol/world_msg.hpp"
#include "game/testing/test_client.hpp"
#include "server/tests/player_client.hpp"
#include "server/tests/server_process.hpp"
#include "voxel_core/chunk.hpp"

namespace server_test {

namespace wm = game::protocol::world_msg;

// The cell a position lies in.
inline voxel_core::BlockPos floor_of(const game::protocol::Vec3& v) {
    return {static_cast<std::int32_t>(std::floor(v.x)), static_cast<std::int32_t>(std::floor(v.y)),
            static_cast<std::int32_t>(std::floor(v.z))};
}

class EditClient : public PlayerClient {
public:
    explicit EditClient(std::string name, std::uint8_t radius = 2) : PlayerClient(std::move(name), radius) {}

    void edit(std::uint32_t seq, voxel_core::BlockPos pos, game::protocol::EditOp op) {
        client_.send(game::protocol::EditRequest{seq, pos, std::move(op)});
    }

    // The cell the player's feet stand in.
    voxel_core::BlockPos feet() const {
        const auto w = welcome();
        return w ? floor_of(w->spawn) : voxel_core::BlockPos{};
    }

    bool holds(voxel_core::ChunkPos c) const {
        for (const auto& m : messages())
            if (const auto* f = std::get_if<wm::Chunk>(&m.msg); f && f->pos == c) return true;
        return false;
    }

    // The blocks the server gave the cell in its change messages from message `from` on, in order.
    std::vector<std::uint16_t> changes_of(voxel_core::BlockPos p, std::size_t from = 0) const {
        const voxel_core::ChunkPos chunk = voxel_core::chunk_pos_of(p);
        const auto cell = voxel_core::cell_index(voxel_core::local_pos_of(p));
        std::vector<std::uint16_t> out;
        const auto& all = messages();
        for (std::size_t i = from; i < all.size(); ++i)
            if (const auto* c = std::get_if<wm::BlockChanges>(&all[i].msg); c && c->pos == chunk)
                for (const auto& change : c->changes)
                    if (change.cell == cell) out.push_back(change.kind);
        return out;
    }

    // The highest edit the server said it has decided.
    std::optional<std::uint32_t> edit_ack() const {
        std::optional<std::uint32_t> ack;
        for (const auto& m : messages())
            if (const auto* e = std::get_if<wm::FluidEnd>(&m.msg)) ack = e->value;
        return ack;
    }
    // The result of an object edit: true when it was carried out.
    std::optional<bool> object_result(std::uint32_t seq) const {
        for (const auto& m : messages())
            if (const auto* r = std::get_if<wm::FluidNote>(&m.msg); r && r->p == seq) return r->q != 0;
        return std::nullopt;
    }

    std::size_t message_count() const { return messages().size(); }

    // The day clock messages received: the server broadcasts one every 320 of its ticks, so two
    // more of them than at some moment prove that 320 ticks of the server passed since then.
    std::size_t clock_count() const {
        std::size_t n = 0;
        for (const auto& m : messages()) n += std::holds_alternative<wm::Clock>(m.msg);
        return n;
    }

    // Whether an effect of `kind` arrived, near or far.
    bool got_effect(std::uint8_t kind) const {
        for (const auto& b : client_.received<game::protocol::fx::FxBatch>())
            for (const auto* list : {&b.first, &b.second})
                for (const auto& e : *list)
                    if (e.kind == kind) return true;
        return false;
    }
    // The shapes and poses of the debris bodies this client holds now, by id.
    std::map<std::uint32_t, std::pair<game::protocol::debris::DebrisShape, game::protocol::debris::DebrisPose>> debris() {
        std::map<std::uint32_t, std::pair<game::protocol::debris::DebrisShape, game::protocol::debris::DebrisPose>> out;
        client_.world().each<const game::protocol::debris::DebrisShape, const game::protocol::debris::DebrisPose>(
            [&](engine::Entity, const game::protocol::debris::DebrisShape& s, const game::protocol::debris::DebrisPose& p) {
                out[s.id] = {s, p};
            });
        return out;
    }
    // The debris bodies this client holds now.
    std::size_t debris_bodies() {
        std::size_t n = 0;
        client_.world().each<const game::protocol::debris::DebrisShape>(
            [&](engine::Entity, const game::protocol::debris::DebrisShape&) { ++n; });
        return n;
    }
};

// Runs the clients, reading the server's output between their rounds (so that its logging
// never fills a pipe), until `done` holds; false when it did not within the limit.
inline bool run_clients(ServerProcess& server, const std::vector<EditClient*>& clients,
                        const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < give_up) {
        for (EditClient* c : clients) c->update();
        if (done()) return true;
        (void)server.wait_for_stdout_lines(std::numeric_limits<std::size_t>::max(), std::chrono::milliseconds(1));
    }
    return false;
}

// The chunks of the feet and of the ground block under them (one chunk when both lie in it): a
// test that edits deeper must wait for the chunks it edits as well.
inline bool holds_spawn_area(const EditClient& c) {
    if (!c.welcome()) return false;
    const voxel_core::BlockPos f = c.feet();
    return c.holds(voxel_core::chunk_pos_of(f)) && c.holds(voxel_core::chunk_pos_of({f.x, f.y - 1, f.z}));
}

}  // namespace server_test
