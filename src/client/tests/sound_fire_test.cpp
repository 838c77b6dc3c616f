#include <gtest/gtest.h>

#include <cmath>

#include "client/sound/source_fire.hpp"
#include "sound_source_fixture.hpp"

namespace client_sound_fire_test {

namespace {

using namespace client::sound;
using namespace client::sound::sources;
using sound_fixture::named;

FireClusterIn cluster(std::uint64_t key, float x, std::uint32_t cells, float length = 4.0F) {
    FireClusterIn c;
    c.key = key;
    c.cells = cells;
    c.intensity = 1.0F;
    c.lo = {x, 0.0F, 0.0F};
    c.hi = {x + length, 4.0F, 4.0F};
    c.centre = {x + length / 2.0F, 2.0F, 2.0F};
    c.length = length;
    return c;
}

struct Fire {
    FireSound f;
    SoundBank bank = sound_fixture::full_bank();
    SoundRng rng = SoundRng::from(8);
    SoundRequests frame(double now, const std::vector<FireClusterIn>* clusters, std::uint64_t generation = 1, double step = 1.0 / 60.0) {
        SoundRequests q;
        update_fire_sound(f, now, step, {0.0F, 2.0F, 2.0F}, clusters, generation, bank, rng, q);
        return q;
    }
};

TEST(SoundFire, LapsGrowIntoRoars) {
    struct Case {
        std::uint32_t cells;
        std::optional<float> lap, roar;
    };
    for (const Case& c : {Case{32, 0.0F, std::nullopt}, Case{128, std::nullopt, 0.0F}, Case{80, -3.0103F, -3.0103F}}) {
        Fire fire;
        const std::vector<FireClusterIn> clusters{cluster(7, 5.0F, c.cells)};
        const SoundRequests q = fire.frame(0.0, &clusters);
        const float spread = 10.0F * std::log10(static_cast<float>(c.cells));
        ASSERT_EQ(named(q, "fire.lap").size(), c.lap ? 1U : 0U) << c.cells;
        ASSERT_EQ(named(q, "fire.roar").size(), c.roar ? 1U : 0U) << c.cells;
        if (c.lap) {
            const SoundRequest r = named(q, "fire.lap")[0];
            EXPECT_NEAR(r.gain_db, *c.lap + spread, 1e-3) << c.cells;
            EXPECT_EQ(r.keyed->key, FIRE_KEY | (7ULL * 8));
            EXPECT_EQ(r.keyed->hold_s, 0.25F);
            EXPECT_FLOAT_EQ(r.cutoff_hz, 400.0F + 1600.0F * static_cast<float>(c.cells) / 300.0F);
        }
        if (c.roar) {
            EXPECT_EQ(named(q, "fire.roar")[0].keyed->key, FIRE_KEY | (7ULL * 8 + 1));
        }
    }
}

TEST(SoundFire, PointsAlongLongFiresAndSixBedsAFrame) {
    struct Case {
        float length;
        std::size_t beds;
    };
    for (const Case& c : {Case{15.0F, 1}, Case{16.0F, 2}, Case{32.0F, 3}}) {
        Fire fire;
        const std::vector<FireClusterIn> clusters{cluster(1, 5.0F, 20, c.length)};
        EXPECT_EQ(named(fire.frame(0.0, &clusters), "fire.lap").size(), c.beds) << c.length;
    }
    Fire fire;
    std::vector<FireClusterIn> many;
    for (int i = 0; i < 5; ++i) many.push_back(cluster(10 + i, 5.0F + 10.0F * i, 80));
    const SoundRequests q = fire.frame(0.0, &many);
    EXPECT_EQ(named(q, "fire.lap").size() + named(q, "fire.roar").size(), 6U) << "at most six beds";
}

TEST(SoundFire, SixteenTracksTheNearestAndDeadFiresFade) {
    Fire fire;
    std::vector<FireClusterIn> clusters;
    for (int i = 0; i < 17; ++i) clusters.push_back(cluster(100 + i, 5.0F + 4.0F * i, 10));
    (void)fire.frame(0.0, &clusters);
    ASSERT_EQ(fire.f.tracks.size(), 16U);
    EXPECT_TRUE(std::none_of(fire.f.tracks.begin(), fire.f.tracks.end(), [](const FireTrack& t) { return t.key == 116; }));
    clusters.erase(clusters.begin());  // the nearest dies: the 17th gets its place
    (void)fire.frame(0.3, &clusters, 2);
    EXPECT_TRUE(std::any_of(fire.f.tracks.begin(), fire.f.tracks.end(), [](const FireTrack& t) { return t.key == 116; }));
    const std::vector<FireClusterIn> none;
    (void)fire.frame(0.6, &none, 3);
    EXPECT_FALSE(named(fire.frame(0.7, &none, 3), "fire.lap").empty()) << "the beds sound on for 0.45 s";
    EXPECT_TRUE(named(fire.frame(0.8, &none, 3), "fire.lap").empty());
}

TEST(SoundFire, GrainsShareABudgetOf150ASecond) {
    Fire fire;
    std::vector<FireClusterIn> clusters;
    for (int i = 0; i < 10; ++i) clusters.push_back(cluster(200 + i, 5.0F + 5.0F * i, 900));
    std::size_t grains = 0;
    for (int i = 0; i < 600; ++i) {
        const SoundRequests q = fire.frame(i / 60.0, &clusters);
        grains += named(q, "fire.grain_woody").size() + named(q, "fire.grain_leafy").size();
    }
    EXPECT_NEAR(static_cast<double>(grains), 1500.0, 150.0) << "ten seconds of ten large fires";
    EXPECT_EQ(fire.f.grains, grains);

    Fire slow;
    const std::vector<FireClusterIn> one{cluster(300, 5.0F, 400)};
    (void)slow.frame(0.0, &one);
    const std::uint64_t before = slow.f.grains;
    (void)slow.frame(0.1, &one, 1, 30.0);  // a very long frame: at most 0.1 s of grains (80/s)
    EXPECT_LE(slow.f.grains - before, 30U);
}

}  // namespace

}  // namespace client_sound_fire_test
