/*
 * Checks the region file format from three sides: the mapping between chunk positions, region keys
 * and file names, the round trip through disk, and the errors for bad input. Chunks built by item
 * go through write_region_file or encode_region_file and come back through read_region_file or
 * decode_region_file. The corruption cases edit encoded bytes and usually recompute the checksum,
 * so that the check behind it is the one that answers. Tests that touch files work below dir_,
 * which SetUp prepares before each test.
 */
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>

#include "base/bytes.hpp"
#include "base/hash.hpp"
#include "base/tests/scratch.hpp"
#include "voxel_core/region.hpp"
#include "test_paths.hpp"

namespace voxel_core::region_test {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

class RegionTest : public ::testing::Test {
protected:
    // The region subfolder must exist before write below is used, because std::ofstream does not
    // create missing directories.
    void SetUp() override {
        dir_ = test_scratch::test_folder(TZN_TEST_SCRATCH);
        fs::create_directories(dir_ / "region");
    }

    // A file that cannot be opened yields an empty vector instead of an error, so a comparison
    // with known non-empty bytes still fails.
    static Bytes read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    // Puts raw bytes on disk without going through the region writer, which lets a test store a
    // file under a key or name of its choice.
    static void write(const fs::path& p, const Bytes& b) {
        std::ofstream out(p, std::ios::binary);
        out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }

