// Fire clusters over small sets of burning cells: joins, splits, stable ids, the cap.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "client/fire/clusters.hpp"

namespace client_fire_clusters_test {

using namespace client::fire;

namespace {

// Burning cells at world block positions, scanned chunk by chunk at time t.
struct Fires {
    BurningCells cells;
    FireClusters clusters;
    // The lists of the last set, kept so that a chunk whose cells are all gone can still be handed
    // an empty list. Emptied chunks stay in here for the life of the fixture.
    std::map<ChunkPos, std::vector<FlameCell>> by_chunk;

    // Replaces the whole scene: the blocks given are all that burns afterwards. It runs the steps
    // in the order a frame needs: new lists per chunk, then the changed chunks taken out of the
    // cells, then the rebuild.
    void set(const std::vector<Int3>& blocks, float t = 0.0f, std::uint8_t leafy = 0) {
        std::map<ChunkPos, std::vector<FlameCell>> next;
        // Start from the chunks known before. Without these empty entries a chunk that lost its
        // last cell would not be replaced, and its old cells would burn on.
        for (const auto& [c, _] : by_chunk) next[c];
        for (const Int3 b : blocks) {
            FlameCell f;
            // The mask and the shift split a position into a chunk of 32 and a place inside it,
            // and agree below zero too: block -1 is place 31 of chunk -1, as -32 + 31 = -1.
            f.x = b.x & 31;
            f.y = b.y & 31;
            f.z = b.z & 31;
            f.fuel = 1;
            f.leafy = leafy;
            next[{b.x >> 5, b.y >> 5, b.z >> 5}].push_back(f);
        }
        for (auto& [c, list] : next) {
            // Scan order is y, then z, then x. The rebuild takes a quicker way for lists in this
            // order, so the fixture has to keep to it.
            std::sort(list.begin(), list.end(),
                      [](const FlameCell& a, const FlameCell& b) { return std::tie(a.y, a.z, a.x) < std::tie(b.y, b.z, b.x); });
            cells.replace_chunk_cells(c, list, t);
        }
        by_chunk = next;
        // Take the list before the rebuild and clear it after the move, as a moved-from vector has
        // no promised content. Each set then reports its own changes alone.
        std::vector<ChunkPos> changed = std::move(cells.changed);
        cells.changed.clear();
        build_fire_clusters(clusters, cells, changed, t, camera);
    }
    // Decides which fires are kept once there are more than the cap, so it must be set before
    // set() is called.
    glm::vec3 camera{0.0f};
    const std::vector<FireCluster>& all() const { return clusters.clusters; }
};

// Both ends are included: 24 to 31 gives 8 cells.
std::vector<Int3> line_x(std::int32_t from, std::int32_t to, std::int32_t y = 0, std::int32_t z = 0) {
    std::vector<Int3> out;
    for (std::int32_t x = from; x <= to; ++x) out.push_back({x, y, z});
    return out;
}

}  // namespace

TEST(FireClusters, OneCellCluster) {
    Fires f;
    f.set({{3, 5, 7}}, 12.0f, 255);
    ASSERT_EQ(f.all().size(), 1u);
    const FireCluster& k = f.all()[0];
    EXPECT_EQ(k.id, 1u);
    EXPECT_EQ(k.born, 12.0f);
    EXPECT_EQ(k.count, 1u);
    EXPECT_EQ(k.min, glm::vec3(3, 5, 7));
    // The box runs along block faces, so one block at 3 spans 3 to 4 and its centroid lies at 3.5.
    EXPECT_EQ(k.max, glm::vec3(4, 6, 8));
    EXPECT_EQ(k.centroid, glm::vec3(3.5f, 5.5f, 7.5f));
    EXPECT_EQ(k.extent, 1.0f);
    // Both sides are 1 long, and a tie goes to x.
    EXPECT_EQ(k.axis, glm::vec2(1, 0));
    // Leafy is stored as a byte and averaged as a share, 255 being 1.0.
    EXPECT_FLOAT_EQ(k.leafy, 1.0f);
    EXPECT_FLOAT_EQ(k.heat, 0.4f) << "a new cell at its start";
    EXPECT_EQ(f.clusters.cells, (std::vector<Int3>{{3, 5, 7}}));
}

// Cells are gathered into bins 4 blocks wide, and bins that touch by a face, edge or corner are
// one fire. Blocks 0 and 3 share bin 0 and so join without touching; blocks 0 and 8 lie in bins 0
// and 2 with bin 1 empty and stay apart.
TEST(FireClusters, JoinsByTouchingBins) {
    struct Row {
        const char* what;
        std::vector<Int3> blocks;
        std::size_t clusters;
    } rows[] = {
        {"corner touch across a bin border", {{3, 3, 3}, {4, 4, 4}}, 1},
        {"three apart in one bin", {{0, 0, 0}, {3, 0, 0}}, 1},
        {"an empty bin between", {{0, 0, 0}, {8, 0, 0}}, 2},
        {"diagonal bins below and ahead", {{4, 4, 0}, {0, 0, 4}}, 1},
        {"negative coordinates across the origin", {{-1, -1, -1}, {0, 0, 0}}, 1},
        {"two bins apart in z", {{0, 0, 0}, {0, 0, 9}}, 2},
        {"nothing", {}, 0},
    };
    for (const Row& r : rows) {
        Fires f;
        f.set(r.blocks);
        EXPECT_EQ(f.all().size(), r.clusters) << r.what;
        // The counts of all clusters must add up to the blocks given: a cell lost, or listed under
        // two fires, would show here even where the number of fires is right.
        std::uint32_t count = 0;
        for (const auto& k : f.all()) count += k.count;
        EXPECT_EQ(count, r.blocks.size()) << r.what;
        EXPECT_EQ(f.clusters.cells.size(), r.blocks.size()) << r.what;
    }
}

TEST(FireClusters, AxisFollowsTheLongerSideAndClustersOrderBySmallestBinKey) {
    Fires f;
    // The fire at x 40 is wider along z (3 against 1) and the one at z 20 along x (2 against 1).
    // Their bins are at z 0 and z 5, so the first comes first in spite of its larger x.
    f.set({{40, 0, 0}, {40, 0, 1}, {40, 0, 2}, {0, 0, 20}, {1, 0, 20}});
    ASSERT_EQ(f.all().size(), 2u);
    // Keys order by z first: the cluster at z 0..2 comes first.
    EXPECT_EQ(f.all()[0].axis, glm::vec2(0, 1));
    EXPECT_EQ(f.all()[0].extent, 3.0f);
    EXPECT_EQ(f.all()[1].axis, glm::vec2(1, 0));
    EXPECT_EQ(f.all()[1].extent, 2.0f);
    Fires square;
    square.set({{0, 0, 0}, {1, 0, 1}});
    EXPECT_EQ(square.all()[0].axis, glm::vec2(1, 0)) << "equal sides";
}

// Ids are handed on by overlap with the frame before, so this test must run its frames in order on
// one state: each step depends on the ids left by the last.
TEST(FireClusters, IdsSurviveSpreadSplitAndMerge) {
    Fires f;
    f.set(line_x(24, 31), 1.0f);
    ASSERT_EQ(f.all().size(), 1u);
    EXPECT_EQ(f.all()[0].id, 1u);
    // Spread across the chunk border: one fire, same id, same birth.
    f.set(line_x(24, 40), 2.0f);
    ASSERT_EQ(f.all().size(), 1u);
    EXPECT_EQ(f.all()[0].id, 1u);
    EXPECT_EQ(f.all()[0].born, 1.0f);
    EXPECT_EQ(f.all()[0].count, 17u);
    // Cut in two: the part with the smaller bin key keeps the id, the other is new.
    std::vector<Int3> cut = line_x(24, 27);
    for (const Int3 b : line_x(36, 40)) cut.push_back(b);
    f.set(cut, 3.0f);
    ASSERT_EQ(f.all().size(), 2u);
    EXPECT_EQ(f.all()[0].id, 1u);
    EXPECT_EQ(f.all()[1].id, 2u);
    EXPECT_EQ(f.all()[1].born, 3.0f);
    // The counter holds the last id given out, not the next free one.
    EXPECT_EQ(f.clusters.next_id, 2u);
    // Joined again: the smallest old id wins, and its birth.
    f.set(line_x(24, 40), 4.0f);
    ASSERT_EQ(f.all().size(), 1u);
    EXPECT_EQ(f.all()[0].id, 1u);
    EXPECT_EQ(f.all()[0].born, 1.0f);
    // Gone and back: a new fire.
    f.set({}, 5.0f);
    EXPECT_TRUE(f.all().empty());
    const auto gen = f.clusters.generation;
    f.set(line_x(24, 26), 6.0f);
    EXPECT_EQ(f.all()[0].id, 3u);
    EXPECT_EQ(f.clusters.generation, gen + 1);
}

// Near the origin bins are joined by their keys' arithmetic; four million blocks out, where the
// keys' lanes wrap, by a lookup of each neighbour. The same fires, frame by frame, cluster alike
// either way: the same cells, boxes, axes and ids (the shape keeps clear of the lanes' wrap, so
// the key order is the same). Touching across chunk borders, at diagonals, and with a split.
TEST(FireClusters, FarFiresClusterAsNearOnes) {
    const std::vector<std::vector<Int3>> frames = {
        {{0, 0, 0}, {3, 0, 0}, {4, 0, 0}, {8, 4, 4}, {31, 5, 31}, {32, 4, 32}, {20, 40, 20}, {-1, 0, 0}},
        {{0, 0, 0}, {4, 0, 0}, {8, 4, 4}, {12, 0, 8}, {31, 5, 31}, {33, 1, 36}, {20, 40, 20}, {16, 36, 24}, {-5, -3, 2}},
        {{0, 0, 0}, {12, 0, 8}, {31, 5, 31}, {33, 1, 36}, {16, 36, 24}, {-5, -3, 2}, {-9, -7, 6}},
        {{0, 0, 0}, {-9, -7, 6}},
    };
    const auto shifted = [](const std::vector<Int3>& blocks, Int3 by) {
        std::vector<Int3> out;
        for (const Int3 b : blocks) out.push_back({b.x + by.x, b.y + by.y, b.z + by.z});
        return out;
    };
    // All shifts are multiples of 4, so blocks keep their place in their bins. The far shift is
    // also a multiple of 32 but the near one is not, so chunk borders cut the two copies at
    // different places and must not matter.
    const Int3 near{-40, 0, -72}, far{(1 << 22) + 64, 0, -(1 << 22) + 64};
    Fires a, b;
    for (std::size_t k = 0; k < frames.size(); ++k) {
        const float t = static_cast<float>(k);
        a.set(shifted(frames[k], near), t);
        b.set(shifted(frames[k], far), t);
        // Stop here on a mismatch, as the loops below index both lists by the same number.
        ASSERT_EQ(a.all().size(), b.all().size()) << "frame " << k;
        // These two checks show that each state really took its own way: keys within the lanes
        // near the origin, the lookup far out. If both took the same one, the comparison would
        // prove nothing.
        for (const auto& [_, bins] : a.clusters.chunks) EXPECT_TRUE(bins.in_lanes);
        for (const auto& [_, bins] : b.clusters.chunks) EXPECT_FALSE(bins.in_lanes);
        for (std::size_t c = 0; c < a.all().size(); ++c) {
            const FireCluster &x = a.all()[c], &y = b.all()[c];
            const glm::vec3 dn(near.x, near.y, near.z), df(far.x, far.y, far.z);
            EXPECT_EQ(x.id, y.id) << "frame " << k << " cluster " << c;
            EXPECT_EQ(x.count, y.count) << "frame " << k << " cluster " << c;
            // The differences are exact: whole blocks near 2^22 are well below 2^24, where a float
            // stops holding each integer. A centroid out there would round to steps of 0.5, so it
            // is not among the values compared.
            EXPECT_EQ(x.min - dn, y.min - df) << "frame " << k << " cluster " << c;
            EXPECT_EQ(x.max - dn, y.max - df) << "frame " << k << " cluster " << c;
            EXPECT_EQ(x.axis, y.axis) << "frame " << k << " cluster " << c;
            // Each cluster owns the half-open range first to end of the shared cell list, so the
            // same index reads the same cell in both states.
            for (std::uint32_t i = x.first; i < x.end; ++i) {
                const Int3 p = a.clusters.cells[i], q = b.clusters.cells[i];
                EXPECT_EQ((Int3{p.x - near.x, p.y - near.y, p.z - near.z}), (Int3{q.x - far.x, q.y - far.y, q.z - far.z}));
            }
        }
    }
    EXPECT_EQ(a.clusters.next_id, b.clusters.next_id);
    // Each live fire has its own id, so a counter above their number means that some ids were
    // given and retired. Without that the id checks above would only have seen fires that stay.
    EXPECT_GT(a.clusters.next_id, a.all().size()) << "the frames split and renamed some fires";
}

// A rebuild keeps its list of the chunks between rebuilds; a copy of the state must list its own.
TEST(FireClusters, ACopiedStateRebuildsFromItsOwnChunks) {
    Fires f;
    f.set(line_x(0, 40));
    FireClusters copy = f.clusters;
    // Empty the original after the copy: anything in the copy that still pointed at the original's
    // chunks would now find them gone.
    f.clusters = FireClusters{};
    // Only chunk 1 is rescanned. The 32 cells of chunk 0 have to come from the bins the copy
    // brought along, which is why 41 are expected and not 9.
    const std::vector<ChunkPos> changed{{1, 0, 0}};
    build_fire_clusters(copy, f.cells, changed, 1.0f, {});
    ASSERT_EQ(copy.clusters.size(), 1u);
    EXPECT_EQ(copy.clusters[0].count, 41u);
    std::vector<Int3> listed = copy.cells;
    std::sort(listed.begin(), listed.end(), [](Int3 a, Int3 b) { return a.x < b.x; });
    EXPECT_EQ(listed, line_x(0, 40));
}

// A steady fire changes the same chunks frame after frame; chunks that go, come back or change
// in another order must still rebuild as a fresh state would.
TEST(FireClusters, ChunksThatGoAndComeBackRebuildAsAFreshState) {
    Fires f;
    const std::vector<Int3> near = line_x(0, 40), far = line_x(70, 80, 0, 40);
    std::vector<Int3> both = near;
    both.insert(both.end(), far.begin(), far.end());
    // Holds each chunk that either part touches, and {2, 0, 0}, which has no cells: z 40 puts the
    // far row in chunk z 1.
    const std::vector<ChunkPos> all{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 0, 1}};
    // Builds a new state from the same cells and compares shape and listed cells. Ids and births
    // are left out, since the fresh state starts its numbering and its clock anew.
    const auto check = [&](const char* frame) {
        SCOPED_TRACE(frame);
        FireClusters fresh;
        build_fire_clusters(fresh, f.cells, all, 1.0f, {});
        ASSERT_EQ(f.all().size(), fresh.clusters.size());
        for (std::size_t k = 0; k < fresh.clusters.size(); ++k) {
            EXPECT_EQ(f.all()[k].count, fresh.clusters[k].count);
            EXPECT_EQ(f.all()[k].min, fresh.clusters[k].min);
            EXPECT_EQ(f.all()[k].max, fresh.clusters[k].max);
        }
        EXPECT_EQ(f.clusters.cells, fresh.cells);
    };
    f.set(both);
    // The second set names the same chunks again, which is the steady case where a kept list of
    // chunks can be used once more.
    f.set(both);
    check("steady");
    f.set(near);
    // The far chunk is handed an empty list a second time here, now that it is already gone.
    f.set(near);
    check("far chunk gone");
    f.set(both);
    check("far chunk back");
    // The same chunks changed in another order, one of them gone again.
    f.cells.replace_chunk_cells({2, 0, 1}, {}, 1.0f);
    f.cells.changed.clear();
    const std::vector<ChunkPos> turned{{2, 0, 1}, {1, 0, 0}, {0, 0, 0}, {2, 0, 0}};
    build_fire_clusters(f.clusters, f.cells, turned, 1.0f, {});
    check("turned, far chunk gone");
    f.set(both);
    f.set(both);
    check("steady again");
}

