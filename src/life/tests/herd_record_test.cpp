/*
 * Checks the stored form of herds, from live creatures to records, to the bytes of a region file
 * and back. Good files come from write_herds; damaged ones and those of version 1 are assembled by
 * file_of, often around a body that body_of took out of a real file, so that one field at a time
 * can be wrong. Further tests cover the rounding of live positions, the choice and name of a
 * region's file, and the hashes over records and regions.
 */
#include <gtest/gtest.h>

#include <lz4.h>

#include <numbers>

#include "base/bytes.hpp"
#include "life/herd_record.hpp"

namespace life_herd_record_test {

namespace {

using life::HerdRecord;
using life::MemberRecord;
using life::StoreError;
using K = life::StoreError::Kind;

// Builds a herd whose fields mostly differ from one another, so that swapped or lost fields show
// up in a comparison. The centre is in 32nds of a block: -9600 / 32 is -300 and 1280 / 32 is 40,
// the same place as the home. With members 0 the loop adds nothing and the herd is empty.
HerdRecord sample_herd(std::uint64_t id, int members) {
    HerdRecord r;
    r.id = id;
    r.kind = 0;
    r.flags = life::FLAG_SEEDED | life::FLAG_BED;
    r.home_x = -300;
    r.home_z = 40;
    r.centre_x = -9600;
    r.centre_y = 65 * 32;
    r.centre_z = 1280;
    r.bed_dx = 3;
    r.bed_dz = -2;
    r.last_tick = 123456;
    for (int i = 0; i < members; ++i)
        r.members.push_back(MemberRecord{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i == members - 1),
                                         static_cast<std::int16_t>(i * 17 - 40), static_cast<std::int16_t>(-i * 3),
                                         static_cast<std::int16_t>(i), static_cast<std::uint8_t>(i * 40), 0, 0,
                                         static_cast<std::uint8_t>(10 + i), 20, 0});
    return r;
}

// The body of a file by hand, so that a test can break one field.
std::vector<std::uint8_t> file_of(std::uint32_t count, std::span<const std::uint8_t> body,
                                  std::optional<std::uint32_t> declared = std::nullopt, std::uint16_t version = 1) {
    // The result has a 14-byte header (magic 4, version 2, count 4, body length 4) followed
    // directly by the LZ4 block. No checksum is written, which suits version 1, the default. A
    // test passes `declared` to make the length field disagree with the body.
    std::vector<std::uint8_t> packed(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(body.size()))));
    const int n = LZ4_compress_default(reinterpret_cast<const char*>(body.data()), reinterpret_cast<char*>(packed.data()),
                                       static_cast<int>(body.size()), static_cast<int>(packed.size()));
    packed.resize(static_cast<std::size_t>(n));
    base::ByteWriter w;
    w.bytes(std::string_view("TZCR"));
    w.u16(version);
    w.u32(count);
    w.u32(declared.value_or(static_cast<std::uint32_t>(body.size())));
    w.bytes(packed);
    return w.take();
}

// Unpacks the body that write_herds produced, so hand-made files keep the writer's own record
// layout. The length is little-endian at bytes 10 to 13, and the block starts at 18 because
// version 2 puts a 4-byte checksum after the 14-byte header.
std::vector<std::uint8_t> body_of(const std::vector<HerdRecord>& records) {
    auto file = life::write_herds(records);
    const std::uint32_t length = file[10] | file[11] << 8 | file[12] << 16 | static_cast<std::uint32_t>(file[13]) << 24;
    std::vector<std::uint8_t> plain(length);
    EXPECT_EQ(LZ4_decompress_safe(reinterpret_cast<const char*>(file.data() + 18), reinterpret_cast<char*>(plain.data()),
                                  static_cast<int>(file.size() - 18), static_cast<int>(length)),
              static_cast<int>(length));
    return plain;
}