    fs::path dir_;
};

// One cell differs from the fill, so the chunk is not uniform and a reader that kept only the fill
// value would fail the comparison.
RegionItem item(ChunkPos pos, BlockId fill) {
    RegionItem it;
    it.pos = pos;
    auto chunk = std::make_shared<Chunk>(fill);
    chunk_set_block(*chunk, 100u, blocks::GLOW_CRYSTAL);
    it.chunk = chunk;
    return it;
}

// Replaces the last four bytes with the CRC-32 of everything before them, low byte first:
// 0x11223344 is appended as 44 33 22 11. The file must hold at least four bytes. Without this step
// an edited file would stop at the checksum.
void reseal(Bytes& file) {
    file.erase(file.end() - 4, file.end());
    const std::uint32_t crc = base::crc32(file);
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
}

TEST_F(RegionTest, NamesAndIndices) {
    // A region spans 8 chunks per axis and the division rounds down. Chunk x = -1 therefore falls
    // in region -1 at local x = 7, and chunk z = 8 in region 1 at local z = 0, which gives local
    // index 7.
    EXPECT_EQ(region_key_of({-1, 0, 8}), (RegionKey{-1, 0, 1}));
    EXPECT_EQ(region_local_index({-1, 0, 8}), 7u);
    EXPECT_EQ(region_chunk_pos({-1, 0, 1}, 7), (ChunkPos{-1, 0, 8}));
    EXPECT_EQ(region_file_path("w", {-1, 0, 1}), fs::path("w/region/r.-1.0.1.bin"));
    // 512 is 8 * 8 * 8, so the loop covers each local index once. The negative key parts show that
    // both directions round the same way.
    for (std::uint32_t i = 0; i < 512; ++i) {
        ASSERT_EQ(region_local_index(region_chunk_pos({3, -2, -5}, i)), i);
    }

    EXPECT_EQ(region_file_name_parse("r.-1.0.3.bin"), (RegionKey{-1, 0, 3}));
    // The name parser takes the whole 32-bit range. Whether a world can hold such a key is decided
    // later, when the file is read or decoded.
    EXPECT_EQ(region_file_name_parse("r.2147483647.-2147483648.0.bin"), (RegionKey{2147483647, -2147483648, 0}));
    // Only the canonical spelling counts: leading zeros, a plus sign and -0 are refused, so two
    // different names cannot stand for one region. 2147483648 is one above the largest 32-bit
    // value.
    const char* refused[] = {"r.0.0.0.bin.tmp", "region.bin", "r.1.2.bin", "r.01.0.0.bin", "r.+1.0.0.bin",
                             "r.-0.0.0.bin", "r.1.2.3.4.bin", "r..0.0.bin", "r.0.0.0.bin ", "r.2147483648.0.0.bin",
                             "r.0.0.0.bi", "r.a.0.0.bin", "r.0.0.0..bin", ""};
    for (const char* name : refused) {
        EXPECT_EQ(region_file_name_parse(name), std::nullopt) << name;
    }
    EXPECT_EQ(parse_signed_coordinate("-12"), -12);
    // This parser is looser than the one for file names, which refuses r.+1.0.0.bin above.
    EXPECT_EQ(parse_signed_coordinate("+7"), 7);
    EXPECT_EQ(parse_signed_coordinate("+-7"), std::nullopt);
    EXPECT_EQ(parse_signed_coordinate(""), std::nullopt);
}

TEST_F(RegionTest, EmptyRegionIs20Bytes) {
    const fs::path path = region_file_path(dir_, {0, 0, 0});
    ASSERT_TRUE(write_region_file(path, {}));
    const Bytes file = read(path);
    // 8 bytes of magic, 4 of version, 4 of entry count and 4 of CRC make 20. With no entries there
    // is neither a table nor a blob.
    ASSERT_EQ(file.size(), 20u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 16),
              (Bytes{'T', 'Z', 'A', 'R', 'E', 'G', '0', '1', 1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(base::crc32(std::span(file).first(16)),
              static_cast<std::uint32_t>(file[16] | file[17] << 8 | file[18] << 16 | file[19] << 24));
    auto back = read_region_file(path);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->empty());
}

TEST_F(RegionTest, WriteReadRoundTrip) {
    std::vector<RegionItem> items;
    items.push_back(item({-1, 0, 8}, blocks::STONE));
    RegionItem with_cells = item({-8, 7, 15}, blocks::AIR);
    // 300 needs more than one byte, so a cell value cut to 8 bits would show. The single odd cell
    // also keeps the payload from being uniform, unlike the compact item below.
    auto dense = std::make_shared<std::vector<std::uint16_t>>(CHUNK_CELLS, 0);
    (*dense)[5] = 300;
    with_cells.cells = std::shared_ptr<const std::vector<std::uint16_t>>(dense);
    fluid::QueuedLists q;
    q.levels = {{1, 2}};
    with_cells.queued = q;
    items.push_back(with_cells);
    RegionItem compact = item({-2, 1, 9}, blocks::SAND);
    // The cells field also takes a payload that is already encoded. 4 in each cell makes it the
    // uniform case checked at the end.
    compact.cells = std::make_shared<const Mode2Payload>(*mode2_encode(std::vector<std::uint16_t>(CHUNK_CELLS, 4)));
    items.push_back(compact);

    const fs::path path = region_file_path(dir_, {-1, 0, 1});
    ASSERT_TRUE(write_region_file(path, items));
    const Bytes file = read(path);
    EXPECT_EQ(file[16], 7);  // first entry's local index
    auto back = read_region_file(path);
    ASSERT_TRUE(back) << region_error_message(back.error());
    ASSERT_EQ(back->size(), 3u);
    // An entry stores only a local index. The full position is rebuilt with the region key from
    // the file name, and the entries keep the order of the input list.
    EXPECT_EQ((*back)[0].pos, (ChunkPos{-1, 0, 8}));
    EXPECT_EQ((*back)[0].chunk, *items[0].chunk);
    EXPECT_FALSE((*back)[0].cells);
    EXPECT_EQ((*back)[1].pos, (ChunkPos{-8, 7, 15}));
    ASSERT_TRUE((*back)[1].cells);
    EXPECT_EQ((*back)[1].cells->cells, *dense);
    EXPECT_FALSE((*back)[1].cells->uniform);
    EXPECT_EQ((*back)[1].queued, q);
    ASSERT_TRUE((*back)[2].cells);
    EXPECT_TRUE((*back)[2].cells->uniform);

    // Items carrying their source blob and nothing else are written back byte for byte.
    std::vector<RegionItem> again;
    for (const RegionChunk& rc : *back) {
        RegionItem it;
        it.pos = rc.pos;
        it.chunk = std::make_shared<Chunk>(Chunk(blocks::BRICKS));  // ignored: the blob wins
        it.source_blob = rc.blob;
        again.push_back(it);
    }
    auto bytes = encode_region_file(again);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, file);
}

TEST_F(RegionTest, WriterRefusesBadLists) {
    const fs::path path = region_file_path(dir_, {0, 0, 0});
    ASSERT_TRUE(write_region_file(path, std::vector<RegionItem>{item({1, 1, 1}, blocks::DIRT)}));
    const Bytes before = read(path);

    std::vector<RegionItem> many;
    // The last item, i = 512, wraps to (0, 0, 0) and repeats the first position. The expected
    // message is still the one about the count, so the count is checked before repeats.
    for (int i = 0; i < 513; ++i) many.push_back(item({i % 8, (i / 64) % 8, (i / 8) % 8}, blocks::DIRT));
    struct Case {
        std::vector<RegionItem> items;
        const char* message;
    };
    // Chunk x = 8 is the first one of region 1, so the second list mixes two regions. The third
    // repeats one position with different contents.
    const Case cases[] = {
        {many, "more than 512 chunks in a region"},
        {{item({0, 0, 0}, 1), item({8, 0, 0}, 1)}, "chunks from several regions or a repeated position"},
        {{item({0, 0, 0}, 1), item({0, 0, 0}, 2)}, "chunks from several regions or a repeated position"},
    };
    for (const Case& c : cases) {
        auto st = write_region_file(path, c.items);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().kind, base::ErrorKind::InvalidArgument);
        EXPECT_EQ(st.error().message, c.message);
        // A refused write must leave the earlier file untouched, byte for byte.
        EXPECT_EQ(read(path), before);
    }
}

