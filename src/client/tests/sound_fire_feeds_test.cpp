/*
 * Drives the fire whooshes and burnouts with hand-made flare-ups, cluster boxes and clock times,
 * and looks up the resulting requests by sound name. The whoosh and burnout state carries over
 * from call to call, so the order and times of the calls within a test are part of each case. The
 * whoosh helper hands back a new queue for each frame, while the burnout test collects into a
 * single one.
 */
#include <gtest/gtest.h>

#include "client/sound/source_fire_feeds.hpp"
#include "sound_source_fixture.hpp"

namespace client_sound_fire_feeds_test {

namespace {

using namespace client::sound;
using namespace client::sound::sources;
using game::mirror::FxEvent;
using sound_fixture::named;

FxEvent flare(int x, int y = 0, int z = 0, bool far = false) { return {{x, y, z}, 0, 0, FLARE_KIND, far}; }

// Only the x range varies; y and z always span 0 to 2, so whether two boxes overlap or merely
// touch depends on x alone. The position is the middle, for example (12, 1, 1) for x 10 to 14.
FireClusterIn box(std::uint64_t key, float x0, float x1) {
    FireClusterIn c;
    c.key = key;
    c.lo = {x0, 0.0F, 0.0F};
    c.hi = {x1, 2.0F, 2.0F};
    c.position = {(x0 + x1) / 2.0F, 1.0F, 1.0F};
    return c;
}

struct Feed {
    Whooshes w;
    SoundBank bank = sound_fixture::full_bank();
    SoundRng rng = SoundRng::from(2);
    // The queue starts empty on each call, so the result holds this frame's requests only, while
    // the open groups and the random state persist. Null clusters leave the grouping to distance.
    SoundRequests frame(std::vector<FxEvent> events, double now, const std::vector<FireClusterIn>* clusters = nullptr) {
        SoundRequests q;
        update_fire_whooshes(w, events, now, clusters, bank, rng, q);
        return q;
    }
};

TEST(SoundFireFeeds, WhooshesBySizeAfterTheirWindow) {
    Feed f;
    // The flare-up itself is silent; its whoosh comes from a later frame, here 0.3 s on and
    // without new events.
    EXPECT_TRUE(f.frame({flare(0)}, 1.0).requests.empty());
    const SoundRequests one = f.frame({}, 1.3);
    ASSERT_EQ(named(one, "fire.whoosh_s").size(), 1U);
    EXPECT_EQ(*named(one, "fire.whoosh_s")[0].position, (Vec3{0.5F, 0.5F, 0.5F}));
    (void)f.frame({flare(0), flare(2), flare(4), flare(6), flare(8), flare(-8)}, 2.0);
    const SoundRequests six = f.frame({}, 2.31);
    ASSERT_EQ(named(six, "fire.whoosh_l").size(), 1U);
    // The six x values sum to 12, so their mean is 2, and half a block more gives the centre 2.5.
    EXPECT_FLOAT_EQ((*named(six, "fire.whoosh_l")[0].position)[0], 12.0F / 6.0F + 0.5F);
    EXPECT_TRUE(f.frame({flare(0, 0, 0, true)}, 3.0).requests.empty());
    EXPECT_TRUE(f.frame({}, 3.5).requests.empty()) << "a far flare-up never whooshes";
}

TEST(SoundFireFeeds, ClusterGroupsJoinByKeyAndTheSeventeenthIsDropped) {
    // The box from x 0 to 10 holds both flare-ups, so they share key 9 and make one medium whoosh
    // instead of two small ones.
    const std::vector<FireClusterIn> clusters{box(9, 0.0F, 10.0F)};
    Feed with;
    (void)with.frame({flare(0), flare(9)}, 1.0, &clusters);
    EXPECT_EQ(named(with.frame({}, 1.3), "fire.whoosh_m").size(), 1U) << "9 blocks apart, one cluster";
    Feed without;
    (void)without.frame({flare(0), flare(9)}, 1.0);
    EXPECT_EQ(named(without.frame({}, 1.3), "fire.whoosh_s").size(), 2U);

    Feed many;
    std::vector<FxEvent> far_apart;
    // At 20 blocks apart no two flare-ups join, so 17 groups compete for 16 places.
    for (int i = 0; i < 17; ++i) far_apart.push_back(flare(20 * i));
    (void)many.frame(far_apart, 1.0);
    EXPECT_EQ(many.w.dropped, 1U);
    EXPECT_EQ(named(many.frame({}, 1.3), "fire.whoosh_s").size(), 16U);
}

TEST(SoundFireFeeds, BurnoutsWhenAClusterGoesOut) {
    const SoundBank bank = sound_fixture::full_bank();
    SoundRng rng = SoundRng::from(4);
    Settle s;
    SoundRequests q;
    const std::vector<FireClusterIn> first{box(1, 0, 4), box(2, 10, 14), box(3, 20, 24), box(4, 5000, 5004)};
    // The first list has nothing before it to compare with, so it only fills the state.
    update_fire_burnouts(s, &first, 1, {}, bank, rng, q);
    EXPECT_TRUE(q.requests.empty());
    // 1 went out beside a cluster that overlaps it, 2 beside one that only touches it, 4 far away.
    const std::vector<FireClusterIn> second{box(5, 3, 8), box(6, 14, 18), box(3, 20, 24)};
    // Box 1 (0 to 4) shares x 3 to 4 with box 5 and counts as still burning under a new key; box 2
    // (10 to 14) meets box 6 only at 14 and so burns out.
    update_fire_burnouts(s, &second, 2, {}, bank, rng, q);
    ASSERT_EQ(named(q, "fire.burnout").size(), 1U);
    EXPECT_EQ(*named(q, "fire.burnout")[0].position, (Vec3{12.0F, 1.0F, 1.0F}));
    EXPECT_EQ(s.burnouts, 1U);
    // A missing list must not clear the remembered clusters, even with a newer generation number.
    update_fire_burnouts(s, nullptr, 3, {}, bank, rng, q);
    update_fire_burnouts(s, &second, 2, {}, bank, rng, q);
    EXPECT_EQ(s.clusters.size(), 3U) << "kept without clusters, and the same generation is not processed again";
}

}  // namespace

}  // namespace client_sound_fire_feeds_test
