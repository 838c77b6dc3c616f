/*
 * Checks block chunks from coordinate arithmetic up to lookups across a world. A chunk is built
 * either by single edits through chunk_set_block or at once from a palette, an index width and
 * packed words through chunk_from_parts, and both routes are held to one rule: solidity must
 * follow from the block in the cell. The larger tests work out the expected answer with a plain
 * loop and compare it cell by cell or row by row. Random input comes from fixed seeds, so a
 * failing case repeats. The last tests put chunks into maps and read them through world functions
 * and cursors.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "voxel_core/chunk.hpp"
#include "voxel_core/solid_rows.hpp"

namespace voxel_core::chunk_test {
namespace {

// Takes the chunk by value, so a named chunk is copied and the caller's own stays apart from the
// one in the map, while a temporary is moved in.
std::shared_ptr<Chunk> shared(Chunk c) { return std::make_shared<Chunk>(std::move(c)); }

// Division must round down and not toward zero, or blocks -1 and 0 would share chunk 0. Block -1
// lies in chunk -1 at local 31, since -1 * 32 + 31 = -1, and local (31, 31, 31) is the last of the
// 32768 cells.
TEST(ChunkTest, CoordinatesUseFloorDivision) {
    const BlockPos p{-1, -1, -1};
    EXPECT_EQ(chunk_pos_of(p), (ChunkPos{-1, -1, -1}));
    EXPECT_EQ(local_pos_of(p), (LocalPos{31, 31, 31}));
    EXPECT_EQ(cell_index(local_pos_of(p)), 32767u);
    EXPECT_EQ(chunk_pos_of({-32, 31, 32}), (ChunkPos{-1, 0, 1}));
    EXPECT_EQ(local_pos_of({-33, 0, 0}), (LocalPos{31, 0, 0}));
    // A region spans 8 chunks on each axis and rounds down in the same way: chunk 7 is in region
    // 0, 8 in region 1, -8 in region -1 and -9 in region -2.
    EXPECT_EQ(region_key_of({-1, 0, 8}), (RegionKey{-1, 0, 1}));
    EXPECT_EQ(region_key_of({-9, 7, -8}), (RegionKey{-2, 0, -1}));
    EXPECT_EQ(local_pos_of_cell(cell_index(3, 7, 29)), (LocalPos{3, 7, 29}));
}

TEST(ChunkTest, ChunkAndLocalCoordinatesOfNegativeBlocks) {
    struct Case {
        std::int64_t block;
        std::int64_t chunk;
        std::int64_t local;
    };
    // Both sides of each chunk border near zero, then the ends of the 32-bit range. The case one
    // below the 32-bit minimum shows that the 64-bit form does not narrow its argument:
    // -2147483649 = -67108865 * 32 + 31.
    const Case cases[] = {
        {0, 0, 0},   {31, 0, 31},  {32, 1, 0},   {-1, -1, 31}, {-31, -1, 1}, {-32, -1, 0},
        {-33, -2, 31}, {std::numeric_limits<std::int32_t>::min(), -67108864, 0},
        {std::int64_t{std::numeric_limits<std::int32_t>::min()} - 1, -67108865, 31},
        {std::numeric_limits<std::int32_t>::max(), 67108863, 31},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chunk_coord_of(c.block), c.chunk) << c.block;
        EXPECT_EQ(local_coord_of(c.block), c.local) << c.block;
        // Chunk and local parts must rebuild the block exactly, which ties the two functions
        // together whatever the table says.
        EXPECT_EQ(chunk_coord_of(c.block) * CHUNK_SIZE + local_coord_of(c.block), c.block) << c.block;
        // The same functions called with a 32-bit argument. The one case below that range cannot
        // be narrowed and is left out.
        if (c.block >= std::numeric_limits<std::int32_t>::min()) {
            const auto narrow = static_cast<std::int32_t>(c.block);
            EXPECT_EQ(chunk_coord_of(narrow), c.chunk) << c.block;
            EXPECT_EQ(local_coord_of(narrow), c.local) << c.block;
        }
    }
    EXPECT_EQ(chunk_origin(-2), -64);
}

// Index width grows only when the palette no longer fits: 1 bit holds 2 ids, 2 bits 4, 4 bits 16,
// 8 bits 256. A chunk of one id has width 0 and stores no words at all.
TEST(ChunkTest, WideningFollowsDistinctIds) {
    Chunk c(blocks::STONE);
    EXPECT_EQ(c.bits(), 0);
    EXPECT_TRUE(c.words().empty());
    EXPECT_EQ(c.solid_kind(), SolidMaskKind::AllSolid);
    EXPECT_EQ(Chunk().solid_kind(), SolidMaskKind::AllEmpty);

    // Ids 100.. are unknown kinds: storable and solid.
    const std::pair<int, int> widen_at[] = {{2, 1}, {3, 2}, {5, 4}, {17, 8}, {257, 16}};
    int distinct = 1;
    for (auto [count, bits] : widen_at) {
        // Each pass puts one new id into a cell of its own that still holds stone. Until the count
        // in the table is reached the width must stay below the next one, so widening too early
        // fails as well as widening too late.
        while (distinct < count) {
            const auto id = static_cast<BlockId>(100 + distinct);
            EXPECT_EQ(chunk_set_block(c, static_cast<std::uint32_t>(distinct), id), blocks::STONE);
            ++distinct;
            if (distinct < count) {
                EXPECT_LT(c.bits(), bits) << "at " << distinct;
            }
        }
        EXPECT_EQ(c.bits(), bits) << "after " << count << " ids";
        // 32768 cells of the given width in 64-bit words make 512 words for each bit of width.
        EXPECT_EQ(c.words().size(), 512u * static_cast<unsigned>(bits));
    }
    // Cells 1 to 256 still hold ids 101 to 356, so each repacking to a wider index kept the
    // earlier cells.
    for (int i = 1; i < distinct; ++i) {
        EXPECT_EQ(c.block_at(static_cast<std::uint32_t>(i)), 100 + i);
    }
    EXPECT_EQ(c.block_at(32767u), blocks::STONE);
    EXPECT_EQ(c.solid_kind(), SolidMaskKind::AllSolid);
}

// Ids with the top bit set are refused. The call still returns the block that stands in the cell,
// so the return value alone does not tell a refused write from a done one.
TEST(ChunkTest, ReservedIdWritesNothing) {
    Chunk c(blocks::DIRT);
    EXPECT_EQ(chunk_set_block(c, LocalPos{1, 2, 3}, 0x8000), blocks::DIRT);
    EXPECT_EQ(chunk_set_block(c, LocalPos{1, 2, 3}, 0xFFFF), blocks::DIRT);
    EXPECT_EQ(c, Chunk(blocks::DIRT));
}

// The mask is stored only while solid and non-solid cells are mixed. When the last odd cell goes,
// the kind must return to a uniform one and the mask words must be dropped.
TEST(ChunkTest, SolidMaskCollapses) {
    Chunk c;
    chunk_set_block(c, 5u, blocks::STONE);
    EXPECT_EQ(c.solid_kind(), SolidMaskKind::Mixed);
    EXPECT_TRUE(c.solid_at(5u));
    EXPECT_FALSE(c.solid_at(4u));
    chunk_set_block(c, 5u, blocks::AIR);
    EXPECT_EQ(c.solid_kind(), SolidMaskKind::AllEmpty);
    EXPECT_TRUE(c.solid_words().empty());

    // Non-solid to non-solid changes no solidity.
    chunk_set_block(c, 9u, blocks::TORCH);
    EXPECT_EQ(c.solid_kind(), SolidMaskKind::AllEmpty);

    Chunk s(blocks::SAND);
    chunk_set_block(s, 32767u, blocks::FIRE);
    EXPECT_EQ(s.solid_kind(), SolidMaskKind::Mixed);
    // 48 is an unknown kind and counts as solid, so replacing the only fire makes the chunk all
    // solid again.
    chunk_set_block(s, 32767u, 48);
    EXPECT_EQ(s.solid_kind(), SolidMaskKind::AllSolid);
    EXPECT_EQ(s.block_at(32767u), 48);
}

// The mask has to come from the cells in use and not from the palette alone, because a palette may
// name blocks that no cell holds.
TEST(ChunkTest, FromPartsComputesMask) {
    EXPECT_EQ(chunk_from_parts({blocks::AIR}, 0, {}).solid_kind(), SolidMaskKind::AllEmpty);
    EXPECT_EQ(chunk_from_parts({blocks::STONE, 60}, 1, std::vector<std::uint64_t>(512, 0)).solid_kind(),
              SolidMaskKind::AllSolid);
    // Palette mixes solidity but every cell uses the air slot: collapses to empty.
    EXPECT_EQ(chunk_from_parts({blocks::AIR, blocks::STONE}, 1, std::vector<std::uint64_t>(512, 0)).solid_kind(),
              SolidMaskKind::AllEmpty);
    std::vector<std::uint64_t> words(512, 0);
    words[511] = 1ULL << 63;  // cell 32767 uses slot 1
    Chunk c = chunk_from_parts({blocks::AIR, blocks::STONE}, 1, words);
    EXPECT_EQ(c.solid_kind(), SolidMaskKind::Mixed);
    EXPECT_TRUE(c.solid_at(32767u));
    EXPECT_FALSE(c.solid_at(32766u));
    EXPECT_EQ(c.block_at(32767u), blocks::STONE);

    // A palette with repeated ids (a decoder may hand one over): many empty and many solid slots.
    std::vector<BlockId> pal;
    // Even slots are air and odd slots are stone, so the expected solidity of a cell is just the
    // parity of its index.
    for (int i = 0; i < 10; ++i) pal.push_back(i % 2 == 0 ? blocks::AIR : blocks::STONE);
    std::vector<std::uint16_t> idx(CHUNK_CELLS);
    // The i / 5 term shifts the pattern every five cells, so the rows do not all repeat one
    // sequence of slots.
    for (std::uint32_t i = 0; i < CHUNK_CELLS; ++i) idx[i] = static_cast<std::uint16_t>((i * 7 + i / 5) % 10);
    // Ten slots need at least 4 bits, so the narrower widths cannot carry this palette.
    for (std::uint8_t bits : {std::uint8_t{4}, std::uint8_t{8}, std::uint8_t{16}}) {
        Chunk d = chunk_from_parts(pal, bits, pack_indices(bits, idx));
        for (std::uint32_t i = 0; i < CHUNK_CELLS; ++i) {
            ASSERT_EQ(d.solid_at(i), idx[i] % 2 == 1) << i;
        }
    }
}

// Each way of building solid rows that this processor has (older ones take only the narrower)
// gives the same rows from the same words: every width, none to four odd slots at the ends of the
// slot range, odd or not as half of random cells, as every cell or none, and at the first and
// last cell of each row.
TEST(ChunkTest, SolidRowsWaysAgreeOnEveryWidth) {
    std::mt19937 rng(131);
    const std::uint32_t ROWS = CHUNK_CELLS / 32;
    struct Fill {
        const char* name;
        int kind;  // 0 random, 1 every cell odd, 2 no cell odd, 3 row ends odd
    };
    const Fill fills[] = {{"random", 0}, {"all odd", 1}, {"none odd", 2}, {"row ends odd", 3}};
    for (const std::uint8_t bits : {std::uint8_t{1}, std::uint8_t{2}, std::uint8_t{4}, std::uint8_t{8},
                                    std::uint8_t{16}}) {
        // Highest slot number the width can hold, also used below as the mask that cuts a random
        // number to a slot.
        const std::uint32_t top = (1u << bits) - 1;
        std::vector<std::uint16_t> ends;
        // The ends of the range coincide at 1 bit, where top, 0, top - 1 and 1 give only the slots
        // 1 and 0, so repeats are dropped. At 2 bits the order is 3, 0, 2, 1.
        for (const std::uint32_t slot : {top, 0u, top - 1, 1u}) {
            if (std::find(ends.begin(), ends.end(), slot) == ends.end()) ends.push_back(static_cast<std::uint16_t>(slot));
        }
        for (std::size_t count = 0; count <= std::min<std::size_t>(4, ends.size()); ++count) {
            const std::span<const std::uint16_t> odd(ends.data(), count);
            const auto is_odd = [&](std::uint16_t slot) { return std::find(odd.begin(), odd.end(), slot) != odd.end(); };
            std::optional<std::uint16_t> even;  // a slot that is not odd, if the width leaves one
            // Finds the lowest slot outside the odd set. With both slots odd at 1 bit, or all four
            // at 2 bits, none is left and even stays empty.
            for (std::uint32_t slot = 0; slot <= top && !even; ++slot) {
                if (!is_odd(static_cast<std::uint16_t>(slot))) even = static_cast<std::uint16_t>(slot);
            }
            for (const Fill& fill : fills) {
                // These fills need an odd slot to write, and the next two need an even one.
                // Skipping them here is what makes the modulo by count and the dereference of even
                // below valid.
                if ((fill.kind == 1 || fill.kind == 3) && count == 0) continue;
                if ((fill.kind == 2 || fill.kind == 3) && !even) continue;
                std::vector<std::uint16_t> idx(CHUNK_CELLS);
                for (std::uint32_t i = 0; i < CHUNK_CELLS; ++i) {
                    // In the random fill about half the cells are forced odd. The others draw from
                    // the whole range and may hit an odd slot too.
                    const bool want_odd = fill.kind == 0   ? count > 0 && (rng() & 1) != 0
                                          : fill.kind == 3 ? i % 32 == 0 || i % 32 == 31
                                                           : fill.kind == 1;
                    if (want_odd) {
                        idx[i] = odd[rng() % count];
                    } else if (fill.kind == 0) {
                        idx[i] = static_cast<std::uint16_t>(rng() & top);
                    } else {
                        idx[i] = *even;
                    }
                }
                const std::vector<std::uint64_t> words = pack_indices(bits, idx);
                for (const bool odd_solid : {false, true}) {
                    std::vector<std::uint32_t> want(ROWS, 0);
                    for (std::uint32_t i = 0; i < CHUNK_CELLS; ++i) {
                        // A cell is solid when it is odd and odd means solid, or when it is
                        // neither. Cell 33 sets bit 1 of row 1.
                        if (is_odd(idx[i]) == odd_solid) want[i / 32] |= 1u << (i % 32);
                    }
                    for (const SolidRowsWay way : {SolidRowsWay::Avx2, SolidRowsWay::Bmi2, SolidRowsWay::Plain}) {
                        // A way the processor cannot run is passed over, so the test checks fewer
                        // ways there instead of failing.
                        if (!solid_rows_way_runs(way)) continue;
                        SCOPED_TRACE(testing::Message() << int{bits} << " bits, " << count << " odd, " << fill.name
                                                        << ", odd solid " << odd_solid << ", way "
                                                        << static_cast<int>(way));
                        // The rows start with a pattern and not zeros, so a way that skips a row,
                        // or only adds bits to what is there, does not match.
                        std::vector<std::uint32_t> rows(ROWS, 0xA5A5A5A5u);
                        build_solid_rows_few(way, bits, words, odd, odd_solid, rows);
                        ASSERT_EQ(rows, want);
                    }
                }
            }
        }
    }
}

// Few slots unlike the rest take the word-wide paths (a vector one for 4 bits): every cell's
// solidity must still be its block's, whichever kind is the odd one and wherever it stands.
TEST(ChunkTest, FewOddSlotsMaskMatchesCells) {
    std::mt19937 rng(77);
    for (std::uint8_t bits : {std::uint8_t{1}, std::uint8_t{2}, std::uint8_t{4}, std::uint8_t{8}}) {
        // The palette is capped at 16 entries, so at 8 bits the indices use only the low slots and
        // each one still names a palette entry.
        const std::size_t slots = std::min<std::size_t>(std::size_t{1} << bits, 16);
        // At least one slot stays of the common kind: 1 bit allows one odd slot, 2 bits three, and
        // the wider ones four.
        for (std::size_t odd = 1; odd <= std::min<std::size_t>(4, slots - 1); ++odd) {
            for (const bool odd_solid : {false, true}) {
                SCOPED_TRACE(testing::Message() << int{bits} << " bits, " << odd << " odd, solid " << odd_solid);
                std::vector<BlockId> pal(slots, odd_solid ? blocks::AIR : blocks::STONE);
                // The odd kind takes the highest slots. With 16 slots and two odd ones these are
                // 15 and 14.
                for (std::size_t i = 0; i < odd; ++i) pal[slots - 1 - i] = odd_solid ? blocks::STONE : blocks::AIR;
                std::vector<std::uint16_t> idx(CHUNK_CELLS);
                for (auto& v : idx) v = static_cast<std::uint16_t>(rng() % slots);
                const Chunk c = chunk_from_parts(pal, bits, pack_indices(bits, idx));
                for (std::uint32_t i = 0; i < CHUNK_CELLS; ++i) {
                    ASSERT_EQ(c.solid_at(i), block_is_solid(pal[idx[i]])) << i;
                }
            }
        }
    }
}

TEST(ChunkTest, CompactionSortsAndDropsUnused) {
    // Cell 7 uses slot 1, which is id 3, and every other cell uses slot 0, which is id 5. Id 9 and
    // the second 5 are unused and must vanish.
    std::vector<std::uint16_t> indices(CHUNK_CELLS, 0);
    indices[7] = 1;
    auto parts = palette_compact(std::vector<BlockId>{5, 3, 5, 9}, indices);
    EXPECT_EQ(parts.palette, (std::vector<BlockId>{3, 5}));
    EXPECT_EQ(parts.bits, 1);
    ASSERT_EQ(parts.words.size(), 512u);
    // Slot 0 (id 5) is now index 1, slot 1 (id 3) index 0.
    EXPECT_EQ(parts.words[0], ~0ULL & ~(1ULL << 7));

    // Slots 0 and 2 both hold id 5. They must merge into one entry, which leaves a single id and
    // so no words.
    std::vector<std::uint16_t> dup(CHUNK_CELLS, 2);
    dup[0] = 0;
    auto one = palette_compact(std::vector<BlockId>{5, 3, 5, 9}, dup);
    EXPECT_EQ(one.palette, (std::vector<BlockId>{5}));
    EXPECT_EQ(one.bits, 0);
    EXPECT_TRUE(one.words.empty());

    // Only widths 0, 1, 2, 4, 8 and 16 exist, so 3 entries take 2 bits and 5 entries already take
    // 4. An empty palette also gives 0.
    const std::pair<std::size_t, int> bits_table[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 2}, {5, 4},
                                                      {16, 4}, {17, 8}, {256, 8}, {257, 16}};
    for (auto [n, bits] : bits_table) {
        EXPECT_EQ(bits_for_palette(n), bits) << n;
    }
}

// Random edits against a plain array: reads, mask and compaction must all agree.
TEST(ChunkTest, RandomEditsMatchReference) {
    std::mt19937 rng(1234);
    for (int round = 0; round < 4; ++round) {
        Chunk c(blocks::AIR);
        std::vector<BlockId> ref(CHUNK_CELLS, blocks::AIR);
        // The rounds draw from 6, 24, 96 and 300 kinds, so the palettes run through narrow and
        // wide indices. Only the last round keeps the raw draw. The others fold it to ids 0 to 51.
        const int kinds = round == 3 ? 300 : 6 << (round * 2);
        std::uniform_int_distribution<std::uint32_t> cell(0, CHUNK_CELLS - 1);
        std::uniform_int_distribution<int> kind(0, kinds - 1);
        for (int i = 0; i < 4000; ++i) {
            const std::uint32_t at = cell(rng);
            const auto id = static_cast<BlockId>(kind(rng) % 52);  // includes unknown 48..51
            const BlockId wide = round == 3 ? static_cast<BlockId>(kind(rng)) : id;
            // The return value is the block that stood there before, so the reference is updated
            // only after the comparison.
            EXPECT_EQ(chunk_set_block(c, at, wide), ref[at]);
            ref[at] = wide;
        }
        for (std::uint32_t i = 0; i < CHUNK_CELLS; ++i) {
            ASSERT_EQ(c.block_at(i), ref[i]) << i;
            ASSERT_EQ(c.solid_at(i), block_is_solid(ref[i])) << i;
        }
        // After many overwrites the chunk's palette may list ids that no cell uses any more.
        // Compaction may renumber the slots but must not change what a cell reads as.
        auto parts = palette_compact(c.palette(), unpack_indices(c.bits(), c.words()));
        EXPECT_TRUE(std::is_sorted(parts.palette.begin(), parts.palette.end()));
        Chunk rebuilt = chunk_from_parts(parts.palette, parts.bits, parts.words);
        for (std::uint32_t i = 0; i < CHUNK_CELLS; ++i) {
            ASSERT_EQ(rebuilt.block_at(i), ref[i]) << i;
        }
        // Solidity depends on the cells alone, so the mask must be equal bit for bit although the
        // two palettes may differ.
        EXPECT_EQ(rebuilt.solid_kind(), c.solid_kind());
        EXPECT_TRUE(std::equal(rebuilt.solid_words().begin(), rebuilt.solid_words().end(),
                               c.solid_words().begin(), c.solid_words().end()));
    }
}

TEST(ChunkTest, WorldLookups) {
    ChunkMap map;
    // With no chunks loaded, below y -64 is solid, from y 192 up is open, and a missing chunk
    // between them counts as solid. Asking for the block itself gives no value, so callers can
    // tell missing from stone.
    EXPECT_TRUE(world_solid_at(map, {0, -65, 0}));
    EXPECT_FALSE(world_solid_at(map, {0, 192, 0}));
    EXPECT_TRUE(world_solid_at(map, {0, 10, 0}));
    EXPECT_EQ(world_block_at(map, {0, 10, 0}), std::nullopt);

    Chunk c;
    chunk_set_block(c, LocalPos{31, 31, 31}, blocks::GRASS);
    // Block (-1, -1, -1) is local (31, 31, 31) of this chunk, the cell just set to grass.
    map[ChunkPos{-1, -1, -1}].chunk = shared(c);
    map[ChunkPos{0, 5, 0}].chunk = shared(Chunk(blocks::STONE));
    EXPECT_EQ(world_block_at(map, {-1, -1, -1}), blocks::GRASS);
    EXPECT_TRUE(world_solid_at(map, {-1, -1, -1}));
    EXPECT_EQ(world_block_at(map, {-2, -1, -1}), blocks::AIR);
    EXPECT_FALSE(world_solid_at(map, {-2, -1, -1}));
    EXPECT_TRUE(world_solid_at(map, {0, 191, 0}));
    EXPECT_FALSE(world_solid_at(map, {0, 192, 0}));
    // Below the world: solid even where a chunk would answer otherwise.
    map[ChunkPos{0, -3, 0}].chunk = shared(Chunk());
    EXPECT_TRUE(world_solid_at(map, {0, -65, 0}));

    // The cursor remembers the last chunk looked up. The queries stay in one chunk, move to
    // another, miss, and come back, so a stale entry would give a wrong block.
    ChunkCursor cursor(map);
    EXPECT_EQ(cursor_block_at(cursor, {-1, -1, -1}), blocks::GRASS);
    EXPECT_EQ(cursor_block_at(cursor, {-32, -32, -32}), blocks::AIR);
    EXPECT_EQ(cursor_chunk_at(cursor, BlockPos{5, 170, 5}), map[(ChunkPos{0, 5, 0})].chunk.get());
    // A miss is remembered too: x 100 is in chunk 3, and the cursor stays valid with that position
    // although no chunk is there.
    EXPECT_EQ(cursor_block_at(cursor, {100, 0, 0}), std::nullopt);
    EXPECT_TRUE(cursor.valid);
    EXPECT_EQ(cursor.last, (ChunkPos{3, 0, 0}));
    EXPECT_EQ(cursor_block_at(cursor, {-1, -1, -1}), blocks::GRASS);
}

TEST(ChunkTest, MarkDirtyAndCopyOnWrite) {
    ChunkWorld world;
    world.chunks[ChunkPos{-1, 0, 8}] = ChunkEntry{shared(Chunk()), false, 77};
    // Marking a chunk that is not in the world must not put its region on the dirty list.
    mark_chunk_dirty(world, ChunkPos{5, 5, 5});
    EXPECT_TRUE(world.dirty_regions.empty());
    mark_chunk_dirty(world, ChunkPos{-1, 0, 8});
    const ChunkEntry& e = world.chunks.at(ChunkPos{-1, 0, 8});
    EXPECT_TRUE(e.changed);
    // The stamp of 77 given above is cleared by the mark.
    EXPECT_EQ(e.clean_stamp, 0u);
    EXPECT_EQ(world.dirty_regions, (RegionSet{RegionKey{-1, 0, 1}}));

    // A second owner, as a reader holding the old chunk would be. While it lives, make_chunk_mut
    // has to replace the entry's chunk with a copy, and the reader keeps seeing air.
    auto held = world.chunks.at(ChunkPos{-1, 0, 8}).chunk;
    Chunk& mut = make_chunk_mut(world.chunks.at(ChunkPos{-1, 0, 8}).chunk);
    chunk_set_block(mut, 0u, blocks::STONE);
    EXPECT_EQ(held->block_at(0u), blocks::AIR);
    EXPECT_NE(held.get(), &mut);
    // With the entry as sole owner no copy is needed, so the same address must come back.
    held.reset();
    EXPECT_EQ(&make_chunk_mut(world.chunks.at(ChunkPos{-1, 0, 8}).chunk), &mut);
}

// A column is fixed by block x and z, and only y varies. Here x -1 is local 31 of chunk -1 and z
// 33 is local 1 of chunk 1.
TEST(ChunkTest, ColumnCursor) {
    std::array<int, COLUMN_LAYERS> records{10, 11, 12, 13, 14, 15, 16, 17};
    std::array<int*, COLUMN_LAYERS> layers{};
    for (std::size_t i = 0; i < COLUMN_LAYERS; ++i) layers[i] = &records[i];
    // Array slot 3 is chunk layer 1, y 32 to 63, because slot 0 is layer -2, starting at y -64.
    layers[3] = nullptr;
    ColumnChunks<int> col(-1, 33, layers);
    auto a = column_chunk_at_y(col, -64);
    ASSERT_TRUE(a);
    EXPECT_EQ(*a->first, 10);
    EXPECT_EQ(a->second, cell_index(31, 0, 1));
    EXPECT_FALSE(column_chunk_at_y(col, -65));
    EXPECT_FALSE(column_chunk_at_y(col, 192));
    EXPECT_FALSE(column_chunk_at_y(col, 40));  // layer 1 absent
    auto b = column_chunk_at_y(col, 191);
    ASSERT_TRUE(b);
    EXPECT_EQ(*b->first, 17);
    EXPECT_EQ(b->second, cell_index(31, 31, 1));

    // Only the first two records belong to this column. The third has another chunk x and must not
    // answer.
    ColumnRecordMap<const int> map{{ChunkPos{-1, 0, 1}, 5}, {ChunkPos{-1, 9, 1}, 6}, {ChunkPos{0, 0, 1}, 7}};
    ColumnChunks<const int> mc(-1, 33, map);
    auto m = column_chunk_at_y(mc, 3);
    ASSERT_TRUE(m);
    EXPECT_EQ(*m->first, 5);
    EXPECT_EQ(m->second, cell_index(31, 3, 1));
    // A map is searched by chunk position, so layer 9 is found although it lies above the 8 layers
    // the array form covers.
    auto far = column_chunk_at_y(mc, 9 * 32 + 4);
    ASSERT_TRUE(far);
    EXPECT_EQ(*far->first, 6);
    EXPECT_FALSE(column_chunk_at_y(mc, -1));
}

}  // namespace
}  // namespace voxel_core::chunk_test
