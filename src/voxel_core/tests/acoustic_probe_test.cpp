/*
 * Checks acoustic_probe on hand-made samples: means and reverb weights on fresh probes, then the
 * level history, where the order of calls on one ProbeSamples matters.
 */
#include "voxel_core/mesh/acoustic_probe.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace voxel_core_acoustic_probe_test {

namespace {

using namespace voxel_core::mesh;

TEST(AcousticProbe, ReverbWeightsByMeanDistance) {
    struct Case {
        float distance;
        std::array<float, 4> weights;
    };
    // sqrt(40), about 6.32, is the geometric mean of the 4 and 10 cases; the even split is
    // expected there, not at their midpoint 7.
    const Case cases[] = {
        {1.5f, {1, 0, 0, 0}},  {2.0f, {1, 0, 0, 0}},      {4.0f, {0, 1, 0, 0}},   {std::sqrt(40.0f), {0, 0.5f, 0.5f, 0}},
        {10.0f, {0, 0, 1, 0}}, {std::sqrt(250.0f), {0, 0, 0.5f, 0.5f}}, {30.0f, {0, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        ProbeSamples p;
        // Distances of 0.5 and 1.5 times c.distance average to it, and reflectivities 0.9 and 0.5
        // to 0.7.
        p.samples = {{c.distance * 0.5f, 0.9f}, {c.distance * 1.5f, 0.5f}};
        const ProbeSummary s = acoustic_probe(p, 1.0f);
        EXPECT_FLOAT_EQ(s.mean_distance, c.distance);
        EXPECT_FLOAT_EQ(s.mean_reflectivity, 0.7f);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(s.reverb_weights[i], c.weights[i], 1e-5f) << c.distance << " " << i;
    }
}

TEST(AcousticProbe, LevelHistory) {
    ProbeSamples p;
    ProbeSummary s = acoustic_probe(p, 1.0f);  // no samples
    EXPECT_EQ(s.reverb_weights, (std::array<float, 4>{}));
    EXPECT_EQ(s.mean_distance, 0.0f);
    EXPECT_EQ(s.level, -120.0f);

    p.samples = {{3.0f, 1.0f}};
    s = acoustic_probe(p, 0.0f);  // open above: stored value 0
    EXPECT_EQ(p.level_history[1], 0.0f);
    EXPECT_EQ(s.enclosure, 0.0f);
    EXPECT_EQ(s.level, -120.0f);

    p = {};
    p.samples = {{3.0f, 1.0f / 0.5011872f}};
    s = acoustic_probe(p, 1.0f);  // first probe after a reset divides by 1: mean 1 -> 0 dB
    EXPECT_NEAR(s.level, 0.0f, 1e-5f);
    // Only the samples go; the history stays, and an empty probe still adds a 0 to it.
    p.samples.clear();
    s = acoustic_probe(p, 1.0f);  // mean (1 + 0) / 2
    EXPECT_NEAR(s.level, 20.0f * std::log10(0.5f), 1e-4f);
    for (int i = 0; i < 2; ++i) acoustic_probe(p, 1.0f);
    EXPECT_EQ(p.history_count, 4u);
    // This replaces the 1 of the first probe, so four zeros are left and the level drops to its
    // floor.
    s = acoustic_probe(p, 1.0f);  // the fifth overwrites the first slot
    EXPECT_EQ(p.next_slot, 1u);
    EXPECT_EQ(s.level, -120.0f);

    // 20 * log10(1e-7) would be -140, so the last two cases check the floor at -120.
    for (auto [mean, db] : std::vector<std::pair<float, float>>{{0.001f, -60.0f}, {1e-7f, -120.0f}, {1e-9f, -120.0f}}) {
        ProbeSamples q;
        q.samples = {{1.0f, mean / 0.5011872f}};
        EXPECT_NEAR(acoustic_probe(q, 1.0f).level, db, 1e-3f) << mean;
    }
}

}  // namespace

}  // namespace voxel_core_acoustic_probe_test
