/*
 * Tests the query for the brightest block light at a single point, optionally including its six
 * face neighbours. A PointWorld holds a sparse set of chunks and serves both sides: the query
 * reads views through lookup, while the breadth-first reference reads ids through id_at. Random
 * worlds compare the two, and a table of hand-worked cases covers chunk borders, blocking cells
 * and range.
 */
#include "voxel_core/light/point_light.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <tuple>

#include "voxel_core/tests/light_reference.hpp"
#include "voxel_core/tests/mesh_test_chunks.hpp"

namespace voxel_core_light_point_light_test {

namespace {

using namespace voxel_core::light;
using voxel_core::testing::cell;
using voxel_core::testing::make_chunk;
using voxel_core::testing::random_chunk;
using voxel_core::testing::RefLight;
using voxel_core::testing::TestChunk;
using voxel_core::testing::uniform_chunk;

// Fill the world before the first id_at call: put does not reset the cached chunk, so a chunk
// added or replaced later could be missed.
struct PointWorld {
    std::map<std::tuple<int, int, int>, std::shared_ptr<TestChunk>> chunks;
    std::map<std::tuple<int, int, int>, ChunkView> views;

    void put(int cx, int cy, int cz, std::shared_ptr<TestChunk> c) {
        // The view has to be taken first, because the next line moves the pointer out of c.
        views[{cx, cy, cz}] = c->view();
        chunks[{cx, cy, cz}] = std::move(c);
    }
    // Null tells the query that no chunk is loaded there.
    const ChunkView* lookup(int cx, int cy, int cz) const {
        auto it = views.find({cx, cy, cz});
        return it == views.end() ? nullptr : &it->second;
    }
    int id_at(int x, int y, int z) const {
        const std::tuple<int, int, int> key{x >> 5, y >> 5, z >> 5};
        // The reference reads neighbouring cells in sequence, so remembering the last chunk saves
        // most of the map searches. The flag is needed because the initial key (0, 0, 0) is also a
        // real chunk position.
        if (key != last_key || !cached) {
            auto it = chunks.find(key);
            last = it == chunks.end() ? nullptr : it->second.get();
            last_key = key;
            cached = true;
        }
        return last == nullptr ? -1 : last->at(x & 31, y & 31, z & 31);
    }
    // Mutable so that the const id_at can update the cache; last may be null, which records an
    // absent chunk.
    mutable std::tuple<int, int, int> last_key{};
    mutable const TestChunk* last = nullptr;
    mutable bool cached = false;
    std::uint8_t query(int x, int y, int z, bool nb, LightFloodScratch& s) const {
        return block_light_at_point([&](voxel_core::ChunkPos c) { return lookup(c.x, c.y, c.z); }, x, y, z, nb, s);
    }
};

// Gives the expected answer from a box of 33 cells centred on the point. Its reach of 16 is just
// enough: level 15 still shows 14 steps away, a face neighbour adds one step, and a blocking
// neighbour reads its own neighbours, one step more.
int reference_point(const PointWorld& w, int x, int y, int z, bool nb) {
    RefLight ref(x - 16, y - 16, z - 16, 33, [&](int a, int b, int c) { return w.id_at(a, b, c); });
    static constexpr int P[7][3] = {{0, 0, 0}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    int best = 0;
    for (int i = 0; i < (nb ? 7 : 1); ++i)
        for (int k = 0; k < 3; ++k) best = std::max(best, ref.value(x + P[i][0], y + P[i][1], z + P[i][2], k));
    return best;
}

TEST(LightPointQuery, MatchesBreadthFirstReferenceOnRandomWorlds) {
    std::mt19937_64 rng(116);
    auto scratch = std::make_unique<LightFloodScratch>();
    const std::vector<std::vector<std::uint16_t>> kinds{{1, 30}, {1, 26, 27, 28}, {29, 2, 30}, {27}};
    std::vector<voxel_core::testing::ChunkPool> pools;
    for (const auto& k : kinds) pools.emplace_back(rng, k, 30, 3);
    for (unsigned trial = 0; trial < 200; ++trial) {
        PointWorld w;
        // Of six equally likely picks, one leaves the chunk unloaded, one makes it air and four
        // draw from the pool.
        for (int cz = -1; cz <= 1; ++cz)
            for (int cy = -1; cy <= 1; ++cy)
                for (int cx = -1; cx <= 1; ++cx) {
                    const auto pick = rng() % 6;
                    if (pick == 0) continue;
                    w.put(cx, cy, cz,
                          pick == 1 ? uniform_chunk(0) : pools[trial % kinds.size()].pick(rng));
                }
        for (int q = 0; q < 6; ++q) {
            // Borders of chunks included: coordinates -17..48 around chunk (0, 0, 0).
            const int x = static_cast<int>(rng() % 66) - 17, y = static_cast<int>(rng() % 66) - 17,
                      z = static_cast<int>(rng() % 66) - 17;
            // Alternates between the point alone and the point with its neighbours.
            const bool nb = q % 2 == 1;
            EXPECT_EQ(w.query(x, y, z, nb, *scratch), reference_point(w, x, y, z, nb))
                << "trial " << trial << " at " << x << "," << y << "," << z << " nb " << nb;
        }
        if (HasFailure()) FAIL();
    }
}

TEST(LightPointQuery, EdgeCases) {
    auto s = std::make_unique<LightFloodScratch>();
    PointWorld empty;
    // With no chunks loaded, both the point and its probes must read as dark.
    EXPECT_EQ(empty.query(3, 4, 5, true, *s), 0);

    std::vector<std::uint16_t> ids(32768, 0);
    ids[cell(31, 5, 5)] = 30;  // torch on the +x border of chunk (0, 0, 0)
    ids[cell(5, 20, 5)] = 28;  // glow crystal
    ids[cell(10, 10, 20)] = 27;  // lantern with stone beside it
    ids[cell(11, 10, 20)] = 1;
    PointWorld w;
    w.put(0, 0, 0, make_chunk(ids));
    w.put(1, 0, 0, uniform_chunk(0));
    struct Case {
        int x, y, z;
        bool nb;
        int want;
    };
    // The expected values follow from level minus steps. The lantern has 15, so two cells above it
    // leaves 13. One cell above it would be 14 on its own, but with neighbours included the
    // lantern's 15 wins.
    const Case cases[] = {
        {31, 5, 5, false, 14}, {32, 5, 5, false, 13},  // across the chunk border
        {5, 20, 5, false, 13},                          // brightest channel of the crystal
        {11, 10, 20, false, 15},                        // blocking cell touching the lantern
        {10, 11, 20, true, 15},                         // the lantern cell itself is a probe
        {10, 12, 20, false, 13},
        {31, 5, 21, false, 0},                          // 16 steps from the torch
    };
    for (const auto& c : cases) EXPECT_EQ(w.query(c.x, c.y, c.z, c.nb, *s), c.want) << c.x << "," << c.y << "," << c.z;
}

}  // namespace

}  // namespace voxel_core_light_point_light_test
