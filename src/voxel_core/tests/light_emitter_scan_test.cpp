/*
 * Tests the scan that finds a chunk's light emitters and keeps a count, a hash and flicker
 * clusters for each chunk position. One test rescans random chunks and compares each entry with a
 * plain cell-by-cell scan. Another edits a single chunk step by step and follows its version
 * number and the hook calls, so its scans depend on their order. RecordingHooks stands in for the
 * page handling and just logs what the scan reports. The last test fills a chunk with emitters to
 * reach the largest counts.
 */
#include "voxel_core/light/emitter_scan.hpp"

#include <gtest/gtest.h>

#include <map>

#include "voxel_core/tests/mesh_test_chunks.hpp"

namespace voxel_core_light_emitter_scan_test {

namespace {

using namespace voxel_core::light;
using voxel_core::ChunkPos;
using voxel_core::testing::cell;
using voxel_core::testing::make_chunk;
using voxel_core::testing::random_chunk;
using voxel_core::testing::uniform_chunk;

// Logs each call in order, so tests can check how often the scan reports something as well as what
// it reports.
struct RecordingHooks : LightPageHooks {
    std::vector<ChunkPos> claimed;
    std::vector<std::pair<ChunkPos, bool>> marks;
    void page_slot(ChunkPos p) override { claimed.push_back(p); }
    void mark_neighbour_pages(ChunkPos p, bool gained) override { marks.push_back({p, gained}); }
};

struct Expected {
    std::uint32_t count = 0;
    std::uint64_t hash = 0;
    std::vector<FlickerCluster> clusters;
};

// Cell by cell, in cell order.
Expected reference_scan(const std::vector<std::uint16_t>& ids) {
    // The map is ordered by cluster index, so the clusters come out ascending, which matters
    // because the test compares the lists element by element.
    Expected e;
    std::map<int, FlickerCluster> cl;
    for (std::uint32_t n = 0; n < 32768; ++n) {
        const auto id = ids[n];
        if (id < 26 || id > 30) continue;
        const std::uint32_t w = EMITTER_WORDS[id - 26];
        // The word holds channel F in its lowest byte, then red, green and blue. The hash input
        // below puts F highest and blue lowest.
        const std::uint64_t f = w & 0xFF, r = (w >> 8) & 0xFF, g = (w >> 16) & 0xFF, b = w >> 24;
        ++e.count;
        // The cell index goes into the mix, so moving an emitter changes its term. The terms are
        // added, so the order in which cells are visited has no effect on the hash.
        e.hash += emitter_cell_mix((std::uint64_t{n} << 32) | f << 24 | r << 16 | g << 8 | b);
        // Only emitters with a nonzero F level join a cluster; the others still enter the count
        // and the hash.
        if (f != 0) {
            const int x = n & 31, z = (n >> 5) & 31, y = n >> 10;
            // A cluster covers 4x4x4 cells, eight clusters per axis. Cell (5, 6, 7) falls in 1 + 8
            // * 1 + 64 * 1 = 73. Here y comes before z, unlike in the cell index.
            auto& c = cl[x / 4 + 8 * (y / 4) + 64 * (z / 4)];
            c.index = static_cast<std::int16_t>(x / 4 + 8 * (y / 4) + 64 * (z / 4));
            c.count++;
            // Colours and positions are kept as sums over the members, not as averages.
            c.r += r, c.g += g, c.b += b, c.x += x, c.y += y, c.z += z;
        }
    }
    for (auto& [k, c] : cl) e.clusters.push_back(c);
    return e;
}

TEST(LightEmitterScan, MatchesCellByCellScanOnRandomChunks) {
    std::mt19937_64 rng(114);
    const std::vector<std::vector<std::uint16_t>> kinds{{26, 27, 28, 29, 30}, {1, 30}, {30, 26, 2, 3}, {1, 2}};
    LightScanState st;
    RecordingHooks hooks;
    for (unsigned trial = 0; trial < 200; ++trial) {
        const auto c = random_chunk(rng, kinds[trial % kinds.size()], trial);
        // Seven positions are reused in turn, so most trials replace the contents of an existing
        // entry.
        const ChunkPos pos{static_cast<int>(trial % 7), 0, 0};
        scan_chunk_lights(st, hooks, pos, c->view());
        const auto want = reference_scan(c->ids);
        const auto& e = st.entries.at(pos);
        EXPECT_EQ(e.emitter_count, want.count);
        EXPECT_EQ(e.emitter_hash, want.hash);
        EXPECT_EQ(e.clusters, want.clusters);
        // The working sums are shared by all scans and must be back at zero after each one, or
        // they would leak into the next chunk's clusters.
        for (const auto& s : st.cluster_sums) ASSERT_EQ(s, (std::array<std::int16_t, 7>{}));
        if (HasFailure()) FAIL() << "trial " << trial;
    }
    // Two hundred scans over seven positions claim a page slot once per position.
    EXPECT_EQ(hooks.claimed.size(), 7u);
}

TEST(LightEmitterScan, VersionsAndNeighbourCounts) {
    LightScanState st;
    RecordingHooks hooks;
    const ChunkPos p{2, -1, 5};
    std::vector<std::uint16_t> ids(32768, 1);
    // Captures ids by reference, so each call sees the edits made just before it. The temporary
    // chunk lives until the scan call has returned.
    auto scan = [&] { scan_chunk_lights(st, hooks, p, make_chunk(ids)->view()); };

    scan();  // no emitters: count 0, hash 0, version untouched
    ASSERT_EQ(st.entries.size(), 1u);
    EXPECT_EQ(st.entries.at(p).version, 0u);
    EXPECT_EQ(st.entries.at(p).generation, 1u);
    EXPECT_EQ(st.entries.at(p).page_index, -1);
    EXPECT_TRUE(hooks.marks.empty());

    ids[cell(5, 6, 7)] = 30;  // first torch
    scan();
    // Held as a reference, so the checks after later scans read the updated entry.
    const auto& e = st.entries.at(p);
    EXPECT_EQ(e.emitter_count, 1);
    ASSERT_EQ(e.clusters.size(), 1u);
    EXPECT_EQ(e.clusters[0], (FlickerCluster{1 + 8 * 1 + 64 * 1, 1, 14, 10, 5, 5, 6, 7}));
    EXPECT_EQ(e.version, 1u);
    // Neighbours are marked when the count leaves zero or returns to it, not on changes in
    // between.
    ASSERT_EQ(hooks.marks.size(), 1u);
    EXPECT_TRUE(hooks.marks[0].second);

    scan();  // unchanged rescan
    EXPECT_EQ(e.version, 1u);
    EXPECT_EQ(hooks.marks.size(), 1u);
    EXPECT_EQ(st.generation, 1u);

    ids[cell(6, 5, 4)] = 30;  // same cluster
    ids[cell(20, 5, 4)] = 26;  // another cluster
    scan();
    ASSERT_EQ(e.clusters.size(), 2u);
    // Torches at (5, 6, 7) and (6, 5, 4) share cluster 73: red is 14 + 14 = 28, and each
    // coordinate adds up to 11.
    EXPECT_EQ(e.clusters[0], (FlickerCluster{1 + 8 * 1 + 64 * 1, 2, 28, 20, 10, 11, 11, 11}));
    EXPECT_EQ(e.clusters[1].index, 5 + 8 * 1 + 64 * 1);
    EXPECT_EQ(e.version, 2u);

    ids[cell(6, 5, 4)] = 27;  // torch to lantern: count kept, one cluster member less
    ids[cell(20, 5, 4)] = 1;
    ids[cell(5, 6, 7)] = 1;
    scan();
    EXPECT_EQ(e.emitter_count, 1);
    // The lantern has no F level, so it stays in the count but forms no cluster.
    EXPECT_TRUE(e.clusters.empty());
    EXPECT_EQ(e.version, 3u);
    ids[cell(6, 5, 4)] = 28;  // lantern to glow crystal: the colour enters the hash
    scan();
    EXPECT_EQ(e.version, 4u);
    EXPECT_EQ(hooks.marks.size(), 1u);

    ids[cell(6, 5, 4)] = 1;  // last emitter gone
    scan();
    EXPECT_EQ(e.emitter_count, 0);
    EXPECT_EQ(e.emitter_hash, 0u);
    EXPECT_EQ(e.version, 5u);
    ASSERT_EQ(hooks.marks.size(), 2u);
    EXPECT_FALSE(hooks.marks[1].second);
    EXPECT_EQ(hooks.claimed.size(), 1u);
}

TEST(LightEmitterScan, AllTorchChunk) {
    LightScanState st;
    RecordingHooks hooks;
    scan_chunk_lights(st, hooks, {}, uniform_chunk(30)->view());
    const auto& e = st.entries.at({});
    // One more than a signed 16-bit integer can hold.
    EXPECT_EQ(e.emitter_count, 32768);
    ASSERT_EQ(e.clusters.size(), 512u);
    EXPECT_EQ(e.clusters[511].count, 64);
    // The last cluster spans x = 28..31, and each x occurs in 4 * 4 = 16 of its 64 cells, which
    // gives 1888.
    EXPECT_EQ(e.clusters[511].x, 16 * (28 + 29 + 30 + 31));
}

}  // namespace

}  // namespace voxel_core_light_emitter_scan_test
