/*
 * Tests the step keys that carry a tile's packed cells and the weather file that stores them with
 * storms, residents and tile states. Keys are built, sealed and unpacked, and LZ4 blocks are
 * altered or put together by hand so that the intake can be held against the LZ4 library itself.
 * The file tests save a consistent snapshot, spoil one thing at a time and compare the reader's
 * message; a changed body must be resealed first, or the checksum answers before the check under
 * test.
 */
#include "weather/save_file.hpp"

#include <gtest/gtest.h>
#include <lz4.h>

#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "base/hash.hpp"
#include "weather/advance.hpp"

namespace weather::save_file_test {
namespace {

// 251 is prime, so the bytes repeat only after 251 positions, and salts 1 and 2 differ at every
// position: byte 36 is 2 with salt 1 and 3 with salt 2. The xor of two such tiles therefore has no
// zero byte.
Cells some_cells(std::uint8_t salt) {
    Cells c{};
    for (std::size_t i = 0; i < c.size(); ++i) c[i] = static_cast<std::uint8_t>((i * 7 + salt) % 251);
    return c;
}

// Every cell the same code: each plane one run of a byte, as in a settled sky.
Cells one_code_cells(const CellCode& code) {
    Cells c{};
    for (std::size_t i = 0; i < c.size(); ++i) c[i] = code[i % CELL_BYTES];
    return c;
}

TEST(StepKey, FullAndDeltaKeysRoundTrip) {
    const Cells a = some_cells(1);
    const Cells b = some_cells(2);
    const StepKey full = make_step_key(-3, 4, 40, b);
    EXPECT_TRUE(full.full());
    auto parsed = parse_step_key(full.bytes());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, full);
    EXPECT_EQ(decode_step_key(*parsed).value(), b);

    const StepKey delta = make_step_key(-3, 4, 40, b, KeyBase{39, &a});
    EXPECT_EQ(delta.base_step, 39u);
    EXPECT_FALSE(decode_step_key(delta));  // needs its base
    EXPECT_EQ(decode_step_key(delta, &a).value(), b);

    auto flipped = full.bytes();
    // Parsing succeeds although the block is damaged; the refusal comes from decoding, so a parsed
    // key is not yet a checked one.
    flipped.back() ^= 0x10;
    auto bad = parse_step_key(flipped);
    ASSERT_TRUE(bad);
    EXPECT_FALSE(decode_step_key(*bad));
}

// The checksum peers check, built here from its parts: FNV-1a 64 over the header as sent, the
// planar bytes before compression (a delta's still xored) and the compressed block, low 32 bits.
TEST(StepKey, ChecksumCoversHeaderPlanesAndBlock) {
    const Cells a = some_cells(1);
    const Cells b = some_cells(2);
    Cells delta_planes = to_planar(b);
    const Cells base_planes = to_planar(a);
    // A delta's checksum covers the xored planes, so unpack_step_key can check it without being
    // given the base cells.
    for (std::size_t i = 0; i < delta_planes.size(); ++i) delta_planes[i] ^= base_planes[i];
    struct Case {
        const char* name;
        StepKey key;
        Cells planes;
    };
    const Cells settled = one_code_cells({255, 40, 30, 24, 8, 0, 255});
    const Cells zeros{};
    const Case cases[] = {{"full", make_step_key(-3, 4, 40, b), to_planar(b)},
                          {"delta", make_step_key(-3, 4, 40, b, KeyBase{39, &a}), delta_planes},
                          {"one code", make_step_key(-3, 4, 40, settled), to_planar(settled)},
                          {"zeros", make_step_key(-3, 4, 40, zeros), zeros}};
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> bytes = c.key.bytes();
        // The header takes 1 + 1 + 2 + 2 + 4 + 4 = 14 bytes. Four checksum bytes follow, which
        // puts the block at byte 18, STEP_KEY_MIN.
        base::ByteWriter w;
        w.u8(1);
        w.u8(KEY_KIND_A);
        w.i16(-3);
        w.i16(4);
        w.u32(40);
        w.u32(c.key.base_step);
        const std::vector<std::uint8_t> header = w.take();
        ASSERT_GE(bytes.size(), STEP_KEY_MIN) << c.name;
        EXPECT_TRUE(std::equal(header.begin(), header.end(), bytes.begin())) << c.name;
        const std::span<const std::uint8_t> block = std::span(bytes).subspan(STEP_KEY_MIN);
        // Passing the running hash into the next call continues it, so the three parts hash as if
        // they lay end to end, without being copied together.
        std::uint64_t h = base::fnv1a64(header);
        h = base::fnv1a64(c.planes, h);
        h = base::fnv1a64(block, h);
        base::ByteReader r{std::span(bytes).subspan(STEP_KEY_HEADER, 4)};
        EXPECT_EQ(r.u32().value_or(0), static_cast<std::uint32_t>(h)) << c.name;

        const auto ref = read_step_key(bytes);
        ASSERT_TRUE(ref) << c.name;
        // The payload starts at the checksum, not at the block, and points into `bytes`, which
        // must therefore outlive `ref`.
        EXPECT_EQ(ref->payload.data(), bytes.data() + STEP_KEY_HEADER) << c.name << ": read in place";
        Cells planes{};
        ASSERT_TRUE(unpack_step_key(*ref, planes)) << c.name;
        EXPECT_EQ(planes, c.planes) << c.name;
    }
}

