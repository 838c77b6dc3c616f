/*
 * Encodes and decodes the two handshake payloads and turns disconnect codes into text. Decoding
 * checks the length alone; comparing the ids and the hash with expected values is left to the
 * caller.
 */
#include "game/net/handshake.hpp"

#include <fmt/format.h>

#include "base/bytes.hpp"

namespace game::net {

std::string disconnect_reason_text(DisconnectReason reason) {
    switch (reason) {
        case DisconnectReason::TimedOut: return "timed out";
        case DisconnectReason::ClientLeft: return "client left";
        case DisconnectReason::ServerShutdown: return "server shut down";
        case DisconnectReason::ServerFull: return "server full";
        case DisconnectReason::ProtocolIdMismatch: return "protocol id mismatch";
        case DisconnectReason::ProtocolMismatch: return "protocol mismatch";
        case DisconnectReason::ChannelCountMismatch: return "channel count mismatch";
        case DisconnectReason::BadHandshake: return "bad handshake";
        case DisconnectReason::ClientIdInUse: return "client id in use";
        case DisconnectReason::OverMemoryBudget: return "reliable channel over its memory budget";
        case DisconnectReason::Kicked: return "disconnected by the server";
    }
    // A code outside the enumerators, such as 42, falls through the switch and reads "unknown
    // reason 42".
    return fmt::format("unknown reason {}", static_cast<std::uint32_t>(reason));
}

std::vector<std::uint8_t> encode_hello(const Hello& hello) {
    base::ByteWriter w;
    // decode_hello reads by position, so a change of order or width here must be made there too.
    w.u64(hello.protocol_id);
    w.u64(hello.protocol_hash);
    w.u64(hello.client_id);
    return w.take();
}

std::optional<Hello> decode_hello(std::span<const std::uint8_t> bytes) {
    // Each read takes 8 of the 24 bytes, so this test lets the three results below be dereferenced
    // unchecked.
    if (bytes.size() != HELLO_SIZE) return std::nullopt;
    base::ByteReader r(bytes);
    Hello h;
    h.protocol_id = *r.u64();
    h.protocol_hash = *r.u64();
    h.client_id = *r.u64();
    return h;
}

std::vector<std::uint8_t> encode_welcome(std::uint64_t protocol_id) {
    base::ByteWriter w;
    w.u64(protocol_id);
    return w.take();
}

std::optional<std::uint64_t> decode_welcome(std::span<const std::uint8_t> bytes) {
    // An id of 0 still comes back as a present value: test the optional, not the number.
    if (bytes.size() != WELCOME_SIZE) return std::nullopt;
    base::ByteReader r(bytes);
    return *r.u64();
}

}  // namespace game::net
