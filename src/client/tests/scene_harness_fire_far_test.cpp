/*
 * Runs the distant-fire and glow checks on small painted frames and compares the lines they
 * report, mostly as exact text. A test paints a Frame, puts fire into a ClientWorld where the
 * scene needs it, and wraps both in a FireCheckContext whose camera looks along -z. Column and
 * forest checks also read comparison captures from disk, so a ScratchDir must hold those before
 * run_far is called. The context only views the frame's pixels and points at the world, so both
 * must outlive it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <tuple>

#include <fmt/format.h>

#include <glm/gtc/quaternion.hpp>

#include "base/tests/scratch.hpp"
#include "client/scene_harness/fire_checks.hpp"
#include "client/scene_harness/fire_far.hpp"
#include "client/scene_harness/fire_measures.hpp"
#include "renderer/image/png.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/chunk.hpp"
#include "test_paths.hpp"

namespace client::scene_harness::scene_harness_fire_far_test {
namespace {

namespace blocks = voxel_core::blocks;
namespace fs = std::filesystem;
using game::mirror::ClientWorld;
using Rgb = std::array<std::uint8_t, 3>;

constexpr Rgb GLOW{255, 120, 40}, NIGHT{10, 10, 20}, FLAME{255, 160, 40};
const glm::quat AHEAD(1.0f, 0.0f, 0.0f, 0.0f);  // looking along -z

// An RGBA image of one colour, onto which rectangles are painted. Alpha is set to 255 once by the
// constructor, and fill leaves it alone.
struct Frame {
    std::uint32_t w, h;
    std::vector<std::uint8_t> px;
    Frame(std::uint32_t width, std::uint32_t height, Rgb rgb) : w(width), h(height), px(std::size_t{width} * height * 4, 255) {
        fill(0, 0, w, h, rgb);
    }
    // The rectangle is half-open: x1 and y1 are not painted, so (100, 50, 101, 51) is one pixel.
    // Nothing is clipped, so callers must stay within w and h.
    void fill(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, Rgb rgb) {
        for (std::uint32_t y = y0; y < y1; ++y)
            for (std::uint32_t x = x0; x < x1; ++x)
                for (int c = 0; c < 3; ++c) px[4 * (std::size_t{y} * w + x) + c] = rgb[c];
    }
};

// Builds the chunks completely in a map before inserting them, so cells that share a chunk end up
// in one chunk and do not replace each other.
ClientWorld world_with_fire(std::initializer_list<glm::ivec3> cells) {
    ClientWorld world;
    std::map<std::tuple<int, int, int>, voxel_core::Chunk> chunks;
    for (const glm::ivec3 c : cells) {
        // Floor, not integer division, which would round negative cells towards zero. For z = -40,
        // floor(-1.25) gives chunk -2 and local -40 + 64 = 24, inside 0..31 as LocalPos needs.
        const glm::ivec3 chunk = glm::ivec3(glm::floor(glm::vec3(c) / 32.0f));
        const glm::ivec3 local = c - chunk * 32;
        // Makes an air chunk for the first cell in it and returns the existing one for later
        // cells: x = 0 and x = 4 of the forest front share a chunk, while x = -5 falls in the
        // next.
        auto [it, fresh] = chunks.try_emplace({chunk.x, chunk.y, chunk.z}, blocks::AIR);
        voxel_core::chunk_set_block(it->second,
                                    voxel_core::LocalPos{static_cast<std::uint8_t>(local.x), static_cast<std::uint8_t>(local.y),
                                                         static_cast<std::uint8_t>(local.z)},
                                    blocks::FIRE);
    }
    for (const auto& [pos, chunk] : chunks)
        world.insert_chunk({std::get<0>(pos), std::get<1>(pos), std::get<2>(pos)}, std::make_shared<voxel_core::Chunk>(chunk));
    return world;
}

FireCheckContext context(std::string_view scene, const Frame& f, glm::vec3 eye, const ClientWorld* world = nullptr) {
    return FireCheckContext{scene, f.px, {AHEAD, eye}, std::nullopt, world, f.w, f.h, {}};
}

// Both families write into one sink, so a test that expects a single line also proves that the
// other family stayed silent for that scene.
CheckSink run_far(const FireCheckContext& ctx) {
    CheckSink sink{std::string(ctx.scene), {}, {}};
    far_fire_checks(ctx, sink);
    glow_checks(ctx, sink);
    return sink;
}

struct ScratchDir {
    fs::path path = test_scratch::test_folder(TZN_TEST_SCRATCH);
    // The judged run's capture path; its arms lie in the sibling folders raster-high-<arm>.
    fs::path capture(std::string_view scene) const { return path / "raster-high" / (std::string(scene) + ".png"); }
    // Writes the capture taken with the named arm disabled. A failed ASSERT leaves only this
    // function, not the calling test, which is also why it must return void.
    void save(std::string_view scene, std::string_view arm, const Frame& f) const {
        const fs::path file = path / ("raster-high-" + std::string(arm)) / (std::string(scene) + ".png");
        fs::create_directories(file.parent_path());
        ASSERT_TRUE(renderer::image::save_png(file, {f.w, f.h, f.px}));
    }
};

TEST(FireFarGlow, OneGlowPixelInTheGrownBoundsPassesAndNoneOrOneOutsideFails) {
    const ClientWorld world = world_with_fire({{0, 64, -40}});
    // This fire starts 5 m behind the eye. Grown by 10 m it spans z from -5 to 16, across the
    // camera at z = 0.
    const ClientWorld behind = world_with_fire({{0, 64, 5}});
    const glm::vec3 eye(0.5f, 64.5f, 0.0f), beyond_eye(0.5f, 68.5f, -500.0f);
    struct Case {
        std::string_view scene;
        const ClientWorld* world;
        glm::vec3 eye;
        bool glow_at_centre, glow_at_corner;
        std::string_view value;
        bool failed;
    };
    const Case cases[] = {
        {"fire-far", &world, eye, true, false, "0.0050", false},
        {"fire-far", &world, eye, false, false, "0.0000", true},
        {"fire-far", &world, eye, false, true, "0.0000", true},
        // The grown box reaches behind the camera: no share.
        {"fire-far", &behind, eye, true, false, "nan", true},
        // The beyond fire's box is fixed, whatever the world burns.
        {"fire-beyond", &behind, beyond_eye, true, false, "0.0050", false},
        {"fire-beyond", nullptr, beyond_eye, false, true, "0.0000", true},
    };
    for (const Case& c : cases) {
        Frame f(200, 100, NIGHT);  // one pixel is 0.005 % of it
        if (c.glow_at_centre) f.fill(100, 50, 101, 51, GLOW);
        if (c.glow_at_corner) f.fill(0, 0, 1, 1, GLOW);
        const CheckSink sink = run_far(context(c.scene, f, c.eye, c.world));
        const std::string label = c.scene == "fire-far" ? "E256 far glow" : "E262 glow";
        // Fatal, because the next checks index lines[0].
        ASSERT_EQ(sink.lines.size(), 1u) << c.scene << " " << c.value;
        EXPECT_EQ(sink.lines[0].text, fmt::format("scene {}: {} {}glow pixels in the fire's bounds, % of the frame {} (min 0.0050)",
                                                  c.scene, label, c.failed ? "FAILED " : "", c.value));
        EXPECT_EQ(sink.failures.size(), c.failed ? 1u : 0u) << sink.lines[0].text;
    }
}

TEST(FireFarGlow, ShareCountsPixelCentresInTheRectangleAndIsNaNForAnEmptyFrame) {
    const ClientWorld world = world_with_fire({{0, 64, -40}});
    Frame f(200, 100, GLOW);
    const FireCheckContext ctx = context("fire-far", f, {0.5f, 64.5f, 0.0f}, &world);
    // The cell's box grown by hand: 10 m sideways and in depth, 12 m up and down, so y 64..65
    // becomes 52..77. glow_share gets the plain cell below and must grow it itself.
    const auto rect = project_box(ctx, {{-10.0f, 52.0f, -50.0f}, {11.0f, 77.0f, -29.0f}});
    ASSERT_TRUE(rect.has_value());
    std::size_t inside = 0;
    // Counts by brute force the pixels whose centre, at x + 0.5 and y + 0.5, lies in the
    // rectangle, edges included. In the result x and y are the minimum corner, z and w the
    // maximum.
    for (std::uint32_t y = 0; y < f.h; ++y)
        for (std::uint32_t x = 0; x < f.w; ++x)
            inside += rect->x <= x + 0.5f && x + 0.5f <= rect->z && rect->y <= y + 0.5f && y + 0.5f <= rect->w ? 1 : 0;
    // The rectangle must cover a part of the frame only. With none or all of it inside, an
    // all-glow frame could not show whether the bounds were applied.
    ASSERT_GT(inside, 0u);
    ASSERT_LT(inside, 20000u);
    EXPECT_DOUBLE_EQ(glow_share(ctx, {{0.0f, 64.0f, -40.0f}, {1.0f, 65.0f, -39.0f}}), static_cast<double>(inside) / 20000.0);
    const Frame none(0, 0, NIGHT);
    const FireCheckContext empty = context("fire-far", none, {0.5f, 64.5f, 0.0f}, &world);
    EXPECT_TRUE(std::isnan(glow_share(empty, {{0.0f, 64.0f, -40.0f}, {1.0f, 65.0f, -39.0f}})));
}

// The beyond fire's column seen from 100 m: a 160 x 120 frame shows 0.962 m a pixel on the
// column's plane, and its base (72.5) lies on the middle row.
TEST(FireFarColumn, RiseAndGreyOfTheColumnAgainstTheArmsWithTheCountFirst) {
    constexpr Rgb SKY{30, 30, 30}, GREY{128, 128, 128}, BROWN{150, 110, 90};
    struct Case {
        std::uint32_t top, bottom;  // smoke rows, columns 60..99
        Rgb smoke;
        bool failed;
        std::string_view text;  // what the line begins with, after the label
    };
    // Forty columns wide, rows 10 to 70 give 2400 pixels, and the top lies 50 rows over the base,
    // about 48 m. A top at row 40 is only 20 rows, about 19 m, and fails. The brown case keeps the
    // passing shape and changes only the colour. Four rows give 160 pixels, too few to measure.
    const Case cases[] = {
        {10, 70, GREY, false, "smoke column top over the fire, m (2400 px) "},
        {40, 70, GREY, true, "smoke column top over the fire, m (1200 px) "},
        {10, 70, BROWN, true, "; column chroma "},
        {60, 64, GREY, true, "160 column smoke pixels < 200"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        Frame main(160, 120, SKY), off(160, 120, SKY);
        main.fill(60, c.top, 100, c.bottom, c.smoke);
        // The firefx arm equals the main frame, so no pixel changes as flame. The smoke arm is
        // bare sky, so the painted column is the whole difference.
        dir.save("fire-beyond-day", "firefx", main);
        dir.save("fire-beyond-day", "smoke", off);
        FireCheckContext ctx = context("fire-beyond-day", main, {0.5f, 72.5f, -499.5f});
        ctx.capture_path = dir.capture("fire-beyond-day");
        const CheckSink sink = run_far(ctx);
        ASSERT_EQ(sink.lines.size(), 1u);
        const std::string head = fmt::format("scene fire-beyond-day: E262 column {}{}", c.failed ? "FAILED " : "", c.text);
        EXPECT_TRUE(sink.lines[0].text.starts_with(head)) << sink.lines[0].text;
        EXPECT_EQ(sink.failures.size(), c.failed ? 1u : 0u) << sink.lines[0].text;
    }
}

TEST(FireFarColumn, AMissingArmIsASkippedLine) {
    ScratchDir dir;
    const ClientWorld world = world_with_fire({{0, 64, -40}});
    Frame main(160, 120, NIGHT);
    // Only the firefx arm is saved, so the line must name the smoke capture as the missing one,
    // and with a warning level.
    dir.save("fire-far-day", "firefx", main);
    FireCheckContext ctx = context("fire-far-day", main, {0.5f, 72.5f, 0.0f}, &world);
    ctx.capture_path = dir.capture("fire-far-day");
    const CheckSink sink = run_far(ctx);
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(sink.lines[0].level, LineLevel::Warning);
    const fs::path arm = dir.path / "raster-high-smoke" / "fire-far-day.png";
    EXPECT_EQ(sink.lines[0].text, fmt::format("scene fire-far-day: E256 column SKIPPED: no {} (capture fire-far-day with --disable "
                                              "smoke into it first)",
                                              arm.string()));
}

// The firefx arm is dark everywhere, so each pixel of the main frame counts as flame and each
// front column is covered. The smoke arm equals the main frame.
TEST(FireFarForest, FlamesAlongTheFrontThenTheSmokeOverItOrTheFrontBehindTheCamera) {
    ScratchDir dir;
    const ClientWorld world = world_with_fire({{-5, 64, -20}, {0, 64, -20}, {4, 64, -20}});
    Frame main(160, 120, FLAME), dark(160, 120, NIGHT);
    dir.save("fire-forest", "firefx", dark);
    dir.save("fire-forest", "smoke", main);
    FireCheckContext ctx = context("fire-forest", main, {0.5f, 66.0f, 0.0f}, &world);
    ctx.capture_path = dir.capture("fire-forest");
    CheckSink sink = run_far(ctx);
    ASSERT_EQ(sink.lines.size(), 2u);
    EXPECT_EQ(sink.lines[0].text, "scene fire-forest: E256 forest flames front columns with flames 1.0000 (min 0.7000)");
    // Every pixel is flame, so none is smoke: under 200 the cover is no number.
    EXPECT_EQ(sink.lines[1].text, "scene fire-forest: E256 forest smoke FAILED smoke cover 0-2 m over the tops (0 px) nan (min 0.0162)");

    // Moves the eye past the front: the fires at z = -20 now lie behind a camera at z = -25 that
    // looks along -z. One failed line then replaces the two measurements.
    ctx.camera.translation = {0.5f, 66.0f, -25.0f};
    sink = run_far(ctx);
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(sink.lines[0].text, "scene fire-forest: E256 forest FAILED front behind the camera");
}

// Scene names must match whole: "fire-far-2" starts like a known scene and still gets nothing.
// World and eye are those of the passing far glow case and the frame is all glow, so only the name
// can keep the lines away.
TEST(FireFarFamilies, OtherScenesGetNoLine) {
    const ClientWorld world = world_with_fire({{0, 64, -40}});
    const Frame f(64, 36, GLOW);
    for (const std::string_view scene : {"fire", "fire-forest-day", "fire-night", "fire-far-2", "blast-smoke"}) {
        EXPECT_TRUE(run_far(context(scene, f, {0.5f, 64.5f, 0.0f}, &world)).lines.empty()) << scene;
    }
    const auto families = fire_families();
    // Guards the index below, since size() - 2 would wrap around for a shorter list.
    ASSERT_GE(families.size(), 2u);
    EXPECT_EQ(families[families.size() - 2].name, "far fires");
    EXPECT_EQ(families.back().name, "glow");
}

}  // namespace
}  // namespace client::scene_harness::scene_harness_fire_far_test