// The key is checked from both ends: a change to any one byte of it is refused.
TEST(StepKey, AnyChangedByteIsRefused) {
    // Sixty varied bytes in an otherwise settled tile make a block with both runs and literals.
    Cells cells = one_code_cells({255, 40, 30, 24, 8, 0, 255});
    for (std::size_t i = 700; i < 760; ++i) cells[i] = static_cast<std::uint8_t>(i * 13);
    for (const StepKey& key : {make_step_key(-3, 4, 40, cells), make_step_key(-3, 4, 40, some_cells(5))}) {
        const std::vector<std::uint8_t> bytes = key.bytes();
        Cells planes{};
        ASSERT_TRUE(unpack_step_key(read_step_key(bytes).value(), planes));
        for (std::size_t at = 0; at < bytes.size(); ++at)
            for (const std::uint8_t flip : {std::uint8_t{0x01}, std::uint8_t{0x80}}) {
                std::vector<std::uint8_t> changed = bytes;
                changed[at] ^= flip;
                const auto ref = read_step_key(changed);
                EXPECT_FALSE(ref && unpack_step_key(*ref, planes)) << "byte " << at << " of " << bytes.size();
            }
    }
}

// Keys whose blocks are changed a byte at a time and then given the checksum they would need:
// the intake takes exactly the ones whose block the library decompresses to 1792 bytes, and
// finds the library's cells.
TEST(StepKey, TakesTheBlocksTheLibraryTakes) {
    Cells mixed = one_code_cells({255, 40, 30, 24, 8, 0, 255});
    for (std::size_t i = 300; i < 420; ++i) mixed[i] = static_cast<std::uint8_t>(i % 5 == 0 ? i : 0);
    // The checksum is over the library's cells, or where it refuses the block, over `meant`.
    const auto keyed = [](const std::vector<std::uint8_t>& header, std::span<const std::uint8_t> block,
                          const Cells& meant = Cells{}) {
        Cells planes{};
        // LZ4_decompress_safe returns the byte count, or a negative number for a malformed block,
        // and never writes past the capacity. A refused block may leave `planes` partly written,
        // so the checksum then uses `meant`; an intake that accepted such a block would not be
        // stopped by its checksum.
        const int got = LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()),
                                            reinterpret_cast<char*>(planes.data()), static_cast<int>(block.size()),
                                            static_cast<int>(planes.size()));
        std::uint64_t h = base::fnv1a64(header);
        h = base::fnv1a64(got == static_cast<int>(CELLS_BYTES) ? planes : meant, h);
        h = base::fnv1a64(block, h);
        base::ByteWriter w;
        w.bytes(header);
        w.u32(static_cast<std::uint32_t>(h));
        w.bytes(block);
        return std::pair{w.take(), got == static_cast<int>(CELLS_BYTES) ? std::optional(planes) : std::nullopt};
    };
    // Blocks near the format's end rules, which the library holds to: the last five bytes are
    // literals and no match starts in the last twelve. `first` literals, a run of `run`, the rest
    // literals.
    const auto edge_block = [](std::size_t first, std::size_t run) {
        // Writes two sequences: literals with a run, then the closing literals. With first = 1 and
        // 5 closing literals the run is 1786, so the token is 0x1f and the remaining length of
        // 1767 follows as six bytes of 255 and one of 237.
        std::vector<std::uint8_t> b;
        const auto length = [&](std::size_t n) {
            // A length ends at the first byte below 255, so a remainder of 0 still needs its
            // closing byte: 255 is written as 255, 0.
            for (; n >= 255; n -= 255) b.push_back(255);
            b.push_back(static_cast<std::uint8_t>(n));
        };
        const std::size_t last = CELLS_BYTES - first - run;
        // The format stores a match length less four, so `run` must be at least 4 or the unsigned
        // subtraction wraps.
        b.push_back(static_cast<std::uint8_t>((first < 15 ? first : 15) << 4 | (run - 4 < 15 ? run - 4 : 15)));
        if (first >= 15) length(first - 15);
        b.insert(b.end(), first, 'a');
        // Offset 1, low byte first: the match keeps copying the byte just before it, which makes
        // it a run.
        b.push_back(1);
        b.push_back(0);
        if (run - 4 >= 15) length(run - 4 - 15);
        b.push_back(static_cast<std::uint8_t>((last < 15 ? last : 15) << 4));
        if (last >= 15) length(last - 15);
        b.insert(b.end(), last, 'z');
        return b;
    };
    std::size_t taken = 0, tried = 0;
    const std::vector<std::uint8_t> edge_header = make_step_key(1, 2, 9, Cells{}).bytes();
    // The three values of `first` leave runs of 1791 - last, 16 and 4. Closing literals from 0 to
    // 13 pass both limits: with a run of 4, last = 8 starts the match exactly twelve bytes before
    // the end and last = 7 starts it eleven before.
    for (std::size_t last = 0; last <= 13; ++last)
        for (const std::size_t first : {std::size_t{1}, CELLS_BYTES - 16 - last, CELLS_BYTES - 4 - last}) {
            Cells meant{};
            std::fill(meant.begin(), meant.end() - static_cast<std::ptrdiff_t>(last), 'a');
            std::fill(meant.end() - static_cast<std::ptrdiff_t>(last), meant.end(), 'z');
            const auto [key, want] = keyed({edge_header.begin(), edge_header.begin() + STEP_KEY_HEADER},
                                           edge_block(first, CELLS_BYTES - first - last), meant);
            Cells planes{};
            ASSERT_EQ(unpack_step_key(read_step_key(key).value(), planes).has_value(), want.has_value())
                << first << " literals, then a run, then " << last;
            taken += want.has_value();
            ++tried;
        }
    for (const Cells& cells : {mixed, one_code_cells({1, 2, 3, 4, 5, 6, 7}), Cells{}, some_cells(3)}) {
        const std::vector<std::uint8_t> bytes = make_step_key(1, 2, 9, cells).bytes();
        const std::vector<std::uint8_t> header(bytes.begin(), bytes.begin() + STEP_KEY_HEADER);
        const std::vector<std::uint8_t> block(bytes.begin() + STEP_KEY_MIN, bytes.end());
        std::vector<std::vector<std::uint8_t>> blocks;
        // Each byte has a low, a middle and the top bit flipped, and is also set to 0 and to 255.
        // Where it already held that value the block is unchanged, which still counts as a try.
        for (std::size_t at = 0; at < block.size(); ++at)
            for (const int change : {0x01, 0x10, 0x80, -1, -2}) {
                std::vector<std::uint8_t> b = block;
                b[at] = change < 0 ? static_cast<std::uint8_t>(change == -1 ? 0 : 255) : b[at] ^ change;
                blocks.push_back(b);
            }
        for (std::size_t cut = 1; cut <= 6 && cut < block.size(); ++cut)
            blocks.emplace_back(block.begin(), block.end() - static_cast<std::ptrdiff_t>(cut));
        std::vector<std::uint8_t> longer = block;
        longer.push_back(0);
        blocks.push_back(longer);
        for (const std::vector<std::uint8_t>& b : blocks) {
            const auto [key, want] = keyed(header, b);
            Cells planes{};
            const auto ref = read_step_key(key);
            ASSERT_TRUE(ref);
            const bool took = unpack_step_key(*ref, planes).has_value();
            ASSERT_EQ(took, want.has_value()) << "a block of " << b.size() << " bytes, try " << tried;
            if (want) {
                EXPECT_EQ(planes, *want) << "try " << tried;
            }
            taken += took;
            ++tried;
        }
    }
    // An intake that refused everything would agree with the library on each refused block, so
    // more than a tenth of the tries must have been taken.
    EXPECT_GT(taken, tried / 10) << "too few changed blocks still decompress to say much";
}

