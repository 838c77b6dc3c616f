/*
 * Checks the chunk record format in both directions: bytes from the encoder against expected
 * bytes, decoded chunks against their source, and damaged blobs against the exact error. A record
 * is a mode, an index width, a palette, packed words and a list of extensions, and a blob is that
 * record compressed behind its length. Valid data goes through the library's encoders, while the
 * record helper writes fields without any check, so that one field at a time can be wrong.
 * Extensions carry the fluid cells, the queued lists and the edit marks, and each has tests of its
 * own below.
 */
#include <gtest/gtest.h>
#include <lz4.h>

#include <random>
#include <vector>

#include "base/bytes.hpp"
#include "voxel_core/codec.hpp"

namespace voxel_core::codec_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Compresses any bytes, valid record or not, so a damaged record reaches the record parser and
// does not fail earlier in decompression.
Bytes blob_of(const Bytes& record) { return compress_blob(record); }

// A record built field by field, for corrupt variants.
Bytes record(std::uint8_t mode, std::uint8_t bits, std::vector<std::uint16_t> palette,
             std::vector<std::uint64_t> words, std::vector<std::pair<std::uint8_t, Bytes>> exts,
             std::optional<std::uint8_t> ext_count = std::nullopt) {
    // Writes the fields in the order the decoder reads them, low byte first, without checking that
    // they agree: width against palette size, ids and word count are all up to the caller.
    base::ByteWriter w;
    w.u8(mode);
    w.u8(bits);
    w.u16(static_cast<std::uint16_t>(palette.size()));
    for (auto id : palette) w.u16(id);
    for (auto word : words) w.u64(word);
    // The count can be given apart from the list, to claim extensions that are not there.
    w.u8(ext_count.value_or(static_cast<std::uint8_t>(exts.size())));
    for (auto& [kind, data] : exts) {
        w.u8(kind);
        w.u32(static_cast<std::uint32_t>(data.size()));
        w.bytes(data);
    }
    return w.take();
}

// The encoder writes lists with values out of range as they are, which lets the tests below feed
// such lists to the decoder.
Bytes queued_bytes(const fluid::QueuedLists& q) {
    Bytes out;
    fluid::encode_chunk_extension(q, out);
    return out;
}

// Builds ground with columns 10 to 17 blocks high, the same for the same seed, to get a chunk of a
// few kinds in long runs.
Chunk terrain_chunk(std::uint32_t seed) {
    std::mt19937 rng(seed);
    Chunk c;
    for (std::uint32_t x = 0; x < 32; ++x) {
        for (std::uint32_t z = 0; z < 32; ++z) {
            const std::uint32_t top = 10 + rng() % 8;
            for (std::uint32_t y = 0; y < top; ++y) {
                // For a top of 10, y 9 is grass, 7 and 8 are dirt, and 0 to 6 are stone with about
                // one coal ore in 50.
                const BlockId id = y + 1 == top ? blocks::GRASS : y + 4 > top ? blocks::DIRT
                                   : rng() % 50 == 0                          ? blocks::COAL_ORE
                                                                              : blocks::STONE;
                chunk_set_block(c, cell_index(x, y, z), id);
            }
        }
    }
    return c;
}

// The seven bytes are mode, width 0, a two-byte count of 1, the two-byte id and an extension count
// of 0. Width 0 means no words follow the palette.
TEST(CodecTest, SingleIdRecordIsSevenBytes) {
    const Bytes rec = encode_chunk_record(Chunk(blocks::STONE), std::nullopt, nullptr, RECORD_MODE_BLOCKS);
    EXPECT_EQ(rec, (Bytes{1, 0, 1, 0, 1, 0, 0}));
    const Bytes wire = encode_chunk_record(Chunk(blocks::DIRT), std::nullopt, nullptr, RECORD_MODE_EXTENDED);
    EXPECT_EQ(wire, (Bytes{2, 0, 1, 0, 2, 0, 0}));
    auto back = decode_chunk_blob(pack_chunk_payload(Chunk(blocks::DIRT)));
    ASSERT_TRUE(back) << codec_error_debug(back.error());
    EXPECT_EQ(back->chunk, Chunk(blocks::DIRT));
    // An extension missing from the record must come back as no value and not as an empty one.
    EXPECT_FALSE(back->cells);
    EXPECT_FALSE(back->queued);
}