TEST(FireClusters, GenerationRisesWithEveryChangedFrame) {
    Fires f;
    f.set({}, 0.0f);
    EXPECT_EQ(f.clusters.generation, 0u) << "no chunk changed";
    // Passed by hand, as the fixture knows no chunks yet and would report none. The generation
    // counts rebuilds, not fires, so it rises even though nothing burns.
    std::vector<ChunkPos> changed{{0, 0, 0}};
    build_fire_clusters(f.clusters, f.cells, changed, 0.0f, {});
    EXPECT_EQ(f.clusters.generation, 1u) << "a changed chunk without cells still rebuilds";
    EXPECT_TRUE(f.all().empty());
    EXPECT_TRUE(f.clusters.cells.empty());
}

TEST(FireClusters, KeepsThe256NearestInOrder) {
    Fires f;
    std::vector<Int3> blocks;
    // Blocks 8 apart leave an empty bin between them, so each is a fire of its own. The first 256
    // fill the grid; the last, i = 256, lands at x 0, z 128.
    for (std::int32_t i = 0; i < 257; ++i) blocks.push_back({(i % 16) * 8, 0, (i / 16) * 8});
    f.camera = glm::vec3(0.0f);
    f.set(blocks);
    ASSERT_EQ(f.all().size(), 256u);
    // A 16 x 16 grid 8 blocks apart and one more at z 128: the grid's far corner is the farthest.
    const Int3 farthest{120, 0, 120};
    for (const auto& k : f.all()) EXPECT_NE(k.min, glm::vec3(120, 0, 120));
    const FlatBin* dropped = nullptr;
    // A dropped fire keeps its bin in the flat list and in its chunk; only its cluster number says
    // that it has no cluster. Code that goes from bins to clusters must test for NO_CLUSTER first.
    for (const FlatBin& fb : f.clusters.flat) {
        if (fb.bin == bin_of(farthest)) dropped = &fb;
    }
    ASSERT_NE(dropped, nullptr);
    EXPECT_EQ(f.clusters.chunks.at(dropped->chunk).cluster_of(dropped->index), NO_CLUSTER);
    for (std::size_t i = 1; i < f.all().size(); ++i) {
        EXPECT_LT(bin_key(bin_of({int(f.all()[i - 1].min.x), 0, int(f.all()[i - 1].min.z)})),
                  bin_key(bin_of({int(f.all()[i].min.x), 0, int(f.all()[i].min.z)})))
            << "the kept clusters keep their order";
        // The ranges follow each other without a gap, so the cells of the dropped fire were taken
        // out of the list and not just skipped.
        EXPECT_EQ(f.all()[i].first, f.all()[i - 1].end);
    }
    EXPECT_EQ(f.clusters.cells.size(), 256u);
}