// Back to cell order, a delta's xor undone, also when the base is the output itself.
TEST(StepKey, CellsFromPlanarUndoesTheDelta) {
    const Cells a = some_cells(1);
    const Cells b = some_cells(2);
    Cells planes = to_planar(b);
    Cells out{};
    cells_from_planar(planes, nullptr, out);
    EXPECT_EQ(out, b);
    const Cells base_planes = to_planar(a);
    for (std::size_t i = 0; i < planes.size(); ++i) planes[i] ^= base_planes[i];
    cells_from_planar(planes, &a, out);
    EXPECT_EQ(out, b);
    // Xor and reordering can be swapped, so once the planes are back in cell order, byte i needs
    // only byte i of the base. The base can then be the output too, provided each of its bytes is
    // read before it is overwritten.
    Cells in_place = a;
    cells_from_planar(planes, &in_place, in_place);
    EXPECT_EQ(in_place, b);
}

// Every way back to cell order this processor runs gives to_planar's inverse, every byte written.
TEST(StepKey, EveryPlaneOrderInvertsToPlanar) {
    Cells scattered{};
    for (std::size_t i = 0; i < scattered.size(); ++i) scattered[i] = static_cast<std::uint8_t>(base::splitmix64(i));
    for (const Cells& cells : {scattered, one_code_cells({1, 2, 3, 4, 5, 6, 7})}) {
        const Cells planes = to_planar(cells);
        for (const PlaneOrder way : {PlaneOrder::Vbmi, PlaneOrder::Avx2, PlaneOrder::Sse2, PlaneOrder::Bytes}) {
            // Running an order whose instructions this processor lacks would end the test with an
            // illegal instruction.
            if (!plane_order_runs(way)) continue;
            // A byte left unwritten keeps the fill value, which cannot equal the expected byte
            // under both fills, so one of the two runs shows it.
            for (const std::uint8_t before : {std::uint8_t{0x00}, std::uint8_t{0xa5}}) {
                Cells out;
                out.fill(before);
                planes_to_cells(way, planes, out);
                EXPECT_EQ(out, cells) << "way " << static_cast<int>(way);
            }
        }
    }
}