TEST(CodecTest, EncodeCompactsPalette) {
    Chunk c(blocks::AIR);
    chunk_set_block(c, 0u, blocks::SAND);
    chunk_set_block(c, 1u, blocks::STONE);
    chunk_set_block(c, 1u, blocks::AIR);  // stone stays in the palette, unused
    const Bytes rec = encode_chunk_record(c, std::nullopt, nullptr, RECORD_MODE_BLOCKS);
    // 5 bytes for mode, width, count and extension count, 4 for two ids, and 512 words of 8 bytes
    // at 1 bit. Had the unused stone been kept, three ids would need 2 bits and twice the words.
    ASSERT_EQ(rec.size(), 5u + 4u + 4096u);
    EXPECT_EQ(rec[1], 1);  // bits
    EXPECT_EQ(rec[2], 2);
    EXPECT_EQ(rec[4], blocks::AIR);
    EXPECT_EQ(rec[6], blocks::SAND);
    EXPECT_EQ(rec[8], 1);  // cell 0 -> slot 1
}

TEST(CodecTest, RoundTripsRandomChunksAndExtensions) {
    std::mt19937 rng(99);
    for (int round = 0; round < 6; ++round) {
        Chunk c = round == 0 ? Chunk(blocks::MAGMA) : terrain_chunk(static_cast<std::uint32_t>(round));
        // Round 0 makes no edits, so it stays a chunk of one id. Later rounds scatter ever more
        // kinds over the ground.
        for (int i = 0; i < round * 40; ++i) {
            chunk_set_block(c, rng() % CHUNK_CELLS, static_cast<BlockId>(rng() % BLOCK_KIND_COUNT));
        }
        std::vector<std::uint16_t> cells(CHUNK_CELLS, static_cast<std::uint16_t>(round));
        // In round 0 all cells keep one value, which is the only round where the decoded cells
        // must report themselves uniform.
        for (int i = 0; i < round * 100; ++i) cells[rng() % CHUNK_CELLS] = static_cast<std::uint16_t>(rng());
        fluid::QueuedLists q;
        q.work = {{2, 32767, 0xFFFFFFFF, 7, 1}};
        q.levels = {{5, 15}, {6, 0}};
        q.devices = {{100, 47, 6, 4, 1, 2}};
        q.marks = {{0, 2}};

        // Even rounds allow the compact form of the cells and odd rounds do not, so both ways of
        // storing them are decoded.
        const Bytes ext = encode_cells_extension(cells, round % 2 == 0);
        const Bytes blob = encode_region_blob(c, ext, round >= 3 ? &q : nullptr);
        auto back = decode_chunk_blob(blob);
        ASSERT_TRUE(back) << codec_error_debug(back.error());
        // Compared cell by cell, because the record carries a compacted palette whose slots may be
        // numbered unlike those of c.
        for (std::uint32_t i = 0; i < CHUNK_CELLS; ++i) {
            ASSERT_EQ(back->chunk.block_at(i), c.block_at(i));
        }
        EXPECT_EQ(back->chunk.solid_kind(), c.solid_kind());
        ASSERT_TRUE(back->cells);
        EXPECT_EQ(back->cells->cells, cells);
        EXPECT_EQ(back->cells->uniform, round == 0);
        EXPECT_EQ(back->queued.has_value(), round >= 3);
        if (back->queued) {
            EXPECT_EQ(*back->queued, q);
        }
        // A compacted record re-encodes to the same bytes.
        EXPECT_EQ(encode_chunk_record(back->chunk, ext, round >= 3 ? &q : nullptr, 2),
                  encode_chunk_record(c, ext, round >= 3 ? &q : nullptr, 2));
    }
}

