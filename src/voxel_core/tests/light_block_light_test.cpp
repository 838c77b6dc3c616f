/*
 * Checks the block-light flood of one chunk against a slow breadth-first reference, against a
 * second flood that works by counts, and against hand-worked levels. A Block3 supplies the centre
 * chunk with its surroundings, and Flood::run turns it into views, floods the centre and reports
 * whether any light got there. The output holds four 4-bit channels per cell, channel 0 in the
 * lowest bits. Cells are compared only after a true result, because an unlit flood must leave the
 * buffer as it was. Random trials use fixed seeds and share one scratch, so state left over from
 * an earlier flood would show up as a mismatch.
 */
#include "voxel_core/light/block_light.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "voxel_core/tests/light_reference.hpp"
#include "voxel_core/tests/block_flood_by_counts.hpp"
#include "voxel_core/tests/mesh_bench_chunks.hpp"

namespace voxel_core_light_block_light_test {

namespace {

using namespace voxel_core::light;
using voxel_core::testing::cell;
using voxel_core::testing::make_chunk;
using voxel_core::testing::random_chunk;
using voxel_core::testing::RefLight;
using voxel_core::testing::TestChunk;
using voxel_core::testing::uniform_chunk;
using ChunkPtr = std::shared_ptr<TestChunk>;

// The lit chunk and its 26 neighbours, indexed by offset (dx, dy, dz) + 1.
struct Block3 {
    // A null entry stands for a chunk that is not loaded.
    std::array<ChunkPtr, 27> c{};
    // Backing store for the pointers that neighbours() hands out, so the block must outlive them.
    std::array<ChunkView, 27> views{};

    ChunkPtr& at(int dx, int dy, int dz) { return c[static_cast<std::size_t>((dx + 1) + 3 * (dy + 1) + 9 * (dz + 1))]; }
    // Refreshes the view of each loaded chunk, the centre included, and lists the surrounding
    // ones. Call it again after replacing a chunk, or the old view stays in use.
    Neighbours26 neighbours() {
        Neighbours26 nb{};
        for (int n = 0; n < 27; ++n) {
            if (c[n]) views[n] = c[n]->view();
            // Slot 13 is the centre, 1 + 3 * 1 + 9 * 1, and has no place in the list, so later
            // slots move down by one: slot 14, the +x neighbour, becomes entry 13.
            if (n != 13) nb[n > 13 ? n - 1 : n] = c[n] ? &views[n] : nullptr;
        }
        return nb;
    }
    // Takes coordinates relative to the centre chunk and gives -1 for an absent chunk or a cell
    // outside the 3x3x3 block. For x = -1 the shift gives dx = -1 and the mask gives 31, the last
    // cell of the -x chunk.
    int id_at(int x, int y, int z) {
        const int dx = x >> 5, dy = y >> 5, dz = z >> 5;  // arithmetic shift: floor
        if (dx < -1 || dx > 1 || dy < -1 || dy > 1 || dz < -1 || dz > 1) return -1;
        const auto& ch = at(dx, dy, dz);
        return ch ? ch->at(x & 31, y & 31, z & 31) : -1;
    }
};

struct Flood {
    std::unique_ptr<LightFloodScratch> scratch = std::make_unique<LightFloodScratch>();
    // The fill value makes it visible whether a flood wrote to the buffer.
    std::vector<std::uint16_t> out = std::vector<std::uint16_t>(32768, 0xBEEF);

