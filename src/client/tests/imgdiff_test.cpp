/*
 * Checks the PNG comparison by its exact results: pictures with computed pixels are written to a
 * scratch folder, imgdiff runs on their paths, and its status and its two texts are compared. The
 * pixel values are chosen so that the expected means can be worked out by hand. Status 0 means
 * within the bounds, 1 a bound exceeded or sizes that do not match, and 2 bad arguments, an
 * unusable picture or a result that could not be written. Two tests go further out, through the
 * command line reader and through run_imgdiff, which prints to given streams.
 */
#include "client/imgdiff/imgdiff.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "base/tests/scratch.hpp"
#include "client/imgdiff/imgdiff_args.hpp"
#include "renderer/image/png.hpp"
#include "test_paths.hpp"

namespace client::imgdiff::imgdiff_test {
namespace {

namespace fs = std::filesystem;
using renderer::image::Rgba8Image;

// Asks colour for each pixel, row by row, and stores it as tightly packed RGBA with alpha 255.
// Sizes and offsets are widened to size_t before multiplying, so they are not computed in 32 bits.
Rgba8Image make_image(std::uint32_t w, std::uint32_t h,
                      const std::function<std::array<std::uint8_t, 3>(std::uint32_t, std::uint32_t)>& colour) {
    Rgba8Image img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const auto c = colour(x, y);
            std::uint8_t* p = img.pixels.data() + (std::size_t{y} * w + x) * 4;
            p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
        }
    return img;
}

Rgba8Image flat(std::uint32_t w, std::uint32_t h, std::uint8_t v) {
    return make_image(w, h, [v](auto, auto) { return std::array<std::uint8_t, 3>{v, v, v}; });
}

// gtest calls SetUp before each test body, so dir_ is set by the time write and write_bytes build
// their paths. Both return the path as a string, ready to go into the argument list.
class ImgdiffTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = test_scratch::test_folder(TZN_TEST_SCRATCH);
    }

    std::string write(const std::string& name, const Rgba8Image& img) {
        const fs::path p = dir_ / name;
        // A failed save is recorded but does not stop the test; the path is returned either way.
        EXPECT_TRUE(renderer::image::save_png(p, img).has_value());
        return p.string();
    }
    // Puts bytes on disk as they are, for files that save_png would not produce. The stream is a
    // temporary, closed at the end of its statement, so the file is complete before its path is
    // returned.
    std::string write_bytes(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
        return p.string();
    }

    // Fills in what a valid run needs and leaves downscale and max_tile at their defaults for the
    // tests to set.
    static ImgdiffArgs args(std::vector<std::string> paths, double max_mean) {
        ImgdiffArgs a;
        a.paths = std::move(paths);
        // The field has three states: a value, an absent option, or the text of a parse error. The
        // explicit optional selects the first.
        a.max_mean = std::optional<double>{max_mean};
        return a;
    }

    fs::path dir_;
};

// Left half black, right half white: the two middle columns are edges.
Rgba8Image halves(std::uint32_t w, std::uint32_t h) {
    return make_image(w, h, [w](std::uint32_t x, auto) {
        // For a width of 32 the step lies between columns 15 and 16.
        const std::uint8_t v = x < w / 2 ? 0 : 255;
        return std::array<std::uint8_t, 3>{v, v, v};
    });
}

TEST_F(ImgdiffTest, IdenticalImagesPassWithZeroMeansAndTileAtOrigin) {
    const auto a = write("a.png", halves(32, 16));
    const auto b = write("b.png", halves(32, 16));
    auto in = args({a, b}, 0.0);
    // Both tiles of this 32x16 picture have mean 0. The tie goes to the first one, at the origin,
    // and a mean equal to its bound passes.
    in.max_tile = "16,0";
    const auto r = imgdiff(in);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The edge count of 32 px is the two columns beside the step times 16 rows.
    EXPECT_EQ(r.out,
              "imgdiff: mean abs diff r=0.00000 g=0.00000 b=0.00000 (max-mean 0): ok\n"
              "imgdiff: worst 16x16 tile at [0, 0]: mean abs diff r=0.00000 g=0.00000 b=0.00000 (max-tile 0): ok\n"
              "imgdiff: edges (B luma step >= 0.1, 32 px): mean abs diff r=0.00000 g=0.00000 b=0.00000\n");
}

