/*
 * Tries the asset checker on the shared root, which must pass with exact file counts, and on
 * damaged copies, where the report must name the damaged file. BrokenRoot supplies a copy as a
 * tree of links; a case swaps one link for its own file or for nothing, runs the check function
 * for that kind and searches the report. The last tests go past the checker and read the root's
 * pictures and glider model themselves, measuring colours and heights. The shared root is only
 * ever read, so a link must be removed before anything is written at its path.
 */
#include "tools/asset_check/check.hpp"

#include <sndfile.h>
#include <tiny_gltf.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "base/tests/scratch.hpp"
#include "client/materials/asset_limits.hpp"
#include "platform/fd.hpp"
#include "tools/asset_gen/encode.hpp"
#include "tools/asset_gen/sounds.hpp"
#include "test_paths.hpp"

namespace tools_asset_check_test {

namespace {

namespace fs = std::filesystem;
using tools::asset_check::CheckReport;

const fs::path ROOT = TZN_ASSET_ROOT_DIR;

// Puts one problem on each line as "path: what". It serves as failure text and, where a test
// compares it whole, also proves that there is exactly one problem.
std::string listing(const CheckReport& r) {
    std::string s;
    for (const auto& p : r.problems) s += p.path + ": " + p.what + "\n";
    return s;
}

TEST(AssetRoot, EveryNamedFileOpensWithTheClientsReaders) {
    // The kinds counted below add up to 645, and the scores are one file more, which gives 646.
    const CheckReport r = tools::asset_check::check_asset_root(ROOT);
    EXPECT_TRUE(r.problems.empty()) << listing(r);
    // 203 block images, 9 models, 305 sound files, 50 music roots and the
    // scores, 71 fonts, 5 pictures and 2 texts.
    EXPECT_EQ(r.files, 646u);

    // Counts the generator's own slot table, apart from the checker: a loop counts once per slot,
    // however many files the slot has.
    std::size_t loops = 0, files = 0;
    for (const auto& s : tools::asset_gen::sound_slots()) {
        loops += s.loop ? 1 : 0;
        files += s.files.size();
    }
    EXPECT_EQ(loops, 26u);
    EXPECT_EQ(files, 305u);
}

TEST(AssetRoot, ARootThatIsNoFolderIsOneProblem) {
    const fs::path dir = test_scratch::removed_after_passing(fs::path(TZN_TEST_SCRATCH) / "not-a-root");
    // Clears what an earlier failed run may have left, so that "absent" is truly absent.
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::FILE* f = std::fopen((dir / "file").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    const struct {
        fs::path root;
        std::string what;
    } cases[] = {
        {dir / "absent", "no such folder"},
        {dir / "file", "not a folder"},
    };
    for (const auto& c : cases) {
        const CheckReport r = tools::asset_check::check_asset_root(c.root);
        // Comparing the whole listing allows no second problem, and the path reported has to be
        // the root itself.
        EXPECT_EQ(listing(r), c.root.string() + ": " + c.what + "\n");
        EXPECT_EQ(r.files, 0u);
    }
}

// A copy of the root made of links, one file of which a case replaces.
class BrokenRoot : public testing::Test {
public:
    // The iterator yields a folder before its contents, so each subfolder exists by the time links
    // are made in it.
    void SetUp() override {
        dir_ = fs::path(TZN_TEST_SCRATCH) / "broken-root";
        fs::remove_all(dir_);
        for (const auto& e : fs::recursive_directory_iterator(ROOT)) {
            const fs::path rel = fs::relative(e.path(), ROOT);
            if (e.is_directory()) {
                fs::create_directories(dir_ / rel);
            } else {
                // The target is made absolute because a relative one would be resolved from the
                // link's own folder.
                fs::create_symlink(fs::canonical(e.path()), dir_ / rel);
            }
        }
    }
    // remove_all deletes links without following them, so the shared assets survive.
    void TearDown() override { fs::remove_all(dir_); }

    // Removes the link, not the asset behind it, and returns the freed path. Called alone it makes
    // the file missing; called before a write it keeps the write from going through the link into
    // the shared root.
    fs::path replace(const std::string& rel) {
        fs::remove(dir_ / rel);
        return dir_ / rel;
    }

    void write(const std::string& rel, const std::vector<std::uint8_t>& bytes) {
        const fs::path p = replace(rel);
        FILE* f = std::fopen(p.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }

    fs::path dir_;
};

// The path must match exactly but `what` only in part, so a case can give just "unreadable: " and
// leave the system's reason open. Other problems in the report do not matter.
bool names(const CheckReport& r, const std::string& path, const std::string& what) {
    return std::any_of(r.problems.begin(), r.problems.end(), [&](const auto& p) {
        return p.path == path && p.what.find(what) != std::string::npos;
    });
}

TEST_F(BrokenRoot, EachFaultFailsTheCheckNamingTheFile) {
    // `check` is the function for one kind of asset, so a case does not pay for checking the whole
    // root. `damage` receives the fixture and the path, and `what` is the text its problem has to
    // contain.
    struct Case {
        const char* name;
        std::string path;
        std::function<void(BrokenRoot&, const std::string&)> damage;
        void (*check)(const fs::path&, CheckReport&);
        const char* what;
    };
    const std::vector<Case> cases = {
        {"missing texture", "blocks/sand/normal.jpg", [](BrokenRoot& t, const std::string& p) { t.replace(p); },
         tools::asset_check::check_blocks, "missing"},
        {"512 texture", "blocks/stone/albedo.jpg",
         [](BrokenRoot& t, const std::string& p) {
             // A sound JPEG of even grey, 512 * 512 * 3 = 786432 bytes before encoding, so that
             // its size is what is wrong with it.
             std::vector<std::uint8_t> rgb(512 * 512 * 3, 128);
             t.write(p, *tools::asset_gen::encode_jpeg_rgb(rgb, 512, 512));
         },
         tools::asset_check::check_blocks, "512 x 512, expected 1024 x 1024"},
        {"8-bit sound", "sound/world/break_rock_1.wav",
         [](BrokenRoot& t, const std::string& p) {
             const fs::path target = t.replace(p);
             SF_INFO info{};
             info.samplerate = 48000;
             info.channels = 1;
             info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_U8;
             SNDFILE* f = sf_open(target.c_str(), SFM_WRITE, &info);
             ASSERT_NE(f, nullptr);
             // A tenth of a second at 48 kHz. The level is not zero because 1000 / 256 still
             // leaves three whole steps in 8 bits.
             std::vector<short> samples(4800, 1000);
             sf_writef_short(f, samples.data(), static_cast<sf_count_t>(samples.size()));
             sf_close(f);
         },
         tools::asset_check::check_sounds, "not 16-bit PCM"},
        {"silent sound", "sound/ui/ui_click_2.wav",
         [](BrokenRoot& t, const std::string& p) {
             const std::vector<std::int16_t> zeros(4800, 0);
             t.write(p, tools::asset_gen::encode_wav_mono16(zeros));
         },
         tools::asset_check::check_sounds, "silent"},
        {"one-shot cut off loud", "sound/world/fire_patter_1.wav",
         [](BrokenRoot& t, const std::string& p) {
             // At 450 Hz, 4800 samples hold exactly 45 cycles, so sample 4800, the last of 4801,
             // would be 0 and the tone would end cleanly. Setting it to 6000 makes the final drop
             // to silence 6000, the number the expected text quotes.
             std::vector<std::int16_t> tone(4801);
             for (std::size_t i = 0; i < tone.size(); ++i) {
                 tone[i] = static_cast<std::int16_t>(20000.0 * std::sin(2.0 * 3.14159265358979 * 450.0 * static_cast<double>(i) / 48000.0));
             }
             tone.back() = 6000;  // stops mid-swing
             t.write(p, tools::asset_gen::encode_wav_mono16(tone));
         },
         tools::asset_check::check_sounds, "ends on a jump of 6000"},
        {"model without a clip", "models/player/player.glb",
         [](BrokenRoot& t, const std::string& p) {
             tinygltf::TinyGLTF gltf;
             tinygltf::Model m;
             std::string err, warn;
             ASSERT_TRUE(gltf.LoadBinaryFromFile(&m, &err, &warn, (ROOT / p).string())) << err;
             std::erase_if(m.animations, [](const tinygltf::Animation& a) { return a.name == "swim"; });
             const fs::path target = t.replace(p);
             // The flags embed images and buffers, turn off pretty printing and write binary, so
             // the result is again one .glb that needs no file beside it.
             ASSERT_TRUE(gltf.WriteGltfSceneToFile(&m, target.string(), true, true, false, true));
         },
         tools::asset_check::check_models, "no clip swim"},
        {"model the game's reader refuses", "objects/crate.glb",
         [](BrokenRoot& t, const std::string& p) {
             tinygltf::TinyGLTF gltf;
             tinygltf::Model m;
             std::string err, warn;
             ASSERT_TRUE(gltf.LoadBinaryFromFile(&m, &err, &warn, (ROOT / p).string())) << err;
             // Only the declaration changes; the mesh data stays uncompressed. A reader must
             // refuse a file that requires an extension it does not support, and a required
             // extension has to be listed as used too.
             m.extensionsUsed.push_back("EXT_meshopt_compression");
             m.extensionsRequired.push_back("EXT_meshopt_compression");
             const fs::path target = t.replace(p);
             ASSERT_TRUE(gltf.WriteGltfSceneToFile(&m, target.string(), true, true, false, true));
         },
         tools::asset_check::check_models, "the client's model reader refuses it: the file needs EXT_meshopt_compression"},
        {"model that is a folder", "objects/door.glb",
         [](BrokenRoot& t, const std::string& p) { fs::create_directory(t.replace(p)); }, tools::asset_check::check_models,
         "unreadable: "},
        {"missing font", "fonts/fallback/noto-sans-lao/NotoSansLao-Bold.ttf",
         [](BrokenRoot& t, const std::string& p) { t.replace(p); }, tools::asset_check::check_fonts, "missing"},
        {"missing music root", "music/bells/bells_62.wav", [](BrokenRoot& t, const std::string& p) { t.replace(p); },
         tools::asset_check::check_music, "missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The test framework sets the fixture up once per test, not per case, so the copy is
        // rebuilt here; otherwise the damage of earlier cases would remain.
        TearDown();
        SetUp();
        // The undamaged copy has to pass first, which ties the problem found afterwards to the
        // damage.
        CheckReport clean;
        c.check(dir_, clean);
        ASSERT_TRUE(clean.problems.empty()) << listing(clean);
        c.damage(*this, c.path);
        CheckReport r;
        c.check(dir_, r);
        EXPECT_TRUE(names(r, c.path, c.what)) << listing(r);
    }
}

// A file one byte over the client's limit for its kind is refused by the check too, however well
// it would decode: the padding is a hole in a sparse file, so no case spends disk or time on it.
TEST_F(BrokenRoot, AFileLargerThanTheClientReadsFailsTheCheck) {
    // The limits are the client's own constants, and the expected text is built from them, so a
    // changed limit needs no edit here.
    const struct {
        const char* name;
        std::string path;
        std::uint64_t limit;
        void (*check)(const fs::path&, CheckReport&);
    } cases[] = {
        {"font", "fonts/fallback/noto-sans-lao/NotoSansLao-Bold.ttf", client::FONT_MAX_BYTES, tools::asset_check::check_fonts},
        {"key art", "ui/keyart-main.jpg", client::KEY_ART_MAX_BYTES, tools::asset_check::check_ui},
        {"block picture", "blocks/sand/albedo.jpg", client::BLOCK_SOURCE_MAX_BYTES, tools::asset_check::check_blocks},
        {"sound", "sound/ui/ui_click_2.wav", client::SOUND_FILE_MAX_BYTES, tools::asset_check::check_sounds},
        {"music root", "music/bells/bells_62.wav", client::MUSIC_FILE_MAX_BYTES, tools::asset_check::check_music},
        {"model", "objects/door.glb", client::DOCUMENT_MAX_BYTES, tools::asset_check::check_models},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // The link has to go first: copy_file refuses an existing target, and resizing through the
        // link would enlarge the shared asset.
        const fs::path target = replace(c.path);
        fs::copy_file(ROOT / c.path, target);
        fs::resize_file(target, c.limit + 1);
        CheckReport r;
        c.check(dir_, r);
        EXPECT_TRUE(names(r, c.path, std::to_string(c.limit + 1) + " B, more than the client reads (" +
                                         std::to_string(c.limit) + " B)"))
            << listing(r);
    }
}

// The 1024 x 1024 RGBA pixels of a block layer's albedo in the shared root.
std::vector<std::uint8_t> albedo_pixels(const std::string& layer) {
    // Reads at most 32 MiB. The checks here are EXPECTs because ASSERT cannot return from a
    // function with a value; an unreadable file therefore gives all zeros, black, after the
    // failure is recorded.
    const auto bytes = platform::read_file(ROOT / "blocks" / layer / "albedo.jpg", std::size_t{32} << 20);
    EXPECT_TRUE(bytes.has_value()) << layer;
    std::vector<std::uint8_t> px(1024 * 1024 * 4);
    if (!bytes) return px;
    tjhandle h = tjInitDecompress();
    // The pitch of 0 means tightly packed rows, 1024 * 4 = 4096 bytes, which the loops stepping by
    // 4 over the pixels depend on.
    EXPECT_EQ(tjDecompress2(h, reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size(), px.data(), 1024,
                            0, 1024, TJPF_RGBA, 0),
              0);
    tjDestroy(h);
    return px;
}

// Scene checks measure colours: each block must look like itself.
TEST(AssetRoot, BlockTexturesLookLikeTheirBlocks) {
    struct Mean {
        double r = 0, g = 0, b = 0;
    };
    // Averages the stored bytes as they are, without converting them to linear light, so the
    // thresholds below are on the 0 to 255 scale. Alpha is skipped.
    auto mean_of = [](const std::string& layer) {
        const std::vector<std::uint8_t> px = albedo_pixels(layer);
        Mean m;
        for (std::size_t i = 0; i < px.size(); i += 4) {
            m.r += px[i];
            m.g += px[i + 1];
            m.b += px[i + 2];
        }
        const double n = static_cast<double>(px.size() / 4);
        return Mean{m.r / n, m.g / n, m.b / n};
    };
    struct Look {
        const char* layer;
        std::function<bool(const Mean&)> fits;
        const char* looks;
    };
    // A mean of (120, 125, 118) gives 25.5 + 89.4 + 8.5, a luma of about 123. Its channels lie 7
    // apart, under 12, so it counts as grey and fits stone.
    auto luma = [](const Mean& m) { return 0.2126 * m.r + 0.7152 * m.g + 0.0722 * m.b; };
    auto grey = [](const Mean& m) { return std::max({m.r, m.g, m.b}) - std::min({m.r, m.g, m.b}) < 12.0; };
    const std::vector<Look> looks = {
        {"grass", [](const Mean& m) { return m.g > m.r + 20 && m.g > m.b + 40; }, "green"},
        {"grass_lush", [](const Mean& m) { return m.g > m.r + 30 && m.g > m.b + 50; }, "green"},
        {"leaves", [](const Mean& m) { return m.g > m.r + 20 && m.g > m.b + 20; }, "green"},
        {"sand", [&](const Mean& m) { return luma(m) > 180 && m.r > m.b; }, "pale yellow"},
        {"snow", [&](const Mean& m) { return luma(m) > 220 && grey(m); }, "white"},
        {"stone", [&](const Mean& m) { return grey(m) && luma(m) > 90 && luma(m) < 170; }, "mid grey"},
        {"dirt", [&](const Mean& m) { return m.r > m.g && m.g > m.b && luma(m) < 120; }, "dark brown"},
        {"ice", [](const Mean& m) { return m.b > m.r + 30; }, "blue"},
        {"bricks", [](const Mean& m) { return m.r > m.g + 40; }, "red"},
        {"red_sand", [](const Mean& m) { return m.r > m.g + 50 && m.g > m.b; }, "orange"},
        {"deepslate", [&](const Mean& m) { return luma(m) < 90; }, "dark"},
    };
    for (const Look& l : looks) {
        const Mean m = mean_of(l.layer);
        EXPECT_TRUE(l.fits(m)) << l.layer << " should look " << l.looks << ", mean " << m.r << " " << m.g << " " << m.b;
    }
}

// Torch light is about 1.86 times as red as it is green: grass lit by it reads warm only while
// the grass top's mean linear red stays at 0.538 of its green or more.
TEST(AssetRoot, GrassTopKeepsEnoughRedForTorchLightToReadWarm) {
    // Decodes an sRGB byte to linear light: 128 becomes about 0.216, and bytes up to 10 take the
    // straight part of the curve. Each pixel is converted before summing, since the mean of the
    // bytes would give another ratio.
    auto linear = [](std::uint8_t v) {
        const double c = v / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const std::vector<std::uint8_t> px = albedo_pixels("grass");
    double r = 0.0, g = 0.0;
    for (std::size_t i = 0; i < px.size(); i += 4) {
        r += linear(px[i]);
        g += linear(px[i + 1]);
    }
    // Guards the division, and stops the test on the black pixels that a failed read returns.
    ASSERT_GT(g, 0.0);
    // Both sums run over the same pixels, so their ratio is that of the means. At 0.54 the lit red
    // is 0.54 * 1.86 = 1.004 times the green, just on the warm side.
    EXPECT_GE(r / g, 0.54) << "mean linear red over green";
}

// The client hangs the glider's origin from a player's shoulders, 1.4 m above the feet: the
// control bar belongs there and the wings just over the 1.8 m head, not a metre and more above.
TEST(AssetRoot, TheGliderHangsFromItsOrigin) {
    tinygltf::TinyGLTF loader;
    tinygltf::Model m;
    std::string err, warn;
    ASSERT_TRUE(loader.LoadBinaryFromFile(&m, &err, &warn, (ROOT / "models/glider.glb").string())) << err;
    ASSERT_FALSE(m.scenes.empty());
    // Every node of this model is placed by its translation alone.
    float lo = 1e30f, hi = -1e30f;
    // Each entry pairs a node with the summed height of its ancestors: a child at 0.3 under a root
    // at 0.2 comes out at 0.5.
    std::vector<std::pair<int, float>> stack;
    for (int n : m.scenes[0].nodes) stack.emplace_back(n, 0.0f);
    while (!stack.empty()) {
        const auto [n, above] = stack.back();
        stack.pop_back();
        const tinygltf::Node& node = m.nodes[static_cast<std::size_t>(n)];
        // Adding up translations would give wrong heights under a rotation or a matrix, so a node
        // that has one stops the test.
        ASSERT_TRUE(node.rotation.empty() && node.matrix.empty()) << node.name;
        // A node without a translation has an empty vector and adds 0. Index 1 is Y, which is up
        // in glTF.
        const float y = above + (node.translation.size() == 3 ? static_cast<float>(node.translation[1]) : 0.0f);
        for (int c : node.children) stack.emplace_back(c, y);
        // The children are pushed before this, so a node that only groups others still hands its
        // height down.
        if (node.mesh < 0) continue;
        for (const auto& prim : m.meshes[static_cast<std::size_t>(node.mesh)].primitives) {
            // glTF requires the bounds of a POSITION accessor, so the extent is known without
            // reading a vertex.
            const tinygltf::Accessor& a = m.accessors[static_cast<std::size_t>(prim.attributes.at("POSITION"))];
            ASSERT_EQ(a.minValues.size(), 3u);
            lo = std::min(lo, y + static_cast<float>(a.minValues[1]));
            hi = std::max(hi, y + static_cast<float>(a.maxValues[1]));
        }
    }
    // With the origin 1.4 m up, the bar may lie 1.3 to 1.5 m above the feet and the top between
    // 1.9 and 2.4 m, clear of the 1.8 m head. A scene without meshes leaves `lo` at 1e30 and fails
    // here.
    EXPECT_NEAR(lo, 0.0f, 0.1f) << "the control bar, lowest part, at the origin";
    EXPECT_GT(hi, 0.5f) << "the wings over the head";
    EXPECT_LT(hi, 1.0f) << "the wings within a metre of the shoulders";
}

}  // namespace

}  // namespace tools_asset_check_test
