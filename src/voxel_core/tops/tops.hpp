#pragma once
// Column tops for clients: the per-client request queue served within shared per-tick
// budgets, and the delta-coded 1024-byte payload.
#include <array>
#include <cstdint>
#include <deque>
#include <expected>
#include <string_view>
#include <functional>
#include <span>
#include <unordered_set>
#include <vector>

#include "voxel_core/chunk.hpp"
#include "voxel_core/chunk_set.hpp"
#include "voxel_core/world/column.hpp"

namespace voxel_core::tops {

inline constexpr std::int32_t TOP_MIN = -64;
inline constexpr std::int32_t TOP_MAX = 191;
inline constexpr std::uint32_t REPLIES_PER_TICK = 32;
inline constexpr std::size_t RING_SLOTS = 20;

using Tops = std::array<std::int32_t, CHUNK_COLUMNS>;
using KnownChunks = ChunkPosSet;

// Byte j = x + z*32: the clamped top plus 64, delta-coded against the left neighbour (or the one
// above for x = 0), modulo 256.
std::array<std::uint8_t, CHUNK_COLUMNS> tops_delta_bytes(std::span<const std::int32_t, CHUNK_COLUMNS> tops);
Tops tops_from_delta_bytes(std::span<const std::uint8_t, CHUNK_COLUMNS> bytes);
// The size-prefixed LZ4 blob of the delta bytes.
std::vector<std::uint8_t> encode_tops_payload(std::span<const std::int32_t, CHUNK_COLUMNS> tops);

// The client's decoder of a tops reply: a u32 size of exactly 1024 (else Prefix), then an LZ4
// block that must give exactly 1024 bytes (else Lz4); heights -64..191 by column index.
enum class TopsError : std::uint8_t { Prefix, Lz4 };
std::string_view tops_error_name(TopsError error);
using ColumnHeights = std::array<std::int16_t, CHUNK_COLUMNS>;
std::expected<ColumnHeights, TopsError> decode_column_tops(std::span<const std::uint8_t> payload);

bool column_has_chunk(const KnownChunks& known, std::int32_t cx, std::int32_t cz);

struct TopsClient {
    std::deque<world::ColumnPos> queue;
    bool position_known = false;
    world::ColumnPos position{};
    std::uint8_t radius = 0;
    KnownChunks known;
    std::int64_t credit = 0;
    std::uint64_t bytes_total = 0;
    std::uint32_t bytes_total32 = 0;
    std::array<std::uint32_t, RING_SLOTS> ring{};
    std::size_t ring_slot = 0;
};

struct TopsReply {
    std::int32_t cx = 0;
    std::int32_t cz = 0;
    std::vector<std::uint8_t> payload;
};

struct TopsBudgets {
    std::uint32_t replies_left = REPLIES_PER_TICK;
    std::int64_t global = 0;
};

struct TopsStats {
    std::uint64_t requests_dropped = 0;
    std::uint64_t replies_sent = 0;
    std::uint64_t reply_bytes = 0;
};

using TopsSource = std::function<Tops(std::int32_t cx, std::int32_t cz)>;

// Serves one client's queue; replies go to `out` in order.
void serve_client_tops(TopsClient& client, TopsBudgets& budgets, TopsStats& stats, const TopsSource& source,
                       std::vector<TopsReply>& out);

// The send cost of e bytes: 64 * (39 * packets + e), packets = ceil(e / 1200), at least 1.
std::int64_t tops_send_cost(std::uint64_t e);

// Rotating start: the counter is advanced on every call; the offset is counter mod n.
std::size_t tops_start_offset(std::uint64_t& counter, std::size_t clients);

// One tick over every client, from the rotating offset to the end, then those before it, with
// the reply allowance and the global budget shared. on_reply(client index, reply).
void serve_tops_requests(std::span<TopsClient> clients, std::uint64_t& counter, TopsBudgets& budgets,
                         TopsStats& stats, const TopsSource& source,
                         const std::function<void(std::size_t, TopsReply&&)>& on_reply);

}  // namespace voxel_core::tops
