/*
 * Packs the top heights of a chunk column into a compressed blob, unpacks them again, and serves
 * clients' queued requests for them. Encoding goes from heights to clamped bytes, to differences,
 * to the blob, and decode_column_tops runs the same path backwards. Each serving round starts at
 * another client and spends reply and cost budgets that all clients share, besides each client's
 * own credit.
 */
#include "voxel_core/tops/tops.hpp"

#include <algorithm>

#include "voxel_core/codec.hpp"

namespace voxel_core::tops {

namespace {
// The shift by 64 maps top 0 to byte 64. A top outside the range is clamped, so it does not come
// back unchanged.
std::uint8_t stored(std::int32_t top) { return static_cast<std::uint8_t>(std::clamp(top, TOP_MIN, TOP_MAX) + 64); }
}  // namespace

std::array<std::uint8_t, CHUNK_COLUMNS> tops_delta_bytes(std::span<const std::int32_t, CHUNK_COLUMNS> tops) {
    std::array<std::uint8_t, CHUNK_COLUMNS> out{};
    for (std::uint32_t j = 0; j < CHUNK_COLUMNS; ++j) {
        const std::uint8_t b = stored(tops[j]);
        if (j == 0) {
            out[j] = b;
        } else if (j % CHUNK_SIZE != 0) {
            // Differences wrap modulo 256: 128 after 130 is stored as 254, and decoding adds 254 +
            // 130 = 384, which wraps back to 128.
            out[j] = static_cast<std::uint8_t>(b - stored(tops[j - 1]));
        } else {
            // The first column of a row follows the first column of the row before, not the end of
            // that row.
            out[j] = static_cast<std::uint8_t>(b - stored(tops[j - CHUNK_SIZE]));
        }
    }
    return out;
}

Tops tops_from_delta_bytes(std::span<const std::uint8_t, CHUNK_COLUMNS> bytes) {
    std::array<std::uint8_t, CHUNK_COLUMNS> b{};
    for (std::uint32_t j = 0; j < CHUNK_COLUMNS; ++j) {
        if (j == 0) {
            b[j] = bytes[j];
        } else if (j % CHUNK_SIZE != 0) {
            // The predecessor has a lower index, so it is already decoded; this order must stay.
            b[j] = static_cast<std::uint8_t>(bytes[j] + b[j - 1]);
        } else {
            b[j] = static_cast<std::uint8_t>(bytes[j] + b[j - CHUNK_SIZE]);
        }
    }
    Tops out{};
    for (std::uint32_t j = 0; j < CHUNK_COLUMNS; ++j) {
        out[j] = static_cast<std::int32_t>(b[j]) - 64;
    }
    return out;
}

std::vector<std::uint8_t> encode_tops_payload(std::span<const std::int32_t, CHUNK_COLUMNS> tops) {
    const auto bytes = tops_delta_bytes(tops);
    return compress_blob(bytes);
}

bool column_has_chunk(const KnownChunks& known, std::int32_t cx, std::int32_t cz) {
    for (std::int32_t y = MIN_CHUNK_Y; y <= MAX_CHUNK_Y; ++y) {
        if (known.contains(ChunkPos{cx, y, cz})) {
            return true;
        }
    }
    return false;
}

namespace {
bool column_complete(const KnownChunks& known, std::int32_t cx, std::int32_t cz) {
    for (std::int32_t y = MIN_CHUNK_Y; y <= MAX_CHUNK_Y; ++y) {
        if (!known.contains(ChunkPos{cx, y, cz})) {
            return false;
        }
    }
    return true;
}

// While the position is unknown each request passes, even for an incomplete column. Afterwards the
// column must lie within the radius, edge included, and have all its chunks known.
bool eligible(const TopsClient& c, world::ColumnPos r) {
    if (!c.position_known) {
        return true;
    }
    const std::int64_t dx = static_cast<std::int64_t>(r.x) - c.position.x;
    const std::int64_t dz = static_cast<std::int64_t>(r.z) - c.position.z;
    const std::int64_t radius = c.radius;
    return dx * dx + dz * dz <= radius * radius && column_complete(c.known, r.x, r.z);
}
}  // namespace

std::int64_t tops_send_cost(std::uint64_t e) {
    // Rounds up to packets of 1200 bytes, at least one: e = 1200 costs 64 * (39 + 1200) = 79296,
    // and e = 1201 needs two packets and costs 64 * (78 + 1201) = 81856.
    const std::uint64_t packets = std::max<std::uint64_t>((e + 1199) / 1200, 1);
    return static_cast<std::int64_t>(64 * (39 * packets + e));
}

void serve_client_tops(TopsClient& client, TopsBudgets& budgets, TopsStats& stats, const TopsSource& source,
                       std::vector<TopsReply>& out) {
    if (budgets.replies_left == 0) {
        return;
    }
    const auto before = client.queue.size();
    // A request is dropped once the client knows no chunk of its column. One that is merely not
    // eligible yet stays queued, and later requests may overtake it.
    std::erase_if(client.queue, [&](world::ColumnPos r) { return !column_has_chunk(client.known, r.x, r.z); });
    stats.requests_dropped += before - client.queue.size();
    for (auto it = client.queue.begin(); it != client.queue.end();) {
        if (!eligible(client, *it)) {
            ++it;
            continue;
        }
        // One unit is enough to start a reply, so its cost can push both balances below zero; they
        // must then rise to 1 before another is sent.
        if (client.credit < 1 || budgets.global < 1) {
            return;
        }
        if (budgets.replies_left == 0) {
            return;
        }
        --budgets.replies_left;
        // Copied before the erase, which invalidates the reference behind the iterator.
        const world::ColumnPos req = *it;
        it = client.queue.erase(it);
        const Tops tops = source(req.x, req.z);
        TopsReply reply{req.x, req.z, encode_tops_payload(tops)};
        const std::uint64_t e = reply.payload.size() + 13;
        const std::int64_t cost = tops_send_cost(e);
        client.credit -= cost;
        budgets.global -= cost;
        client.bytes_total += e;
        client.bytes_total32 += static_cast<std::uint32_t>(e);
        client.ring[client.ring_slot % RING_SLOTS] += static_cast<std::uint32_t>(e);
        ++stats.replies_sent;
        stats.reply_bytes += e;
        out.push_back(std::move(reply));
    }
}

std::size_t tops_start_offset(std::uint64_t& counter, std::size_t clients) {
    ++counter;
    // The maximum with 1 avoids a division by zero when there are no clients. With three clients
    // and a counter at 0, rounds start at 1, 2, 0.
    return static_cast<std::size_t>(counter % std::max<std::size_t>(clients, 1));
}

void serve_tops_requests(std::span<TopsClient> clients, std::uint64_t& counter, TopsBudgets& budgets,
                         TopsStats& stats, const TopsSource& source,
                         const std::function<void(std::size_t, TopsReply&&)>& on_reply) {
    const std::size_t start = tops_start_offset(counter, clients.size());
    std::vector<TopsReply> replies;
    for (std::size_t k = 0; k < clients.size(); ++k) {
        const std::size_t i = (start + k) % clients.size();
        replies.clear();
        serve_client_tops(clients[i], budgets, stats, source, replies);
        for (TopsReply& r : replies) {
            on_reply(i, std::move(r));
        }
    }
}

std::string_view tops_error_name(TopsError error) { return error == TopsError::Prefix ? "Prefix" : "Lz4"; }

std::expected<ColumnHeights, TopsError> decode_column_tops(std::span<const std::uint8_t> payload) {
    if (blob_stated_size(payload) != CHUNK_COLUMNS) return std::unexpected(TopsError::Prefix);
    std::array<std::uint8_t, CHUNK_COLUMNS> bytes;
    // The block must fill the array exactly; until then its bytes are uninitialised and must not
    // be read.
    if (blob_block_into(payload, bytes) != CHUNK_COLUMNS) return std::unexpected(TopsError::Lz4);
    const Tops wide = tops_from_delta_bytes(bytes);
    ColumnHeights heights;
    // Decoded values run from -64 to 191, so the narrowing loses nothing.
    for (std::size_t k = 0; k < heights.size(); ++k) heights[k] = static_cast<std::int16_t>(wide[k]);
    return heights;
}

}  // namespace voxel_core::tops