// The encoder picks the form by content. Equal cells take 3 bytes, a form byte of 0 and the value,
// whether or not the compact form is allowed.
TEST(CodecTest, CellsExtensionForms) {
    std::vector<std::uint16_t> same(CHUNK_CELLS, 9);
    EXPECT_EQ(encode_cells_extension(same, true), (Bytes{0, 9, 0}));
    EXPECT_EQ(encode_cells_extension(same, false), (Bytes{0, 9, 0}));
    std::vector<std::uint16_t> varied(CHUNK_CELLS, 0);
    varied[1] = 4;
    // One form byte and 32768 cells of 2 bytes.
    EXPECT_EQ(encode_cells_extension(varied, false).size(), 65537u);
    EXPECT_EQ(encode_cells_extension(varied, true)[0], CELLS_FORM_MODE2);
    std::mt19937 rng(5);
    std::vector<std::uint16_t> noise(CHUNK_CELLS);
    for (auto& v : noise) v = static_cast<std::uint16_t>(rng());
    // Random values do not gain from the compact form, so the raw one is chosen even though the
    // other is allowed.
    EXPECT_EQ(encode_cells_extension(noise, true)[0], CELLS_FORM_RAW);

    auto m = mode2_encode(same);
    ASSERT_TRUE(m);
    // A compact payload whose cells are all equal is still written in the short uniform form.
    EXPECT_EQ(write_chunk_payload(*m), (Bytes{0, 9, 0}));
    // A store may hold its cells dense or compact. Both must write the same bytes, or the output
    // would depend on how the cells happen to be kept.
    fluid::FluidCells store;
    store.dense = varied;
    EXPECT_EQ(write_chunk_payload(store)[0], CELLS_FORM_MODE2);
    store.compact = std::make_shared<Mode2Payload>(*mode2_encode(varied));
    store.dense.clear();
    EXPECT_EQ(write_chunk_payload(store), encode_cells_extension(varied, true));

    // In turn: no form byte, a uniform value one byte short and one byte long, a raw form far too
    // short, an unknown form, and a compact form cut off.
    const Bytes bad[] = {{}, {0, 1}, {0, 1, 2, 3}, {1, 0, 0}, {3, 0, 0}, {2, 1, 0}};
    for (const Bytes& b : bad) {
        EXPECT_EQ(decode_cells_extension(b).error(), (CodecError{CodecErrorKind::ExtData}));
    }
    // One byte more than a raw record has. Removing it gives the exact length, so the size must
    // match exactly and not just suffice.
    Bytes raw(65538, 0);
    raw[0] = 1;
    EXPECT_FALSE(decode_cells_extension(raw));
    raw.pop_back();
    EXPECT_TRUE(decode_cells_extension(raw));
}

// A whole compressed blob with the error it must give. The error is compared with its number as
// well, so the decoder has to report the offending value and not just the kind.
struct CorruptCase {
    const char* name;
    Bytes blob;
    CodecError want;
};

