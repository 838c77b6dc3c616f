/*
 * Checks baked material data in two halves: the metadata record in memory and the baked files on
 * disk. The metadata tests encode one sample record, parse it back, then damage copies of it and
 * compare the error text. The file tests work on a folder tree rebuilt before each test, where a
 * source file's size and a baked file's fill byte depend on the layer slot, so a mixed-up slot
 * shows as a wrong number. They then delete or resize files there, each step building on the last.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/hash.hpp"
#include "base/tests/scratch.hpp"
#include "client/materials/baked.hpp"
#include "test_paths.hpp"

namespace client_materials_baked_test {

namespace {

namespace fs = std::filesystem;
using namespace client::materials;
using namespace client::materials::baked;

// Means and thumbnails vary with the slot, so a shifted slot shows after a round trip. Only slot
// 41 has a twin, layer 2.
BakeMeta sample_meta() {
    BakeMeta m;
    m.written_by = 7;
    m.source_fingerprint = 0x1234;
    m.thumb_size = 2;
    for (std::size_t i = 0; i < LAYER_COUNT; ++i) {
        m.layer_means[i] = {0.1f * static_cast<float>(i % 10), 0.5f, 0.25f};
        m.thumbs[i].assign(16, static_cast<std::uint8_t>(i));
    }
    m.twins[41] = 2;
    m.ground_mean = {0.3f, 0.2f, 0.1f};
    return m;
}

// A successful parse gives "ok", so a corruption that goes unnoticed fails the text comparison
// instead of reading a missing error.
std::string reason(const std::vector<std::uint8_t>& bytes) {
    auto r = parse_bake_meta(bytes, "m");
    return r ? std::string("ok") : r.error();
}

TEST(BakedMeta, LayerListHashIsFnvOfTheJoinedNames) {
    std::string joined;
    for (std::size_t i = 0; i < LAYER_COUNT; ++i) {
        // The newline stands between names only; one after the last name would give another hash.
        if (i) joined += '\n';
        joined += LAYER_NAMES[i];
    }
    EXPECT_EQ(layer_list_hash(), base::fnv1a64(joined));
}

TEST(BakedMeta, RoundTripAndOffsets) {
    const auto bytes = encode_bake_meta(sample_meta());
    // Slot records of 16 bytes start at 36, so slot 41 begins at 692. The thumbnails, 16 bytes
    // each at thumb_size 2, follow the first 804 bytes.
    EXPECT_EQ(bytes.size(), 804u + LAYER_COUNT * 16);
    EXPECT_EQ(bytes[36 + 41 * 16], 2);  // twin of slot 41
    auto m = parse_bake_meta(bytes, "m");
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->written_by, 7u);
    EXPECT_EQ(m->source_fingerprint, 0x1234u);
    EXPECT_EQ(m->twins[41], 2u);
    EXPECT_FALSE(m->twins[40].has_value());
    EXPECT_EQ(m->layer_means[3][0], 0.3f);
    EXPECT_EQ(m->ground_mean[2], 0.1f);
    EXPECT_EQ(m->thumbs[46], std::vector<std::uint8_t>(16, 46));
}

// Each corruption is reported with the file's path and the first failing check.
TEST(BakedMeta, CorruptionsInCheckOrder) {
    const auto good = encode_bake_meta(sample_meta());
    auto cut = [&](std::size_t n) { return std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<long>(n)); };
    auto with = [&](std::size_t at, std::uint8_t v) {
        auto b = good;
        b[at] = v;
        return b;
    };
    auto trailing = good;
    trailing.push_back(0);
    // Zeroing bytes 36 to 39 makes layer 0 name itself as its twin; a twin must have a lower slot.
    auto own_twin = good;
    for (std::size_t i = 0; i < 4; ++i) own_twin[36 + i] = 0;
    // A thumbnail size of 0xffffffff must end as a plain truncation error.
    auto huge_thumb = good;
    for (std::size_t i = 0; i < 4; ++i) huge_thumb[800 + i] = 0xff;
    // The cuts fall inside successive fields: 31 is one byte short of the end of the layer list
    // hash at 24, and 700 lies within slot 41's record (692 to 707).
    const std::vector<std::pair<std::vector<std::uint8_t>, std::string>> cases{
        {cut(7), "m: truncated"},
        {cut(8), "m: truncated"},
        {with(0, 'X'), "m: not a version-1 bake"},
        {with(7, 2), "m: not a version-1 bake"},
        {cut(31), "m: truncated"},
        {with(24, static_cast<std::uint8_t>(good[24] ^ 1)), "m: baked for another layer list"},
        {cut(33), "m: truncated"},
        {with(33, 8), "m: baked for another texture size"},
        {own_twin, "m: layer 0's twin 0 is not an earlier layer"},
        {cut(700), "m: truncated"},
        {huge_thumb, "m: truncated"},
        {cut(good.size() - 1), "m: truncated"},
        {trailing, "m: 1 trailing bytes"},
    };
    for (const auto& [bytes, want] : cases) EXPECT_EQ(reason(bytes), want) << bytes.size();
}

class BakedFiles : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = test_scratch::own_folder(TZN_TEST_SCRATCH,
                                         std::string("baked-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Leftovers of an earlier run would change the fingerprints and hide missing files.
        fs::remove_all(root_);
        for (std::size_t s = 0; s < LAYER_COUNT; ++s) {
            const auto src = root_ / "blocks" / std::string(LAYER_NAMES[s]);
            fs::create_directories(src);
            write(src / "albedo.jpg", 10 + s);
            for (const auto array : ARRAY_NAMES) {
                const auto p = baked_file_path(root_, true, LAYER_NAMES[s], array);
                fs::create_directories(p.parent_path());
                // Every byte of a baked file is its slot number, so one loaded byte tells which
                // layer's file it came from.
                write(p, BC7_CHAIN_BYTES, static_cast<char>(s));
            }
        }
    }
    static void write(const fs::path& p, std::size_t n, char fill = 'x') {
        std::ofstream(p, std::ios::binary) << std::string(n, fill);
    }
    fs::path root_;
};

TEST_F(BakedFiles, FingerprintFollowsNamesAndSizesNotContent) {
    const auto base = source_fingerprint(root_);
    ASSERT_TRUE(base) << base.error();
    const auto albedo = root_ / "blocks" / "sand" / "albedo.jpg";
    // Relies on "sand" being slot 3, whose file SetUp wrote with 10 + 3 = 13 bytes.
    write(albedo, 13, 'y');  // same size, other bytes
    EXPECT_EQ(source_fingerprint(root_), base);
    write(albedo, 14);
    EXPECT_NE(source_fingerprint(root_), base);
    write(albedo, 13);
    EXPECT_EQ(source_fingerprint(root_), base);
    fs::rename(albedo, root_ / "blocks" / "sand" / "albedo2.jpg");
    EXPECT_NE(source_fingerprint(root_), base);
    fs::remove_all(root_ / "blocks" / "sand");
    EXPECT_FALSE(source_fingerprint(root_).has_value());
}

// The bake-unusable warning carries this text: it must say which folder could not be listed.
TEST_F(BakedFiles, AFolderThatCannotBeListedIsNamed) {
    const struct {
        const char* what;
        fs::path gone;
        fs::path named;
    } cases[] = {
        {"a layer folder", root_ / "blocks" / "sand", root_ / "blocks" / "sand"},
        {"the blocks folder", root_ / "blocks", root_ / "blocks" / std::string(LAYER_NAMES[0])},
    };
    // The removals add up. With all of blocks gone the error names slot 0, the first folder tried.
    for (const auto& c : cases) {
        fs::remove_all(c.gone);
        const auto print = source_fingerprint(root_);
        ASSERT_FALSE(print.has_value()) << c.what;
        EXPECT_EQ(print.error(), c.named.string() + ": No such file or directory") << c.what;
    }
}

TEST_F(BakedFiles, LoadsChainsInSlotOrderAndFollowsTwins) {
    std::array<std::optional<std::uint32_t>, LAYER_COUNT> twins{};
    twins[41] = 2;
    const auto own = baked_file_path(root_, true, LAYER_NAMES[41], "normal");
    // Without its own file, slot 41 can only load through its twin.
    fs::remove(own);
    fs::remove(baked_file_path(root_, true, LAYER_NAMES[41], "arm"));
    auto normal = load_baked_array(1, root_, true, twins);
    ASSERT_TRUE(normal) << normal.error();
    EXPECT_EQ(normal->data.size(), LAYER_COUNT * BC7_CHAIN_BYTES);
    EXPECT_EQ(normal->data[41 * BC7_CHAIN_BYTES], 2);  // read from the twin
    EXPECT_EQ(normal->data[40 * BC7_CHAIN_BYTES + 5], 40);
    EXPECT_EQ(format_name(normal->format), "Bc7RgbaUnorm");

    auto albedo = load_baked_array(0, root_, true, twins);
    ASSERT_TRUE(albedo) << albedo.error();
    EXPECT_EQ(format_name(albedo->format), "Bc7RgbaUnormSrgb");
    // Albedo ignores the twin: the byte is 41, not 2, and once the file is deleted the load fails
    // rather than falling back.
    EXPECT_EQ(albedo->data[41 * BC7_CHAIN_BYTES], 41);

    fs::remove(baked_file_path(root_, true, LAYER_NAMES[41], "albedo"));
    EXPECT_FALSE(load_baked_array(0, root_, true, twins).has_value());
    EXPECT_FALSE(load_baked_array(1, root_, false, twins).has_value());  // the other variant is not there
}

TEST_F(BakedFiles, AShortFileNamesItsPathAndBothSizes) {
    const auto p = baked_file_path(root_, true, LAYER_NAMES[5], "arm");
    // A full chain is 87383 blocks of 16 bytes, 1398128 in all, which matches a 1024-texel texture
    // down to 1x1, so this file is one byte short.
    write(p, BC7_CHAIN_BYTES - 1);
    auto r = load_baked_array(2, root_, true, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), p.string() + ": 1398127 B, want 1398128");
}

}  // namespace

}  // namespace client_materials_baked_test