TEST_F(ImgdiffTest, MeanAboveBoundFailsAndEdgeLineStillPrinted) {
    const auto a = write("a.png", flat(10, 10, 0));
    // 51/255 is 0.2 and 255/255 is 1. Blue alone is over the bound of 0.5 while the three channels
    // average 0.4, so the bound applies to each channel by itself.
    const auto b = write("b.png", make_image(10, 10, [](auto, auto) { return std::array<std::uint8_t, 3>{51, 0, 255}; }));
    const auto r = imgdiff(args({a, b}, 0.5));
    EXPECT_EQ(r.status, 1);
    // B is flat and has no edge pixels; the edge means are then printed as 0 instead of coming
    // from a division by zero.
    EXPECT_EQ(r.out,
              "imgdiff: mean abs diff r=0.20000 g=0.00000 b=1.00000 (max-mean 0.5): FAIL\n"
              "imgdiff: edges (B luma step >= 0.1, 0 px): mean abs diff r=0.00000 g=0.00000 b=0.00000\n");
}

TEST_F(ImgdiffTest, DoubleSizeReferenceIsBoxFilteredWithDownscale) {
    // The factors keep the values within a byte: 63 * 4 is 252 and 31 * 8 is 248.
    const auto small = make_image(64, 32, [](std::uint32_t x, std::uint32_t y) {
        return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 8), 11};
    });
    // Each 2x2 block holds b values 10, 11, 11, 12: rounded mean 11.
    const auto big = make_image(128, 64, [](std::uint32_t x, std::uint32_t y) {
        const std::uint8_t b = static_cast<std::uint8_t>(10 + (x % 2) + (y % 2));
        // Red and green use the halved coordinates, so they are constant within a 2x2 block and
        // average to exactly the small picture's value. Only blue varies inside a block.
        return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(x / 2 * 4), static_cast<std::uint8_t>(y / 2 * 8), b};
    });
    const auto a = write("a.png", small);
    const auto b = write("b.png", big);
    auto in = args({a, b}, 0.0);
    in.downscale = std::optional<std::uint32_t>{2};
    const auto r = imgdiff(in);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Only the first line is pinned, because this test is not about the edge count.
    EXPECT_TRUE(r.out.starts_with("imgdiff: mean abs diff r=0.00000 g=0.00000 b=0.00000 (max-mean 0): ok\n")) << r.out;

    // Without the downscale the same pair is a size mismatch.
    EXPECT_EQ(imgdiff(args({a, b}, 0.0)).out, "imgdiff: sizes differ: [64, 32] vs [128, 64] (downscale 1)\n");
}

