// Reach coupling: each edge's share of a known reach's draw limit, unknown reaches, edges seen
// twice, backwater and pending draws.
#include <gtest/gtest.h>

#include "voxel_core/fluid/coupling.hpp"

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

}  // namespace
