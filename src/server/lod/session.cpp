/*
 * Plans which tiles a client should hold and sends them from the cache, nearest first, while
 * credit, the stream budgets and the window of unacknowledged bytes allow. A replan sorts held
 * tiles into wanted and stale; each tick then sends missing tiles and unloads stale ones. Tiles
 * and unloads both pass through account_sent_bytes, and apply_lod_ack later gives their bytes back
 * to the window in the order sent.
 */
#include "server/lod/session.hpp"

#include <algorithm>

#include "server/streaming/stream_budget.hpp"
#include "server/streaming/stream_session.hpp"

namespace server::lod {

using game::protocol::lod::Key;
using game::protocol::lod::LodMsg;
using game::protocol::lod::Tile;

void replan_lod_session(LodSession& s, std::int32_t x, std::int32_t z) {
    s.wanted = voxel_core::lod::lod_wanted_keys(x, z, s.horizon_m, static_cast<std::int32_t>(s.view_radius));
    s.wanted_set.clear();
    s.wanted_set.insert(s.wanted.begin(), s.wanted.end());
    // Back to the start because the new order has nothing to do with the old one; tiles already
    // held are skipped while sending.
    s.cursor = 0;
    s.stale.clear();
    for (const LodTileKey& k : s.sent)
        if (!s.wanted_set.contains(k)) s.stale.push_back(k);
    s.recheck = true;
    s.has_center = true;
    s.center_x = x;
    s.center_z = z;
}

bool lod_replan_due(const LodSession& s, std::int32_t x, std::int32_t z) {
    if (!s.has_center) return true;
    const std::int64_t dx = std::int64_t{x} - s.center_x;
    const std::int64_t dz = std::int64_t{z} - s.center_z;
    // Compares squares: moving 45 blocks on both axes gives 4050, below 4096, while 46 on both
    // gives 4232 and is due.
    return dx * dx + dz * dz >= REPLAN_DISTANCE * REPLAN_DISTANCE;
}

std::uint64_t lod_wire_size(const LodMsg& m) {
    if (const auto* t = std::get_if<Tile>(&m.msg)) return t->data.size() + MESSAGE_OVERHEAD;
    return MESSAGE_OVERHEAD;
}

std::int64_t lod_message_cost(std::uint64_t w) { return streaming::packet_cost(w); }

void account_sent_bytes(LodMsg&& m, LodSession& s, LodSendTarget& to) {
    const std::uint64_t w = lod_wire_size(m);
    const std::int64_t cost = lod_message_cost(w);
    // Charges without checking, so one message may push a budget below zero; callers test for a
    // positive balance first and later refills pay the debt.
    s.credit -= cost;
    to.stream.send_budget -= cost;
    to.global_units -= cost;
    to.stream.bytes_sent += w;
    to.stream.second_bytes += static_cast<std::uint32_t>(w);
    to.stream.window.add(w);
    s.unacked_sizes.push_back(static_cast<std::uint32_t>(w));
    s.unacked_bytes += w;
    s.bytes_sent += w;
    ++s.msgs_sent;
    to.stats.bytes += w;
    to.stats.unacked_max = std::max(to.stats.unacked_max, s.unacked_bytes);
    to.out.push_back(std::move(m));
}

namespace {

bool shared_budgets(const LodSendTarget& to) { return to.stream.send_budget > 0 && to.global_units > 0; }

Key wire_key(const LodTileKey& k) { return Key{k.level, k.tx, k.tz}; }

void send_unloads(LodSession& s, LodSendTarget& to) {
    if (!s.recheck) return;
    s.recheck = false;
    std::size_t i = 0;
    while (i < s.stale.size()) {
        const LodTileKey tile = s.stale[i];
        // A tile the rule holds back stays in the list and is tried again once a sent tile or a
        // replan sets recheck.
        if (!voxel_core::lod::can_unload_lod_tile(tile, s.wanted_set, s.sent)) {
            ++i;
            continue;
        }
        if (s.credit <= 0 || !shared_budgets(to) || s.unacked_bytes + MESSAGE_OVERHEAD > UNACKED_WINDOW) {
            // Keeps the pass pending so that the next tick resumes it.
            s.recheck = true;
            return;
        }
        // The last entry fills the gap and i stays put, so the moved entry is examined next.
        s.stale[i] = s.stale.back();
        s.stale.pop_back();
        s.sent.erase(tile);
        account_sent_bytes(LodMsg{wire_key(tile)}, s, to);
        ++to.stats.unloads;
    }
}

}  // namespace

void send_lod_tiles(LodSession& s, LodCache& cache, LodSendTarget& to) {
    s.credit = std::min(s.credit + SESSION_REFILL, SESSION_CAP);
    std::uint64_t i = s.cursor;
    const std::uint64_t end = std::min<std::uint64_t>(s.wanted.size(), s.cursor + KEYS_PER_TICK);
    int misses = 0;
    while (i < end && shared_budgets(to)) {
        if (s.credit <= 0 || s.unacked_bytes + MESSAGE_OVERHEAD > UNACKED_WINDOW) break;
        const LodTileKey key = s.wanted[i++];
        if (s.sent.contains(key)) continue;
        const TileBytes bytes = cache.get(key);
        if (!bytes) {
            cache.request(key);
            // A miss does not block cached tiles farther out; the fourth one ends the walk.
            if (++misses >= MISSES_PER_TICK) break;
            continue;
        }
        // The tile stays unsent, so the cursor cannot pass it and a later tick tries again.
        if (s.unacked_bytes + bytes->size() + MESSAGE_OVERHEAD > UNACKED_WINDOW) break;
        account_sent_bytes(LodMsg{Tile{key.level, key.tx, key.tz, 0, *bytes}}, s, to);
        s.sent.insert(key);
        s.recheck = true;
        ++to.stats.tiles_sent;
    }
    while (s.cursor < s.wanted.size() && s.sent.contains(s.wanted[s.cursor])) ++s.cursor;
    // Runs after the tiles, so those sent in this tick already count for the unload rule.
    send_unloads(s, to);
}

bool apply_lod_ack(LodSession& s, std::uint32_t received) {
    // With 3 acknowledged and 10 sent, a count of 5 releases two messages, 12 is clamped to 10,
    // and an older count such as 2 changes nothing.
    const std::uint32_t acked = std::max(s.msgs_acked, std::min(received, s.msgs_sent));
    for (std::uint32_t k = s.msgs_acked; k < acked && !s.unacked_sizes.empty(); ++k) {
        s.unacked_bytes -= std::min<std::uint64_t>(s.unacked_sizes.front(), s.unacked_bytes);
        s.unacked_sizes.pop_front();
    }
    s.msgs_acked = acked;
    return received <= s.msgs_sent;
}

}  // namespace server::lod