TEST(CodecTest, CorruptBlobsGiveTheirError) {
    using K = CodecErrorKind;
    const std::vector<std::uint64_t> words1(512, 0);
    std::vector<std::uint64_t> words2_idx3(1024, 0);
    // Each word holds 32 indices of 2 bits, so this gives cell 17 * 32 + 3 = 547 the index 3, one
    // past the end of a palette of three.
    words2_idx3[17] = 3ULL << 6;
    const Bytes cells_uniform{0, 1, 0};
    // The length in front is four bytes, low byte first: 0x001F0022. The one byte after it is no
    // full payload, yet the wanted error is the size, so the declared length is checked before
    // decompression.
    Bytes declared_big{0x22, 0x00, 0x1F, 0x00};  // 2031650
    declared_big.push_back(0);
    // The length is the first field of the blob, so changing its low byte declares another size
    // for the same compressed data.
    Bytes short_lz4 = blob_of(Bytes(20, 7));
    short_lz4[0] = 21;  // decodes to 20 of 21 declared bytes
    // Here the data unpacks to more than was declared, which the decompressor itself refuses,
    // hence a different error from the short one.
    Bytes overrun = blob_of(Bytes(20, 7));
    overrun[0] = 19;
    fluid::QueuedLists q;
    const Bytes qb = queued_bytes(q);
    // The first byte of the lists is their version.
    Bytes qbad = qb;
    qbad[0] = 2;

    // The cases follow the record from front to back: outer blob, mode, width, palette, words,
    // then extensions. An extension kind must be greater than the one before, so a repeated kind
    // fails just as a swapped pair does, and nothing may follow the last extension.
    const CorruptCase cases[] = {
        {"tiny", {1, 2, 3}, {K::Length}},
        {"too large", declared_big, {K::TooLarge, 2031650}},
        {"bad lz4", {5, 0, 0, 0, 0xF0}, {K::Lz4}},
        {"overrun", overrun, {K::Lz4}},
        {"short output", short_lz4, {K::Length}},
        {"empty record", blob_of({}), {K::Length}},
        {"mode 3", blob_of({3, 0, 1, 0, 1, 0, 0}), {K::Format, 3}},
        {"no bits", blob_of({1}), {K::Length}},
        {"bits 3", blob_of({1, 3, 1, 0}), {K::Bits, 3}},
        {"no count", blob_of({1, 0, 1}), {K::Length}},
        {"count 0", blob_of(record(1, 0, {}, {}, {})), {K::PaletteLen, 0}},
        {"count 2 at bits 0", blob_of(record(1, 0, {1, 2}, {}, {})), {K::PaletteLen, 2}},
        {"count 3 at bits 1", blob_of(record(1, 1, {1, 2, 3}, words1, {})), {K::PaletteLen, 3}},
        {"short palette", blob_of({1, 0, 1, 0, 1}), {K::Length}},
        {"reserved id", blob_of(record(1, 0, {0x8000}, {}, {})), {K::ReservedBit, 0x8000}},
        {"unknown id", blob_of(record(1, 0, {48}, {}, {})), {K::UnknownId, 48}},
        {"short words", blob_of({1, 1, 2, 0, 1, 0, 2, 0, 0}), {K::Length}},
        {"no ext count", blob_of({1, 0, 1, 0, 1, 0}), {K::Length}},
        {"index 3 of 3", blob_of(record(1, 2, {1, 2, 3}, words2_idx3, {})), {K::Index}},
        {"mode 1 ext", blob_of(record(1, 0, {1}, {}, {}, 1)), {K::Extensions, 1}},
        {"mode 2 four ext", blob_of(record(2, 0, {1}, {}, {}, 4)), {K::Extensions, 4}},
        {"ext header short", blob_of(record(2, 0, {1}, {}, {}, 1)), {K::Length}},
        {"ext data short", [] { auto r = record(2, 0, {1}, {}, {{1, {0, 1, 0}}}); r.pop_back(); return blob_of(r); }(),
         {K::Length}},
        {"kinds 2 then 1", blob_of(record(2, 0, {1}, {}, {{2, qb}, {1, cells_uniform}})), {K::ExtKind, 1}},
        {"kind 1 twice", blob_of(record(2, 0, {1}, {}, {{1, cells_uniform}, {1, cells_uniform}})), {K::ExtKind, 1}},
        {"kind 4", blob_of(record(2, 0, {1}, {}, {{4, {}}})), {K::ExtKind, 4}},
        {"edit marks empty", blob_of(record(2, 0, {1}, {}, {{3, {}}})), {K::ExtData}},
        {"kinds 3 then 2", blob_of(record(2, 0, {1}, {}, {{3, {0}}, {2, qb}})), {K::ExtKind, 2}},
        {"kind 0", blob_of(record(2, 0, {1}, {}, {{0, {}}})), {K::ExtKind, 0}},
        {"uniform length 4", blob_of(record(2, 0, {1}, {}, {{1, {0, 1, 0, 0}}})), {K::ExtData}},
        {"queued version", blob_of(record(2, 0, {1}, {}, {{2, qbad}})), {K::Queued}},
        {"trailing byte", [] { auto r = record(2, 0, {1}, {}, {}); r.push_back(0); return blob_of(r); }(),
         {K::Length}},
    };
    for (const CorruptCase& c : cases) {
        auto got = decode_chunk_blob(c.blob);
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error(), c.want) << c.name << ": " << codec_error_debug(got.error());
    }
    // bits 1 with two entries needs no index check.
    std::vector<std::uint64_t> ones(512, ~0ULL);
    // Both index values name an entry here, so a full set of ones is valid.
    EXPECT_TRUE(decode_chunk_blob(blob_of(record(1, 1, {1, 2}, ones, {}))));
    // One entry at bits 1: every index 1 is out of range.
    EXPECT_EQ(decode_chunk_blob(blob_of(record(1, 1, {1}, ones, {}))).error(), (CodecError{K::Index}));
}