TEST(FireClusters, HeatRefreshesEveryHalfSecond) {
    Fires f;
    f.set({{1, 1, 1}}, 10.0f);
    const float h0 = f.all()[0].heat;
    EXPECT_FLOAT_EQ(h0, 0.4f);
    // An empty list of changes means no rebuild: such calls can only refresh the heat, and only
    // when it is at least half a second old.
    build_fire_clusters(f.clusters, f.cells, {}, 10.0f, {});
    EXPECT_EQ(f.all()[0].heat, h0);
    build_fire_clusters(f.clusters, f.cells, {}, 10.4f, {});
    EXPECT_EQ(f.all()[0].heat, h0) << "less than 0.5 s on: the heat stands";
    build_fire_clusters(f.clusters, f.cells, {}, 11.0f, {});
    EXPECT_FLOAT_EQ(f.all()[0].heat, 1.28f);
    // The wait counts from the last refresh at 11.0 and not from the birth, so 0.2 s later the
    // value stands.
    build_fire_clusters(f.clusters, f.cells, {}, 11.2f, {});
    EXPECT_FLOAT_EQ(f.all()[0].heat, 1.28f) << "a frozen or slow clock refreshes no more";
}

// The refresh reads the cells where they burn: a list changed with no rebuild is a fault, and loud.
TEST(FireClusters, HeatRefreshOfCellsChangedWithoutARebuildDies) {
    Fires f;
    f.set({{1, 1, 1}, {2, 1, 1}}, 10.0f);
    // Takes a cell away behind the state's back: the cluster still counts two, the chunk holds
    // one.
    f.cells.chunks.at({0, 0, 0}).pop_back();
    // The time matters: 11.0 is a full second on, so a refresh is due and reads the cells. Within
    // the first half second the call would return without looking at them.
    EXPECT_DEATH(build_fire_clusters(f.clusters, f.cells, {}, 11.0f, {}), "changed without its rebuild");
}

