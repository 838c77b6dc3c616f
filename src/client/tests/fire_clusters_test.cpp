// Fire clusters over small sets of burning cells: joins, splits, stable ids, the cap.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "client/fire/clusters.hpp"

using namespace client::fire;

namespace {

// Burning cells at world block positions, scanned chunk by chunk at time t.
struct Fires {
    BurningCells cells;
    FireClusters clusters;
    std::map<ChunkPos, std::vector<FlameCell>> by_chunk;

    void set(const std::vector<Int3>& blocks, float t = 0.0f, std::uint8_t leafy = 0) {
        std::map<ChunkPos, std::vector<FlameCell>> next;
        for (const auto& [c, _] : by_chunk) next[c];
        for (const Int3 b : blocks) {
            FlameCell f;
            f.x = b.x & 31;
            f.y = b.y & 31;
            f.z = b.z & 31;
            f.fuel = 1;
            f.leafy = leafy;
            next[{b.x >> 5, b.y >> 5, b.z >> 5}].push_back(f);
        }
        for (auto& [c, list] : next) {
            std::sort(list.begin(), list.end(),
                      [](const FlameCell& a, const FlameCell& b) { return std::tie(a.y, a.z, a.x) < std::tie(b.y, b.z, b.x); });
            cells.replace_chunk_cells(c, list, t);
        }
        by_chunk = next;
        std::vector<ChunkPos> changed = std::move(cells.changed);
        cells.changed.clear();
        build_fire_clusters(clusters, cells, changed, t, camera);
    }
    glm::vec3 camera{0.0f};
    const std::vector<FireCluster>& all() const { return clusters.clusters; }
};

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
    EXPECT_EQ(k.max, glm::vec3(4, 6, 8));
    EXPECT_EQ(k.centroid, glm::vec3(3.5f, 5.5f, 7.5f));
    EXPECT_EQ(k.extent, 1.0f);
    EXPECT_EQ(k.axis, glm::vec2(1, 0));
    EXPECT_FLOAT_EQ(k.leafy, 1.0f);
    EXPECT_FLOAT_EQ(k.heat, 0.4f) << "a new cell at its start";
    EXPECT_EQ(f.clusters.cells, (std::vector<Int3>{{3, 5, 7}}));
}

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
        std::uint32_t count = 0;
        for (const auto& k : f.all()) count += k.count;
        EXPECT_EQ(count, r.blocks.size()) << r.what;
        EXPECT_EQ(f.clusters.cells.size(), r.blocks.size()) << r.what;
    }
}

TEST(FireClusters, AxisFollowsTheLongerSideAndClustersOrderBySmallestBinKey) {
    Fires f;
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
    const Int3 near{-40, 0, -72}, far{(1 << 22) + 64, 0, -(1 << 22) + 64};
    Fires a, b;
    for (std::size_t k = 0; k < frames.size(); ++k) {
        const float t = static_cast<float>(k);
        a.set(shifted(frames[k], near), t);
        b.set(shifted(frames[k], far), t);
        ASSERT_EQ(a.all().size(), b.all().size()) << "frame " << k;
        for (const auto& [_, bins] : a.clusters.chunks) EXPECT_TRUE(bins.in_lanes);
        for (const auto& [_, bins] : b.clusters.chunks) EXPECT_FALSE(bins.in_lanes);
        for (std::size_t c = 0; c < a.all().size(); ++c) {
            const FireCluster &x = a.all()[c], &y = b.all()[c];
            const glm::vec3 dn(near.x, near.y, near.z), df(far.x, far.y, far.z);
            EXPECT_EQ(x.id, y.id) << "frame " << k << " cluster " << c;
            EXPECT_EQ(x.count, y.count) << "frame " << k << " cluster " << c;
            EXPECT_EQ(x.min - dn, y.min - df) << "frame " << k << " cluster " << c;
            EXPECT_EQ(x.max - dn, y.max - df) << "frame " << k << " cluster " << c;
            EXPECT_EQ(x.axis, y.axis) << "frame " << k << " cluster " << c;
            for (std::uint32_t i = x.first; i < x.end; ++i) {
                const Int3 p = a.clusters.cells[i], q = b.clusters.cells[i];
                EXPECT_EQ((Int3{p.x - near.x, p.y - near.y, p.z - near.z}), (Int3{q.x - far.x, q.y - far.y, q.z - far.z}));
            }
        }
    }
    EXPECT_EQ(a.clusters.next_id, b.clusters.next_id);
    EXPECT_GT(a.clusters.next_id, a.all().size()) << "the frames split and renamed some fires";
}