    bool run(Block3& b) {
        // This call must come before views[13] is read, since it is what fills that view.
        auto nb = b.neighbours();
        return flood_chunk_block_light(b.views[13], nb, *scratch, std::span<std::uint16_t, 32768>(out.data(), 32768));
    }
};

// Compares a finished flood with the reference for the same block. The box covers -16..47 on each
// axis: the strongest emitter has level 15 and loses one per step, so a margin of 16 cells takes
// in each source that can matter.
void expect_matches_reference(Block3& b, Flood& f, bool lit) {
    RefLight ref(-16, -16, -16, 64, [&](int x, int y, int z) { return b.id_at(x, y, z); });
    bool any = false;
    int mismatches = 0;
    for (int y = 0; y < 32; ++y)
        for (int z = 0; z < 32; ++z)
            for (int x = 0; x < 32; ++x) {
                const auto want = ref.packed(x, y, z);
                any = any || want != 0;
                // An unlit flood writes nothing, so its buffer is not compared. The counter rises
                // only on a mismatch, which limits the log to five cells per call.
                if (lit && f.out[cell(x, y, z)] != want && ++mismatches <= 5)
                    ADD_FAILURE() << "cell " << x << "," << y << "," << z << " got " << std::hex << f.out[cell(x, y, z)]
                                  << " want " << want;
            }
    // The return value has to agree with the reference in both directions: true exactly when some
    // cell of the chunk is nonzero.
    EXPECT_EQ(lit, any);
}

TEST(LightBlockFlood, MatchesBreadthFirstReferenceOnRandomChunks) {
    std::mt19937_64 rng(113);
    // Repeated ids, as in the last set, make that kind more frequent in a draw.
    const std::vector<std::vector<std::uint16_t>> kind_sets{
        {1, 30}, {1, 26, 27}, {2, 28, 29, 30, 26, 27}, {27, 1}, {29, 5, 48}, {26, 30, 0, 0, 1}};
    std::vector<voxel_core::testing::ChunkPool> pools;
    for (const auto& kinds : kind_sets) pools.emplace_back(rng, kinds, 24, 3);
    Flood f;  // one scratch for every trial: stale planes must never leak between floods
    for (unsigned trial = 0; trial < 220; ++trial) {
        const auto& kinds = kind_sets[trial % kind_sets.size()];
        const auto& pool = pools[trial % kind_sets.size()];
        Block3 b;
        // The centre is always a fresh random chunk. Of the eight picks for another slot, 0 leaves
        // it unloaded, 1 gives air, 2 gives solid stone or now and then solid torches, and 3 to 7
        // take a chunk from the pool.
        for (int n = 0; n < 27; ++n) {
            const unsigned pick = static_cast<unsigned>(rng() % 8);
            if (n == 13 || pick >= 3) {
                b.c[n] = n == 13 ? random_chunk(rng, kinds, static_cast<unsigned>(rng())) : pool.pick(rng);
            } else if (pick == 1) {
                b.c[n] = uniform_chunk(0);
            } else if (pick == 2) {
                b.c[n] = uniform_chunk(rng() % 4 == 0 ? 30 : 1);
            }
        }
        const bool lit = f.run(b);
        expect_matches_reference(b, f, lit);
        // Stops at the first bad trial, whose number is enough to find it again under the fixed
        // seed.
        if (HasFailure()) FAIL() << "trial " << trial;
    }
}

TEST(LightBlockFlood, LoneEmitters) {
    struct Case {
        std::uint16_t id;
        std::array<int, 4> own;
        std::array<int, 4> beside;  // the open cell one step away (+x)
    };
    const Case cases[] = {{30, {14, 10, 5, 14}, {13, 9, 4, 13}},
                          {27, {15, 12, 9, 0}, {14, 11, 8, 0}},
                          {26, {13, 9, 3, 13}, {12, 8, 2, 12}}};
    for (const auto& c : cases) {
        std::vector<std::uint16_t> ids(32768, 0);
        ids[cell(10, 10, 10)] = c.id;
        // The stone sits on the -z side, so it does not block the paths towards +x and +y that are
        // measured below.
        ids[cell(10, 10, 9)] = 1;  // stone touching the emitter
        Block3 b;
        b.at(0, 0, 0) = make_chunk(ids);
        Flood f;
        ASSERT_TRUE(f.run(b));
        // Splits a packed cell into channels 0 to 3, lowest bits first.
        auto unpack = [&](int x, int y, int z) {
            const auto v = f.out[cell(x, y, z)];
            return std::array<int, 4>{v & 15, (v >> 4) & 15, (v >> 8) & 15, v >> 12};
        };
        EXPECT_EQ(unpack(10, 10, 10), c.own);
        EXPECT_EQ(unpack(11, 10, 10), c.beside);
        EXPECT_EQ(unpack(10, 10, 9), c.own);  // a blocking cell carries the level in front of it
        // Five steps in x and three in y make eight levels of loss. For id 30 the own levels 14,
        // 10, 5, 14 become 6, 2, 0, 6, the third one clamped at zero.
        const auto far = unpack(10 + 5, 10 + 3, 10);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(far[k], std::max(0, c.own[k] - 8));
    }
}

// Ids 30 and 26 emit the same level in channels 0 and 3, so both channels must stay equal in the
// whole chunk. Id 29 emits 15 in channel 0 and nothing in channel 3, so one step away the two
// differ, 14 against 0.
TEST(LightBlockFlood, ChannelFFollowsRedOnlyForFlickeringEmitters) {
    std::vector<std::uint16_t> ids(32768, 0);
    ids[cell(3, 3, 3)] = 30;
    ids[cell(20, 5, 7)] = 26;
    Block3 b;
    b.at(0, 0, 0) = make_chunk(ids);
    Flood f;
    ASSERT_TRUE(f.run(b));
    for (auto v : f.out) EXPECT_EQ(v & 15, v >> 12);
    ids[cell(28, 28, 28)] = 29;
    b.at(0, 0, 0) = make_chunk(ids);
    ASSERT_TRUE(f.run(b));
    EXPECT_EQ(f.out[cell(27, 28, 28)] & 15, 14);
    EXPECT_EQ(f.out[cell(27, 28, 28)] >> 12, 0);
}

TEST(LightBlockFlood, UnlitChunksReturnFalseAndKeepOutput) {
    Flood f;
    Block3 none;
    none.at(0, 0, 0) = uniform_chunk(0);
    // Stone next door emits nothing, so a loaded neighbour alone must not count as light.
    none.at(1, 0, 0) = uniform_chunk(1);
    EXPECT_FALSE(f.run(none));
    // A torch 16 cells (Manhattan) from the chunk's nearest cell cannot reach it.
    std::vector<std::uint16_t> ids(32768, 0);
    ids[cell(15, 0, 0)] = 30;  // at x = 32 + 15 -> 16 beyond the chunk's last x
    Block3 far;
    far.at(0, 0, 0) = uniform_chunk(0);
    far.at(1, 0, 0) = make_chunk(ids);
    EXPECT_FALSE(f.run(far));
    // Checked after both unlit runs and before the lit one below, which overwrites the buffer.
    for (auto v : f.out) ASSERT_EQ(v, 0xBEEF);
    // Unloaded neighbours block: a torch at the chunk's +x edge lights nothing past it.
    ids.assign(32768, 0);
    ids[cell(31, 4, 4)] = 30;
    Block3 edge;
    edge.at(0, 0, 0) = make_chunk(ids);
    EXPECT_TRUE(f.run(edge));
    expect_matches_reference(edge, f, true);
}

TEST(LightBlockFlood, SingleEntryEmitterChunk) {
    Block3 b;
    b.at(0, 0, 0) = uniform_chunk(30);
    Flood f;
    ASSERT_TRUE(f.run(b));
    // Each cell is a source at full level, and light from a neighbour arrives one lower, so
    // nothing rises above the emitter's own value.
    for (auto v : f.out) ASSERT_EQ(v, pack_block_light(14, 10, 5, 14));
    // Id 28 blocks light as well as emitting it, so here each cell has to show its own level
    // without any spreading.
    b.at(0, 0, 0) = uniform_chunk(28);
    ASSERT_TRUE(f.run(b));
    for (auto v : f.out) ASSERT_EQ(v, pack_block_light(6, 11, 13, 0));
}

// For each palette entry asked for, the mask of a column has bit x set where cell x of that column
// holds that entry's id. The test asks for the whole palette, so plain blocks are checked along
// with emitters.
TEST(LightColumnEmitterMasks, EveryBitWidth) {
    std::mt19937_64 rng(5);
    for (unsigned min_bits : {1u, 2u, 4u, 8u, 16u}) {
        std::vector<std::uint16_t> ids(32768);
        for (auto& id : ids) id = static_cast<std::uint16_t>(rng() % 3 == 0 ? 26 + rng() % 2 : rng() % 2);
        const auto c = make_chunk(ids, min_bits, rng() | 1);
        const ChunkView v = c->view();
        std::vector<std::uint32_t> idx;
        for (std::uint32_t i = 0; i < v.palette.size(); ++i) idx.push_back(i);
        // A column is the run of 32 cells starting at index 32 * col, with col = z + 32 * y.
        // Column 517 is therefore y = 16, z = 5, and 0 and 1023 are the two ends of the chunk.
        for (std::uint32_t col : {0u, 1u, 517u, 1023u}) {
            const auto m = column_emitter_masks(v, idx, col);
            for (std::size_t i = 0; i < idx.size(); ++i)
                for (unsigned x = 0; x < 32; ++x)
                    EXPECT_EQ((m[i] >> x) & 1u, ids[x + 32 * col] == v.palette[i] ? 1u : 0u)
                        << min_bits << " " << col << " " << x;
        }
    }
}

}  // namespace

namespace {

// Counting each cell once, at the level it is first lit, gives what counting it again at every
// level gives: random blocks of chunks with every emitter kind, and generated terrain lit by
// torches and lanterns (the benchmark's chunks).
TEST(LightBlockFlood, EqualsTheFloodByCountsOnRandomBlocks) {
    std::mt19937_64 rng(58);
    const std::vector<std::uint16_t> kinds{0, 0, 1, 26, 27, 28, 29, 30};
    const voxel_core::testing::ChunkPool pool(rng, kinds, 24, 3);
    Flood f;
    auto reference = std::make_unique<LightFloodScratch>();
    std::vector<std::uint16_t> want(32768);
    for (unsigned trial = 0; trial < 80; ++trial) {
        Block3 b;
        for (int n = 0; n < 27; ++n) {
            if (trial % 2 == 1) {
                // Undoes the slot numbering of Block3, so that neighbouring slots get neighbouring
                // pieces of terrain. Slot 14 gives (1, 0, 0).
                const int dx = n % 3 - 1, dy = (n / 3) % 3 - 1, dz = n / 9 - 1;
                auto ids = voxel_core::testing::terrain_ids(dx, dz, 16, dy);
                voxel_core::testing::place_emitters(ids, static_cast<unsigned>(rng() % 80), rng());
                b.c[n] = make_chunk(ids);
            } else {
                // About one slot in five stays unloaded in these trials.
                b.c[n] = rng() % 5 == 0 ? nullptr : n == 13 ? random_chunk(rng, kinds, static_cast<unsigned>(rng())) : pool.pick(rng);
            }
        }
        auto nb = b.neighbours();
        const bool lit = f.run(b);
        const bool want_lit = flood_chunk_block_light_by_counts(b.views[13], nb, *reference,
                                                                std::span<std::uint16_t, 32768>(want.data(), 32768));
        ASSERT_EQ(lit, want_lit) << "trial " << trial;
        // After an unlit result neither buffer holds levels of this trial, so there is nothing to
        // compare.
        if (!lit) continue;
        // Yields the first differing cell, whose offset from the start is its cell index.
        const auto diff = std::mismatch(f.out.begin(), f.out.end(), want.begin());
        ASSERT_TRUE(diff.first == f.out.end()) << "trial " << trial << ", cell " << (diff.first - f.out.begin());
    }
}

}  // namespace

}  // namespace voxel_core_light_block_light_test