TEST(FireClusters, ListedCellsCarryClassStateAndTier) {
    struct Row {
        std::uint32_t n;
        std::uint8_t cls;
    } classes[] = {{1, 0}, {2, 1}, {10, 2}, {50, 3}, {51, 11}, {199, 11}, {200, 12}};
    for (const Row& r : classes) EXPECT_EQ(cluster_class(r.n), r.cls) << r.n;

    Fires f;
    // Fifty cells in one row, the most that class 3 takes, laid across the border at 32 so that
    // two chunk origins turn up in the list.
    f.set(line_x(0, 49, 0, 0), 0.0f);
    std::vector<ClusterCell> out;
    list_cluster_cells(f.clusters, f.cells, 0.5f, {{0.5f, 0.0f, 0.5f}, 1.0f}, out);
    ASSERT_EQ(out.size(), 50u);
    for (const auto& c : out) EXPECT_EQ(c.cls, 3);
    EXPECT_EQ(out[0].flags, CELL_IGNITING);
    // The cell at x 32 lies in chunk 1: its centre 32 blocks from the view.
    const auto at = [&](std::int32_t wx) {
        return *std::find_if(out.begin(), out.end(), [&](const ClusterCell& c) { return c.origin.x + c.x == wx; });
    };
    EXPECT_EQ(at(31).tier, 0);
    EXPECT_EQ(at(32).tier, 1);
    EXPECT_EQ(at(32).origin, Int3(32, 0, 0));
    // The centre is given from the chunk's origin, not from the world's: x 32 is local 0, so 0.5.
    EXPECT_EQ(at(32).centre, glm::vec3(0.5f, 0.0f, 0.5f));
    // Moving the view to -63.5 puts the centres of cells 31 and 32 at 31.5 + 63.5 = 95 and 32.5 +
    // 63.5 = 96 blocks. The far tier begins at 96 itself, as the middle one did at 32.
    list_cluster_cells(f.clusters, f.cells, 61.0f, {{-63.5f, 0.0f, 0.5f}, 1.0f}, out);
    EXPECT_EQ(at(31).tier, 1) << "95 blocks";
    EXPECT_EQ(at(32).tier, 2) << "96 blocks";
    EXPECT_EQ(out[0].flags, CELL_STEADY) << "a minute on";
    // Scale: at 0.5 the first tier ends at 16 blocks.
    list_cluster_cells(f.clusters, f.cells, 0.5f, {{0.5f, 0.0f, 0.5f}, 0.5f}, out);
    EXPECT_EQ(at(15).tier, 0);
    EXPECT_EQ(at(16).tier, 1);
    BurningCells none;
    // The clusters still name 50 cells here, but none of them burns any more. The list comes back
    // empty, so old entries are cleared and cells without a match are left out.
    list_cluster_cells(f.clusters, none, 0.5f, {}, out);
    EXPECT_TRUE(out.empty());
}

