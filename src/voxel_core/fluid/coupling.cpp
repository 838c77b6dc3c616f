#include "voxel_core/fluid/coupling.hpp"

#include <algorithm>
#include <tuple>

namespace voxel_core::fluid {

namespace {

auto edge_order(const CouplingEdge& e) { return std::tuple(e.key, e.x, e.z, e.face); }

std::int64_t natural_flow(const ReachRecord* r) { return r == nullptr ? 0 : r->reach_inflow_natural; }

}  // namespace

std::int64_t reach_coupling(Couplings& c, const ReachNet& net, const CouplingEdge& edge, CouplingMode mode,
                            bool record_edge, std::uint64_t tick, const std::function<void(const ReachId&)>& resolve) {
    bool fresh = false;
    if (record_edge) {
        c.edges.push_back(edge);
        const auto at = std::lower_bound(c.edges_seen.begin(), c.edges_seen.end(), edge,
                                         [](const CouplingEdge& a, const CouplingEdge& b) { return edge_order(a) < edge_order(b); });
        if (at == c.edges_seen.end() || edge_order(*at) != edge_order(edge)) {
            c.edges_seen.insert(at, edge);
            fresh = true;
        }
    }
    const ReachRecord* reach = net.find(edge.key);
    auto it = std::lower_bound(c.records.begin(), c.records.end(), edge.key,
                               [](const CouplingRecord& r, const ReachId& k) { return r.key < k; });
    if (it != c.records.end() && it->key == edge.key) {
        if (fresh) it->coupled += edge.amount;
        if (it->known != 0) it->divisor = std::max({it->coupled, natural_flow(reach), std::int64_t{1}});
    } else {
        CouplingRecord r;
        r.known = reach != nullptr ? 1 : 0;
        if (reach != nullptr) {
            r.limit = reach->draw_limit;
            r.divisor = std::max({edge.amount, natural_flow(reach), std::int64_t{1}});
        }
        r.coupled = edge.amount;
        r.key = edge.key;
        r.extra = edge.extra;
        r.x = edge.x;
        r.z = edge.z;
        r.face = edge.face;
        r.bytes = edge.bytes;
        it = c.records.insert(it, r);
    }
    it->active = true;
    if (mode == CouplingMode::Backwater) {
        if (reach == nullptr && resolve) resolve(edge.key);
        const auto mark = std::lower_bound(c.backwater.begin(), c.backwater.end(), edge.key,
                                           [](const BackwaterMark& m, const ReachId& k) { return m.key < k; });
        if (mark != c.backwater.end() && mark->key == edge.key) {
            mark->extra = edge.extra;
            mark->expiry = tick + BACKWATER_TICKS;
        } else {
            c.backwater.insert(mark, BackwaterMark{edge.key, edge.extra, tick + BACKWATER_TICKS});
        }
    }
    if (mode != CouplingMode::Grant) return 0;
    if (it->known == 0) {
        it->plain_total += edge.amount;
        return edge.amount;
    }
    std::int64_t share = edge.amount * it->limit / it->divisor;
    if (edge.x == it->x && edge.z == it->z && edge.face == it->face) share += it->bonus;
    const std::int64_t granted = std::max<std::int64_t>(0, std::min(it->limit - it->granted, share));
    it->granted += granted;
    return granted;
}

void add_pending_draw(Couplings& c, const ReachId& key, std::int64_t amount) {
    if (amount == 0) return;
    const auto at = std::lower_bound(c.pending_draws.begin(), c.pending_draws.end(), key,
                                     [](const auto& e, const ReachId& k) { return e.first < k; });
    if (at != c.pending_draws.end() && at->first == key) {
        at->second += amount;
    } else {
        c.pending_draws.insert(at, {key, amount});
    }
}

}  // namespace voxel_core::fluid