// Blocks of runs in the shapes a compressor writes, runs held across sequences among them: each
// is taken with the library's cells, its checksum over them matching.
TEST(StepKey, RunShapesGiveTheLibrarysCells) {
    // One LZ4 sequence: literals, then a match of `length` bytes copied from `offset` bytes back.
    // `length` must be at least 4, since block_of subtracts 4, and `offset` at most 65535, since
    // it is written in two bytes.
    struct Sequence {
        std::string literals;
        std::size_t offset;
        std::size_t length;
    };
    const auto block_of = [](const std::vector<Sequence>& sequences, const std::string& tail) {
        std::vector<std::uint8_t> b;
        const auto extra = [&](std::size_t n) {
            for (; n >= 255; n -= 255) b.push_back(255);
            b.push_back(static_cast<std::uint8_t>(n));
        };
        for (const Sequence& q : sequences) {
            const std::size_t lit = q.literals.size(), len = q.length - 4;
            b.push_back(static_cast<std::uint8_t>((lit < 15 ? lit : 15) << 4 | (len < 15 ? len : 15)));
            if (lit >= 15) extra(lit - 15);
            b.insert(b.end(), q.literals.begin(), q.literals.end());
            b.push_back(static_cast<std::uint8_t>(q.offset));
            b.push_back(static_cast<std::uint8_t>(q.offset >> 8));
            if (len >= 15) extra(len - 15);
        }
        // The last sequence is literals only, so the low half of its token stays 0 and no offset
        // follows.
        b.push_back(static_cast<std::uint8_t>((tail.size() < 15 ? tail.size() : 15) << 4));
        if (tail.size() >= 15) extra(tail.size() - 15);
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    const auto filler = [](std::size_t n, char c) { return std::string(n, c); };
    struct Shape {
        const char* name;
        std::vector<Sequence> sequences;
        std::string tail;
    };
    const std::string digits = "0123456789";
    // Each shape must come to 1792 bytes. The first has 1001 + 500 + 7 + 6 + 7 = 1521 in its
    // sequences, then 266 filler and 5 closing letters. In the third, the offset 300 is written as
    // 0x2c, 0x01 and reaches from byte 320 back to byte 20, the start of the run before it.
    const Shape shapes[] = {
        {"a literal, runs after it, short runs between literals",
         {{"a", 1, 1000}, {"", 1, 500}, {"bcd", 1, 4}, {"e", 1, 5}, {"", 1, 7}},
         filler(266, 'e') + "fghij"},
        {"a run after a copy that is not one",
         {{"wxyz", 4, 100}, {"", 1, 200}, {"q", 3, 50}, {"", 1, 4}},
         filler(1792 - 4 - 100 - 200 - 1 - 50 - 4 - 5, 'q') + "rstuv"},
        {"long literals, then copies of them",
         {{digits + digits, 1, 300}, {"", 300, 200}, {"k", 7, 600}},
         filler(1792 - 20 - 300 - 200 - 1 - 600 - 5, 'k') + digits.substr(0, 5)},
        {"zeros", {{std::string(1, '\0'), 1, 1500}, {"", 1, 8}}, filler(283, '\0')},
    };
    const std::vector<std::uint8_t> header_bytes = make_step_key(1, 2, 9, Cells{}).bytes();
    const std::span<const std::uint8_t> header(header_bytes.data(), STEP_KEY_HEADER);
    for (const Shape& shape : shapes) {
        const std::vector<std::uint8_t> block = block_of(shape.sequences, shape.tail);
        Cells want{};
        // The library goes first, so a shape that was put together wrongly stops here and is not
        // taken for a failure of the intake.
        ASSERT_EQ(LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()), reinterpret_cast<char*>(want.data()),
                                      static_cast<int>(block.size()), static_cast<int>(want.size())),
                  static_cast<int>(CELLS_BYTES))
            << shape.name << ": not a block of the tile";
        std::uint64_t h = base::fnv1a64(header);
        h = base::fnv1a64(want, h);
        h = base::fnv1a64(block, h);
        base::ByteWriter w;
        w.bytes(header);
        w.u32(static_cast<std::uint32_t>(h));
        w.bytes(block);
        const std::vector<std::uint8_t> key = w.take();
        Cells planes{};
        ASSERT_TRUE(unpack_step_key(read_step_key(key).value(), planes)) << shape.name;
        EXPECT_EQ(planes, want) << shape.name;
    }
}