// Lists in scan order are dealt into their bins, and a scene whose box of bins is small for its
// bins is read off a bit box; lists out of that order are sorted, and a scene spread wide takes a
// sort of its bins and a walk of their keys. Frame by frame each way gives the same clusters: the
// same ids, births, counts, boxes and cells (the far part shifted back), through splits and joins.
TEST(FireClusters, ListsOutOfOrderAndWideScenesClusterAlike) {
    const std::vector<std::vector<Int3>> frames = {
        {{0, 0, 0}, {3, 0, 0}, {4, 0, 0}, {8, 4, 4}, {31, 5, 31}, {32, 4, 32}, {20, 40, 20}, {-1, 0, 0}},
        {{0, 0, 0}, {4, 0, 0}, {8, 4, 4}, {12, 0, 8}, {31, 5, 31}, {33, 1, 36}, {20, 40, 20}, {16, 36, 24}, {-5, -3, 2}},
        {{0, 0, 0}, {12, 0, 8}, {31, 5, 31}, {33, 1, 36}, {16, 36, 24}, {-5, -3, 2}, {-9, -7, 6}},
        {{0, 0, 0}, {-9, -7, 6}, {1, 1, 1}},
    };
    // The scene twice, the second copy `apart` blocks on in z (always after the first in key order).
    struct Run {
        std::int32_t apart;
        bool reversed;
        BurningCells cells;
        FireClusters clusters;
    };
    // The wide gap is longer by 200 whole chunks, so the second copy sits at the same places
    // within its bins and chunks as in the close run. Only the empty space between the copies
    // differs.
    constexpr std::int32_t CLOSE = 100, WIDE = CLOSE + 32 * 200;
    // The first run is the base. The second changes only the order of the lists, the third only
    // the spread, so a difference points to one cause.
    Run runs[] = {{CLOSE, false, {}, {}}, {CLOSE, true, {}, {}}, {WIDE, false, {}, {}}};
    for (std::size_t k = 0; k < frames.size(); ++k) {
        const float t = static_cast<float>(k);
        for (Run& r : runs) {
            std::map<ChunkPos, std::vector<FlameCell>> next;
            for (const auto& [c, _] : r.cells.chunks) next[c];
            // The frames reach from z 0 to 36, so a copy 100 on starts well clear of the first and
            // no bin of one touches the other.
            for (const std::int32_t dz : {0, r.apart}) {
                for (const Int3 b : frames[k]) {
                    FlameCell f;
                    f.x = b.x & 31;
                    f.y = b.y & 31;
                    f.z = (b.z + dz) & 31;
                    f.fuel = 1;
                    next[{b.x >> 5, b.y >> 5, (b.z + dz) >> 5}].push_back(f);
                }
            }
            for (auto& [c, list] : next) {
                std::sort(list.begin(), list.end(),
                          [](const FlameCell& a, const FlameCell& b) { return std::tie(a.y, a.z, a.x) < std::tie(b.y, b.z, b.x); });
                r.cells.replace_chunk_cells(c, list, t);
                // Reversed after the cells are stored and before the rebuild, so it is the rebuild
                // that meets a list out of scan order.
                if (r.reversed) std::reverse(r.cells.chunks[c].begin(), r.cells.chunks[c].end());
            }
            std::vector<ChunkPos> changed = std::move(r.cells.changed);
            r.cells.changed.clear();
            build_fire_clusters(r.clusters, r.cells, changed, t, {});
            // Even the wide run stays within the key lanes. It tests the sort and the walk of the
            // keys, not the lookup used for far fires.
            for (const auto& [_, bins] : r.clusters.chunks) EXPECT_TRUE(bins.in_lanes);
        }
        const FireClusters& base = runs[0].clusters;
        for (std::size_t w = 1; w < std::size(runs); ++w) {
            const FireClusters& other = runs[w].clusters;
            const std::int32_t shift = runs[w].apart - CLOSE;
            // Maps a cell of the wide run's second copy to where the close run has it. The limit
            // is 40 below the copy's start, above all of the first copy; in the reversed run no
            // cell gets that far and the shift is 0 anyway.
            const auto back = [&](Int3 p) { return p.z >= WIDE - 40 ? Int3{p.x, p.y, p.z - shift} : p; };
            ASSERT_EQ(base.clusters.size(), other.clusters.size()) << "frame " << k << " run " << w;
            for (std::size_t c = 0; c < base.clusters.size(); ++c) {
                const FireCluster &x = base.clusters[c], &y = other.clusters[c];
                // The same decision from the base run's side: a box starting at z 60 or more
                // belongs to the second copy and is moved forward by the shift, 6400 blocks in the
                // wide run.
                const float dz = x.min.z >= static_cast<float>(CLOSE - 40) ? static_cast<float>(shift) : 0.0f;
                EXPECT_EQ(x.id, y.id) << "frame " << k << " run " << w << " cluster " << c;
                EXPECT_EQ(x.born, y.born) << "frame " << k << " run " << w << " cluster " << c;
                EXPECT_EQ(x.count, y.count) << "frame " << k << " run " << w << " cluster " << c;
                EXPECT_EQ(x.min + glm::vec3(0, 0, dz), y.min) << "frame " << k << " run " << w << " cluster " << c;
                EXPECT_EQ(x.max + glm::vec3(0, 0, dz), y.max) << "frame " << k << " run " << w << " cluster " << c;
                EXPECT_EQ(x.axis, y.axis) << "frame " << k << " run " << w << " cluster " << c;
            }
            ASSERT_EQ(base.cells.size(), other.cells.size()) << "frame " << k << " run " << w;
            // Compared by index, so the order of the cells must agree too, not just which ones are
            // listed.
            for (std::size_t i = 0; i < base.cells.size(); ++i) EXPECT_EQ(base.cells[i], back(other.cells[i])) << "frame " << k;
        }
    }
    EXPECT_GT(runs[0].clusters.next_id, runs[0].clusters.clusters.size()) << "the frames split and renamed some fires";
    EXPECT_EQ(runs[0].clusters.next_id, runs[2].clusters.next_id);
}

