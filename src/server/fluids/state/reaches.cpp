#include "server/fluids/state/reaches.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include "voxel_core/fluid/fluid_chunk.hpp"
#include "voxel_core/worldgen/hydro.hpp"
#include "voxel_core/worldgen/reach.hpp"

namespace server::fluids {

namespace {

namespace vf = voxel_core::fluid;
namespace wg = voxel_core::worldgen;

std::int64_t add_sat(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return r;
}

// A new reach holding `mass`; the water enters the ledger as created.
void create_reach(ReachWorld& reaches, std::uint64_t seed, wg::WorldgenKind kind, const ReachKey& key, std::int64_t mass) {
    vf::ReachNet& net = reaches.state.net;
    net.insert(key, vf::reach_record_generated(vf::ReachContext{seed, kind}, net, key, mass));
    net.ledger.add(vf::L_CREATED, mass);
    net.records_max = std::max<std::uint64_t>(net.records_max, net.records.size());
    reaches.new_keys.push_back(key);
    ++reaches.created;
}

// At rest in its generated state: it holds its natural volume, passes on its own flow at its
// natural stage, and none of its water is materialised.
bool at_generated_rest(const ReachWorld& reaches, const ReachKey& key, const vf::ReachRecord& r) {
    if (!r.ready || r.stage_table.size() < 2 || r.k != 1) return false;
    if (r.volume != r.stage_table[1] || r.out != r.base || r.pending_mass != 0) return false;
    const auto link = reaches.state.reach_links.lower_bound(vf::ReachLink{key, std::numeric_limits<std::int32_t>::min(),
                                                                           std::numeric_limits<std::int32_t>::min()});
    return link == reaches.state.reach_links.end() || link->key != key;
}

bool is_forced(const vf::ReachNet& net, const ReachKey& key) {
    const auto it = std::lower_bound(net.forced.begin(), net.forced.end(), key,
                                     [](const auto& e, const ReachKey& k) { return e.first < k; });
    return it != net.forced.end() && it->first == key && it->second != 0;
}

}  // namespace

void reach_arrival(ReachWorld& reaches, const ReachKey& key, std::int64_t amount) {
    if (amount != 0) reaches.amounts.emplace_back(key, amount);
}

std::int64_t reach_draw(ReachWorld& reaches, const ReachKey& key, std::int64_t amount) {
    return reaches.state.net.draw(key, amount);
}

bool reach_deliver(ReachWorld& reaches, const ReachKey& key, std::int64_t amount) {
    return reaches.state.net.deliver(key, amount);
}

void reach_network_step(ReachWorld& reaches, std::uint64_t seed, wg::WorldgenKind kind, std::uint64_t tick) {
    const auto started = std::chrono::steady_clock::now();
    vf::ReachNet& net = reaches.state.net;
    const vf::ReachContext ctx{seed, kind};

    // Couplings force the flow of known reaches; those of unknown reaches carry their plain total.
    // The records stay readable until the next tick's faces or edges replace them.
    vf::couplings_for_step(reaches.couplings);
    reaches.forced_flows.clear();
    for (vf::CouplingRecord& c : reaches.couplings.records) {
        if (!c.active) continue;
        (void)net.set_diverted(c.key, tick, c.coupled);
        if (c.known == 0) reaches.forced_flows.emplace_back(c.key, c.plain_total);
    }
    (void)net.take_forced(reaches.forced_flows);
    vf::couplings_hand_over(reaches.couplings);

    // Pending draws decay; one grown large against its piece's flow creates its reach.
    std::vector<std::pair<ReachKey, std::int64_t>> promoted;
    std::erase_if(reaches.couplings.pending_draws, [&](std::pair<ReachKey, std::int64_t>& d) {
        return !vf::pending_delivery_decay(net, reaches.base_cache, ctx, promoted, d);
    });
    for (const auto& [key, amount] : promoted) {
        if (wg::reach_segment(seed, kind, key).index() == 0 || net.find(key) != nullptr) continue;
        create_reach(reaches, seed, kind, key, amount);
        ++reaches.dev_records;
    }

    if (!net.records.empty()) {
        for (const ReachKey& key : reaches.queue_keys) {
            if (wg::reach_segment(seed, kind, key).index() == 0) continue;
            if (const auto i = net.index_of(key)) net.enqueue(*i);
        }
        reaches.queue_keys.clear();

        std::vector<std::uint32_t> candidates;
        vf::reach_flow_step(net, ctx, tick, candidates);
        reaches.registrations.insert(reaches.registrations.end(), net.stage_changes.begin(), net.stage_changes.end());
        net.stage_changes.clear();
        // What was drawn and delivered this tick stays on the records until the next prepare pass
        // sets the tick's flows.

        std::sort(candidates.begin(), candidates.end());
        candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
        reaches.retire_list.clear();
        for (const std::uint32_t i : candidates) {
            vf::fluid_check(i < net.records.size(), "a reach index");
            const vf::ReachRecord& r = net.records[i];
            if (r.quiet_ticks < REACH_RETIRE_QUIET || is_forced(net, net.keys[i])) continue;
            if (at_generated_rest(reaches, net.keys[i], r)) reaches.retire_list.push_back(i);
        }
        // From the end, so that each index still names its reach.
        for (auto it = reaches.retire_list.rbegin(); it != reaches.retire_list.rend(); ++it) {
            net.ledger.add(vf::L_RETIRED, net.records[*it].held());
            net.remove_at(*it);
            ++reaches.retired;
        }
    }

    // What a reach passed on through its tail beyond the tail piece's own flow leaves through the
    // tail and arrives at that piece like any water (a deficit when it passed on less).
    for (const auto& [key, amount] : net.tail_out) {
        net.ledger.add(vf::L_TAIL, amount);
        reach_arrival(reaches, key, amount);
    }
    net.tail_out.clear();

    // Water that arrived for a reach: one sum per key, a new reach for a key the network lacks.
    std::stable_sort(reaches.amounts.begin(), reaches.amounts.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t at = 0; at < reaches.amounts.size();) {
        const ReachKey key = reaches.amounts[at].first;
        std::int64_t sum = 0;
        for (; at < reaches.amounts.size() && reaches.amounts[at].first == key; ++at) sum = add_sat(sum, reaches.amounts[at].second);
        if (!net.credit(key, sum)) create_reach(reaches, seed, kind, key, sum);
    }
    reaches.amounts.clear();

    ++reaches.steps;
    reaches.step_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
}

}  // namespace server::fluids