TEST(StepKey, HeaderRefusals) {
    const auto good = make_step_key(0, 0, 5, some_cells(3)).bytes();
    struct Case {
        std::size_t offset;
        std::uint8_t value;
    };
    // Byte 0 is the leading format byte, byte 1 the kind and byte 10 the first of the base step; a
    // 9 there puts the base after the key's own step 5.
    for (const Case c : {Case{0, 2}, Case{1, 0x42}, Case{10, 9}}) {
        auto bytes = good;
        bytes[c.offset] = c.value;
        EXPECT_FALSE(parse_step_key(bytes)) << c.offset;
    }
    // One byte short of the 14 of header and 4 of checksum that a key needs at least.
    EXPECT_FALSE(parse_step_key(std::span(good).first(17)));
}

SharedKey shared_key(std::int16_t tx, std::int16_t tz, std::uint32_t step, const Cells& cells) {
    return std::make_shared<const StepKey>(make_step_key(tx, tz, step, cells));
}

// Copies the keys out so that they compare by content: a loaded tile owns new key objects, and the
// shared pointers would differ even for equal keys.
std::vector<StepKey> key_values(const SavedTile& t) {
    std::vector<StepKey> out;
    for (const SharedKey& k : t.keys) out.push_back(*k);
    return out;
}