namespace {

// A digest of everything a rebuild leaves: every field of every cluster, the cell lists, the
// counters, each chunk's bins (chunks in position order) and the flat list.
struct Digest {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    // Takes the value low byte first by shifts, so the byte order of the machine has no part in
    // it. Xor then multiply makes the result depend on the order of the values: calls put in
    // another order give another digest.
    void add(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) {
            h ^= (v >> (8 * i)) & 0xff;
            h *= 0x100000001b3ULL;
        }
    }
    // Goes by the bits and not by the value: 0.0 and -0.0 differ here, and so does the smallest
    // change in rounding.
    void add(float v) { add(static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(v))); }
    void add(Int3 v) {
        // By way of the unsigned 32-bit type a negative number is not widened with its sign: -1
        // goes in as 0x00000000ffffffff.
        add(static_cast<std::uint64_t>(static_cast<std::uint32_t>(v.x)));
        add(static_cast<std::uint64_t>(static_cast<std::uint32_t>(v.y)));
        add(static_cast<std::uint64_t>(static_cast<std::uint32_t>(v.z)));
    }
    void add(glm::vec3 v) {
        add(v.x);
        add(v.y);
        add(v.z);
    }
};

// The order of the calls is part of the result. A field added, left out or moved changes all
// recorded digests, even when the rebuild itself is the same.
std::uint64_t digest_of(const FireClusters& fc) {
    Digest d;
    d.add(fc.generation);
    d.add(fc.next_id);
    // The casts choose the integer overload: a 32-bit count converts to uint64_t and to float
    // equally well, and the bare call would be ambiguous.
    d.add(static_cast<std::uint64_t>(fc.clusters.size()));
    for (const FireCluster& k : fc.clusters) {
        d.add(k.id);
        d.add(k.axis.x);
        d.add(k.axis.y);
        // Packs the range into one value, first in the upper 32 bits and end in the lower.
        d.add(static_cast<std::uint64_t>(k.first) << 32 | k.end);
        d.add(static_cast<std::uint64_t>(k.count));
        d.add(k.min);
        d.add(k.max);
        d.add(k.centroid);
        d.add(k.heat);
        d.add(k.leafy);
        d.add(k.extent);
        d.add(k.born);
    }
    d.add(static_cast<std::uint64_t>(fc.cells.size()));
    for (const Int3 p : fc.cells) d.add(p);
    // Sorting a copy of the positions keeps the map's own order of iteration out of the digest.
    std::vector<Int3> chunks;
    for (const auto& [c, _] : fc.chunks) chunks.push_back(c);
    std::sort(chunks.begin(), chunks.end(), [](Int3 a, Int3 b) { return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z); });
    for (const Int3 c : chunks) {
        const ChunkBins& cb = fc.chunks.at(c);
        d.add(c);
        d.add(static_cast<std::uint64_t>(cb.cells.size()));
        for (const Int3 p : cb.blocks) d.add(p);
        d.add(static_cast<std::uint64_t>(cb.bin_count()));
        for (std::size_t i = 0; i < cb.bin_count(); ++i) {
            const FireBin b = cb.bin(i);
            d.add(static_cast<std::uint64_t>(b.first) << 32 | b.end);
            d.add(b.bin);
            d.add(b.sum);
            d.add(b.min);
            d.add(b.max);
            d.add(b.leafy);
            d.add(b.heat);
            // A bin's cluster number is part of the digest, so a change in which fires are dropped
            // shows here as well.
            d.add(static_cast<std::uint64_t>(b.cluster));
        }
    }
    d.add(static_cast<std::uint64_t>(fc.flat.size()));
    for (const FlatBin& f : fc.flat) {
        d.add(f.key);
        d.add(f.bin);
        d.add(f.chunk);
        d.add(static_cast<std::uint64_t>(f.index));
    }
    return d.h;
}