TEST_F(RegionTest, CorruptFilesGiveTheirError) {
    std::vector<RegionItem> items{item({0, 0, 0}, blocks::STONE), item({1, 0, 0}, blocks::DIRT)};
    // The offsets used below follow from two entries: the header fills bytes 0 to 15, the 8-byte
    // entries start at 16 and 24, the blobs start at 32, and the CRC takes the last four bytes.
    const Bytes good = *encode_region_file(items);

    auto edited = [&](const std::function<void(Bytes&)>& edit, bool seal) {
        Bytes b = good;
        edit(b);
        if (seal) reseal(b);
        return b;
    };
    struct Case {
        const char* name;
        Bytes file;
        const char* message;
    };
    Bytes bad_blob = good;
    // The first blob (right after the two entries) now declares the size limit itself.
    bad_blob[32] = 0x22;
    // Read low byte first, the four bytes give 0x001F0022, which is 2031650, the number in the
    // expected message.
    bad_blob[33] = 0x00;
    bad_blob[34] = 0x1F;
    bad_blob[35] = 0x00;
    reseal(bad_blob);
    Bytes bad_bits;
    {
        auto chunk = std::make_shared<Chunk>(blocks::STONE);
        RegionItem it;
        it.pos = {0, 0, 0};
        // The encoder stores a source blob as it is, so a payload that does not decode can be
        // wrapped in an otherwise well-formed file.
        it.source_blob = std::make_shared<Bytes>(compress_blob(Bytes{2, 3, 1, 0, 1, 0, 0}));
        it.chunk = chunk;
        bad_bits = *encode_region_file(std::vector<RegionItem>{it});
    }
    // Edits are little-endian: bytes 1, 2 at offset 12 make 0x0201 = 513 entries, and 0, 2 at
    // offset 16 make index 512. Clearing byte 24 turns the second index from 1 into 0, a repeat.
    // The unsealed flip at byte 30 damages an entry too, yet the mismatch is reported, so the CRC
    // is compared before the entries are examined.
    const Case cases[] = {
        {"short", Bytes(good.begin(), good.begin() + 19), "truncated or trailing bytes"},
        {"magic", edited([](Bytes& b) { b[0] = 'X'; }, true), "bad magic (expected TZAREG01)"},
        {"version", edited([](Bytes& b) { b[8] = 2; }, true), "unsupported version 2"},
        {"count", edited([](Bytes& b) { b[12] = 0x01; b[13] = 0x02; }, true), "513 entries (at most 512)"},
        {"table past end", edited([](Bytes& b) { b[12] = 200; }, true), "truncated or trailing bytes"},
        {"crc", edited([](Bytes& b) { b[30] ^= 1; }, false), nullptr},
        {"index 512", edited([](Bytes& b) { b[16] = 0; b[17] = 2; }, true), "bad entry for local index 512"},
        {"reserved", edited([](Bytes& b) { b[18] = 1; }, true), "bad entry for local index 0"},
        {"repeat", edited([](Bytes& b) { b[24] = 0; }, true), "bad entry for local index 0"},
        {"blob past end", edited([](Bytes& b) { b[28] = 0xFF; b[29] = 0xFF; }, true), "truncated or trailing bytes"},
        {"extra byte", edited([](Bytes& b) { b.insert(b.end() - 4, 0); }, true), "truncated or trailing bytes"},
        {"chunk blob", bad_blob, "chunk blob at local index 0: TooLarge(2031650)"},
        {"chunk bits", bad_bits, "chunk blob at local index 0: Bits(3)"},
    };
    for (const Case& c : cases) {
        auto got = decode_region_file({0, 0, 0}, c.file);
        ASSERT_FALSE(got) << c.name;
        // A null message stands for a CRC mismatch, whose text depends on the checksums; its exact
        // wording is checked after the loop.
        if (c.message) {
            EXPECT_EQ(region_error_message(got.error()), c.message) << c.name;
        } else {
            EXPECT_EQ(got.error().kind, RegionErrorKind::CrcMismatch);
        }
    }
    Bytes flipped = good;
    // size - 5 is the last byte before the checksum, so this shows that the CRC covers the data to
    // its very end.
    flipped[good.size() - 5] ^= 0x80;
    auto crc = decode_region_file({0, 0, 0}, flipped);
    ASSERT_FALSE(crc);
    const std::uint32_t stored = static_cast<std::uint32_t>(good[good.size() - 4] | good[good.size() - 3] << 8 |
                                                            good[good.size() - 2] << 16 |
                                                            static_cast<std::uint32_t>(good[good.size() - 1]) << 24);
    const std::uint32_t computed = base::crc32(std::span(flipped).first(flipped.size() - 4));
    EXPECT_EQ(region_error_message(crc.error()), fmt::format("CRC mismatch: stored {:08x}, computed {:08x}", stored, computed));
    RegionError small{RegionErrorKind::CrcMismatch, "", 0x1, 0xAB};
    EXPECT_EQ(region_error_message(small), "CRC mismatch: stored 00000001, computed 000000ab");

    // Every single-byte flip fails one way or another.
    for (std::size_t i = 0; i < good.size(); ++i) {
        Bytes b = good;
        b[i] ^= 0x10;
        ASSERT_FALSE(decode_region_file({0, 0, 0}, b)) << i;
    }
}