TEST_F(ImgdiffTest, SizeMismatchPrintsSizesAndExitsOne) {
    const auto a = write("a.png", flat(64, 32, 0));
    const auto b = write("b.png", flat(129, 64, 0));
    const auto same = write("c.png", flat(64, 32, 0));
    struct Case {
        std::string b;
        std::optional<std::uint32_t> downscale;
        int status;
        std::string out_prefix;
    };
    // B must measure exactly A times the factor: 64 * 2 is 128, so a width of 129 is refused. A
    // factor of 0 acts as 1. The last row shows that equal sizes are a mismatch too once a factor
    // of 2 is given, and that the sizes printed are those of the files.
    const Case cases[] = {
        {b, 2u, 1, "imgdiff: sizes differ: [64, 32] vs [129, 64] (downscale 2)\n"},
        {b, std::nullopt, 1, "imgdiff: sizes differ: [64, 32] vs [129, 64] (downscale 1)\n"},
        {b, 0u, 1, "imgdiff: sizes differ: [64, 32] vs [129, 64] (downscale 1)\n"},
        {same, 0u, 0, "imgdiff: mean abs diff"},
        {same, 2u, 1, "imgdiff: sizes differ: [64, 32] vs [64, 32] (downscale 2)\n"},
    };
    for (const auto& c : cases) {
        auto in = args({a, c.b}, 0.0);
        in.downscale = c.downscale;
        const auto r = imgdiff(in);
        EXPECT_EQ(r.status, c.status) << c.out_prefix;
        EXPECT_TRUE(r.out.starts_with(c.out_prefix)) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(ImgdiffTest, MaxTileFindsHandPlacedHotTile) {
    // 100x100 with tiles of 30: the right column and bottom row are 10 px.
    const auto a = write("a.png", flat(100, 100, 100));
    struct Case {
        std::uint32_t x0, y0, w, h;  // the hot rectangle, +51 in red
        std::string line;
    };
    // Tiles start at multiples of 30 and are cut off at the border; a cut tile is averaged over
    // the pixels it really has. In the last row 25 of the corner's 100 pixels are hot, so 0.2 *
    // 0.25 gives 0.05, under the bound of 0.1.
    const Case cases[] = {
        // a whole 30x30 tile: r = 51/255
        {60, 30, 30, 30, "imgdiff: worst 30x30 tile at [60, 30]: mean abs diff r=0.20000 g=0.00000 b=0.00000 (max-tile 0.1): FAIL\n"},
        // the narrow right column, counted by its own 10x30 pixels
        {90, 0, 10, 30, "imgdiff: worst 30x30 tile at [90, 0]: mean abs diff r=0.20000 g=0.00000 b=0.00000 (max-tile 0.1): FAIL\n"},
        // the bottom-right 10x10 corner, a quarter of it hot
        {95, 95, 5, 5, "imgdiff: worst 30x30 tile at [90, 90]: mean abs diff r=0.05000 g=0.00000 b=0.00000 (max-tile 0.1): ok\n"},
    };
    for (const auto& c : cases) {
        const auto b = write("b.png", make_image(100, 100, [&](std::uint32_t x, std::uint32_t y) {
                                 // The far sides are exclusive, so the rectangle covers exactly w
                                 // by h pixels. Hot red is 100 + 51 = 151.
                                 const bool hot = x >= c.x0 && x < c.x0 + c.w && y >= c.y0 && y < c.y0 + c.h;
                                 return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(hot ? 151 : 100), 100, 100};
                             }));
        // A mean cannot exceed 1.0, so the overall bound always passes here and the status depends
        // on the tile alone.
        auto in = args({a, b}, 1.0);
        in.max_tile = "30,0.1";
        const auto r = imgdiff(in);
        // The tile line is the second one; everything up to the first newline is the overall mean.
        const auto first = r.out.find('\n');
        ASSERT_NE(first, std::string::npos);
        EXPECT_EQ(r.out.substr(first + 1, c.line.size()), c.line);
        EXPECT_EQ(r.status, c.line.ends_with("FAIL\n") ? 1 : 0);
    }
}

TEST_F(ImgdiffTest, TileSideLargerThanImageIsOneTile) {
    const auto a = write("a.png", flat(8, 4, 0));
    const auto b = write("b.png", make_image(8, 4, [](std::uint32_t x, auto) {
                             // One column of eight is full blue, so the single tile's mean is 4 of
                             // 32 pixels, 0.125. The line still names the requested side of 1000,
                             // not the size of the picture.
                             return std::array<std::uint8_t, 3>{0, 0, static_cast<std::uint8_t>(x == 7 ? 255 : 0)};
                         }));
    auto in = args({a, b}, 1.0);
    in.max_tile = "1000,1";
    const auto r = imgdiff(in);
    EXPECT_NE(r.out.find("worst 1000x1000 tile at [0, 0]: mean abs diff r=0.00000 g=0.00000 b=0.12500 (max-tile 1): ok"),
              std::string::npos)
        << r.out;
}

TEST_F(ImgdiffTest, BadArgumentsExitTwoWithMessage) {
    const auto a = write("a.png", flat(4, 4, 0));
    struct Case {
        std::vector<std::string> paths;
        // An option that failed to parse arrives as its error text, and imgdiff is the one to
        // report it.
        std::expected<std::optional<double>, std::string> max_mean;
        std::expected<std::optional<std::uint32_t>, std::string> downscale;
        std::optional<std::string> max_tile;
        std::string message;
    };
    const std::string tile_reason = ": expected N,F: a tile side in px >= 1 and a bound >= 0";
    // The rows follow the order of the checks: path count, then max-mean, downscale and max-tile.
    // The tile rows cover a zero side, a missing comma, a negative bound, a bound that is no
    // number, NaN, a side of 2^32, which is one past 32 bits, and an empty side.
    const std::vector<Case> cases = {
        {{a}, 0.0, std::nullopt, std::nullopt, "--imgdiff needs two PNG paths"},
        {{a, a, a}, 0.0, std::nullopt, std::nullopt, "--imgdiff needs two PNG paths"},
        // the path count is checked before the other options are looked at
        {{a}, std::unexpected("--max-mean x: invalid float literal"), std::nullopt, std::nullopt,
         "--imgdiff needs two PNG paths"},
        {{a, a}, std::nullopt, std::nullopt, std::nullopt, "--imgdiff needs --max-mean F"},
        {{a, a}, std::unexpected("--max-mean x: invalid float literal"), std::nullopt, std::nullopt,
         "--max-mean x: invalid float literal"},
        {{a, a}, 0.0, std::unexpected("--downscale -1: invalid digit found in string"), std::nullopt,
         "--downscale -1: invalid digit found in string"},
        {{a, a}, 0.0, std::nullopt, "0,0.1", "--max-tile 0,0.1" + tile_reason},
        {{a, a}, 0.0, std::nullopt, "8", "--max-tile 8" + tile_reason},
        {{a, a}, 0.0, std::nullopt, "8,-1", "--max-tile 8,-1" + tile_reason},
        {{a, a}, 0.0, std::nullopt, "8,abc", "--max-tile 8,abc" + tile_reason},
        {{a, a}, 0.0, std::nullopt, "8,nan", "--max-tile 8,nan" + tile_reason},
        {{a, a}, 0.0, std::nullopt, "4294967296,1", "--max-tile 4294967296,1" + tile_reason},
        {{a, a}, 0.0, std::nullopt, ",1", "--max-tile ,1" + tile_reason},
    };
    for (const auto& c : cases) {
        // Aggregate initialisation: the values must stay in the order in which ImgdiffArgs
        // declares its fields.
        ImgdiffArgs in{c.paths, c.max_mean, c.downscale, c.max_tile};
        const auto r = imgdiff(in);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_EQ(r.err, "error: " + c.message + "\nRun with --help for usage.\n");
        // Nothing goes to the normal output when the arguments are bad, so a caller reading it
        // sees no half result.
        EXPECT_EQ(r.out, "");
    }
}

// The same checks reached from an argument vector through the shared reader.
TEST_F(ImgdiffTest, ArgumentVectorsThroughTheCommandLineReader) {
    // An empty third field marks an option without a value. --imgdiff is one, so the two paths
    // after it are read as plain arguments and counted later.
    static constexpr game::cli::OptionSpec OPTIONS[] = {
        {"imgdiff", "Compare two PNG images", std::nullopt},
        {"max-mean", "Bound of the mean difference", "F"},
        {"downscale", "Reference size factor", "N"},
        {"max-tile", "Tile side and bound", "N,F"},
    };
    const game::cli::CommandLineSpec spec{"client [OPTIONS]", OPTIONS};
    const auto a = write("a.png", halves(8, 4));
    const auto big = write("big.png", halves(16, 8));
    struct Case {
        std::vector<std::string> argv;
        int status;
        std::string err;
        std::string out_prefix;
    };
    const std::string help = "\nRun with --help for usage.\n";
    // Two rows have unusual bounds. A --max-mean of nan is accepted, but no mean compares as
    // within NaN, so even equal pictures fail with status 1; --max-tile refuses nan outright.
    // 1e300 is printed in full, a 1 followed by 300 zeros, not in exponent form.
    const std::vector<Case> cases = {
        {{"--imgdiff", a, big, "--max-mean", "0", "--downscale", "2", "--max-tile", "4,0"}, 0, "",
         "imgdiff: mean abs diff r=0.00000 g=0.00000 b=0.00000 (max-mean 0): ok\n"
         "imgdiff: worst 4x4 tile at [0, 0]"},
        {{"--imgdiff", a, "--max-mean", "0"}, 2, "error: --imgdiff needs two PNG paths" + help, ""},
        {{"--imgdiff", a, a}, 2, "error: --imgdiff needs --max-mean F" + help, ""},
        {{"--imgdiff", a, a, "--max-mean", "abc"}, 2, "error: --max-mean abc: invalid float literal" + help, ""},
        {{"--imgdiff", a, a, "--max-mean", "1", "--downscale", "-1"}, 2,
         "error: --downscale -1: invalid digit found in string" + help, ""},
        {{"--imgdiff", a, a, "--max-mean", "1", "--max-tile", "8,x"}, 2,
         "error: --max-tile 8,x: expected N,F: a tile side in px >= 1 and a bound >= 0" + help, ""},
        {{"--imgdiff", a, a, "--max-mean", "nan"}, 1, "",
         "imgdiff: mean abs diff r=0.00000 g=0.00000 b=0.00000 (max-mean NaN): FAIL\n"},
        {{"--imgdiff", a, a, "--max-mean", "1e300", "--max-tile", "4,1e300"}, 0, "",
         "imgdiff: mean abs diff r=0.00000 g=0.00000 b=0.00000 (max-mean 1" + std::string(300, '0') +
             "): ok\nimgdiff: worst 4x4 tile at [0, 0]: mean abs diff r=0.00000 g=0.00000 b=0.00000 (max-tile 1" +
             std::string(300, '0') + "): ok\n"},
    };
    for (const Case& c : cases) {
        // The views point into c.argv, which outlives both the parse and the comparison below.
        std::vector<std::string_view> views(c.argv.begin(), c.argv.end());
        auto parsed = game::cli::parse_arguments(spec, views);
        // The reader itself must accept every row. A wrong value such as "abc" is reported only
        // later, by imgdiff, with status 2.
        ASSERT_TRUE(parsed) << parsed.error().text;
        const auto r = imgdiff(read_imgdiff_args(*parsed));
        EXPECT_EQ(r.status, c.status) << c.argv[1];
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(r.out.starts_with(c.out_prefix)) << r.out;
    }
}

// Returns everything written to the stream so far. The rewind moves back to the start and is also
// the positioning call that C requires between writing and reading the same stream.
std::string contents(std::FILE* f) {
    std::string text;
    std::rewind(f);
    // c is an int so that EOF stays distinct from a byte of value 0xFF.
    for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) text.push_back(static_cast<char>(c));
    return text;
}

