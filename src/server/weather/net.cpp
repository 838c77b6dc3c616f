/*
 * Once a tick, send_weather lists the storms of a newly completed step, then serves every client
 * in turn. For each it compares the ring of nine tiles around the player with the stored one,
 * queues tile keys when the ring or the step has changed, sends the storm lists that are owed, and
 * drains the key queue within a byte credit. WeatherNet holds what clients share, three step slots
 * and the counters, while WeatherLink holds one connection's ring, queue and send states. A ring
 * must be stored in the link before keys are queued, because queueing looks tiles up through it.
 */
#include "server/weather/net.hpp"

#include <algorithm>
#include <cmath>

#include "base/numeric.hpp"
#include "game/protocol/messages.hpp"
#include "game/protocol/weather.hpp"
#include "game/replication/messages.hpp"
#include "server/clock/day_clock.hpp"
#include "server/movement/input_session.hpp"
#include "server/players/client_session.hpp"
#include "server/weather/lightning.hpp"

namespace server::world_weather {

namespace wx = weather;
namespace wire = game::protocol::weather;

// Slots are reused modulo 3, so the step number is compared as well: step 10 and step 7 share slot
// 1, and asking for 7 after 10 was stored gives null.
const StormSlot* WeatherNet::slot_of(std::uint32_t s) const {
    const StormSlot& slot = slots[s % 3];
    return slot.valid && slot.step == s ? &slot : nullptr;
}

// Rounding down keeps negative positions in the right cell: -1 m falls in cell -1, where
// truncation would give 0. The result runs row by row in z with the centre at index 4, which
// send_weather and RING_ORDER depend on. At the edge of the 16-bit range neighbours saturate, so a
// tile may appear twice.
RingKeys ring_around(float x, float z) {
    const auto cell = [](float v) {
        return base::saturating_cast<std::int32_t>(std::floor(static_cast<double>(v) / 1000.0));
    };
    const TileKey centre = wx::tile_of_cell(cell(x), cell(z));
    RingKeys ring{};
    for (int dz = -1; dz <= 1; ++dz)
        for (int dx = -1; dx <= 1; ++dx)
            ring[static_cast<std::size_t>(3 * (dz + 1) + (dx + 1))] = {
                wx::saturate_i16(std::int64_t{centre.tx} + dx), wx::saturate_i16(std::int64_t{centre.tz} + dz)};
    return ring;
}

namespace {

// Indices into the ring: the centre, then the four tiles sharing a side with it, then the corners.
constexpr std::array<std::size_t, 9> RING_ORDER = {4, 1, 3, 5, 7, 0, 2, 6, 8};

// NaN becomes 0 first, because std::clamp would let it through and converting it to an integer is
// undefined.
std::uint8_t clamp_code(double v, double lo, double hi) {
    return static_cast<std::uint8_t>(std::clamp(std::round(std::isnan(v) ? 0.0 : v), lo, hi));
}

// Packs in the same coded units as real storms: a radius of 48 becomes 3, and the fixed top
// becomes 1200 / 8 = 150. The 4 added to the phase is the bit value that apply_list_probes masks
// for when it decides whether to enlarge a radius.
wx::PackedStorm pack_dev_storm(const DevStorm& dev) {
    wx::PackedStorm p;
    p.x = base::saturating_cast<std::int32_t>(std::round(dev.x));
    p.z = base::saturating_cast<std::int32_t>(std::round(dev.z));
    p.id = wx::DEV_STORM_ID;
    p.radius = clamp_code(static_cast<double>(dev.radius) / 16.0, 0.0, 255.0);
    p.top = clamp_code((1400.0 - 200.0) / 8.0, 0.0, 255.0);
    p.strength = 255;
    p.phase = static_cast<std::uint8_t>(wx::StormPhase::Mature) + 4;
    return p;
}

void apply_list_probes(std::vector<wx::PackedStorm>& list, std::uint8_t probe) {
    if (probe == 0) list.clear();
    for (wx::PackedStorm& s : list) {
        // Eightfold with saturation at the byte's limit: 31 becomes 248, and 32 or more becomes
        // 255.
        if (probe == 2 && !(s.phase & 4u)) s.radius = s.radius < 32 ? static_cast<std::uint8_t>(8 * s.radius) : 255;
        if (probe == 5 && s.top > 3) s.top = 3;
    }
}

}  // namespace

// Does nothing until a step completes that is not yet listed, so a repeated call leaves listed_now
// false. The probes run after the dev storm is appended and therefore affect it too.
void list_new_step(WeatherNet& net, const WeatherSim& sim, const std::optional<DevStorm>& dev, bool& listed_now) {
    listed_now = false;
    if (!sim.last_completed || (net.listed && *net.listed == *sim.last_completed)) return;
    const std::uint32_t k_sim = *sim.last_completed;
    const bool continuous = net.listed && k_sim > 0 && *net.listed == k_sim - 1;
    if (!continuous) {
        // After a first listing or a jump, the two earlier slots are overwritten with valid empty
        // lists, since sim.storms is packed only for the newest step. At step 10 this fills steps
        // 8 and 9, so slot_of finds them with no storms instead of stale data.
        for (std::uint32_t s = k_sim >= 2 ? k_sim - 2 : 0; s < k_sim; ++s) net.slots[s % 3] = StormSlot{true, s, {}};
    }
    StormSlot& slot = net.slots[k_sim % 3];
    slot = StormSlot{true, k_sim, wx::pack_storms(sim.storms)};
    if (dev && dev->until_k >= k_sim) slot.storms.push_back(pack_dev_storm(*dev));
    apply_list_probes(slot.storms, sim.probe);
    net.listed = k_sim;
    listed_now = true;
}

void queue_tile_steps(WeatherLink& link, const WeatherSim& sim, std::uint64_t now) {
    if (!sim.last_completed || !link.ring) return;
    const std::uint32_t k_sim = *sim.last_completed;
    for (std::size_t order = 0; order < RING_ORDER.size(); ++order) {
        const std::size_t p = RING_ORDER[order];
        // Spreads the later tiles over the stagger period: the centre gets 0, the second tile 142
        // ticks and the last 1137.
        const std::uint64_t stagger = order * STAGGER_TICKS / 9;
        TileSendState& state = link.tiles[p];
        // Taken before the loop, so every step queued now for a new tile is a full key due at
        // once, even after the first one sets state.sent.
        const bool first_unsent = !state.sent;
        const auto record = sim.tiles.find((*link.ring)[p]);
        for (std::uint32_t i = k_sim >= 2 ? k_sim - 2 : 0; i <= k_sim; ++i) {
            if (state.sent && i <= state.last_step) continue;
            if (record == sim.tiles.end()) continue;
            const auto& slot = record->second.frames[i % 3];
            if (!record->second.full_key(i)) continue;
            QueuedKey q;
            if (first_unsent) {
                q = {now, slot->key};
            } else {
                // A delta is used only directly after the step before it. Steps divisible by 20 go
                // as full keys, as does any step following a gap: with last_step 18, step 19 may
                // be a delta but step 20 is full.
                const bool delta = state.sent && i != 0 && i % 20 != 0 && slot->delta && state.last_step == i - 1;
                q = {now + stagger, delta ? *slot->delta : slot->key};
            }
            link.queue.push_back(std::move(q));
            // Here sent means queued; the bytes may leave many ticks later, which is why
            // send_weather also searches the queue.
            state.sent = true;
            state.last_step = i;
        }
    }
    // send_keys looks only at the front, so the queue must be ordered by due tick. Stability keeps
    // the steps of one tile that share a due tick in ascending order, with a delta behind the key
    // it follows.
    std::stable_sort(link.queue.begin(), link.queue.end(),
                     [](const QueuedKey& a, const QueuedKey& b) { return a.due < b.due; });
}

namespace {

struct ClientView {
    engine::Entity connection;
    float x = 0.0f;
    float z = 0.0f;
    std::uint32_t last_input = 0;
};

}  // namespace

// States are matched by tile key while the old ring is still in place: after a move of one tile
// along +x, old index 1 supplies new index 0. Tiles new to the ring start unsent, so one that left
// and returns begins again with full keys.
void change_ring(WeatherLink& link, const RingKeys& ring) {
    std::array<TileSendState, 9> moved{};
    if (link.ring) {
        for (std::size_t p = 0; p < 9; ++p) {
            const auto it = std::find(link.ring->begin(), link.ring->end(), ring[p]);
            if (it != link.ring->end()) moved[p] = link.tiles[static_cast<std::size_t>(it - link.ring->begin())];
        }
    }
    link.tiles = moved;
    std::erase_if(link.queue, [&](const QueuedKey& q) {
        const TileKey key{q.key->tx, q.key->tz};
        return std::find(ring.begin(), ring.end(), key) == ring.end();
    });
    link.ring = ring;
    link.synced = false;
}

namespace {

std::vector<wx::PackedStorm> storms_near(WeatherNet& net, const StormSlot& slot, float x, float z) {
    net.scratch.clear();
    for (const wx::PackedStorm& s : slot.storms) {
        const double dx = static_cast<double>(s.x) - static_cast<double>(x);
        const double dz = static_cast<double>(s.z) - static_cast<double>(z);
        const double d2 = dx * dx + dz * dz;
        // 1.6e9 is 40 km squared, which avoids a square root for each storm.
        if (d2 <= 1.6e9) net.scratch.emplace_back(d2, s);
    }
    // Keeps the nearest storms when there are too many, with the id breaking ties in distance so
    // the choice is repeatable. The final list is put back in id order.
    if (net.scratch.size() > STORMS_PER_LIST) {
        std::partial_sort(net.scratch.begin(), net.scratch.begin() + STORMS_PER_LIST, net.scratch.end(),
                          [](const auto& a, const auto& b) {
                              return a.first != b.first ? a.first < b.first : a.second.id < b.second.id;
                          });
        net.scratch.resize(STORMS_PER_LIST);
    }
    std::vector<wx::PackedStorm> out;
    for (const auto& entry : net.scratch) out.push_back(entry.second);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return out;
}

// Sends steps from the earliest one owed through k + 1. Without forced, that is the first of k and
// k + 1 that is listed and newer than the last list sent; with it, a step already held is rebuilt
// around the present position and sent again.
void send_storm_lists(engine::World& world, WeatherNet& net, WeatherLink& link, const ClientView& c, std::uint32_t k,
                      std::optional<std::uint32_t> forced, bool anchor, std::uint64_t wtick, bool anywhere) {
    if (k == wx::NO_STEP) return;
    const std::uint32_t newest = link.sent_storms.empty() ? 0 : link.sent_storms.back().step;
    const bool have_any = !link.sent_storms.empty();
    std::optional<std::uint32_t> need;
    if (net.slot_of(k) && (!have_any || newest < k)) need = k;
    else if (net.slot_of(k + 1) && (!have_any || newest < k + 1)) need = k + 1;
    std::optional<std::uint32_t> g0;
    if (forced) g0 = need ? std::min(*forced, *need) : *forced;
    else g0 = need;
    if (!g0) return;
    // An anchor pairs two clocks 64 ticks ahead: last input 100 and weather tick 5000 give 164 and
    // 5064. The sum stops at 0xFFFFFFFF instead of wrapping, and lists without an anchor carry
    // 0xFFFFFFFF and 0.
    const std::uint32_t client_tick = anchor ? (c.last_input > 0xFFFFFFFFu - 64 ? 0xFFFFFFFFu : c.last_input + 64) : 0xFFFFFFFFu;
    const std::uint64_t anchor_tick = anchor ? wtick + 64 : 0;
    // The counter is 64 bits wide so that k + 1 cannot wrap to 0.
    for (std::uint64_t step = *g0; step <= std::uint64_t{k} + 1; ++step) {
        const auto g = static_cast<std::uint32_t>(step);
        const StormSlot* slot = net.slot_of(g);
        if (!slot) continue;
        auto held = std::find_if(link.sent_storms.begin(), link.sent_storms.end(),
                                 [g](const SentStorms& s) { return s.step == g; });
        if (held == link.sent_storms.end()) {
            // A step older than the newest held is skipped unless it is itself held, which keeps
            // sent_storms in ascending order and makes its first entry the one to drop.
            if (!link.sent_storms.empty() && g < link.sent_storms.back().step) continue;
            if (link.sent_storms.size() >= 2) link.sent_storms.erase(link.sent_storms.begin());
            link.sent_storms.push_back(SentStorms{});
            held = link.sent_storms.end() - 1;
        }
        held->storms = storms_near(net, *slot, c.x, c.z);
        held->step = g;
        held->client_tick = client_tick;
        held->weather_tick = anchor_tick;
        ++net.counters.lists;
        if (anchor) ++net.counters.anchors;
        wire::Arrays msg;
        msg.j = g;
        for (const wx::PackedStorm& s : held->storms) msg.arrays.push_back(wx::encode_packed_storm(s));
        msg.k = client_tick;
        msg.l = client_tick;
        msg.m = anchor_tick;
        msg.n = anywhere;
        world.send(game::replication::ToClients<wire::WeatherMsg>{game::replication::SendMode::direct(c.connection),
                                                                  wire::WeatherMsg{std::move(msg)}});
    }
}

void send_keys(engine::World& world, WeatherNet& net, WeatherLink& link, engine::Entity connection, std::uint32_t k,
               std::uint64_t now) {
    // Credit only has to be positive for a key to go, and may then fall below zero, so a key
    // larger than the credit is not stuck. With 109 credit a 500-byte key leaves -391, and the
    // next can go four ticks later at 45.
    link.credit = std::min(link.credit + CREDIT_PER_TICK, CREDIT_BURST);
    wire::ByteLists msg;
    msg.i = k;
    while (link.credit > 0 && msg.lists.size() < KEYS_PER_MESSAGE && !link.queue.empty() && link.queue.front().due <= now) {
        QueuedKey q = std::move(link.queue.front());
        link.queue.pop_front();
        auto bytes = q.key->bytes();
        link.credit -= static_cast<std::int64_t>(bytes.size());
        link.bytes += bytes.size();
        net.counters.bytes += bytes.size();
        if (q.key->full()) ++net.counters.keys;
        else ++net.counters.deltas;
        msg.lists.push_back(std::move(bytes));
    }
    if (msg.lists.empty()) return;
    ++net.counters.msgs;
    world.send(game::replication::ToClients<wire::WeatherMsg>{game::replication::SendMode::direct(connection),
                                                              wire::WeatherMsg{std::move(msg)}});
}

}  // namespace

void send_weather(engine::World& world) {
    auto& net = world.resource_mut<WeatherNet>();
    const auto& sim = world.resource<WeatherSim>();
    const std::uint32_t k = world.resource<WeatherClock>().k;
    const std::uint64_t wtick = world.resource<clock::WeatherTick>().value;
    // Due ticks in the queues count calls of this function, not weather ticks.
    const std::uint64_t now = ++net.net_tick;
    std::optional<DevStorm> dev;
    if (const auto* lightning = world.get_resource<Lightning>()) dev = lightning->dev_storm;
    bool listed_now = false;
    list_new_step(net, sim, dev, listed_now);

    std::vector<ClientView> clients;
    // Clients are gathered first, and links are changed and messages sent once the query has
    // ended. A session whose player has no state is left out this tick.
    world.query<const players::ClientSession, const WeatherLink>().each(
        [&](engine::Entity e, const players::ClientSession& session, const WeatherLink&) {
            const auto* state = world.get<game::protocol::PlayerState>(session.player);
            if (!state) return;
            const auto* input = world.get<movement::InputSession>(e);
            clients.push_back({e, state->pos.x, state->pos.z, input ? input->last_input_seq : 0});
        });
    std::uint64_t queued = 0;
    const bool anywhere = sim.probe == 1;
    for (const ClientView& c : clients) {
        WeatherLink& link = *world.get_mut<WeatherLink>(c.connection);
        const RingKeys ring = ring_around(c.x, c.z);
        const bool changed = !link.ring || *link.ring != ring;
        if (changed) {
            change_ring(link, ring);
            queue_tile_steps(link, sim, now);
            ++net.counters.rewindows;
        } else if (listed_now) {
            queue_tile_steps(link, sim, now);
        }
        const TileKey centre = ring[4];
        // The centre is ready when its keys reach two steps past k and none of them is still
        // waiting in the queue.
        const bool centre_ready =
            link.tiles[4].sent && link.tiles[4].last_step >= wx::step_add(k, 2) &&
            std::none_of(link.queue.begin(), link.queue.end(),
                         [&](const QueuedKey& q) { return q.key->tx == centre.tx && q.key->tz == centre.tz; });
        bool anchor = false;
        std::optional<std::uint32_t> forced;
        // A synced link anchors each new list. One that has just become ready resends a list to
        // deliver its first anchor, and one whose ring moved before that gets lists for the new
        // place without an anchor.
        if (link.synced && !changed) {
            anchor = true;
        } else if (centre_ready) {
            link.synced = true;
            anchor = true;
            forced = changed ? k : wx::step_add(k, 1);
        } else if (changed) {
            forced = k;
        }
        send_storm_lists(world, net, link, c, k, forced, anchor, wtick, anywhere);
        send_keys(world, net, link, c.connection, k, now);
        queued += link.queue.size();
        net.counters.client_bytes_max = std::max(net.counters.client_bytes_max, link.bytes);
    }
    // These two are replaced each tick, while the other counters accumulate or keep a maximum.
    net.counters.clients = clients.size();
    net.counters.queued = queued;
}

}  // namespace server::world_weather