// The parts agree with each other: the tile stands at the newest step, its keys are steps 10 to 12
// without a gap, the residents are sorted and the storm ids are unique. The refusal tests each
// spoil one such rule.
WeatherSnapshot sample_snapshot() {
    WeatherSnapshot s;
    s.cloud_seed = 7;
    s.newest_step = 12;
    s.next_storm_id = 3;
    s.storms_dropped = 1;
    Storm storm;
    storm.id = 2;
    storm.x = 1234.5;
    storm.strength = 0.7f;
    storm.thunder = 1;
    s.storms.push_back(storm);
    s.residents = {{{-1, 0}, 300}, {{0, 0}, 360}};
    SavedTile t;
    t.key = {0, 0};
    t.step = 12;
    t.state.vapour.fill(3.0f);
    t.state.cool.fill(-0.5f);
    for (std::uint32_t k = 10; k <= 12; ++k) t.keys.push_back(shared_key(0, 0, k, some_cells(static_cast<std::uint8_t>(k))));
    s.tiles.push_back(t);
    return s;
}

TEST(WeatherFile, RoundTripsAndEmptyFileIsValid) {
    const WeatherSnapshot s = sample_snapshot();
    auto back = read_weather(save_weather(s));
    ASSERT_TRUE(back) << read_error_text(back.error());
    EXPECT_EQ(back->cloud_seed, 7u);
    EXPECT_EQ(back->storms, s.storms);
    EXPECT_EQ(back->residents, s.residents);
    ASSERT_EQ(back->tiles.size(), 1u);
    EXPECT_EQ(back->tiles[0].state, s.tiles[0].state);
    EXPECT_EQ(key_values(back->tiles[0]), key_values(s.tiles[0]));

    const auto empty = save_weather(WeatherSnapshot{});
    // The 53 bytes are 37 up to and including the storm count, 4 each for the resident and tile
    // counts, and 8 of checksum.
    EXPECT_EQ(empty.size(), 37u + 4 + 4 + 8);
    EXPECT_TRUE(read_weather(empty));
}

// Re-seals a changed body with a fresh trailer, so the reader gets past the checksum.
std::vector<std::uint8_t> resealed(const std::vector<std::uint8_t>& bytes) {
    base::ByteWriter w;
    w.bytes(std::span(bytes).first(bytes.size() - 8));
    w.u64(base::fnv1a64(w.data()));
    return w.take();
}

