/*
 * Tests the steps that turn source images into material texels: channel packing, recolouring,
 * grading, the bark underlay, rock roughness, layer arrays and thumbnails. Most cases feed a few
 * hand-written RGBA texels to one step and check single bytes, so the expected values can be
 * worked out by hand. The SourceFolder tests write real JPEGs into a scratch folder of their own,
 * then look for twin layers and load channels through them. The last test makes thread creation
 * fail in a child process and reads the reason from its stderr.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <turbojpeg.h>

#include "base/tests/scratch.hpp"
#include "client/materials/asset_limits.hpp"
#include "client/materials/build.hpp"
#include "client/materials/rock.hpp"
#include "client/materials/slot_jobs.hpp"
#include "client/materials/srgb.hpp"
#include "test_paths.hpp"

namespace client_materials_sources_test {

namespace {

namespace fs = std::filesystem;
using namespace client::materials;
using namespace client::materials::prepare;

Texels texels_of(std::initializer_list<std::array<std::uint8_t, 4>> px) {
    Texels t;
    for (const auto& p : px) t.insert(t.end(), p.begin(), p.end());
    return t;
}

// The steps index their lists by layer slot, so the list is full length, with empty texels in the
// slots a test does not use.
std::vector<Texels> one_slot_list(std::size_t slot, Texels t) {
    std::vector<Texels> list(LAYER_COUNT);
    list[slot] = std::move(t);
    return list;
}

TEST(MaterialSources, ArmPackingDefaults) {
    // The packed texel takes its green from the roughness image's red. With the two optional
    // images absent, red becomes 255 and blue 128; alpha is 255 in both cases.
    const Texels rough = texels_of({{10, 0, 0, 255}, {20, 0, 0, 255}});
    EXPECT_EQ(pack_arm(rough, std::nullopt, std::nullopt), texels_of({{255, 10, 128, 255}, {255, 20, 128, 255}}));
    // The other channels hold 1, so a packer that read anything but red from this image would show
    // it.
    const Texels ao = texels_of({{77, 1, 1, 1}, {88, 1, 1, 1}});
    EXPECT_EQ(pack_arm(rough, ao, std::nullopt), texels_of({{77, 10, 128, 255}, {88, 20, 128, 255}}));
}

TEST(MaterialSources, StoneCreviceThresholds) {
    const Texels colour = texels_of({{200, 60, 30, 9}, {200, 60, 30, 9}, {200, 60, 30, 9}});
    Texels albedo = colour;
    // 217 is the midpoint of 204 and 230, so the third texel must land strictly between its own
    // colour and full grey.
    desaturate_stone_crevices(albedo, texels_of({{230, 0, 0, 0}, {204, 0, 0, 0}, {217, 0, 0, 0}}));
    EXPECT_TRUE(std::equal(albedo.begin(), albedo.begin() + 4, colour.begin()));  // ao >= 230: unchanged
    EXPECT_EQ(albedo[4], albedo[5]);  // ao <= 204: fully grey
    EXPECT_EQ(albedo[5], albedo[6]);
    EXPECT_EQ(albedo[7], 9);
    EXPECT_GT(albedo[8], albedo[9]);  // in between: partly grey
    EXPECT_LT(albedo[8], 200);
}

TEST(MaterialSources, LeavesKeepLuminanceAndGreyTurnsGreen) {
    // One neutral grey and one texel that is already green. The alpha of 7 shows that recolouring
    // leaves that byte alone.
    Texels t = texels_of({{128, 128, 128, 7}, {60, 140, 40, 255}});
    const Texels before = t;
    recolour_leaves(t);
    EXPECT_LT(t[0], t[2]);  // red lowered most, blue less
    EXPECT_LT(t[2], t[1]);
    EXPECT_EQ(t[3], 7);
    const auto table = srgb_decode_table();
    for (std::size_t i = 0; i < t.size(); i += 4) {
        // Luminance is compared on decoded linear values, since it is a weighted sum of light and
        // not of sRGB bytes. The tolerance leaves room for rounding the result back to bytes.
        EXPECT_NEAR(luminance(table[t[i]], table[t[i + 1]], table[t[i + 2]]),
                    luminance(table[before[i]], table[before[i + 1]], table[before[i + 2]]), 0.004);
    }
}

TEST(MaterialSources, GradingCases) {
    const std::size_t dirt = *layer_index("dirt");
    const auto list = one_slot_list(dirt, texels_of({{200, 100, 50, 3}, {10, 250, 128, 200}}));
    EXPECT_EQ(*grade_layer(list, {"dirt", 1.0f, 1.0f, 0.0f}), list[dirt]);  // identity
    // A zero in the third field removes all colour, so the three channels meet, while alpha stays
    // at 3 and 200.
    const auto grey = *grade_layer(list, {"dirt", 1.0f, 0.0f, 0.0f});
    EXPECT_EQ(grey[0], grey[1]);
    EXPECT_EQ(grey[1], grey[2]);
    EXPECT_EQ(grey[3], 3);
    EXPECT_EQ(grey[7], 200);
    // Four times a red of 200 is past white, so the byte has to clamp at 255 and not wrap.
    const auto bright = *grade_layer(list, {"dirt", 4.0f, 1.0f, 0.0f});
    EXPECT_EQ(bright[0], 255);  // saturates
    // A name that belongs to no layer comes back as an error, not as an ungraded copy.
    EXPECT_EQ(grade_layer(list, {"nothing", 1.0f, 1.0f, 0.0f}).error(), "a graded layer");
}

TEST(MaterialSources, BarkUnderlay) {
    const std::size_t bark = *layer_index("bark"), leaves = *layer_index("leaves");
    std::vector<Texels> list(LAYER_COUNT);
    list[bark] = texels_of({{10, 20, 30, 40}, {10, 20, 30, 40}, {10, 20, 30, 40}});
    list[leaves] = texels_of({{200, 200, 200, 0}, {200, 200, 200, 0}, {200, 200, 200, 0}});
    std::vector<std::optional<Texels>> opacity(LAYER_COUNT);
    // Opacity is read from red. 255 keeps the leaf texel, and 0 replaces it with the bark texel,
    // alpha included. The third texel has no opacity entry and must stay as it was.
    opacity[leaves] = texels_of({{255, 0, 0, 0}, {0, 0, 0, 0}});  // shorter than the albedo
    // Bark is both source and target here, with opacity 0 throughout, so the blend must give the
    // same bytes even when it reads the list it writes.
    opacity[bark] = texels_of({{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}});
    underlay_bark(list, opacity, bark);
    EXPECT_EQ(list[leaves], texels_of({{200, 200, 200, 0}, {10, 20, 30, 40}, {200, 200, 200, 0}}));
    EXPECT_EQ(list[bark], texels_of({{10, 20, 30, 40}, {10, 20, 30, 40}, {10, 20, 30, 40}}));  // blends with itself
}

TEST(MaterialSources, RockNormalsAndRoughMips) {
    Texels n = texels_of({{128, 128, 255, 9}, {200, 128, 200, 9}});
    flatten_rock_normals(n);
    EXPECT_EQ(std::vector<std::uint8_t>(n.begin(), n.begin() + 4), (std::vector<std::uint8_t>{128, 128, 255, 9}));
    EXPECT_LT(n[4], 200);  // a tilted normal leans less
    EXPECT_GT(n[6], 200);

    // 2x2: two up, two down average to zero; roughness there becomes 255.
    const Texels normal = texels_of({{128, 128, 255, 255}, {128, 128, 0, 255}, {128, 128, 0, 255}, {128, 128, 255, 255}});
    // A 2 x 2 chain is 16 bytes of level 0 and then one 4-byte texel, so index 17 is the green, or
    // roughness, byte of the 1 x 1 level.
    std::vector<std::uint8_t> arm(mip_chain_length(2));
    for (std::size_t i = 0; i < arm.size(); i += 4) arm[i + 1] = 100;
    rough_rock_mips(normal, 2, arm);
    EXPECT_EQ(arm[1], 100);  // level 0 untouched
    EXPECT_EQ(arm[17], 255);
    // Uniform normals: the parent ceiling wins over a lower own roughness.
    const Texels up = texels_of({{128, 128, 255, 255}, {128, 128, 255, 255}, {128, 128, 255, 255}, {128, 128, 255, 255}});
    std::vector<std::uint8_t> arm2(mip_chain_length(2));
    for (std::size_t i = 0; i < 16; i += 4) arm2[i + 1] = static_cast<std::uint8_t>(100 + i);
    arm2[17] = 10;
    rough_rock_mips(up, 2, arm2);
    // The four parents sum to 424, so their mean rounded up is (424 + 3) / 4 = 106, which replaces
    // the lower 10 set above.
    EXPECT_EQ(arm2[17], (100 + 104 + 108 + 112 + 3) / 4);
}

TEST(MaterialSources, LayerArrayLayoutAndDuplicates) {
    std::vector<Texels> layers;
    // Each layer is 64 bytes, a 4 x 4 RGBA image of one value: 1, 51 and 0. Layer 2 is then
    // overwritten with layer 0, so the array holds a duplicate.
    for (int l = 0; l < 3; ++l) layers.emplace_back(64, static_cast<std::uint8_t>(l == 2 ? 0 : 50 * l + 1));
    layers[2] = layers[0];
    const auto a = build_layer_array(layers, LayerArrayKind::Arm, ArrayFormat::Rgba8Unorm, 2);
    EXPECT_EQ(a.size, 4u);
    EXPECT_EQ(a.mip_levels, 3u);
    // 64 + 16 + 4 bytes for the 4, 2 and 1 sided levels. Layers lie one whole chain after another,
    // which puts layer 2 at byte 168.
    EXPECT_EQ(a.chain_bytes(), 84u);
    ASSERT_EQ(a.data.size(), 3u * 84);
    // A duplicate layer still takes its own full chain in the data, lower levels included.
    EXPECT_TRUE(std::equal(a.data.begin(), a.data.begin() + 84, a.data.begin() + 168));
    EXPECT_EQ(a.data[168 + 64], 1);  // layer 2's level 1 at byte 232
    const auto one = build_layer_array({Texels{1, 2, 3, 4}}, LayerArrayKind::Albedo, ArrayFormat::Rgba8UnormSrgb, 1);
    EXPECT_EQ(one.mip_levels, 1u);
    EXPECT_EQ(one.data, (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

TEST(MaterialSources, ThumbnailsAreMipLevelOfSide128) {
    PreparedMaterials p;
    std::vector<Texels> layers(2, Texels(4 * 512 * 512, 9));
    // From 512 the sides run 512, 256, 128, so the thumbnail is level 2 of each layer's chain.
    p.albedo = build_layer_array(layers, LayerArrayKind::Arm, ArrayFormat::Rgba8UnormSrgb, 2);
    albedo_thumbnails(p.albedo, p);
    EXPECT_EQ(p.thumb_size, 128u);
    ASSERT_EQ(p.thumbs.size(), 2u);
    EXPECT_EQ(p.thumbs[1].size(), 4u * 128 * 128);
    const auto small = build_layer_array({Texels(4 * 64 * 64, 3)}, LayerArrayKind::Arm, ArrayFormat::Rgba8UnormSrgb, 1);
    // A 64-sided array has no level of side 128, so its largest level serves. The same output
    // struct is used again, so the earlier thumb_size must be overwritten.
    albedo_thumbnails(small, p);
    EXPECT_EQ(p.thumb_size, 64u);
}

// Sources on disk: a twin is found by its files, a twinned slot needs no
// normal or roughness of its own, and a wrong size names the file.
class SourceFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // The running test's name is part of the folder, so the tests of this fixture do not share
        // files.
        root_ = test_scratch::own_folder(TZN_TEST_SCRATCH,
                                         std::string("sources-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
    }
    // Writes a square JPEG of one grey value. It returns void because gtest's ASSERT macros return
    // from the function they stand in; a failed one ends this helper, not the calling test.
    void jpeg(const std::string& layer, const std::string& channel, int side, std::uint8_t value) {
        std::vector<std::uint8_t> px(static_cast<std::size_t>(side) * side * 3, value);
        tjhandle h = tjInitCompress();
        unsigned char* out = nullptr;
        unsigned long size = 0;
        // Starting from a null buffer and size 0, TurboJPEG allocates the output itself, which is
        // why it is released with tjFree. A pitch of 0 means rows without padding.
        ASSERT_EQ(tjCompress2(h, px.data(), side, 0, side, TJPF_RGB, &out, &size, TJSAMP_444, 90, 0), 0);
        const auto p = layer_channel_path(root_, layer, channel);
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(out), static_cast<std::streamsize>(size));
        tjFree(out);
        tjDestroy(h);
    }
    fs::path root_;
};

TEST_F(SourceFolder, TwinsAndMissingAndWrongSizes) {
    for (const char* l : {"stone", "dirt"}) {
        jpeg(l, "normal", 8, 128);
        jpeg(l, "roughness", 8, 90);
    }
    // One grey step away from the others' 128, so the normal file differs and grass must not be
    // counted as a twin.
    jpeg("grass", "normal", 8, 127);
    auto twins = find_layer_twins(root_);
    ASSERT_TRUE(twins);
    EXPECT_FALSE((*twins)[0].has_value());
    // Dirt points back to slot 0, stone, while stone itself has no twin: the link goes from the
    // later slot to the earlier one.
    EXPECT_EQ((*twins)[*layer_index("dirt")], 0u);
    EXPECT_FALSE((*twins)[*layer_index("grass")].has_value());

    jpeg("dirt", "albedo", 1024, 40);
    auto dirt = load_layer_channels(*layer_index("dirt"), root_, *twins);
    ASSERT_TRUE(dirt) << dirt.error();
    // Dirt's own normal is only 8 pixels wide, yet loading succeeds: for a twinned slot that file
    // is left alone and the channel stays empty.
    EXPECT_TRUE(dirt->normal.empty());
    EXPECT_EQ(dirt->albedo.size(), 4u * 1024 * 1024);
    EXPECT_EQ(dirt->albedo[3], 255);

    auto grass = load_layer_channels(*layer_index("grass"), root_, *twins);
    ASSERT_FALSE(grass);
    // Grass lacks both its albedo and its roughness; the albedo is the one reported.
    EXPECT_EQ(grass.error(), "missing " + layer_channel_path(root_, "grass", "albedo").string());

    // The dirt albedo above loads at 1024, and here the side is 512. Only the path is looked for
    // in the message, so its wording may change.
    jpeg("sand", "albedo", 512, 40);
    auto sand = load_layer_channel(root_, "sand", "albedo");
    ASSERT_FALSE(sand);
    EXPECT_NE(sand.error().find(layer_channel_path(root_, "sand", "albedo").string()), std::string::npos);
}

// A source file past the size the client reads is there but refused: that is an error naming it,
// for a required channel and an optional one alike, never the channel taken as absent (the
// optional one would silently become its default). The file is sparse, so it costs no disk.
TEST_F(SourceFolder, AFilePastTheLimitIsAnErrorNotAnAbsentChannel) {
    for (const char* channel : {"roughness", "ao", "opacity"}) {
        SCOPED_TRACE(channel);
        fs::remove_all(root_);
        for (const char* present : {"albedo", "normal", "roughness"}) jpeg("dirt", present, 1024, 90);
        const auto big = layer_channel_path(root_, "dirt", channel);
        // Opening for append creates the file when it is absent, as for ao and opacity, and keeps
        // the JPEG already written for roughness. resize_file needs the file to exist.
        std::ofstream(big, std::ios::binary | std::ios::app).flush();
        fs::resize_file(big, client::BLOCK_SOURCE_MAX_BYTES + 1);
        // With no twins given, dirt's own roughness has to be read, so the required channel is
        // really put to the test.
        const auto loaded = load_layer_channels(*layer_index("dirt"), root_, Twins{});
        ASSERT_FALSE(loaded) << "loaded as though it were absent";
        EXPECT_EQ(loaded.error(), big.string() + ": file of " + std::to_string(client::BLOCK_SOURCE_MAX_BYTES + 1) + " B is too large");
    }
}

// In a child: once no thread can start (each would need a stack larger than the address space,
// as a host's thread or memory limit refuses it), a preparation step runs no job and says why.
void run_a_step_when_threads_are_refused() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // This sets the default stack size for the whole process, which is why the function must run
    // in a child. Exit code 3 means the setup itself failed, 4 that the step succeeded or a job
    // ran.
    if (pthread_attr_setstacksize(&attr, std::size_t{1} << 60) != 0 || pthread_setattr_default_np(&attr) != 0)
        std::_Exit(3);
    std::atomic<int> ran{0};
    const auto step = prepare::run_slot_jobs(8, 2, [&](std::size_t) -> prepare::JobResult {
        ++ran;
        return {};
    });
    if (step || ran.load() != 0) std::_Exit(4);
    std::fprintf(stderr, "%s\n", step.error().c_str());
    std::_Exit(0);
}

TEST(MaterialSourcesDeathTest, AWorkerThatCannotStartStopsTheStepWithItsReason) {
    // The pattern is matched against the child's stderr and stops at the colon, since the reason
    // after it comes from the system.
    EXPECT_EXIT(run_a_step_when_threads_are_refused(), testing::ExitedWithCode(0),
                "material worker 1 of 2 cannot start: ");
}

}  // namespace

}  // namespace client_materials_sources_test