TEST(FireClusters, GenerationRisesWithEveryChangedFrame) {
    Fires f;
    f.set({}, 0.0f);
    EXPECT_EQ(f.clusters.generation, 0u) << "no chunk changed";
    std::vector<ChunkPos> changed{{0, 0, 0}};
    build_fire_clusters(f.clusters, f.cells, changed, 0.0f, {});
    EXPECT_EQ(f.clusters.generation, 1u) << "a changed chunk without cells still rebuilds";
    EXPECT_TRUE(f.all().empty());
    EXPECT_TRUE(f.clusters.cells.empty());
}

TEST(FireClusters, KeepsThe256NearestInOrder) {
    Fires f;
    std::vector<Int3> blocks;
    for (std::int32_t i = 0; i < 257; ++i) blocks.push_back({(i % 16) * 8, 0, (i / 16) * 8});
    f.camera = glm::vec3(0.0f);
    f.set(blocks);
    ASSERT_EQ(f.all().size(), 256u);
    // A 16 x 16 grid 8 blocks apart and one more at z 128: the grid's far corner is the farthest.
    const Int3 farthest{120, 0, 120};
    for (const auto& k : f.all()) EXPECT_NE(k.min, glm::vec3(120, 0, 120));
    const FlatBin* dropped = nullptr;
    for (const FlatBin& fb : f.clusters.flat) {
        if (fb.bin == bin_of(farthest)) dropped = &fb;
    }
    ASSERT_NE(dropped, nullptr);
    EXPECT_EQ(f.clusters.chunks.at(dropped->chunk).bins[dropped->index].cluster, NO_CLUSTER);
    for (std::size_t i = 1; i < f.all().size(); ++i) {
        EXPECT_LT(bin_key(bin_of({int(f.all()[i - 1].min.x), 0, int(f.all()[i - 1].min.z)})),
                  bin_key(bin_of({int(f.all()[i].min.x), 0, int(f.all()[i].min.z)})))
            << "the kept clusters keep their order";
        EXPECT_EQ(f.all()[i].first, f.all()[i - 1].end);
    }
    EXPECT_EQ(f.clusters.cells.size(), 256u);
}

TEST(FireClusters, HeatRefreshesEveryHalfSecond) {
    Fires f;
    f.set({{1, 1, 1}}, 10.0f);
    const float h0 = f.all()[0].heat;
    EXPECT_FLOAT_EQ(h0, 0.4f);
    build_fire_clusters(f.clusters, f.cells, {}, 10.0f, {});
    EXPECT_EQ(f.all()[0].heat, h0);
    build_fire_clusters(f.clusters, f.cells, {}, 10.4f, {});
    EXPECT_EQ(f.all()[0].heat, h0) << "less than 0.5 s on: the heat stands";
    build_fire_clusters(f.clusters, f.cells, {}, 11.0f, {});
    EXPECT_FLOAT_EQ(f.all()[0].heat, 1.28f);
    build_fire_clusters(f.clusters, f.cells, {}, 11.2f, {});
    EXPECT_FLOAT_EQ(f.all()[0].heat, 1.28f) << "a frozen or slow clock refreshes no more";
}