TEST(WeatherFile, RefusalTable) {
    const auto good = save_weather(sample_snapshot());
    const auto kind_of = [](const std::vector<std::uint8_t>& bytes) {
        auto r = read_weather(bytes);
        return r ? std::string("ok") : read_error_text(r.error());
    };
    EXPECT_EQ(kind_of(std::vector<std::uint8_t>(good.begin(), good.begin() + 12)), "truncated");
    auto magic = good;
    magic[0] = 'X';
    EXPECT_EQ(kind_of(magic), "not a weather file (bad magic)");
    // No resealing is needed for this case or the two before it: length, magic and version are
    // answered before the checksum.
    auto version = good;
    version[4] = 3;
    EXPECT_EQ(kind_of(version), "unsupported version 3");
    // The last position, size - 9, is the byte just before the 8-byte trailer, so the flips reach
    // from the header to the very end of the body.
    for (std::size_t at : {std::size_t{5}, std::size_t{40}, good.size() / 2, good.size() - 9}) {
        auto flipped = good;
        flipped[at] ^= 1;
        EXPECT_EQ(kind_of(flipped), "checksum mismatch") << at;
    }
    auto thunder = good;
    thunder[37 + 38] = 2;  // the first storm's thunder flag
    EXPECT_EQ(kind_of(resealed(thunder)), "thunder flag");
    auto trailing = good;
    // Goes in before the trailer because resealed() cuts off the last eight bytes; appended at the
    // end, it would leave a byte of the old trailer in the body.
    trailing.insert(trailing.end() - 8, 0);
    EXPECT_EQ(kind_of(resealed(trailing)), "bytes after the tiles");

    // From here on the snapshot is spoiled before saving. save_weather writes it as given with a
    // matching checksum, so the reader's own checks have to refuse it. A repeated tile counts as
    // unsorted, which means the keys must strictly rise.
    WeatherSnapshot twice = sample_snapshot();
    twice.tiles.push_back(twice.tiles[0]);
    EXPECT_EQ(kind_of(save_weather(twice)), "tiles not sorted");
    WeatherSnapshot unsorted = sample_snapshot();
    std::swap(unsorted.residents[0], unsorted.residents[1]);
    EXPECT_EQ(kind_of(save_weather(unsorted)), "residents not sorted");
    WeatherSnapshot ahead = sample_snapshot();
    ahead.newest_step = 11;
    EXPECT_EQ(kind_of(save_weather(ahead)), "a tile after the newest step");
    WeatherSnapshot gap = sample_snapshot();
    // With the tile at step 12, two keys would have to be steps 11 and 12; 9 leaves a gap.
    gap.tiles[0].keys = {shared_key(0, 0, 9, some_cells(9)), shared_key(0, 0, 12, some_cells(12))};
    EXPECT_EQ(kind_of(save_weather(gap)), "keys not the tile's last steps");
    WeatherSnapshot repeat = sample_snapshot();
    repeat.storms.push_back(repeat.storms[0]);
    EXPECT_EQ(kind_of(save_weather(repeat)), "cell ids repeat");
    WeatherSnapshot delta = sample_snapshot();
    const Cells base = some_cells(11);
    // This delta is well formed and its base holds the same cells as the stored key for step 11,
    // yet it is refused.
    delta.tiles[0].keys.back() = std::make_shared<const StepKey>(make_step_key(0, 0, 12, some_cells(12), KeyBase{11, &base}));
    EXPECT_EQ(kind_of(save_weather(delta)), "a bad step key");
}

TEST(WeatherFile, VersionOneLoadsWithoutCooling) {
    // A version-1 file: seven planes of 1.5 in the state block, no cooling plane.
    base::ByteWriter w;
    // The fields through the storm count take 4 + 1 + 8 + 8 + 4 + 2 + 8 + 2 = 37 bytes; the
    // resident count, the tile count and the tile follow. The newest step is 4, and the tile and
    // its single key are given the same step to agree with it.
    w.bytes(std::string_view("TZWX"));
    w.u8(1);
    w.u64(7);
    w.u64(0);
    w.u32(4);
    w.u16(0);
    w.u64(0);
    w.u16(0);
    w.u32(0);
    w.u32(1);
    w.i16(0);
    w.i16(0);
    w.u32(4);
    base::ByteWriter planes;
    // Seven planes of 256 floats are 1792 * 4 = 7168 bytes, the size handed to the compressor.
    // LZ4_compressBound gives the worst case for it, so compression cannot run out of room.
    for (int i = 0; i < 7 * 256; ++i) planes.f32(1.5f);
    std::vector<char> block(LZ4_compressBound(7168));
    const int n = LZ4_compress_default(reinterpret_cast<const char*>(planes.data().data()), block.data(), 7168,
                                       static_cast<int>(block.size()));
    w.u32(static_cast<std::uint32_t>(n));
    w.bytes(std::span(reinterpret_cast<const std::uint8_t*>(block.data()), static_cast<std::size_t>(n)));
    w.u8(1);
    const auto key = make_step_key(0, 0, 4, some_cells(4)).bytes();
    w.u32(static_cast<std::uint32_t>(key.size()));
    w.bytes(key);
    w.u64(base::fnv1a64(w.data()));
    auto back = read_weather(w.data());
    ASSERT_TRUE(back) << read_error_text(back.error());
    EXPECT_EQ(back->tiles[0].state.cool, Plane{});
    EXPECT_EQ(back->tiles[0].state.wind_v[255], 1.5f);
}

}  // namespace
}  // namespace weather::save_file_test
