#pragma once
// A client of the real program as the game runs one: once greeted it sends its name and view
// settings, and it acknowledges the chunk frames it has received, again now and then as the
// acknowledgement travels unreliably.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "game/protocol/lod.hpp"
#include "game/protocol/messages.hpp"
#include "game/protocol/players.hpp"
#include "game/protocol/world_msg.hpp"
#include "game/testing/test_client.hpp"

namespace server_test {

class PlayerClient {
public:
    PlayerClient(std::string name, std::uint8_t radius, bool acknowledges = true)
        : name_(std::move(name)), radius_(radius), acks_(acknowledges) {}

    bool connect(const game::net::SocketAddr& server, std::uint64_t id,
                 std::optional<game::net::SocketAddr> local = std::nullopt) {
        return client_.connect(server, id, local).has_value();
    }

    void update() {
        client_.update();
        if (client_.state() != game::replication::ClientState::Connected) return;
        // Only the greeting says the server keeps a session for this client.
        if (!introduced_ && welcome()) {
            client_.send(game::protocol::players::PlayerName{name_});
            client_.send(game::protocol::ClientSettings{radius_, spectator_, lod_horizon_});
            introduced_ = true;
        }
        if (acks_ && (frame_count() != acked_ || lod_count() != lod_acked_ || ++since_ack_ >= 20)) acknowledge();
    }

    // Acknowledges every frame received so far.
    void acknowledge() {
        acked_ = frame_count();
        lod_acked_ = lod_count();
        since_ack_ = 0;
        client_.send(game::protocol::ChunkAck{static_cast<std::uint32_t>(acked_), static_cast<std::uint32_t>(lod_acked_)});
    }
    void set_acknowledging(bool on) { acks_ = on; }
    // Asks for a spectator's session in the settings it sends once greeted.
    void set_spectator(bool on) { spectator_ = on; }
    // Asks for far terrain to this horizon in the settings it sends once greeted.
    void set_lod_horizon(std::uint16_t metres) { lod_horizon_ = metres; }

    std::optional<game::protocol::world_msg::Welcome> welcome() const {
        for (const auto& m : messages())
            if (const auto* w = std::get_if<game::protocol::world_msg::Welcome>(&m.msg)) return *w;
        return std::nullopt;
    }

protected:
    const std::vector<game::protocol::world_msg::WorldMsg>& messages() const {
        return client_.received<game::protocol::world_msg::WorldMsg>();
    }
    std::size_t lod_count() const { return client_.received<game::protocol::lod::LodMsg>().size(); }
    std::size_t frame_count() const {
        std::size_t n = 0;
        for (const auto& m : messages()) n += std::holds_alternative<game::protocol::world_msg::Chunk>(m.msg);
        return n;
    }

    game::testing::TestClient client_;

private:
    std::string name_;
    std::uint8_t radius_;
    bool acks_;
    bool spectator_ = false;
    std::uint16_t lod_horizon_ = 0;
    std::size_t lod_acked_ = 0;
    bool introduced_ = false;
    std::size_t acked_ = 0;
    int since_ack_ = 0;
};

}  // namespace server_test