// A small seeded generator, the same on every platform.
struct Dice {
    std::uint64_t s;
    std::uint32_t next() {
        // Unsigned overflow wraps by definition, which is what makes the sequence the same
        // everywhere. The shift by 33 keeps the upper 31 bits.
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(s >> 33);
    }
    // Both ends can come up, and hi must not be below lo: the span hi - lo + 1 is a divisor. For
    // -128 to 127 it is 256.
    std::int32_t in(std::int32_t lo, std::int32_t hi) {
        return lo + static_cast<std::int32_t>(next() % static_cast<std::uint32_t>(hi - lo + 1));
    }
};

struct Cell {
    Int3 at;
    std::uint8_t fuel = 1, leafy = 0;
};
using Frame = std::vector<Cell>;

// May give the same position twice; run_frames sorts that out. Fuel is 0 for about one cell in
// four.
Frame random_box(Dice& dice, std::size_t n, Int3 lo, Int3 hi) {
    Frame out;
    for (std::size_t i = 0; i < n; ++i) {
        // The draws run x, y, z, fuel, leafy because braces are evaluated from left to right. As
        // arguments of a plain function call they would have no fixed order, and the scenes could
        // differ between compilers.
        out.push_back({{dice.in(lo.x, hi.x), dice.in(lo.y, hi.y), dice.in(lo.z, hi.z)},
                       static_cast<std::uint8_t>(dice.next() % 4 != 0),
                       static_cast<std::uint8_t>(dice.next())});
    }
    return out;
}

// Keeps each cell with a chance of 7 in 8 and adds `more` from the box.
Frame flicker(Dice& dice, const Frame& from, std::size_t more, Int3 lo, Int3 hi) {
    Frame out;
    for (const Cell& c : from) {
        if (dice.next() % 8 != 0) out.push_back(c);
    }
    // New cells go behind the kept ones. Where both name one position the kept cell wins, as the
    // first of a pair is the one used.
    for (const Cell& c : random_box(dice, more, lo, hi)) out.push_back(c);
    return out;
}

// Fills the box with both corners included. Leafy is cut to a byte, so it varies from cell to
// cell: x 43 and z 43 give 1634, which is 98 after the cut.
Frame blob(Int3 lo, Int3 hi) {
    Frame out;
    for (std::int32_t z = lo.z; z <= hi.z; ++z)
        for (std::int32_t y = lo.y; y <= hi.y; ++y)
            for (std::int32_t x = lo.x; x <= hi.x; ++x) out.push_back({{x, y, z}, 1, static_cast<std::uint8_t>(x * 37 + z)});
    return out;
}

Frame operator+(Frame a, const Frame& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Runs the frames through one cluster state, rescanning only the chunks whose cells changed,
// then refreshes the heat once without a change; the digest after each step.
std::vector<std::uint64_t> run_frames(const std::vector<Frame>& frames, glm::vec3 camera, bool reversed) {
    BurningCells cells;
    FireClusters clusters;
    std::map<ChunkPos, std::vector<FlameCell>> last;
    std::vector<std::uint64_t> out;
    float t = 0.25f;
    for (const Frame& frame : frames) {
        std::map<ChunkPos, std::vector<FlameCell>> next;
        // Chunks that burned in the last frame start out empty here, so one that lost all its
        // cells still reaches the comparison and is replaced.
        for (const auto& [c, _] : last) next[c];
        std::set<std::tuple<std::int32_t, std::int32_t, std::int32_t>> seen;
        for (const Cell& cell : frame) {
            // One cell per position, the first one given. Two with the same position would also
            // compare equal in the sort below, and their order would then be open.
            if (!seen.insert({cell.at.x, cell.at.y, cell.at.z}).second) continue;
            FlameCell f;
            f.x = cell.at.x & 31;
            f.y = cell.at.y & 31;
            f.z = cell.at.z & 31;
            f.fuel = cell.fuel;
            f.leafy = cell.leafy;
            next[{cell.at.x >> 5, cell.at.y >> 5, cell.at.z >> 5}].push_back(f);
        }
        // Positions, fuel and leafy decide whether a chunk changed. Both lists are in scan order
        // here, because reversing touches only the stored copy.
        const auto same = [](const std::vector<FlameCell>& a, const std::vector<FlameCell>& b) {
            return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const FlameCell& p, const FlameCell& q) {
                       return std::tie(p.x, p.y, p.z, p.fuel, p.leafy) == std::tie(q.x, q.y, q.z, q.fuel, q.leafy);
                   });
        };
        for (auto& [c, list] : next) {
            std::sort(list.begin(), list.end(),
                      [](const FlameCell& a, const FlameCell& b) { return std::tie(a.y, a.z, a.x) < std::tie(b.y, b.z, b.x); });
            const auto was = last.find(c);
            // An unchanged chunk is not stored again and so is not named as changed; its bins have
            // to be carried over from the frame before.
            if (was != last.end() && same(was->second, list)) continue;
            cells.replace_chunk_cells(c, list, t);
            // The test for the chunk comes first because operator[] would put an empty list in for
            // one that is gone.
            if (reversed && cells.chunks.contains(c)) std::reverse(cells.chunks[c].begin(), cells.chunks[c].end());
        }
        // Drop emptied chunks, so each is replaced with an empty list once and not again in later
        // frames.
        std::erase_if(next, [](const auto& e) { return e.second.empty(); });
        last = std::move(next);
        std::vector<ChunkPos> changed = std::move(cells.changed);
        cells.changed.clear();
        build_fire_clusters(clusters, cells, changed, t, camera);
        out.push_back(digest_of(clusters));
        // Steps of 0.75 s are exact in a float and longer than the half second between heat
        // refreshes, so the last call below does refresh.
        t += 0.75f;
    }
    build_fire_clusters(clusters, cells, {}, t, camera);
    out.push_back(digest_of(clusters));
    return out;
}

}  // namespace

