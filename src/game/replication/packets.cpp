/*
 * Turns the two small control payloads, mutation acknowledgements and the protocol hash, into
 * bytes and back, with decoders that accept a payload only if its length fits exactly.
 */
#include "game/replication/packets.hpp"

#include "base/bytes.hpp"

namespace game::replication {

protocol::Bytes encode_acks(std::span<const std::uint32_t> ids) {
    protocol::Bytes out;
    protocol::Writer w(out);
    w.length(ids.size());
    for (std::uint32_t id : ids) w.u32(id);
    return out;
}

protocol::WireResult<std::vector<std::uint32_t>> decode_acks(std::span<const std::uint8_t> bytes) {
    protocol::Cursor in(bytes);
    auto ids = in.list<std::uint32_t>([](protocol::Cursor& c) { return c.u32(); });
    if (in.failed()) return std::unexpected(in.error());
    // Leftover bytes refuse the whole list, so no id from such a packet is used.
    if (in.remaining() != 0) return std::unexpected(protocol::WireError::InvalidValue);
    return ids;
}

protocol::Bytes encode_protocol_hash(std::uint64_t hash) {
    base::ByteWriter w;
    w.u64(hash);
    return w.take();
}

std::optional<std::uint64_t> decode_protocol_hash(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != 8) return std::nullopt;
    base::ByteReader r(bytes);
    // Dereferenced unchecked because the size test leaves exactly eight bytes to read.
    return *r.u64();
}

}  // namespace game::replication
