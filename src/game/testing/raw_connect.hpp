#pragma once
// Transport connect datagrams made by hand and sent from one UDP socket, as a flood that never
// finishes the handshake would send them: each opens a connection the server must verify, and
// nothing ever answers the verification.
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include <enet/enet.h>

#include "base/error.hpp"
#include "game/net/address.hpp"

namespace game::testing {

// One connect datagram as a client's transport sends it, asking for `channels` channels under
// `connect_id` with `connect_data`, from its peer slot `outgoing_peer`.
std::vector<std::uint8_t> connect_datagram(std::uint32_t connect_id, std::size_t channels, std::uint32_t connect_data,
                                           std::uint16_t outgoing_peer);

class RawConnectFlood {
public:
    // A socket bound to `local` (port 0 for any).
    static base::Result<RawConnectFlood> open(const net::SocketAddr& local);
    ~RawConnectFlood();
    RawConnectFlood(RawConnectFlood&& other) noexcept;
    RawConnectFlood& operator=(RawConnectFlood&&) = delete;
    RawConnectFlood(const RawConnectFlood&) = delete;

    // `count` connects, each with a connect id of its own, asking for `channels` channels and
    // carrying `connect_data` as the transport's connect data.
    base::Status send(const net::SocketAddr& server, std::size_t count, std::size_t channels,
                      std::uint32_t connect_data);
    // Reads what arrived without waiting and notes the connections the server verified.
    void drain();
    // Distinct connections the server took a slot for (and sent a verification).
    std::size_t verified() const { return verified_.size(); }

private:
    explicit RawConnectFlood(ENetSocket socket) : socket_(socket) {}

    ENetSocket socket_;
    std::uint32_t next_id_ = 0x7a000001;
    std::set<std::uint32_t> verified_;
};

}  // namespace game::testing