// Seeded scenes, frame by frame: a rebuild gives exactly the recorded output, bit for bit.
TEST(FireClusters, RebuildsGiveTheRecordedOutput) {
    struct Scene {
        const char* what;
        std::vector<Frame> frames;
        glm::vec3 camera{0.0f};
        bool reversed = false;
    };
    // All scenes draw from this one generator, in the order they are written: the two boxes first,
    // then each flicker. A draw added or moved changes every later one and with it the recorded
    // digests.
    Dice dice{12345};
    const Int3 sparse_lo{-128, -16, -128}, sparse_hi{127, 47, 127};
    const Frame sparse = random_box(dice, 300, sparse_lo, sparse_hi);
    const Int3 dense_lo{-20, -4, -20}, dense_hi{19, 3, 19};
    const Frame dense = random_box(dice, 2000, dense_lo, dense_hi);
    Frame line;
    // Four hundred cells in one row, from x -150 to 249. A negative x wraps in the byte: -150
    // gives 106.
    for (std::int32_t x = -150; x < 250; ++x) line.push_back({{x, 7, 3}, 1, static_cast<std::uint8_t>(x)});
    // A diagonal of cells without fuel. Its start lies in a bin touching those of the row and each
    // step moves at most one bin, so both make one fire.
    for (std::int32_t i = 0; i < 120; ++i) line.push_back({{i, i / 2, -i}, 0, 9});
    Frame small;
    // Four hundred fires, 20 by 10 on two levels, more than the cap of 256. They start 12 blocks
    // apart on multiples of 4, so each fits in one bin with two empty ones between. For i = 5
    // there are three cells, (-40, 0, -40), (-39, 0, -39) and (-38, 0, -38), with fuel 0.
    for (std::int32_t i = 0; i < 400; ++i) {
        const Int3 at{(i % 20) * 12 - 100, (i / 200) * 12, (i / 20 % 10) * 12 - 40};
        for (std::int32_t j = 0; j <= i % 3; ++j) {
            small.push_back({{at.x + j, at.y, at.z + (i % 2) * j}, static_cast<std::uint8_t>(i % 5 != 0), 200});
        }
    }
    // Left fills bins 0 and 1 in x, right bins 3 and 4, so bin 2 keeps them apart. The bridge from
    // 6 to 13 covers bins 1 to 3 and joins them.
    const Frame left = blob({0, 0, 0}, {5, 2, 5}), right = blob({14, 0, 0}, {19, 2, 5}), bridge = blob({6, 1, 2}, {13, 1, 2});
    const Frame far_left = blob({40, 0, 40}, {43, 1, 43});
    // Three hundred chunks of empty space make the box around all bins far too large for the few
    // bins in it.
    const std::int32_t wide = 32 * 300;
    Frame apart = left + blob({wide, 0, 0}, {wide + 5, 2, 3});
    Scene scenes[] = {
        {"sparse", {sparse, flicker(dice, sparse, 40, sparse_lo, sparse_hi)}, {}, false},
        {"dense", {dense, flicker(dice, dense, 200, dense_lo, dense_hi), dense}, {}, false},
        {"dense, lists out of order", {dense, flicker(dice, dense, 200, dense_lo, dense_hi)}, {}, true},
        {"a long line", {line}, {}, false},
        {"many small fires, the far ones dropped", {small, flicker(dice, small, 30, {-100, 0, -40}, {140, 12, 80})}, {30, 0, 10}, false},
        {"fires merging and splitting",
         {left + right, left + bridge + right, left + right + far_left, left + bridge, right + far_left},
         {},
         false},
        {"scattered wide", {apart, apart + bridge, left}, {}, false},
    };
    // One row per scene in the order above, with one digest per frame and one for the last heat
    // refresh. The dense scene starts with the same digest in both orders, since the order of a
    // list must not show; the rows part at the second frame, where flicker draws other cells.
    const std::vector<std::vector<std::uint64_t>> recorded = {
        {0x8937188f6e937189ULL, 0x2751667863f91132ULL, 0x81c3d23bc43d0045ULL},
        {0xdbc081db70931cb8ULL, 0xb316509b273e092aULL, 0x1b5d26703ae0239eULL, 0xd6940ff4f1669823ULL},
        {0xdbc081db70931cb8ULL, 0x1147d7b2eabbfd7fULL, 0x2d80c8a9151b38daULL},
        {0x3368b9bc527653e6ULL, 0xb58974c208ce2696ULL},
        {0xc7eed13f3d79ed8cULL, 0x53104c3b2ae79127ULL, 0x7430663afb96ad26ULL},
        {0xa30d5202c64e56b5ULL, 0x49494435fef34713ULL, 0xa682558aec92fff7ULL, 0x4fda016189bca5aaULL, 0x690c0b8d13275612ULL,
         0x88baa2eda8f494b1ULL},
        {0xda9984d6a6d85176ULL, 0x43d3e0885cefa9f4ULL, 0xc6a63310edf3d246ULL, 0x642984b41850185dULL}
    };
    for (std::size_t s = 0; s < std::size(scenes); ++s) {
        const Scene& scene = scenes[s];
        const std::vector<std::uint64_t> got = run_frames(scene.frames, scene.camera, scene.reversed);
        std::ostringstream listed;
        // On a mismatch the message lists the new digests in the form of the table above.
        for (const std::uint64_t g : got) listed << "0x" << std::hex << g << "ULL, ";
        EXPECT_EQ(got, recorded[s]) << scene.what << ": " << listed.str();
    }
}

}  // namespace client_fire_clusters_test