// Starts from one valid encoding and breaks a single byte at a time, so each refusal is due to the
// rule named in the case.
TEST(CodecTest, QueuedListRules) {
    fluid::QueuedLists q;
    q.work = {{0, 1, 2, 3, 0}};
    // The second device sits on the limits that must still pass: the last cell, 32767, block 47
    // and facing 4.
    q.devices = {{1, 2, 1, 0, 5, 6}, {32767, 47, 5, 4, 0, 0}};
    const Bytes good = queued_bytes(q);
    ASSERT_EQ(good.size(), fluid::queued_lists_size(q));
    // One version byte and four 4-byte counts make 17, the work record takes 12, and each of the
    // two devices takes 14.
    ASSERT_EQ(good.size(), 17u + 12u + 28u);
    EXPECT_EQ(fluid::decode_chunk_extension(good), q);

    struct Edit {
        const char* name;
        std::size_t at;
        std::uint8_t value;
    };
    // Offsets: version 0, A count 1, work record 5..16, B count 17, C count 21, devices 25..52, D count 53.
    const Edit edits[] = {
        {"work kind 3", 5, 3},       {"work cell", 7, 0x80},     {"work flag 2", 16, 2},
        {"device cell", 26, 0x80},   {"device block 48", 27, 48}, {"device kind 3", 29, 3},
        {"device kind 0", 29, 0},    {"device facing 5", 30, 5},  {"A over limit", 3, 2},
        {"B count past end", 17, 1}, {"D count 1", 53, 1},
    };
    for (const Edit& e : edits) {
        // A fresh copy for each case keeps the edits from adding up. Setting byte 3 to 2, for
        // example, changes the first count from 1 to 131073.
        Bytes b = good;
        b[e.at] = e.value;
        EXPECT_EQ(fluid::decode_chunk_extension(b).error(), (CodecError{CodecErrorKind::Queued})) << e.name;
    }
    // The lists must use up the data exactly: one byte too many is refused just as one too few.
    Bytes longer = good;
    longer.push_back(0);
    EXPECT_FALSE(fluid::decode_chunk_extension(longer));
    Bytes shorter = good;
    shorter.pop_back();
    EXPECT_FALSE(fluid::decode_chunk_extension(shorter));

    fluid::QueuedLists lv;
    // Levels end at 15, which the round trip above uses.
    lv.levels = {{3, 16}};
    EXPECT_FALSE(fluid::decode_chunk_extension(queued_bytes(lv)));
    fluid::QueuedLists mk;
    // A mark kind of 3 is one past the highest that the round trip above accepts.
    mk.marks = {{3, 3}};
    EXPECT_FALSE(fluid::decode_chunk_extension(queued_bytes(mk)));

    // No bytes are fine for a count of zero, but 13 bytes are one short of a single device record.
    EXPECT_EQ(parse_device_list({}, 0).value(), std::vector<fluid::DeviceRecord>{});
    EXPECT_FALSE(parse_device_list(Bytes(13, 0), 1));
}

