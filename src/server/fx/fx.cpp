/*
 * Gathers the effects of a tick in one shared FxQueue and deals them out to the clients.
 * touch_chunk merges by chunk and kind through `keys`, whose values are indices into `records`.
 * send_fx sorts the records, which makes those indices stale, lets batch_for choose for each
 * client in turn, sends the batches and then empties both containers together. The counters
 * outlive the send for fx_stats_json; those of sends and drops grow per client, so one record may
 * be counted several times.
 */
#include "server/fx/fx.hpp"

#include <algorithm>
#include <cmath>

#include "base/numeric.hpp"
#include "engine/query.hpp"
#include "engine/stages.hpp"
#include "game/protocol/messages.hpp"
#include "game/protocol/wire.hpp"
#include "game/replication/messages.hpp"
#include "server/players/client_session.hpp"
#include "server/runtime/tick_order.hpp"
#include "server/sections/sections.hpp"
#include "server/streaming/stream_session.hpp"
#include "voxel_core/structure/blast.hpp"

namespace server::fx {

namespace {

using voxel_core::structure::mix64;

// Squared reach by kind, 1500 and 800 blocks. Both tables have entries for kinds 0 and 1 only, so
// a kind must be checked before it is used as an index.
constexpr float FAR_RANGE_SQ[2] = {2250000.0f, 640000.0f};
constexpr float FAR_WEIGHT[2] = {1.0f, 0.25118864f};

using Candidate = std::pair<float, std::size_t>;

// Keeps the `limit` smallest candidates from `from` on, sorted; the rest are counted away.
void keep_best(std::vector<Candidate>& list, std::size_t from, std::size_t limit, std::uint64_t& counter) {
    const auto begin = list.begin() + static_cast<std::ptrdiff_t>(from);
    const auto less = [](const Candidate& a, const Candidate& b) {
        return std::tie(a.first, a.second) < std::tie(b.first, b.second);
    };
    // nth_element moves the smallest `limit` to the front without sorting the rest, which is then
    // cut off. With 7 candidates and a limit of 4, the counter grows by 3.
    if (list.size() - from > limit) {
        std::nth_element(begin, begin + static_cast<std::ptrdiff_t>(limit), list.end(), less);
        counter += list.size() - from - limit;
        list.resize(from + limit);
    }
    std::sort(list.begin() + static_cast<std::ptrdiff_t>(from), list.end(), less);
}

game::protocol::fx::FxEntry entry_of(const FxRecord& r) { return {r.kind, r.extra, r.data, r.pos}; }

// Writes the list into a scratch buffer, length prefix included, purely to measure it for the byte
// counters. The field order has to follow the protocol's own encoding of an entry for the figure
// to hold.
std::size_t encoded_size(const std::vector<game::protocol::fx::FxEntry>& list) {
    game::protocol::Bytes out;
    game::protocol::Writer w(out);
    w.length(list.size());
    for (const auto& e : list) {
        w.u8(e.kind);
        w.u8(e.a);
        w.u16(e.b);
        w.block_pos(e.pos);
    }
    return out.size();
}

}  // namespace

// The first touch of a chunk and kind fixes the record's position and data; later ones add only
// their weight. The weight stops at 255: 200 plus 100 gives 255, where a plain byte would wrap to
// 44.
void touch_chunk(FxQueue& queue, std::uint8_t kind, std::uint8_t weight, BlockPos cell) {
    ++queue.changes;
    const auto key = std::pair{voxel_core::chunk_pos_of(cell), kind};
    // The bounds test keeps an index that no longer fits `records` from being followed; such a key
    // gets a new record instead.
    if (const auto it = queue.keys.find(key); it != queue.keys.end() && it->second < queue.records.size()) {
        FxRecord& r = queue.records[it->second];
        r.extra = static_cast<std::uint8_t>(std::min<unsigned>(unsigned{r.extra} + weight, 255u));
        ++queue.coalesced;
        return;
    }
    // The 16 bits of data are hashed from the running change count and the cell, so the same cell
    // touched again after a send gets a different value, while the same sequence of touches
    // repeats exactly.
    const std::uint64_t g1 = mix64(queue.changes);
    const std::uint64_t g2 = mix64(g1 ^ (std::uint64_t{static_cast<std::uint32_t>(cell.x)} |
                                         (std::uint64_t{static_cast<std::uint32_t>(cell.y)} << 32)));
    const std::uint64_t g3 = mix64(g2 ^ std::uint64_t{static_cast<std::uint32_t>(cell.z)});
    queue.keys[key] = queue.records.size();
    queue.records.push_back(FxRecord{cell, static_cast<std::uint16_t>(g3 & 0xffff), kind, weight});
}

// Near records fill the front of `candidates` and far ones are appended behind them, so `n` marks
// the border. Records in held chunks are skipped in the far pass, so none is sent twice. Equal
// scores fall back to the record index, which is why the order of `records` matters.
game::protocol::fx::FxBatch batch_for(FxQueue& queue, const ClientView& client) {
    std::vector<Candidate> candidates;
    const auto dist_sq = [&](const FxRecord& r) {
        const float dx = static_cast<float>(r.pos.x) + 0.5f - client.x;
        const float dy = static_cast<float>(r.pos.y) + 0.5f - client.y;
        const float dz = static_cast<float>(r.pos.z) + 0.5f - client.z;
        return dx * dx + dy * dy + dz * dz;
    };
    // A client without a chunk set holds nothing, so it can get far effects only.
    const auto held = [&](const FxRecord& r) {
        return client.known != nullptr && client.known->contains(voxel_core::chunk_pos_of(r.pos));
    };
    for (std::size_t i = 0; i < queue.records.size(); ++i)
        if (held(queue.records[i])) candidates.emplace_back(dist_sq(queue.records[i]), i);
    keep_best(candidates, 0, NEAR_PER_BATCH, queue.dropped);
    const std::size_t n = candidates.size();
    for (std::size_t i = 0; i < queue.records.size(); ++i) {
        const FxRecord& r = queue.records[i];
        if (r.kind > 1 || held(r)) continue;
        const float d2 = dist_sq(r);
        // Written as a negation so that a NaN distance is refused as well.
        if (!(d2 <= FAR_RANGE_SQ[r.kind])) continue;
        // The far score is squared distance over squared strength, lowest first: a kind 0 record
        // of strength 2 at 100 blocks scores 10000 / 4 = 2500, level with strength 1 at 50 blocks.
        // The floor of 1 on distance keeps strength counting at point-blank range.
        const float s = static_cast<float>(std::max<std::uint8_t>(r.extra, 1));
        candidates.emplace_back(std::max(d2, 1.0f) / (s * s * FAR_WEIGHT[r.kind]), i);
    }
    keep_best(candidates, n, FAR_PER_BATCH, queue.far_dropped);
    game::protocol::fx::FxBatch batch;
    for (std::size_t k = 0; k < candidates.size(); ++k)
        (k < n ? batch.first : batch.second).push_back(entry_of(queue.records[candidates[k].second]));
    if (batch.first.empty() && batch.second.empty()) return batch;
    queue.sent += batch.first.size();
    queue.far_sent += batch.second.size();
    if (batch.first.size() > NEAR_PER_BATCH || batch.second.size() > FAR_PER_BATCH) ++queue.over_cap;
    queue.bytes += encoded_size(batch.first) + encoded_size(batch.second);
    // far_bytes is a share of `bytes`, not an addition to it.
    if (!batch.second.empty()) queue.far_bytes += encoded_size(batch.second);
    return batch;
}

void send_fx(engine::World& world) {
    auto& queue = world.resource_mut<FxQueue>();
    if (queue.records.empty()) return;
    std::stable_sort(queue.records.begin(), queue.records.end(), [](const FxRecord& a, const FxRecord& b) {
        const ChunkPos ca = voxel_core::chunk_pos_of(a.pos);
        const ChunkPos cb = voxel_core::chunk_pos_of(b.pos);
        return std::tie(ca.x, ca.y, ca.z, a.kind) < std::tie(cb.x, cb.y, cb.z, b.kind);
    });
    std::vector<std::pair<engine::Entity, game::protocol::fx::FxBatch>> out;
    world.query<const players::ClientSession, const streaming::StreamSession>().each(
        [&](engine::Entity client, const players::ClientSession& s, const streaming::StreamSession& stream) {
            // The position comes from the player entity, not the client's. A client whose player
            // has no state gets no batch, and these records are not kept for it.
            const auto* state = world.get<game::protocol::PlayerState>(s.player);
            if (state == nullptr) return;
            auto batch = batch_for(queue, ClientView{state->pos.x, state->pos.y, state->pos.z, &stream.known_chunks});
            if (!batch.first.empty() || !batch.second.empty()) out.emplace_back(client, std::move(batch));
        });
    for (auto& [client, batch] : out)
        world.send(game::replication::ToClients<game::protocol::fx::FxBatch>{
            game::replication::SendMode::direct(client), std::move(batch)});
    // The records go even if no client wanted them. The keys must go with them, as they point into
    // this list.
    queue.records.clear();
    queue.keys.clear();
}

base::json::Value fx_stats_json(const engine::World& world) {
    const FxQueue& q = world.resource<FxQueue>();
    base::json::Value v = base::json::Value::object();
    v.set("sent", q.sent);
    v.set("coalesced", q.coalesced);
    v.set("dropped", q.dropped);
    v.set("over_cap", q.over_cap);
    v.set("bytes", q.bytes);
    v.set("far_sent", q.far_sent);
    v.set("far_dropped", q.far_dropped);
    v.set("far_bytes", q.far_bytes);
    return v;
}

void FxPlugin::build(engine::App& app) const {
    app.insert_resource(FxQueue{});
    app.add_systems(engine::FixedPostUpdate,
                    engine::system(std::string(SEND_FX), send_fx).run_if(replication_tick_changed()));
    sections::add_report_section(app, "fx", fx_stats_json);
}

}  // namespace server::fx
