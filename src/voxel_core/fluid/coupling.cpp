/*
 * Keeps the tick's account of the edges that draw on each reach and divides the reach's draw limit
 * among them. Faces taken at the start of the tick build sorted records and seen edges. Each later
 * registration finds or inserts its record by binary search and, in grant mode, takes from what is
 * left of the limit. The hand-over only raises a flag, so the finished records stay readable until
 * the next call that opens a tick clears them.
 */
#include "voxel_core/fluid/coupling.hpp"

#include <algorithm>
#include <tuple>

namespace voxel_core::fluid {

namespace {

auto edge_order(const CouplingEdge& e) { return std::tuple(e.key, e.x, e.z, e.face); }
auto face_order(const RiverFace& f) { return std::tuple(f.reach, f.x, f.z, f.dir); }

std::int64_t natural_flow(const ReachRecord* r) { return r == nullptr ? 0 : r->reach_inflow_natural; }

// After the network step took the tick's records, the next tick's couplings start from nothing.
void open_tick(Couplings& c) {
    // Only the first call after a hand-over clears; later calls in the same tick must leave the
    // records and their granted amounts alone. The edges list is not cleared here because the
    // hand-over has already emptied it.
    if (!c.handed_over) return;
    c.handed_over = false;
    c.faces.clear();
    c.records.clear();
    c.edges_seen.clear();
}

}  // namespace

CouplingEdge river_face_edge(const RiverFace& f) {
    CouplingEdge e;
    e.key = f.reach;
    e.x = f.x;
    e.z = f.z;
    e.face = static_cast<std::uint8_t>(f.dir < 2 ? f.dir : f.dir + 2);
    e.amount = f.flow_sum;
    return e;
}

void reach_faces_take(Couplings& c, const ReachNet& net, std::span<const RiverFace> faces) {
    open_tick(c);
    const auto before = [](const RiverFace& a, const RiverFace& b) { return face_order(a) < face_order(b); };
    const auto same = [](const RiverFace& a, const RiverFace& b) { return face_order(a) == face_order(b); };
    c.faces.insert(c.faces.end(), faces.begin(), faces.end());
    // New faces are appended and the sort is stable, so of two equal faces the one taken first
    // stands in front and survives the unique below. A face announced twice keeps its first
    // flow_sum; the flows are not added.
    std::stable_sort(c.faces.begin(), c.faces.end(), before);
    c.faces.erase(std::unique(c.faces.begin(), c.faces.end(), same), c.faces.end());
    // The rebuild drops everything that registrations added to the records, granted amounts
    // included, so a take after a grant would let the limit be granted again.
    c.records.clear();
    c.edges_seen.clear();
    for (std::size_t at = 0; at < c.faces.size();) {
        const ReachId key = c.faces[at].reach;
        // The list is sorted by reach first, so the run from at to end holds all faces of one
        // reach, and the records come out in the key order that reach_coupling searches by.
        std::size_t end = at;
        while (end < c.faces.size() && c.faces[end].reach == key) ++end;
        const CouplingEdge own = river_face_edge(c.faces[at]);
        CouplingRecord r;
        r.key = key;
        r.x = own.x;
        r.z = own.z;
        r.face = own.face;
        for (std::size_t i = at; i < end; ++i) {
            // Turning dir 0, 1, 2, 3 into face 0, 1, 4, 5 keeps the order, so pushing in face
            // order leaves edges_seen sorted.
            c.edges_seen.push_back(river_face_edge(c.faces[i]));
            r.coupled += c.faces[i].flow_sum;
        }
        if (const ReachRecord* reach = net.find(key)) {
            r.known = 1;
            r.limit = reach->draw_limit;
            r.divisor = std::max({r.coupled, natural_flow(reach), std::int64_t{1}});
            // What the faces' shares lose to rounding goes to the own face, so that together the
            // faces can take the whole of their part of the limit.
            std::int64_t shares = 0;
            for (std::size_t i = at; i < end; ++i) shares += c.faces[i].flow_sum * r.limit / r.divisor;
            // With a limit of 100, a natural flow of 50 and three faces of 30, the divisor is 90,
            // each share rounds down to 33, and the bonus is 100 - 99 = 1.
            r.bonus = std::max<std::int64_t>(0, r.coupled * r.limit / r.divisor - shares);
        }
        c.records.push_back(r);
        at = end;
    }
}

void couplings_for_step(Couplings& c) { open_tick(c); }

void couplings_hand_over(Couplings& c) {
    std::swap(c.edges, c.edges_last);
    c.edges.clear();
    c.handed_over = true;
}

std::int64_t reach_coupling(Couplings& c, const ReachNet& net, const CouplingEdge& edge, CouplingMode mode,
                            bool record_edge, std::uint64_t tick, const std::function<void(const ReachId&)>& resolve) {
    open_tick(c);
    bool fresh = false;
    if (record_edge) {
        c.edges.push_back(edge);
        const auto at = std::lower_bound(c.edges_seen.begin(), c.edges_seen.end(), edge,
                                         [](const CouplingEdge& a, const CouplingEdge& b) { return edge_order(a) < edge_order(b); });
        // Edges are compared by key, position and face, not by amount. One that a face already
        // announced is therefore not fresh, and its flow is not counted into coupled a second
        // time.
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
        // A growing divisor shrinks later shares but takes back no earlier grant. The reach may be
        // null here, which natural_flow reads as 0.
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
            // A repeated backwater edge renews its reach's mark instead of adding another: seen at
            // tick 100, it expires at 116.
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
    // The cap covers edges that arrive late. With a limit of 100 and no natural flow, a lone edge
    // of 40 has divisor 40 and gets all 100; a new edge of 60 then has a share of 60 but is
    // granted 0.
    const std::int64_t granted = std::max<std::int64_t>(0, std::min(it->limit - it->granted, share));
    it->granted += granted;
    return granted;
}

void add_pending_draw(Couplings& c, const ReachId& key, std::int64_t amount) {
    if (amount == 0) return;
    const auto at = std::lower_bound(c.pending_draws.begin(), c.pending_draws.end(), key,
                                     [](const auto& e, const ReachId& k) { return e.first < k; });
    if (at != c.pending_draws.end() && at->first == key) {
        // Opposite amounts may cancel to 0; the entry then stays in the list.
        at->second += amount;
    } else {
        c.pending_draws.insert(at, {key, amount});
    }
}

}  // namespace voxel_core::fluid