TEST(RegionFile, RoundTripsInIdOrderWithItsLayout) {
    const std::vector<HerdRecord> records = {sample_herd(9, 3), sample_herd(2, 7), sample_herd(5, 0)};
    const auto file = life::write_herds(records);
    ASSERT_GE(file.size(), 18u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "TZCR");
    EXPECT_EQ(file[4] | file[5] << 8, 2);
    EXPECT_EQ(file[6], 3);
    // A herd takes 48 bytes and a member 14. Three herds with 3 + 7 + 0 members make 144 + 140 =
    // 284, which needs the second length byte.
    EXPECT_EQ(file[10] | file[11] << 8, 48 * 3 + 14 * 10);
    auto back = life::read_region_bytes(file);
    ASSERT_TRUE(back.has_value());
    ASSERT_EQ(back->size(), 3u);
    // The herds went in as 9, 2, 5 and must come back as 2, 5, 9.
    EXPECT_EQ((*back)[0], records[1]);
    EXPECT_EQ((*back)[1], records[2]);
    EXPECT_EQ((*back)[2], records[0]);

    const auto empty = life::write_herds({});
    EXPECT_EQ(empty[6] | empty[10], 0);
    auto none = life::read_region_bytes(empty);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
}

TEST(RegionFile, RefusesDamagedFilesWithTheirError) {
    // One herd with two members, 48 + 2 * 14 = 76 bytes: the first member starts at 48 and the
    // second at 62.
    auto two = body_of({sample_herd(1, 2)});
    // Changes one byte of the plain body before packing, so the block still unpacks and the reader
    // gets as far as the field in question.
    auto with = [&](std::size_t at, std::uint8_t v) {
        auto b = two;
        b[at] = v;
        return file_of(1, b);
    };
    auto tomb_body = body_of({life::tombstone_record(4, 0, 0, 0, 1)});
    // Byte 11 is the member count. Raising it to 1 and adding 14 zero bytes gives a tombstone that
    // is complete in length, so only the rule against members can refuse it.
    tomb_body[11] = 1;
    tomb_body.resize(tomb_body.size() + 14, 0);
    auto extra = two;
    extra.push_back(0);
    // The same herd twice in a body declared to hold two: each record is sound alone, but the ids
    // do not rise.
    const auto same_ids = body_of({sample_herd(1, 1)});
    std::vector<std::uint8_t> twice = same_ids;
    twice.insert(twice.end(), same_ids.begin(), same_ids.end());
    const std::vector<std::uint8_t> magic_only = {'T', 'Z', 'C', 'R'};

    // Each case has one fault and names the exact error expected. The size 3619 is one more than a
    // single herd can fill: 48 + 255 * 14 = 3618. The short body declares 77 bytes where 76
    // unpack. Offset 48 + 14 is the second member's index, and setting it to 0 repeats the first
    // member's.
    const struct {
        const char* what;
        std::vector<std::uint8_t> file;
        StoreError error;
        const char* text;
    } cases[] = {
        {"two bytes", {'T', 'Z'}, {K::Magic}, "Magic"},
        {"the magic alone", magic_only, {K::Length}, "Length"},
        {"version 3", file_of(1, two, std::nullopt, 3), {K::Format, 3}, "Format(3)"},
        {"version 2 without its checksum", {'T', 'Z', 'C', 'R', 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {K::Length}, "Length"},
        {"no body for a herd", file_of(1, {}, 0), {K::Size, 0}, "Size(0)"},
        {"a body over the largest herds", file_of(1, two, 3619), {K::Size, 3619}, "Size(3619)"},
        {"a short body", file_of(1, two, static_cast<std::uint32_t>(two.size() + 1)), {K::Length}, "Length"},
        {"kind 2", with(8, 2), {K::Kind, 2}, "Kind(2)"},
        {"flags 16", with(10, 16), {K::Flags, 16}, "Flags(16)"},
        {"activity 11", with(48 + 9, 11), {K::Activity, 11}, "Activity(11)"},
        {"act 8", with(48 + 10, 8), {K::Act, 8}, "Act(8)"},
        {"repeated member index", with(48 + 14, 0), {K::Order}, "Order"},
        {"repeated herd id", file_of(2, twice), {K::Order}, "Order"},
        {"a tombstone with a member", file_of(1, tomb_body), {K::Tombstone}, "Tombstone"},
        {"bytes after the last herd", file_of(1, extra), {K::Length}, "Length"},
    };
    for (const auto& c : cases) {
        auto r = life::read_region_bytes(c.file);
        ASSERT_FALSE(r.has_value()) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what;
        EXPECT_EQ(life::debug_text(r.error()), c.text) << c.what;
    }
    // A broken LZ4 block of a file without a checksum.
    auto broken = file_of(1, two);
    // Byte 14 is the block's first token. 0xF0 announces at least 15 literals, but the cut to 16
    // bytes leaves a single byte after it, so the block cannot be complete.
    broken[14] = 0xF0;
    broken.resize(16);
    auto r = life::read_region_bytes(broken);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().kind == K::Lz4 || r.error().kind == K::Length);
}