// Kinds that carry a value print it in parentheses, and the others print the bare name, although
// the error type has room for a number either way.
TEST(CodecTest, ErrorDebugForm) {
    EXPECT_EQ(codec_error_debug({CodecErrorKind::Bits, 3}), "Bits(3)");
    EXPECT_EQ(codec_error_debug({CodecErrorKind::TooLarge, 2031650}), "TooLarge(2031650)");
    EXPECT_EQ(codec_error_debug({CodecErrorKind::Length}), "Length");
    EXPECT_EQ(codec_error_debug({CodecErrorKind::ExtKind, 1}), "ExtKind(1)");
    EXPECT_EQ(codec_error_debug({CodecErrorKind::GenWater}), "GenWater");
}

// The edit marks ride in extension 3 beside the cells and the lists; a record without them
// (written before they were kept) decodes with none, and a mark record of the wrong size or an
// unknown kind is refused.
TEST(CodecTest, EditMarksExtension) {
    Chunk chunk(blocks::AIR);
    chunk_set_block(chunk, 7, blocks::STONE);
    // The first cell, cell 31 just before a 32-bit border, and the last cell, where a slip in the
    // bit arithmetic would show.
    EditMarks cells;
    cells.mark(0);
    cells.mark(31);
    cells.mark(CHUNK_CELLS - 1);
    fluid::QueuedLists lists;
    lists.work = {{1, 2, 3, 0, 0}};
    const std::vector<std::uint16_t> water(CHUNK_CELLS, 5);
    const auto ext1 = encode_cells_extension(water, false);
    struct Case {
        const char* name;
        std::optional<EditMarks> marks;
        bool with_cells;
        bool with_lists;
    };
    // No marks and empty marks are different cases: the first writes no extension and decodes to
    // no value, the second must come back as a set with nothing marked.
    for (const Case& c : {Case{"old record", std::nullopt, true, true}, Case{"none", EditMarks{}, false, false},
                          Case{"all", EditMarks::all(), false, true}, Case{"cells", cells, true, false},
                          Case{"cells beside cells and lists", cells, true, true}}) {
        SCOPED_TRACE(c.name);
        // Cells are passed as an optional span, but lists and marks as pointers, where null leaves
        // the extension out.
        const auto blob = encode_region_blob(
            chunk, c.with_cells ? std::optional<std::span<const std::uint8_t>>(ext1) : std::nullopt,
            c.with_lists ? &lists : nullptr, c.marks ? &*c.marks : nullptr);
        const auto decoded = decode_chunk_blob(blob);
        ASSERT_TRUE(decoded) << codec_error_debug(decoded.error());
        // Comparing the optionals checks presence and content at once.
        EXPECT_EQ(decoded->edits, c.marks);
        EXPECT_EQ(decoded->cells.has_value(), c.with_cells);
        EXPECT_EQ(decoded->queued.has_value(), c.with_lists);
        EXPECT_EQ(decoded->chunk.block_at(7), blocks::STONE);
    }
    EXPECT_TRUE(cells.marked(31));
    EXPECT_FALSE(cells.marked(32));
    EXPECT_TRUE(EditMarks::all().marked(12345));
    EXPECT_FALSE(EditMarks{}.marked(0));

    const auto bad = [](Bytes data) { return decode_edit_marks(data).error(); };
    EXPECT_EQ(bad({}), (CodecError{CodecErrorKind::ExtData}));
    EXPECT_EQ(bad({3}), (CodecError{CodecErrorKind::ExtData}));
    EXPECT_EQ(bad({1, 0}), (CodecError{CodecErrorKind::ExtData}));
    // One bit for each of the 32768 cells already takes 4096 bytes, so a record of 4096 in all has
    // no room for anything beside the bits.
    EXPECT_EQ(bad(Bytes(4096, 0)), (CodecError{CodecErrorKind::ExtData})) << "a bit set one byte short";
}

// The blob is built once and shared: two calls must give the same object, and it must unpack to
// 128 zero bytes.
TEST(CodecTest, EmptyFrameBlob) {
    const auto& blob = empty_frame_blob();
    EXPECT_EQ(&blob, &empty_frame_blob());
    auto bytes = decompress_blob(blob);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, Bytes(128, 0));
}

}  // namespace
}  // namespace voxel_core::codec_test