namespace server::fluids {

ClosureResult reach_closure_update(ReachClosure& closure, const std::set<voxel_core::fluid::ReachLink>& links,
                                   std::uint64_t seed, voxel_core::worldgen::WorldgenKind kind, const ReachKey& key,
                                   bool measure, const ReachFlowAt& flow_at) {
    namespace vf = voxel_core::fluid;
    namespace wg = voxel_core::worldgen;
    auto course = closure.courses.find(key);
    if (course == closure.courses.end()) course = closure.courses.emplace(key, wg::reach_chunk_columns(seed, kind, key)).first;
    const auto previous = closure.state.find(key);
    const std::uint8_t before = previous == closure.state.end() ? 0 : previous->second;
    const auto materialised = [&](std::int32_t cx, std::int32_t cz) {
        return links.contains(vf::ReachLink{key, cx, cz});
    };
    const bool closed = std::all_of(course->second.begin(), course->second.end(),
                                    [&](const auto& c) { return materialised(c.first, c.second); });
    if (closed) {
        closure.state[key] = REACH_CLOSED;
        closure.natural_out.erase(key);
        return {REACH_CLOSED, before != REACH_CLOSED};
    }
    closure.state[key] = REACH_OPEN;
    if (!measure) return {REACH_OPEN, before != REACH_OPEN};
    auto water = closure.water_columns.find(key);
    if (water == closure.water_columns.end()) water = closure.water_columns.emplace(key, wg::reach_column_list(seed, kind, key)).first;
    std::vector<std::pair<std::int32_t, std::int32_t>> u;
    for (const auto& c : water->second) {
        if (!materialised(voxel_core::chunk_coord_of(c.first), voxel_core::chunk_coord_of(c.second))) u.push_back(c);
    }
    std::sort(u.begin(), u.end());
    const auto in_u = [&](std::int64_t x, std::int64_t z) {
        return std::binary_search(u.begin(), u.end(), std::pair<std::int32_t, std::int32_t>{static_cast<std::int32_t>(x), static_cast<std::int32_t>(z)});
    };
    // Every flow that leaves the region across one of its border faces.
    std::int64_t out = 0;
    for (const auto& [x, z] : u) {
        const vf::ColumnFlow f = flow_at(x, z);
        if (!in_u(std::int64_t{x} + 1, z)) out += std::max<std::int64_t>(f.x, 0);
        if (!in_u(std::int64_t{x} - 1, z)) out += std::max<std::int64_t>(-std::int64_t{flow_at(x - 1, z).x}, 0);
        if (!in_u(x, std::int64_t{z} + 1)) out += std::max<std::int64_t>(f.z, 0);
        if (!in_u(x, std::int64_t{z} - 1)) out += std::max<std::int64_t>(-std::int64_t{flow_at(x, z - 1).z}, 0);
    }
    closure.natural_out[key] = out;
    return {REACH_OPEN, before != REACH_OPEN};
}

}  // namespace server::fluids
