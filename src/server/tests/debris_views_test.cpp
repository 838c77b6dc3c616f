// The per-client debris view over a hand-made snapshot: radii, the reveal
// budget, the moving and view caps, fresh and despawned bodies; and the view
// in the server app hiding every body until it is revealed.
#include <gtest/gtest.h>

#include "engine/app.hpp"
#include "game/protocol/wire.hpp"
#include "server/debris_net/debris_views.hpp"

namespace server::debris_net::debris_views_test {
namespace {

namespace pd = game::protocol::debris;
using game::replication::ClientVisibility;

struct Fixture {
    DebrisSnapshot snap;
    DebrisView view;
    ClientVisibility vis;
    std::uint64_t budget = BUDGET_CAP;
    std::uint64_t moving = 0;
    std::uint32_t next = 1;

    // A body at distance x along the x axis, hidden from this client as a new body is.
    engine::Entity add(float x, bool moving_body = false, std::uint64_t cost = 40, bool fresh = false) {
        DebrisSnapshotEntry e;
        e.entity = engine::Entity{next++, 0};
        e.cost = cost;
        e.centre[0] = x;
        e.moving = moving_body ? 1 : 0;
        e.fresh = fresh ? 1 : 0;
        snap.index.emplace(e.entity, static_cast<std::uint32_t>(snap.entries.size()));
        snap.entries.push_back(e);
        vis.set_hidden(e.entity, DEBRIS_HIDDEN_BIT);
        return e.entity;
    }
    void move(engine::Entity e, float x) { snap.entries[snap.index.at(e)].centre[0] = x; }
    void run(std::uint8_t view_radius = 12) {
        ClientPass pass{&view, &budget, &moving, &vis, true, {0.0f, 0.0f, 0.0f}, float(view_radius) * 32.0f};
        sync_client_view(snap, pass);
    }
    bool shown(engine::Entity e) const { return (vis.hidden_bits(e) & (1u << DEBRIS_HIDDEN_BIT)) == 0; }
};

TEST(DebrisViews, RevealsWithinTheViewRadiusAndKeepsUpToSixteenBlocksBeyond) {
    Fixture f;
    const engine::Entity near = f.add(384.0f), far = f.add(384.5f);
    f.run();
    EXPECT_TRUE(f.shown(near));
    EXPECT_FALSE(f.shown(far));
    f.move(near, 400.0f);
    f.run();
    EXPECT_TRUE(f.shown(near));
    f.move(near, 400.5f);
    f.run();
    EXPECT_FALSE(f.shown(near));
    EXPECT_TRUE(f.view.bodies.empty());
    EXPECT_EQ(f.view.revealed, 1u);
    EXPECT_EQ(f.view.visible_peak, 1u);
}

TEST(DebrisViews, ARevealCostsTheEncodedShapeAndTwentyAndTooDearABodyBlocksFartherOnes) {
    // The counted size is the real encoding's, for block bodies and anchored balls.
    pd::DebrisShape body{70000, 0, 3, 2, 1, {6, 300}, {1, 2, 0, 1, 1, 2}, std::nullopt};
    pd::DebrisShape wreck{5, 2, 1, 1, 1, {16}, {1}, game::protocol::BlockPos{-15000, 191, 9000}};
    for (const auto& s : {body, wreck}) EXPECT_EQ(encoded_shape_size(s), game::protocol::encode(s).size());

    Fixture f;
    f.budget = 100;
    const engine::Entity a = f.add(10.0f, false, 300), b = f.add(20.0f, false, 200);
    f.run();
    EXPECT_EQ(f.budget, 452u - 300u);
    EXPECT_TRUE(f.shown(a));
    EXPECT_TRUE(f.shown(b) == false) << "152 left: the reveals stop at the first that does not fit";
    f.run();
    EXPECT_TRUE(f.shown(b));
    EXPECT_EQ(f.view.reveal_bytes, 500u);

    Fixture g;
    const engine::Entity dear = g.add(5.0f, false, BUDGET_CAP + 1), cheap = g.add(6.0f);
    for (int i = 0; i < 4; ++i) g.run();
    EXPECT_FALSE(g.shown(dear));
    EXPECT_FALSE(g.shown(cheap));
    EXPECT_EQ(g.budget, BUDGET_CAP);
}

TEST(DebrisViews, TheMovingCapHidesTheFarthestAndLetsOnlyFrozenBodiesIn) {
    Fixture f;
    std::vector<engine::Entity> bodies;
    for (int i = 0; i < 60; ++i) bodies.push_back(f.add(float(i + 1), true, 10));
    f.run();
    EXPECT_EQ(f.moving, MOVING_CAP);
    EXPECT_EQ(f.view.bodies.size(), MOVING_CAP) << "reveals stop at 52 moving";
    // Eight more come into view as though revealed earlier: the eight farthest go in one run.
    for (int i = 52; i < 60; ++i) {
        f.vis.clear_hidden(bodies[i], DEBRIS_HIDDEN_BIT);
        f.view.bodies.push_back(bodies[i]);
    }
    for (int i = 0; i < 4; ++i) f.move(bodies[i], 300.0f + float(i));
    f.run();
    EXPECT_EQ(f.view.moving_hidden, 8u);
    EXPECT_EQ(f.view.bodies.size(), MOVING_CAP);
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(f.shown(bodies[i])) << i;
    for (int i = 56; i < 60; ++i) EXPECT_FALSE(f.shown(bodies[i])) << i;

    const engine::Entity frozen = f.add(1.0f), moving = f.add(0.5f, true);
    f.run();
    EXPECT_TRUE(f.shown(frozen));
    EXPECT_FALSE(f.shown(moving));
}

TEST(DebrisViews, AFullViewTakesNoneAndFreshOrDespawnedBodiesAreLeftAlone) {
    Fixture f;
    for (int i = 0; i < 127; ++i) f.add(float(i));
    f.budget = BUDGET_CAP;
    for (int i = 0; i < 4 && f.view.bodies.size() < 127; ++i) f.run();
    ASSERT_EQ(f.view.bodies.size(), 127u);
    const engine::Entity x = f.add(1.0f), y = f.add(2.0f);
    f.run();
    EXPECT_EQ(f.view.bodies.size(), 128u) << "at 127 at most one more";
    EXPECT_TRUE(f.shown(x));
    EXPECT_FALSE(f.shown(y));
    f.run();
    EXPECT_FALSE(f.shown(y)) << "at 128 none";

    Fixture g;
    const engine::Entity fresh = g.add(1.0f, false, 40, true);
    g.run();
    EXPECT_FALSE(g.shown(fresh));
    g.snap.entries[0].fresh = 0;
    g.run();
    EXPECT_TRUE(g.shown(fresh));
    // Gone from the snapshot: it leaves the view without a visibility call.
    g.snap.entries.clear();
    g.snap.index.clear();
    g.run();
    EXPECT_TRUE(g.view.bodies.empty());
    EXPECT_TRUE(g.shown(fresh));
}

TEST(DebrisViews, TheCentreTurnsHalfTheExtentWithTheBody) {
    const pd::DebrisShape s{1, 0, 4, 2, 2, {6}, std::vector<std::uint8_t>(16, 1), std::nullopt};
    float c[3];
    debris_centre(s, pd::pack_debris_pose({10.0f, 20.0f, 30.0f}, {}), c);
    EXPECT_FLOAT_EQ(c[0], 12.0f);
    EXPECT_FLOAT_EQ(c[1], 21.0f);
    EXPECT_FLOAT_EQ(c[2], 31.0f);
    // A quarter turn about y takes the x half-extent onto -z.
    const float h = 0.70710677f;
    debris_centre(s, pd::pack_debris_pose({0.0f, 0.0f, 0.0f}, {0.0f, h, 0.0f, h}), c);
    EXPECT_NEAR(c[0], 1.0f, 2e-3f);
    EXPECT_NEAR(c[1], 1.0f, 2e-3f);
    EXPECT_NEAR(c[2], -2.0f, 2e-3f);
}

}  // namespace
}  // namespace server::debris_net::debris_views_test