TEST(FireClusters, ListedCellsCarryClassStateAndTier) {
    struct Row {
        std::uint32_t n;
        std::uint8_t cls;
    } classes[] = {{1, 0}, {2, 1}, {10, 2}, {50, 3}, {51, 11}, {199, 11}, {200, 12}};
    for (const Row& r : classes) EXPECT_EQ(cluster_class(r.n), r.cls) << r.n;

    Fires f;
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
    EXPECT_EQ(at(32).centre, glm::vec3(0.5f, 0.0f, 0.5f));
    list_cluster_cells(f.clusters, f.cells, 61.0f, {{-63.5f, 0.0f, 0.5f}, 1.0f}, out);
    EXPECT_EQ(at(31).tier, 1) << "95 blocks";
    EXPECT_EQ(at(32).tier, 2) << "96 blocks";
    EXPECT_EQ(out[0].flags, CELL_STEADY) << "a minute on";
    // Scale: at 0.5 the first tier ends at 16 blocks.
    list_cluster_cells(f.clusters, f.cells, 0.5f, {{0.5f, 0.0f, 0.5f}, 0.5f}, out);
    EXPECT_EQ(at(15).tier, 0);
    EXPECT_EQ(at(16).tier, 1);
    BurningCells none;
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
    constexpr std::int32_t CLOSE = 100, WIDE = CLOSE + 32 * 200;
    Run runs[] = {{CLOSE, false, {}, {}}, {CLOSE, true, {}, {}}, {WIDE, false, {}, {}}};
    for (std::size_t k = 0; k < frames.size(); ++k) {
        const float t = static_cast<float>(k);
        for (Run& r : runs) {
            std::map<ChunkPos, std::vector<FlameCell>> next;
            for (const auto& [c, _] : r.cells.chunks) next[c];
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
                if (r.reversed) std::reverse(r.cells.chunks[c].begin(), r.cells.chunks[c].end());
            }
            std::vector<ChunkPos> changed = std::move(r.cells.changed);
            r.cells.changed.clear();
            build_fire_clusters(r.clusters, r.cells, changed, t, {});
            for (const auto& [_, bins] : r.clusters.chunks) EXPECT_TRUE(bins.in_lanes);
        }
        const FireClusters& base = runs[0].clusters;
        for (std::size_t w = 1; w < std::size(runs); ++w) {
            const FireClusters& other = runs[w].clusters;
            const std::int32_t shift = runs[w].apart - CLOSE;
            const auto back = [&](Int3 p) { return p.z >= WIDE - 40 ? Int3{p.x, p.y, p.z - shift} : p; };
            ASSERT_EQ(base.clusters.size(), other.clusters.size()) << "frame " << k << " run " << w;
            for (std::size_t c = 0; c < base.clusters.size(); ++c) {
                const FireCluster &x = base.clusters[c], &y = other.clusters[c];
                const float dz = x.min.z >= static_cast<float>(CLOSE - 40) ? static_cast<float>(shift) : 0.0f;
                EXPECT_EQ(x.id, y.id) << "frame " << k << " run " << w << " cluster " << c;
                EXPECT_EQ(x.born, y.born) << "frame " << k << " run " << w << " cluster " << c;
                EXPECT_EQ(x.count, y.count) << "frame " << k << " run " << w << " cluster " << c;
                EXPECT_EQ(x.min + glm::vec3(0, 0, dz), y.min) << "frame " << k << " run " << w << " cluster " << c;
                EXPECT_EQ(x.max + glm::vec3(0, 0, dz), y.max) << "frame " << k << " run " << w << " cluster " << c;
                EXPECT_EQ(x.axis, y.axis) << "frame " << k << " run " << w << " cluster " << c;
            }
            ASSERT_EQ(base.cells.size(), other.cells.size()) << "frame " << k << " run " << w;
            for (std::size_t i = 0; i < base.cells.size(); ++i) EXPECT_EQ(base.cells[i], back(other.cells[i])) << "frame " << k;
        }
    }
    EXPECT_GT(runs[0].clusters.next_id, runs[0].clusters.clusters.size()) << "the frames split and renamed some fires";
    EXPECT_EQ(runs[0].clusters.next_id, runs[2].clusters.next_id);
}