// A redirect onto a full disk loses the lines: the run must not pass as "ok" unseen.
TEST_F(ImgdiffTest, LinesThatCannotBeWrittenExitTwo) {
    const auto a = write("a.png", halves(8, 4));
    // This device opens normally but refuses every write with "No space left on device". stdio
    // buffers lines this short, so the failure only appears when the stream is flushed, and
    // run_imgdiff has to notice it while the stream is still open.
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    std::FILE* err = std::tmpfile();
    std::FILE* out = std::tmpfile();
    ASSERT_NE(err, nullptr);
    ASSERT_NE(out, nullptr);
    // The pictures are identical, so the comparison alone would give 0; the 2 comes purely from
    // the failed write.
    EXPECT_EQ(run_imgdiff(args({a, a}, 0.0), full, err), 2);
    EXPECT_EQ(contents(err), "imgdiff: cannot write the result: No space left on device\n");
    // Written whole, the lines and the verdict are the comparison's.
    EXPECT_EQ(run_imgdiff(args({a, a}, 0.0), out, err), 0);
    EXPECT_EQ(contents(out), imgdiff(args({a, a}, 0.0)).out);
    std::fclose(full);
    std::fclose(err);
    std::fclose(out);
}

// Everything after the first comma is the bound, so "8,0.1,2" leaves "0.1,2", which is not a
// number. 0.25 is exact in binary and can be compared with EXPECT_EQ.
TEST(ImgdiffMaxTile, AcceptsPlusSignsAndSplitsAtFirstComma) {
    const auto t = parse_max_tile("+8,+0.25");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->side, 8u);
    EXPECT_EQ(t->bound, 0.25);
    EXPECT_FALSE(parse_max_tile("8,0.1,2"));
}

