#include "voxel_core/chunk_set.hpp"

#include <set>

#include <gtest/gtest.h>

#include "base/hash.hpp"

namespace voxel_core_chunk_set_test {

namespace {

using voxel_core::ChunkPos;
using voxel_core::ChunkPosSet;

std::set<ChunkPos> as_ordered(const ChunkPosSet& s) { return {s.begin(), s.end()}; }

// Random inserts and erases, by key and during iteration, checked against an ordered set after
// every step: growth, tombstone reuse and the clearing rehash all happen on the way.
TEST(ChunkPosSet, FollowsAModelThroughInsertsErasesAndRehashes) {
    ChunkPosSet set;
    std::set<ChunkPos> model;
    base::SplitMix64 rng(7);
    for (int step = 0; step < 20000; ++step) {
        const std::uint64_t seed = rng.next();
        // A small key space, so inserts meet existing keys and tombstones often.
        const ChunkPos p{static_cast<std::int32_t>(seed % 41) - 20, static_cast<std::int32_t>((seed >> 8) % 8) - 2,
                         static_cast<std::int32_t>((seed >> 16) % 41) - 20};
        switch ((seed >> 32) % 3) {
            case 0:
            case 1: EXPECT_EQ(set.insert(p).second, model.insert(p).second); break;
            case 2: EXPECT_EQ(set.erase(p), model.erase(p)); break;
        }
        ASSERT_EQ(set.size(), model.size());
        if (step % 997 == 0) {
            ASSERT_EQ(as_ordered(set), model);
            // Erase every chunk of odd x while iterating, as view releases do.
            for (auto it = set.begin(); it != set.end();) {
                if (it->x % 2 != 0) {
                    model.erase(*it);
                    it = set.erase(it);
                } else {
                    ++it;
                }
            }
            ASSERT_EQ(as_ordered(set), model);
        }
    }
    for (const ChunkPos& p : model) EXPECT_TRUE(set.contains(p));
    EXPECT_FALSE(set.contains(ChunkPos{1000, 0, 0}));
}

TEST(ChunkPosSet, CopiesMovesAndClears) {
    ChunkPosSet a{{1, 2, 3}, {-1, -2, -3}, {1, 2, 3}};
    EXPECT_EQ(a.size(), 2u);
    ChunkPosSet b = a;
    EXPECT_EQ(a, b);
    b.erase(ChunkPos{1, 2, 3});
    EXPECT_NE(a, b);
    ChunkPosSet c = std::move(a);
    EXPECT_EQ(c.size(), 2u);
    EXPECT_TRUE(a.empty());
    EXPECT_FALSE(a.contains(ChunkPos{1, 2, 3}));
    c.clear();
    EXPECT_TRUE(c.empty());
    EXPECT_EQ(c.begin(), c.end());
    EXPECT_TRUE(c.insert(ChunkPos{1, 2, 3}).second);
    EXPECT_EQ(*c.find(ChunkPos{1, 2, 3}), (ChunkPos{1, 2, 3}));
}

}  // namespace

}  // namespace voxel_core_chunk_set_test