TEST(RegionFile, AnyChangedByteAfterTheVersionFailsItsChecksum) {
    const auto file = life::write_herds({sample_herd(3, 5), sample_herd(8, 1)});
    ASSERT_TRUE(life::read_region_bytes(file).has_value());
    // Starts at 6 because the magic and the version have errors of their own. The loop also covers
    // the count, the length and the checksum itself, so the checksum must be compared before any
    // of these fields is judged; otherwise a changed length could report Size instead.
    for (std::size_t at = 6; at < file.size(); ++at) {
        for (const std::uint8_t mask : {std::uint8_t{0x01}, std::uint8_t{0x80}, std::uint8_t{0xFF}}) {
            auto damaged = file;
            damaged[at] ^= mask;
            const auto r = life::read_region_bytes(damaged);
            ASSERT_FALSE(r.has_value()) << "byte " << at << " ^ " << int{mask};
            EXPECT_EQ(r.error(), StoreError{K::Checksum}) << "byte " << at << " ^ " << int{mask};
        }
    }
    auto shorter = file;
    shorter.pop_back();
    // A missing last byte must also be reported as a checksum failure, not as a wrong length.
    EXPECT_EQ(life::read_region_bytes(shorter).error(), StoreError{K::Checksum});
}

TEST(RegionFile, FilesOfTheFirstVersionStillRead) {
    const std::vector<HerdRecord> records = {sample_herd(2, 3), sample_herd(6, 0)};
    // Wraps a body from the current writer in a version 1 header, so both versions must share one
    // body layout. The ids already rise, which lets the result be compared with the input
    // directly.
    const auto old = file_of(2, body_of(records));
    ASSERT_EQ(old[4], 1);
    const auto back = life::read_region_bytes(old);
    ASSERT_TRUE(back.has_value()) << life::debug_text(back.error());
    EXPECT_EQ(*back, records);
}

