// The fire renderer's clusters as the fire sound reads them.
#include <gtest/gtest.h>

#include "client/fire/clusters.hpp"
#include "client/sound/source_fire_feeds.hpp"
#include "client/sound_feeds/sound_feeds.hpp"

namespace client_sound_feeds_fire_test {

namespace {

using client::fire::FireCluster;
using client::fire::FireClusters;
using client::sound::sources::FireClustersIn;

// Both clusters share one flat cell list and name their part of it as a half-open index range:
// cluster 11 takes entries 0 and 1, cluster 12 entry 2. The order of the cells therefore matters,
// and count has to equal end minus first.
FireClusters two_fires() {
    FireClusters f;
    f.generation = 7;
    f.cells = {{1, 2, 3}, {2, 2, 3}, {40, 5, 40}};
    FireCluster a;
    a.id = 11;
    a.first = 0, a.end = 2, a.count = 2;
    // The upper corner is one past the highest cell: cells at x 1 and 2 give a box from 1 to 3,
    // and the mean of their centres 1.5 and 2.5 gives the centroid 2.
    a.min = {1, 2, 3}, a.max = {3, 3, 4};
    a.centroid = {2, 2.5F, 3.5F};
    a.axis = {1, 0};
    a.extent = 2;
    a.heat = 0.4F;
    a.leafy = 0.5F;
    FireCluster b;
    b.id = 12;
    b.first = 2, b.end = 3, b.count = 1;
    b.min = {40, 5, 40}, b.max = {41, 6, 41};
    b.centroid = {40.5F, 5.5F, 40.5F};
    b.axis = {0, 1};
    b.extent = 1;
    b.heat = 0.9F;
    f.clusters = {a, b};
    return f;
}

TEST(SoundFeedsFire, EachClusterCarriesItsKeyBoxAxisHeatAndCellsAndTheHeatFollowsBetweenRebuilds) {
    FireClusters fire = two_fires();
    // The same object takes all three calls, so the later checks also cover what an earlier call
    // left in it.
    FireClustersIn in;
    client::sound_feeds::fire_clusters_for_sound(fire, in);
    ASSERT_EQ(in.clusters.size(), 2u);
    EXPECT_EQ(in.generation, 7u);
    const auto& a = in.clusters[0];
    EXPECT_EQ(a.key, 11u);
    EXPECT_EQ(a.cells, 2u);
    EXPECT_EQ(a.lo, (client::sound::Vec3{1, 2, 3}));
    EXPECT_EQ(a.hi, (client::sound::Vec3{3, 3, 4}));
    EXPECT_EQ(a.centre, (client::sound::Vec3{2, 2.5F, 3.5F}));
    EXPECT_EQ(a.axis_x, 1.0F);
    EXPECT_EQ(a.axis_z, 0.0F);
    EXPECT_EQ(a.length, 2.0F);
    EXPECT_FLOAT_EQ(a.intensity, 0.4F);
    EXPECT_FLOAT_EQ(a.leafy, 0.5F);
    ASSERT_EQ(a.burning.size(), 2u);
    EXPECT_EQ(a.burning[1], (std::array<std::int32_t, 3>{2, 2, 3}));
    const auto& b = in.clusters[1];
    EXPECT_EQ(b.axis_z, 1.0F);
    ASSERT_EQ(b.burning.size(), 1u);
    EXPECT_EQ(b.burning[0], (std::array<std::int32_t, 3>{40, 5, 40}));

    // The heat refresh between rebuilds reaches the sound; the cells stay where they were.
    fire.clusters[1].heat = 0.1F;
    // The generation stays 7 for the next call, so the address of the cell storage must survive
    // while the heat changes.
    const auto* cells_before = in.cells.data();
    client::sound_feeds::fire_clusters_for_sound(fire, in);
    EXPECT_FLOAT_EQ(in.clusters[1].intensity, 0.1F);
    EXPECT_EQ(in.cells.data(), cells_before);

    // A rebuild with one fire gone: the list follows and the cells point into the new list.
    fire.generation = 8;
    fire.cells = {{40, 5, 40}};
    fire.clusters = {fire.clusters[1]};
    // The kept fire's range has to move with the shorter list: its cell was entry 2 and is now
    // entry 0.
    fire.clusters[0].first = 0, fire.clusters[0].end = 1;
    client::sound_feeds::fire_clusters_for_sound(fire, in);
    ASSERT_EQ(in.clusters.size(), 1u);
    EXPECT_EQ(in.generation, 8u);
    EXPECT_EQ(in.clusters[0].key, 12u);
    ASSERT_EQ(in.clusters[0].burning.size(), 1u);
    // Equal addresses show that the cluster views the shared list instead of holding its own
    // cells, so a view left from the previous list would fail here.
    EXPECT_EQ(in.clusters[0].burning.data(), in.cells.data());
}

}  // namespace

}  // namespace client_sound_feeds_fire_test
