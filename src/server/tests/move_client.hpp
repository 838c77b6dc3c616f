#pragma once
// A player client of the real program that moves: it numbers its inputs from 1 and sends the
// newest four in every batch, as the game does, and reads back the replicated player states.
#include <cstdint>
#include <vector>

#include "engine/query.hpp"
#include "game/protocol/messages.hpp"
#include "server/tests/edit_client.hpp"

namespace server_test {

// An input with these axes and buttons; the sender numbers it.
inline game::protocol::PlayerInput move_input(std::int8_t forward, float yaw, std::uint16_t buttons = 0) {
    game::protocol::PlayerInput in;
    in.forward = forward;
    in.yaw = yaw;
    in.buttons = buttons;
    return in;
}

class MoveClient : public EditClient {
public:
    using EditClient::EditClient;

    void send_input(game::protocol::PlayerInput in) {
        in.seq = ++seq_;
        newest_.push_back(in);
        if (newest_.size() > 4) newest_.erase(newest_.begin());
        client_.send(game::protocol::InputBatch{newest_});
    }
    // The newest four again, as the game sends them every frame: a lost datagram costs nothing.
    void resend() {
        if (!newest_.empty()) client_.send(game::protocol::InputBatch{newest_});
    }
    // A batch as it stands, numbers and all (refusals tests).
    void send_raw(const std::vector<game::protocol::PlayerInput>& batch) {
        client_.send(game::protocol::InputBatch{batch});
    }
    std::uint32_t seq() const { return seq_; }

    std::uint32_t player_id() const { return welcome() ? welcome()->player_id : 0; }
    // The state of the player with this id as this client holds it; null while it holds none.
    const game::protocol::PlayerState* state_of(std::uint32_t id) {
        const game::protocol::PlayerState* found = nullptr;
        client_.world().query<const game::protocol::PlayerId, const game::protocol::PlayerState>().each(
            [&](const game::protocol::PlayerId& pid, const game::protocol::PlayerState& s) {
                if (pid.value == id) found = &s;
            });
        return found;
    }
    const game::protocol::PlayerState* own_state() { return state_of(player_id()); }

private:
    std::uint32_t seq_ = 0;
    std::vector<game::protocol::PlayerInput> newest_;
};

}  // namespace server_test
