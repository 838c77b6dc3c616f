#pragma once
// The layer's own packets. An update (reliable) is
//   tick, despawns (entity...), removals ((entity, rule)...), insertions ((entity, (rule, value)...)...);
// a mutation (unreliable) is
//   tick, the update tick it needs first, message id, ((entity, (rule, value)...)...);
// an acknowledgement lists mutation message ids. Entities are the server's ids; values are
// written and read by the rules themselves.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/entity.hpp"
#include "game/protocol/wire.hpp"

namespace game::replication {

inline std::uint64_t entity_bits(engine::Entity e) { return (std::uint64_t{e.generation} << 32) | e.index; }
inline engine::Entity entity_from_bits(std::uint64_t bits) {
    return engine::Entity{static_cast<std::uint32_t>(bits), static_cast<std::uint32_t>(bits >> 32)};
}

struct MutationHeader {
    std::uint32_t tick = 0;
    std::uint32_t update_tick = 0;
    std::uint32_t id = 0;
};

// Non-independent server messages say which update must be applied before them.
struct MessageHeader {
    std::optional<std::uint32_t> update_tick;
};

protocol::Bytes encode_acks(std::span<const std::uint32_t> ids);
protocol::WireResult<std::vector<std::uint32_t>> decode_acks(std::span<const std::uint8_t> bytes);

protocol::Bytes encode_protocol_hash(std::uint64_t hash);
// Exactly eight bytes, else nothing.
std::optional<std::uint64_t> decode_protocol_hash(std::span<const std::uint8_t> bytes);

}  // namespace game::replication