// Writes with the full libpng interface, for the kinds the tool must refuse.
std::vector<std::uint8_t> png_with(std::uint32_t w, std::uint32_t h, png_uint_32 format,
                                   const std::vector<std::uint8_t>& data, const std::vector<std::uint8_t>& colormap = {},
                                   png_uint_32 entries = 0) {
    png_image img;
    // libpng's simplified interface expects the structure zeroed, with only the version and the
    // picture's description filled in.
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    img.width = w;
    img.height = h;
    img.format = format;
    img.colormap_entries = entries;
    png_alloc_size_t size = 0;
    // With no buffer given, this call only works out the size needed. The 0 before the data means
    // no conversion to 8 bits, so 16-bit input stays 16-bit; the 0 after it means rows without
    // padding.
    EXPECT_NE(png_image_write_to_memory(&img, nullptr, &size, 0, data.data(), 0, colormap.empty() ? nullptr : colormap.data()), 0);
    std::vector<std::uint8_t> bytes(size);
    EXPECT_NE(png_image_write_to_memory(&img, bytes.data(), &size, 0, data.data(), 0, colormap.empty() ? nullptr : colormap.data()), 0);
    // The second call stores the number of bytes it wrote in size, so the vector is set to that
    // length.
    bytes.resize(size);
    return bytes;
}