TEST(HerdRecordOf, CentresRoundsAndWrapsYaw) {
    life::LiveHerd herd{7, 0, 10.4f, -3.6f, 0, 0, 0, true, 14.6f, -3.6f, false, 0, 0};
    std::vector<life::LiveMember> members = {
        {1, 0, 2.0f, 65.0f, 4.0f, -0.1f},
        {0, 1, 0.0f, 65.0f, 0.0f, -0.01f},
    };
    const HerdRecord r = life::herd_record_of(herd, members, 99);
    EXPECT_EQ(r.home_x, 10);
    EXPECT_EQ(r.home_z, -4);
    EXPECT_EQ(r.flags, life::FLAG_SEEDED | life::FLAG_WAYPOINT);
    // The offset is taken from the rounded home, as that is the one stored. From the live home it
    // would be 14.6 - 10.4 = 4.2 and round to 4.
    EXPECT_EQ(r.waypoint_dx, 5);  // round(14.6 - 10)
    // The centre is the mean of the members, x (2 + 0) / 2 = 1 and z (4 + 0) / 2 = 2, in 32nds of
    // a block.
    EXPECT_EQ(r.centre_x, 32);
    EXPECT_EQ(r.centre_z, 64);
    ASSERT_EQ(r.members.size(), 2u);
    // Members are sorted by index, although index 1 was given first.
    EXPECT_EQ(r.members[0].index, 0);
    EXPECT_EQ(r.members[0].yaw, 0);    // round(-0.41) = 0
    // A full turn is 256 steps, so -4 wraps to 252 in a byte.
    EXPECT_EQ(r.members[1].yaw, 252);  // round(-4.07) = -4
    EXPECT_EQ(r.members[1].dx, 32);
    EXPECT_EQ(r.last_tick, 99u);
    const auto place = life::member_place(r, r.members[1]);
    // Centre plus offset, (32 + 32) / 32, gives back the live position.
    EXPECT_FLOAT_EQ(place.x, 2.0f);
    EXPECT_FLOAT_EQ(place.z, 4.0f);
    // An id with bit 63 set does not get FLAG_SEEDED, and an empty member list is accepted.
    EXPECT_EQ(life::herd_record_of(life::LiveHerd{1ULL << 63}, {}, 0).flags, 0);
}

TEST(RegionKeys, HomePicksTheFileAndNamesCarrySigns) {
    // Regions are 256 blocks wide and divided by floor. Truncation toward zero would put -1 into
    // region 0 and -257 into -1.
    EXPECT_EQ(life::file_region_of(-1, 0), (life::FileRegion{-1, 0}));
    EXPECT_EQ(life::file_region_of(255, 0), (life::FileRegion{0, 0}));
    EXPECT_EQ(life::file_region_of(256, -257), (life::FileRegion{1, -2}));
    EXPECT_EQ(life::region_file_name({-1, 0}), "c.-1.0.bin");
    EXPECT_EQ(life::region_file_name({3, -2}), "c.3.-2.bin");
    EXPECT_EQ(life::creature_region_at(-0.5f, 127.9f), (life::CreatureRegion{-1, 0}));
}

TEST(RecordHash, CoversEveryStoredFieldAndDigestSortsRegions) {
    const HerdRecord base = sample_herd(3, 2);
    const std::uint64_t h = life::herd_record_hash(base);
    EXPECT_EQ(h, life::herd_record_hash(sample_herd(3, 2)));
    // Hashes a copy with one edit, so each line below shows that a single field reaches the hash
    // on its own.
    auto changed = [&](auto edit) {
        HerdRecord r = base;
        edit(r);
        return life::herd_record_hash(r) != h;
    };
    EXPECT_TRUE(changed([](HerdRecord& r) { r.last_tick++; }));
    EXPECT_TRUE(changed([](HerdRecord& r) { r.home_z++; }));
    EXPECT_TRUE(changed([](HerdRecord& r) { r.centre_y++; }));
    EXPECT_TRUE(changed([](HerdRecord& r) { r.flags ^= life::FLAG_WAYPOINT; }));
    EXPECT_TRUE(changed([](HerdRecord& r) { r.bed_dz++; }));
    EXPECT_TRUE(changed([](HerdRecord& r) { r.members[1].fear++; }));
    EXPECT_TRUE(changed([](HerdRecord& r) { r.members[0].dy++; }));
    EXPECT_TRUE(changed([](HerdRecord& r) { r.members.pop_back(); }));

    EXPECT_EQ(life::digest_regions({}), "0000000000000000");
    const auto a = life::digest_regions({{{1, 0}, 5}, {{-1, 3}, 9}});
    // The regions' order must not matter, but which hash belongs to which region must: the last
    // check swaps the two hashes and expects another digest.
    EXPECT_EQ(a, life::digest_regions({{{-1, 3}, 9}, {{1, 0}, 5}}));
    EXPECT_EQ(a.size(), 16u);
    EXPECT_NE(a, life::digest_regions({{{1, 0}, 9}, {{-1, 3}, 5}}));
}

}  // namespace

}  // namespace life_herd_record_test
