#pragma once
// What the two ends say before any message flows, and why a connection ended.
//
// The client connects with the high half of the protocol id as the transport's connect data,
// so a foreign program is refused before it holds a slot for long. Its first reliable packet on
// channel 0 is the hello (full protocol id, protocol hash, client id); the server answers with
// the welcome as its first reliable packet on channel 0, and only then do messages flow. A
// refusal travels as the reason code in the transport's disconnect data.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace game::net {

// The code is what crosses the wire; values a peer sends that this build does not know are
// kept as they are and shown by number.
enum class DisconnectReason : std::uint32_t {
    TimedOut = 0,  // the transport reports no code when the peer stopped answering
    ClientLeft = 1,
    ServerShutdown = 2,
    ServerFull = 3,
    ProtocolIdMismatch = 4,
    ProtocolMismatch = 5,
    ChannelCountMismatch = 6,
    BadHandshake = 7,
    ClientIdInUse = 8,
    OverMemoryBudget = 9,
    Kicked = 10,
};

std::string disconnect_reason_text(DisconnectReason reason);

inline constexpr std::uint32_t connect_data(std::uint64_t protocol_id) {
    return static_cast<std::uint32_t>(protocol_id >> 32);
}

struct Hello {
    std::uint64_t protocol_id = 0;
    std::uint64_t protocol_hash = 0;
    std::uint64_t client_id = 0;

    friend bool operator==(const Hello&, const Hello&) = default;
};

inline constexpr std::size_t HELLO_SIZE = 24;
inline constexpr std::size_t WELCOME_SIZE = 8;

std::vector<std::uint8_t> encode_hello(const Hello& hello);
// Exactly HELLO_SIZE bytes, else nothing.
std::optional<Hello> decode_hello(std::span<const std::uint8_t> bytes);

// The welcome echoes the protocol id.
std::vector<std::uint8_t> encode_welcome(std::uint64_t protocol_id);
std::optional<std::uint64_t> decode_welcome(std::span<const std::uint8_t> bytes);

}  // namespace game::net