TEST_F(RegionTest, ReaderChecksNameThenFile) {
    // No such file exists, so getting the name error instead of an I/O error proves that the name
    // is checked before anything is opened.
    auto bad = read_region_file(dir_ / "region" / "r.1.2.bin");
    ASSERT_FALSE(bad);
    EXPECT_EQ(region_error_message(bad.error()), "not a region file name r.<rx>.<ry>.<rz>.bin");
    auto missing = read_region_file(dir_ / "region" / "r.1.2.3.bin");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, RegionErrorKind::Io);
    // The reason alone: whoever shows it names the file in front.
    EXPECT_EQ(region_error_message(missing.error()), "read failed: No such file or directory (os error 2)");
    write(dir_ / "region" / "r.0.0.0.bin.tmp", Bytes(20, 0));
    EXPECT_EQ(read_region_file(dir_ / "region" / "r.0.0.0.bin.tmp").error().kind, RegionErrorKind::BadName);
}

TEST_F(RegionTest, KeysAtTheEndsOfTheBlockRangeReadBackAndKeysPastThemAreRefused) {
    constexpr std::int32_t lo = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t hi = std::numeric_limits<std::int32_t>::max();
    // The chunks of the last blocks are saved and read back at their own positions.
    for (const BlockPos b : {BlockPos{hi, 5, lo}, BlockPos{lo, -2, hi}, BlockPos{hi, hi, hi}, BlockPos{lo, lo, lo}}) {
        // With 32 blocks per chunk and 8 chunks per region, 2147483647 lies in chunk 67108863 and
        // region 8388607, the highest key. The lowest is -8388608.
        const ChunkPos pos = chunk_pos_of(b);
        const RegionItem it = item(pos, blocks::STONE);
        const fs::path path = region_file_path(dir_, region_key_of(pos));
        ASSERT_TRUE(write_region_file(path, std::span(&it, 1))) << path;
        auto back = read_region_file(path);
        ASSERT_TRUE(back) << path << ": " << region_error_message(back.error());
        ASSERT_EQ(back->size(), 1u);
        EXPECT_EQ(back->front().pos, pos);
        EXPECT_EQ(back->front().chunk, *it.chunk);
    }
    // A well-formed file under a key that no world position has: its chunks would lie past the
    // block range or, past 8 * key's range, at wrapped positions.
    const RegionItem it = item({0, 0, 0}, blocks::STONE);
    const auto bytes = encode_region_file(std::span(&it, 1));
    ASSERT_TRUE(bytes);
    // The first two keys lie one step outside the valid range on either side. The others would
    // wrap: 8 * -268435457 is 8 below the 32-bit minimum and would come out as 2147483640, a
    // position that looks ordinary.
    for (const RegionKey key : {RegionKey{1 << 23, 0, 0}, RegionKey{0, -(1 << 23) - 1, 0}, RegionKey{0, 0, lo},
                                RegionKey{-268435457, 0, 5}, RegionKey{hi, hi, hi}}) {
        const fs::path path = region_file_path(dir_, key);
        write(path, *bytes);
        auto read = read_region_file(path);
        ASSERT_FALSE(read) << path;
        EXPECT_EQ(read.error().kind, RegionErrorKind::BadName) << path;
        // The decoder refuses the key by itself, so a caller that has bytes but no file name gets
        // the same protection.
        EXPECT_EQ(decode_region_file(key, *bytes).error().kind, RegionErrorKind::BadName) << path;
    }
}

}  // namespace
}  // namespace voxel_core::region_test
