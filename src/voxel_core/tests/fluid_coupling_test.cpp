// Reach coupling: each edge's share of a known reach's draw limit, unknown reaches, edges seen
// twice, backwater and pending draws; the tick's reach faces building the records, and how long
// the records and seen edges last.
#include <gtest/gtest.h>

#include "voxel_core/fluid/coupling.hpp"

namespace voxel_core_fluid_coupling_test {

namespace {

namespace vf = voxel_core::fluid;
using vf::CouplingMode;

const vf::ReachId REACH{3, -2, 1};

vf::ReachNet net_with(std::int64_t limit, std::int64_t natural) {
    vf::ReachNet net;
    vf::ReachRecord r;
    r.ready = true;
    r.draw_limit = limit;
    r.reach_inflow_natural = natural;
    (void)net.insert(REACH, std::move(r));
    return net;
}

vf::CouplingEdge edge(std::int32_t x, std::int64_t amount) { return {REACH, 0, x, 7, 0, {}, amount}; }
vf::RiverFace face(std::int32_t x, std::int64_t flow, std::uint8_t dir = 0) { return {REACH, x, 7, dir, flow}; }

TEST(Coupling, AKnownReachSharesItsLimitByFlowThenGrantsNothingMore) {
    const vf::ReachNet net = net_with(100, 0);
    const std::function<void(const vf::ReachId&)> none;
    // As the tick's faces built it: two edges of 30 and 10 already seen.
    vf::Couplings c;
    vf::CouplingRecord r;
    r.known = 1;
    r.limit = 100;
    r.divisor = 40;
    r.coupled = 40;
    r.key = REACH;
    r.x = 1;
    c.records.push_back(r);
    c.edges_seen = {edge(1, 30), edge(2, 10)};
    EXPECT_EQ(vf::reach_coupling(c, net, edge(1, 30), CouplingMode::Grant, true, 0, none), 75);
    EXPECT_EQ(vf::reach_coupling(c, net, edge(2, 10), CouplingMode::Grant, true, 0, none), 25);
    EXPECT_EQ(vf::reach_coupling(c, net, edge(2, 10), CouplingMode::Grant, true, 0, none), 0);
    EXPECT_EQ(c.records[0].coupled, 40) << "edges seen before add nothing";
    EXPECT_EQ(c.edges.size(), 3u);

    // Without a record: the first edge makes one over max(its flow, the natural flow 20).
    const vf::ReachNet natural = net_with(100, 20);
    vf::Couplings fresh;
    EXPECT_EQ(vf::reach_coupling(fresh, natural, edge(1, 30), CouplingMode::Grant, true, 0, none), 100);
    ASSERT_EQ(fresh.records.size(), 1u);
    EXPECT_EQ(fresh.records[0].divisor, 30);
    EXPECT_EQ(vf::reach_coupling(fresh, natural, edge(2, 10), CouplingMode::Grant, true, 0, none), 0);
    EXPECT_EQ(fresh.records[0].coupled, 40);
    EXPECT_EQ(fresh.records[0].divisor, 40);
    EXPECT_TRUE(fresh.records[0].active);
}

TEST(Coupling, UnknownReachesBackwaterAndPendingDraws) {
    const vf::ReachNet empty;
    std::vector<vf::ReachId> resolved;
    const std::function<void(const vf::ReachId&)> resolve = [&](const vf::ReachId& k) { resolved.push_back(k); };
    vf::Couplings c;
    EXPECT_EQ(vf::reach_coupling(c, empty, edge(1, 30), CouplingMode::Grant, true, 0, resolve), 30);
    EXPECT_EQ(c.records[0].known, 0u);
    EXPECT_EQ(c.records[0].plain_total, 30);
    EXPECT_EQ(c.records[0].limit, 0);
    // Backwater: nothing granted, the reach asked for, the mark good for 16 ticks.
    EXPECT_EQ(vf::reach_coupling(c, empty, edge(1, 30), CouplingMode::Backwater, true, 100, resolve), 0);
    EXPECT_EQ(resolved, std::vector<vf::ReachId>{REACH});
    ASSERT_EQ(c.backwater.size(), 1u);
    EXPECT_EQ(c.backwater[0].expiry, 116u);
    EXPECT_EQ(vf::reach_coupling(c, empty, edge(1, 30), CouplingMode::Backwater, true, 110, resolve), 0);
    EXPECT_EQ(c.backwater.size(), 1u);
    EXPECT_EQ(c.backwater[0].expiry, 126u);
    EXPECT_EQ(vf::reach_coupling(c, empty, edge(9, 5), CouplingMode::Register, false, 0, resolve), 0);
    EXPECT_EQ(c.edges_seen.size(), 1u) << "not recorded";
    EXPECT_EQ(c.records[0].coupled, 30);

    vf::add_pending_draw(c, REACH, 0);
    EXPECT_TRUE(c.pending_draws.empty());
    vf::add_pending_draw(c, REACH, 7);
    vf::add_pending_draw(c, {0, 0, 0}, -3);
    vf::add_pending_draw(c, REACH, -2);
    EXPECT_EQ(c.pending_draws, (std::vector<std::pair<vf::ReachId, std::int64_t>>{{{0, 0, 0}, -3}, {REACH, 5}}));
}

TEST(Coupling, TheTicksFacesShareAReachsLimitAmongThemBeforeAnyGrant) {
    struct Case {
        const char* name;
        bool known;
        std::int64_t natural;
        std::vector<std::int64_t> flows;
        std::vector<std::int64_t> grants;  // in face order, the first face the record's own
    };
    const Case cases[] = {
        {"by flow", true, 0, {30, 10}, {75, 25}},
        {"the rounding rest to the own face", true, 0, {1, 1, 1}, {34, 33, 33}},
        {"a natural flow above the faces'", true, 80, {30, 10}, {38, 12}},
        {"a reach the network lacks", false, 0, {30, 10}, {30, 10}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const vf::ReachNet net = k.known ? net_with(100, k.natural) : vf::ReachNet{};
        vf::Couplings c;
        std::vector<vf::RiverFace> faces;
        // Handed over in reverse: the take sorts them.
        for (std::size_t i = k.flows.size(); i-- > 0;) faces.push_back(face(static_cast<std::int32_t>(i), k.flows[i]));
        vf::reach_faces_take(c, net, faces);
        ASSERT_EQ(c.records.size(), 1u);
        const vf::CouplingRecord& r = c.records[0];
        EXPECT_EQ(r.known, k.known ? 1u : 0u);
        EXPECT_EQ(r.x, 0) << "the first face is the record's own";
        EXPECT_EQ(r.granted, 0);
        EXPECT_FALSE(r.active);
        EXPECT_EQ(c.edges_seen.size(), k.flows.size());
        std::int64_t sum = 0;
        for (std::size_t i = 0; i < k.flows.size(); ++i) {
            const vf::CouplingEdge e = vf::river_face_edge(face(static_cast<std::int32_t>(i), k.flows[i]));
            EXPECT_EQ(vf::reach_coupling(c, net, e, CouplingMode::Grant, false, 0, {}), k.grants[i]) << i;
            sum += k.flows[i];
        }
        ASSERT_EQ(c.records.size(), 1u) << "the faces made the record";
        EXPECT_EQ(c.records[0].coupled, sum);
        EXPECT_TRUE(c.records[0].active);
        EXPECT_TRUE(c.edges.empty()) << "the faces' edges were not registered again";
        if (k.known) {
            // Together the faces take their part of the limit: all of it unless the natural flow is larger.
            EXPECT_EQ(c.records[0].granted, 100 * sum / std::max<std::int64_t>(sum, k.natural));
        } else {
            EXPECT_EQ(c.records[0].plain_total, sum);
        }
    }
}

TEST(Coupling, RecordsAndSeenEdgesLastOneTickAndAnEdgeNoFaceAnnouncedStillCouples) {
    const vf::ReachNet net = net_with(100, 0);
    const vf::ReachId other{9, 9, 0};
    vf::Couplings c;
    vf::reach_faces_take(c, net, std::vector{face(1, 30), face(2, 10, 2)});
    ASSERT_EQ(c.records.size(), 1u);
    EXPECT_EQ(c.records[0].divisor, 40);
    // The +z face at (2, 7) is the same edge as a chunk's face 4 there: counted once.
    EXPECT_EQ(vf::reach_coupling(c, net, {REACH, 0, 2, 7, 4, {}, 10}, CouplingMode::Grant, true, 0, {}), 25);
    EXPECT_EQ(c.records[0].coupled, 40);
    // Edges of the tick that no face announced: another of the reach's, and one of another reach.
    EXPECT_EQ(vf::reach_coupling(c, net, edge(3, 20), CouplingMode::Register, true, 0, {}), 0);
    EXPECT_EQ(c.records[0].coupled, 60);
    EXPECT_EQ(c.records[0].divisor, 60);
    EXPECT_EQ(vf::reach_coupling(c, net, {other, 0, 5, 5, 1, {}, 8}, CouplingMode::Grant, true, 0, {}), 8);
    ASSERT_EQ(c.records.size(), 2u);
    EXPECT_EQ(c.records[1].key, other);
    EXPECT_EQ(c.edges_seen.size(), 4u);

    // The network step reads the records, then the tick's edges become the last tick's; what the
    // tick saw stays readable until the next tick couples.
    vf::couplings_for_step(c);
    EXPECT_EQ(c.records.size(), 2u);
    vf::couplings_hand_over(c);
    EXPECT_EQ(c.edges_last.size(), 3u);
    EXPECT_TRUE(c.edges.empty());
    EXPECT_EQ(c.edges_seen.size(), 4u);

    // The next tick's faces replace it all: one face, nothing granted yet.
    vf::reach_faces_take(c, net, std::vector{face(1, 30)});
    ASSERT_EQ(c.records.size(), 1u);
    EXPECT_EQ(c.records[0].coupled, 30);
    EXPECT_EQ(c.records[0].granted, 0);
    EXPECT_EQ(c.edges_seen, std::vector{vf::river_face_edge(face(1, 30))});
    EXPECT_EQ(c.edges_last.size(), 3u) << "kept until the next step";
    vf::couplings_for_step(c);
    vf::couplings_hand_over(c);
    EXPECT_TRUE(c.edges_last.empty());

    // A tick without faces starts from its first registration; one without either ends at its step.
    EXPECT_EQ(vf::reach_coupling(c, net, edge(3, 20), CouplingMode::Grant, true, 0, {}), 100);
    EXPECT_EQ(c.edges_seen, std::vector{edge(3, 20)});
    ASSERT_EQ(c.records.size(), 1u);
    EXPECT_EQ(c.records[0].coupled, 20);
    vf::couplings_for_step(c);
    vf::couplings_hand_over(c);
    vf::couplings_for_step(c);
    EXPECT_TRUE(c.records.empty()) << "no stale record forces a flow";
    EXPECT_TRUE(c.edges_seen.empty());
}

}  // namespace

}  // namespace voxel_core_fluid_coupling_test