TEST_F(ImgdiffTest, BadPngsExitTwoWithLoaderText) {
    const auto good = write("good.png", flat(4, 4, 0));
    // Four channels of two bytes make 8 bytes a pixel, hence 4 * 4 * 8.
    const auto sixteen = write_bytes("16bit.png", png_with(4, 4, PNG_FORMAT_LINEAR_RGB_ALPHA, std::vector<std::uint8_t>(4 * 4 * 8, 0x40)));
    // Sixteen indices, all 1, into a palette of two entries, black and white.
    const auto palette = write_bytes("palette.png", png_with(4, 4, PNG_FORMAT_RGB_COLORMAP, std::vector<std::uint8_t>(16, 1),
                                                             {0, 0, 0, 255, 255, 255}, 2));
    const auto grey = write_bytes("grey.png", png_with(4, 4, PNG_FORMAT_GRAY, std::vector<std::uint8_t>(16, 9)));
    auto whole = renderer::image::encode_png(flat(64, 64, 7));
    ASSERT_TRUE(whole);
    // Half of the file still begins with a valid PNG signature, so this has to fail during
    // decoding and not at the first look.
    whole->resize(whole->size() / 2);
    const auto truncated = write_bytes("truncated.png", *whole);
    const auto text = write_bytes("text.png", {'h', 'e', 'l', 'l', 'o'});
    const auto missing = (dir_ / "missing.png").string();
    const auto pipe = (dir_ / "pipe.png").string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

    struct Case {
        std::string path;
        std::string reason_part;  // the decoder's own wording is free beyond these
    };
    // A reason that ends in a newline fixes the whole message; the shorter ones fix only its
    // beginning.
    const Case cases[] = {
        {sixteen, ": not an 8-bit RGB(A) PNG\n"},
        {palette, ": not an 8-bit RGB(A) PNG\n"},
        {grey, ": not an 8-bit RGB(A) PNG\n"},
        {truncated, ": "},
        {text, ": "},
        {missing, ": No such file or directory"},
        {pipe, ": not a regular file\n"},  // refused, not waited on for a writer
    };
    for (const auto& c : cases) {
        // Each bad file is tried as the first and as the second path, next to a good one. The
        // message must name the bad file in both positions.
        for (bool as_capture : {true, false}) {
            const auto r = imgdiff(args(as_capture ? std::vector{c.path, good} : std::vector{good, c.path}, 1.0));
            EXPECT_EQ(r.status, 2) << c.path;
            EXPECT_TRUE(r.err.starts_with("imgdiff: " + c.path + c.reason_part)) << r.err;
            EXPECT_EQ(r.out, "");
        }
    }
    // A's failure is the one reported when both fail.
    EXPECT_TRUE(imgdiff(args({missing, sixteen}, 1.0)).err.starts_with("imgdiff: " + missing + ": "));
}

}  // namespace
}  // namespace client::imgdiff::imgdiff_test
