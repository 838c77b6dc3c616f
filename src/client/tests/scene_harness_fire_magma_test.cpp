#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "base/tests/scratch.hpp"
#include "client/scene_harness/fire_char.hpp"
#include "client/scene_harness/fire_checks.hpp"
#include "client/scene_harness/fire_magma.hpp"
#include "client/scene_harness/fire_measures.hpp"
#include "client/scene_harness/scene_camera.hpp"
#include "client/scenes/kit/camera_ray.hpp"
#include "voxel_core/blocks.hpp"
#include "voxel_core/worldgen/fire_fixtures.hpp"
#include "test_paths.hpp"

namespace client::scene_harness::scene_harness_fire_magma_test {
namespace {

namespace blocks = voxel_core::blocks;
namespace fs = std::filesystem;
using game::mirror::ClientWorld;
using Pixels = std::vector<std::uint8_t>;

constexpr std::uint32_t W = 64, H = 36;

struct CellBox {
    int x0, y0, x1, y1;  // inclusive
};

// A stone wall over x -32..63, y 0..31, its face the plane z = 0 towards +z, with magma in the
// face's cells of `magma` (all of them without a box).
ClientWorld magma_wall(std::optional<CellBox> magma) {
    ClientWorld world;
    for (const std::int32_t cx : {-1, 0, 1}) {
        voxel_core::Chunk chunk(magma ? blocks::STONE : blocks::MAGMA);
        if (magma) {
            for (int x = std::max(magma->x0, cx * 32); x <= std::min(magma->x1, cx * 32 + 31); ++x)
                for (int y = magma->y0; y <= magma->y1; ++y) {
                    const voxel_core::LocalPos at{static_cast<std::uint8_t>(x - cx * 32), static_cast<std::uint8_t>(y), 31};
                    voxel_core::chunk_set_block(chunk, at, blocks::MAGMA);
                }
        }
        world.insert_chunk({cx, 0, -1}, std::make_shared<voxel_core::Chunk>(chunk));
    }
    return world;
}

// Square on to the wall, a pixel half a block across at 64 x 36: the ray of pixel (2k, 2m) meets
// the cell (k, 24 - m) a quarter block in from its corner, so pixel (2k + 1, 2m + 1) shows the
// cell (k + 1, 23 - m), not the one its sample stands for.
FireCheckContext wall_view(const Pixels& px, const ClientWorld* world, std::uint32_t w = W, std::uint32_t h = H) {
    const glm::vec3 eye(16.5f, 15.5f, 9.0f / scenes::kit::TAN_30);
    return FireCheckContext{"magma-pool-2s", px, {glm::quat(1.0f, 0.0f, 0.0f, 0.0f), eye}, std::nullopt, world, w, h, {}};
}

std::vector<std::size_t> pixel_rect(std::uint32_t w, std::uint32_t i0, std::uint32_t j0, std::uint32_t i1, std::uint32_t j1) {
    std::vector<std::size_t> out;
    for (std::uint32_t j = j0; j <= j1; ++j)
        for (std::uint32_t i = i0; i <= i1; ++i) out.push_back(std::size_t{j} * w + i);
    return out;
}

Pixels grey(std::uint8_t v, std::uint32_t w = W, std::uint32_t h = H) {
    Pixels px(std::size_t{w} * h * 4, 255);
    for (std::size_t i = 0; i < px.size(); i += 4) px[i] = px[i + 1] = px[i + 2] = v;
    return px;
}

void paint(Pixels& px, std::size_t k, std::uint8_t v) { px[4 * k] = px[4 * k + 1] = px[4 * k + 2] = v; }
void paint(Pixels& px, std::uint32_t i, std::uint32_t j, std::uint8_t v) { paint(px, std::size_t{j} * W + i, v); }

// The magma cells x 4..11, y 14..19, as the samples find them.
const CellBox POOL{4, 14, 11, 19};
const std::vector<std::size_t> POOL_PIXELS = pixel_rect(W, 8, 10, 23, 21);

TEST(MagmaChecks, RaysEveryOtherPixelFindTheMagmaAndStandForTheirTwoByTwo) {
    const Pixels px = grey(0), odd = grey(0, 63, 35);
    const ClientWorld pool = magma_wall(POOL), all = magma_wall(std::nullopt);
    EXPECT_EQ(magma_pixels(wall_view(px, &pool)), POOL_PIXELS);
    // On an odd-sized image the last row's and column's samples keep inside it.
    EXPECT_EQ(magma_pixels(wall_view(odd, &all, 63, 35)), pixel_rect(63, 0, 0, 62, 34));
    EXPECT_TRUE(magma_pixels(wall_view(px, nullptr)).empty());
}

// The magma scene's fixture: a pool sunk level with the ground, a ring of stone round it and two
// trees beside it.
ClientWorld magma_fixture() {
    ClientWorld world;
    for (std::int32_t x = -1; x <= 0; ++x)
        for (std::int32_t z = -1; z <= 0; ++z)
            for (std::int32_t y = 1; y <= 2; ++y)
                world.insert_chunk({x, y, z}, std::make_shared<voxel_core::Chunk>(voxel_core::worldgen::fire_world_chunk(3, 42, {x, y, z})));
    return world;
}

TEST(MagmaChecks, FromAnyViewTheMagmaPixelsAreTheSamplesWhoseRayEndsOnMagma) {
    // Square on, aslant, from above, at the picture's edge, so near that the pool spreads
    // behind the camera, and looking away; over the sunk pool from above, grazing its rim, under
    // the trees and from within the magma: only the rays that can cross into a magma cell from
    // a cell that is not solid are walked, and that must drop no sample a walk of every ray
    // would keep.
    const ClientWorld wall = magma_wall(POOL), pool = magma_fixture();
    const Pixels px = grey(0, 96, 54);
    struct View {
        const ClientWorld* world;
        glm::vec3 eye, target;
    };
    const View views[] = {{&wall, {8.0f, 17.0f, 12.0f}, {8.0f, 17.0f, 0.0f}},  {&wall, {-6.0f, 20.0f, 5.0f}, {8.0f, 17.0f, 0.0f}},
                          {&wall, {8.0f, 40.0f, 3.0f}, {8.0f, 16.0f, 0.0f}},   {&wall, {8.0f, 17.0f, 9.0f}, {-2.0f, 17.0f, 0.0f}},
                          {&wall, {8.0f, 17.0f, 0.3f}, {8.5f, 16.5f, 0.0f}},    {&wall, {8.0f, 17.0f, 12.0f}, {8.0f, 17.0f, 30.0f}},
                          {&wall, {30.0f, 2.0f, 1.5f}, {4.0f, 19.0f, 0.0f}},   {&pool, {2.0f, 74.0f, 6.0f}, {2.0f, 64.5f, -3.0f}},
                          {&pool, {2.0f, 68.0f, -3.0f}, {2.1f, 64.0f, -3.1f}}, {&pool, {-7.0f, 65.2f, -3.0f}, {2.0f, 64.8f, -3.0f}},
                          {&pool, {9.0f, 66.0f, 3.0f}, {1.0f, 64.5f, -4.0f}},  {&pool, {2.5f, 64.6f, -2.5f}, {6.0f, 64.0f, -6.0f}}};
    std::size_t seen = 0;
    for (const View& v : views) {
        const ClientWorld& world = *v.world;
        const CameraTransform camera{v.eye, look_to(v.target - v.eye)};
        const FireCheckContext ctx{"magma-pool-2s", px, {camera.rotation, camera.translation}, std::nullopt, &world, 96, 54, {}};
        WorldCells cells(world);
        std::vector<std::uint8_t> mask(std::size_t{96} * 54, 0);
        for (std::uint32_t y = 0; y < 54; y += 2)
            for (std::uint32_t x = 0; x < 96; x += 2) {
                const BlockRayHit hit = cells.solid_ray(v.eye, view_ray(ctx, x, y), 96.0f);
                if (hit.kind == BlockRayKind::Solid && cells.at(hit.cell) == blocks::MAGMA)
                    for (std::uint32_t k : {0u, 1u, 96u, 97u}) mask[std::size_t{y} * 96 + x + k] = 1;
            }
        std::vector<std::size_t> want;
        for (std::size_t k = 0; k < mask.size(); ++k)
            if (mask[k] != 0) want.push_back(k);
        EXPECT_EQ(magma_pixels(ctx), want) << v.eye.x << " " << v.eye.y << " " << v.eye.z;
        seen += !want.empty();
    }
    EXPECT_GE(seen, 10u);
}

TEST(MagmaChecks, ColumnRaysAreTheWholeRowsRaysBitForBit) {
    // Odd and even widths, ranges at either edge, inside, a lone column and none, under two
    // cameras.
    struct Case {
        std::uint32_t w, h;
        std::size_t first, end;
    };
    const Case cases[] = {{64, 36, 0, 32}, {63, 35, 0, 5}, {63, 35, 27, 32}, {97, 54, 13, 40}, {97, 54, 48, 49}, {96, 54, 20, 20}, {1280, 720, 197, 553}};
    const CameraTransform cameras[] = {{glm::vec3(1.5f, 70.0f, 4.0f), look_to(glm::vec3(0.3f, -0.6f, -1.0f))},
                                       {glm::vec3(-3.0f, 2.0f, 9.0f), look_to(glm::vec3(-0.8f, 0.1f, 0.4f))}};
    const Pixels px = grey(0, 1280, 720);
    std::vector<glm::vec3> whole;
    std::vector<float> xs, ys, zs;
    for (const CameraTransform& camera : cameras)
        for (const Case& c : cases) {
            const FireCheckContext ctx{"magma-pool-2s", px, {camera.rotation, camera.translation}, std::nullopt, nullptr, c.w, c.h, {}};
            const EvenPixelColumns columns(ctx, c.first, c.end);
            ASSERT_EQ(columns.size(), c.end - c.first);
            for (std::uint32_t y = 0; y < c.h; y += 3) {
                even_pixel_rays(ctx, y, whole);
                columns.row(y, xs, ys, zs);
                ASSERT_EQ(xs.size(), columns.padded_size());
                for (std::size_t i = 0; i < columns.padded_size(); ++i) {
                    const glm::vec3 want = whole[c.first + std::min(i, columns.size() - 1)];
                    ASSERT_TRUE(std::bit_cast<std::uint32_t>(xs[i]) == std::bit_cast<std::uint32_t>(want.x) &&
                                std::bit_cast<std::uint32_t>(ys[i]) == std::bit_cast<std::uint32_t>(want.y) &&
                                std::bit_cast<std::uint32_t>(zs[i]) == std::bit_cast<std::uint32_t>(want.z))
                        << c.w << "x" << c.h << " [" << c.first << ", " << c.end << ") row " << y << " column " << i;
                }
            }
        }
}

TEST(MagmaChecks, EachMeasurePassesJustInsideItsBoundAndFailsJustOutside) {
    ASSERT_EQ(POOL_PIXELS.size(), 192u);
    struct Frames {
        Pixels main = grey(100), earlier = grey(100), main_off = grey(100), earlier_off = grey(100);
    };
    const auto churn = [](std::uint8_t most, std::uint8_t first) {
        return [=](Frames& f) {
            for (const std::size_t k : POOL_PIXELS) paint(f.earlier, k, k == POOL_PIXELS[0] ? first : most);
        };
    };
    const auto crust = [](std::size_t dark, std::uint8_t v) {
        return [=](Frames& f) {
            for (std::size_t i = 0; i < POOL_PIXELS.size(); ++i) paint(f.main, POOL_PIXELS[i], i < dark ? v : 200);
        };
    };
    // Lone white spots on the magma where the shot without fire effects stays grey.
    const auto spots = [](std::size_t n, bool earlier) {
        return [=](Frames& f) {
            for (std::uint32_t s = 0; s < n; ++s) paint(earlier ? f.earlier : f.main, 9 + 4 * s, 11, 255);
        };
    };
    const auto square = [](std::uint32_t i0, std::uint32_t j0, std::uint32_t w, std::uint32_t h) {
        return [=](Frames& f) {
            for (const std::size_t k : pixel_rect(W, i0, j0, i0 + w - 1, j0 + h - 1)) paint(f.main, k, 255);
        };
    };
    const auto both = [](std::function<void(Frames&)> a, std::function<void(Frames&)> b) {
        return [=](Frames& f) { a(f), b(f); };
    };
    struct Case {
        std::function<void(Frames&)> make;
        bool low_quality;
        std::string_view label;
        bool failed;
        std::string_view text;
    };
    const std::string_view CHURN = "magma mean abs luma diff over 2 s /255";
    const Case cases[] = {
        {[](Frames&) {}, false, "E255 churn", true, "0.0000 (min 6.0000)"},
        {churn(106, 107), false, "E255 churn", false, "6.0052 (min 6.0000)"},
        {churn(106, 105), false, "E255 churn", true, "5.9948 (min 6.0000)"},
        {churn(103, 104), true, "E255 churn", false, "3.0052 (min 3.0000)"},
        {churn(103, 104), false, "E255 churn", true, "3.0052 (min 6.0000)"},
        {churn(103, 102), true, "E255 churn", true, "2.9948 (min 3.0000)"},
        {crust(29, 0), false, "E255 crust", false, "0.1510 (in 0.1500..=0.5000)"},
        {crust(28, 0), false, "E255 crust", true, "0.1458 (in 0.1500..=0.5000)"},
        {crust(96, 0), false, "E255 crust", false, "0.5000 (in 0.1500..=0.5000)"},
        {crust(97, 0), false, "E255 crust", true, "0.5052 (in 0.1500..=0.5000)"},
        // 0.35 of the 90th percentile's linear luma falls between 124 and 125.
        {crust(96, 124), false, "E255 crust", false, "0.5000 (in 0.1500..=0.5000)"},
        {crust(96, 125), false, "E255 crust", true, "0.0000 (in 0.1500..=0.5000)"},
        {spots(3, false), false, "E255 bubbles", false, "([3, 0]) 3.0000 (min 3.0000)"},
        {spots(2, false), false, "E255 bubbles", true, "([2, 0]) 2.0000 (min 3.0000)"},
        {spots(3, true), false, "E255 bubbles", false, "([0, 3]) 3.0000 (min 3.0000)"},
        {both(spots(2, false), square(14, 14, 8, 5)), false, "E255 bubbles", false, "([3, 0]) 3.0000 (min 3.0000)"},
        {both(spots(2, false), square(14, 14, 41, 1)), false, "E255 bubbles", true, "([2, 0]) 2.0000 (min 3.0000)"},
        // Touching the magma at its corner pixel (23, 21) only, counted with its pixels off it.
        {both(spots(2, false), square(23, 21, 6, 6)), false, "E255 bubbles", false, "([3, 0]) 3.0000 (min 3.0000)"},
        {both(spots(2, false), square(23, 21, 7, 6)), false, "E255 bubbles", true, "([2, 0]) 2.0000 (min 3.0000)"},
        // Off the magma, or as bright without fire effects: no bubble.
        {both(spots(2, false), square(40, 30, 1, 1)), false, "E255 bubbles", true, "([2, 0]) 2.0000 (min 3.0000)"},
        {both(spots(3, false), [](Frames& f) { paint(f.main_off, 9, 11, 255); }), false, "E255 bubbles", true,
         "([2, 0]) 2.0000 (min 3.0000)"},
        // A change of exactly 30/255 in the weighted sums counts as the lumas round: 182 against
        // 152 rounds to at least the bound, 186 against 156 to just under it.
        {both(spots(2, false), [](Frames& f) { paint(f.main, 17, 11, 182), paint(f.main_off, 17, 11, 152); }), false, "E255 bubbles",
         false, "([3, 0]) 3.0000 (min 3.0000)"},
        {both(spots(2, false), [](Frames& f) { paint(f.main, 17, 11, 186), paint(f.main_off, 17, 11, 156); }), false, "E255 bubbles",
         true, "([2, 0]) 2.0000 (min 3.0000)"},
    };
    for (const Case& c : cases) {
        Frames f;
        c.make(f);
        FireCheckContext ctx = wall_view(f.main, nullptr);
        ctx.switches[3] = c.low_quality ? 1 : 0;
        CheckSink sink{"magma-pool-2s", {}, {}};
        magma_measures(ctx, sink, POOL_PIXELS, f.earlier, f.main_off, f.earlier_off);
        ASSERT_EQ(sink.lines.size(), 3u);
        const std::string what = c.label == "E255 churn" ? std::string(CHURN)
                                 : c.label == "E255 crust" ? "crust share of the magma"
                                                           : "bubbles in the busier frame";
        const std::string line = fmt::format("scene magma-pool-2s: {}{} {} {}", c.label, c.failed ? " FAILED" : "", what, c.text);
        const auto found = std::find_if(sink.lines.begin(), sink.lines.end(), [&](const CheckLine& l) { return l.text == line; });
        EXPECT_NE(found, sink.lines.end()) << line << "\n got " << sink.lines[0].text << "\n     " << sink.lines[1].text
                                           << "\n     " << sink.lines[2].text;
    }
}

TEST(MagmaChecks, MeasuresOverRandomFramesMatchTheWholeImageForm) {
    // The bubbles are grown near the magma only and the crust's percentile found by buckets:
    // against the plain forms over the whole image, with the magma at the image's edges, in two
    // far apart patches and alone, and bright strokes that run from it past 40 rows.
    constexpr std::uint32_t w = 48, h = 140;
    struct Patch {
        std::uint32_t i0, j0, i1, j1;
    };
    const std::vector<std::vector<Patch>> layouts = {
        {{0, 0, 47, 3}}, {{10, 136, 30, 139}}, {{4, 20, 15, 25}, {30, 100, 44, 104}}, {{8, 60, 40, 70}}, {{20, 70, 20, 70}}};
    std::uint32_t rng = 7;
    const auto next = [&](std::uint32_t below) {
        rng = rng * 1664525u + 1013904223u;
        return (rng >> 8) % below;
    };
    const auto luma = [](const Pixels& f, std::size_t k) { return fire_luma(f.data() + 4 * k); };
    for (const auto& layout : layouts) {
        std::vector<std::size_t> magma;
        for (const Patch& p : layout) {
            const auto rect = pixel_rect(w, p.i0, p.j0, p.i1, p.j1);
            magma.insert(magma.end(), rect.begin(), rect.end());
        }
        std::sort(magma.begin(), magma.end());
        for (int round = 0; round < 24; ++round) {
            std::array<Pixels, 4> f;  // main, earlier, main without fire effects, earlier without
            for (Pixels& px : f) {
                px.resize(std::size_t{w} * h * 4);
                for (std::uint8_t& b : px) b = static_cast<std::uint8_t>(next(256));
            }
            // Every other round the magma of the main shot holds two close-packed bands of
            // lumas, eleven values a little apart: a few bright ones about the 90th percentile,
            // within a bucket or two, and many across the span of 0.35 of those.
            if (round % 2 == 1)
                for (const std::size_t k : magma) {
                    const bool dark = next(100) < 85;
                    f[0][4 * k] = dark ? 131 : 200;
                    f[0][4 * k + 1] = dark ? 122 : 200;
                    f[0][4 * k + 2] = static_cast<std::uint8_t>(next(11));
                }
            // Bubble strokes in one pair: up or down from a magma pixel, across, and back
            // towards the magma, so that two legs on the magma may join only far from it.
            for (int shape = 0; shape < 3; ++shape) {
                const std::size_t pair = next(2), from = magma[next(static_cast<std::uint32_t>(magma.size()))];
                const int up = next(2) == 0 ? -1 : 1, across = next(2) == 0 ? -1 : 1;
                const int leg = 20 + static_cast<int>(next(60)), span = 2 + static_cast<int>(next(20));
                int i = static_cast<int>(from % w), j = static_cast<int>(from / w);
                const auto draw = [&](int di, int dj, int len) {
                    for (; len > 0; --len, i += di, j += dj) {
                        if (i < 0 || i >= int{w} || j < 0 || j >= int{h}) continue;
                        const std::size_t k = std::size_t(j) * w + std::size_t(i);
                        paint(f[pair], k, static_cast<std::uint8_t>(220 + next(36)));
                        paint(f[pair + 2], k, 0);
                    }
                };
                draw(0, up, leg), draw(across, 0, span), draw(0, -up, leg + 1);
            }
            std::array<std::size_t, 2> counts{};
            for (std::size_t pair = 0; pair < 2; ++pair) {
                std::vector<std::uint8_t> mask(std::size_t{w} * h);
                for (std::size_t k = 0; k < mask.size(); ++k)
                    mask[k] = luma(f[pair], k) >= 180.0 / 255.0 && std::fabs(luma(f[pair], k) - luma(f[pair + 2], k)) >= 30.0 / 255.0;
                for (const MaskBlob& blob : mask_blobs(mask, w, magma)) counts[pair] += blob.count <= 40;
            }
            double churn = 0.0;
            std::vector<double> linear;
            for (const std::size_t k : magma) {
                churn += std::fabs(luma(f[0], k) - luma(f[1], k));
                linear.push_back(fire_linear_luma(f[0].data() + 4 * k));
            }
            std::vector<double> sorted = linear;
            std::sort(sorted.begin(), sorted.end());
            const double p90 = sorted[std::min<std::size_t>(std::lround(static_cast<double>(sorted.size() - 1) * 0.9), sorted.size() - 1)];
            const auto crust = std::count_if(linear.begin(), linear.end(), [&](double v) { return v <= 0.35 * p90; });

            FireCheckContext ctx = wall_view(f[0], nullptr, w, h);
            CheckSink sink{"magma-pool-2s", {}, {}};
            magma_measures(ctx, sink, magma, f[1], f[2], f[3]);
            ASSERT_EQ(sink.lines.size(), 3u);
            const std::string want[] = {
                fmt::format("over 2 s /255 {:.4f} (min", 255.0 * churn / static_cast<double>(magma.size())),
                fmt::format("of the magma {:.4f} (in", static_cast<double>(crust) / static_cast<double>(magma.size())),
                fmt::format("([{}, {}])", counts[0], counts[1])};
            for (int line = 0; line < 3; ++line)
                EXPECT_NE(sink.lines[line].text.find(want[line]), std::string::npos)
                    << sink.lines[line].text << " wants " << want[line] << " (layout " << layout[0].j0 << ", round " << round << ")";
        }
    }
}

struct ScratchDir {
    fs::path path = test_scratch::test_folder(TZN_TEST_SCRATCH);
};

TEST(MagmaChecks, CompanionsComeFirstThenEnoughMagmaThenTheThreeLines) {
    // A file per companion: the earlier shot, this view without fire effects, the earlier one without.
    enum class File { Absent, Good, OtherSize };
    struct Case {
        CellBox magma;
        File earlier, main_off, earlier_off;
        std::vector<std::string_view> disabled;
        std::vector<std::string> lines;  // each line's start
    };
    ScratchDir dir;
    const fs::path out = dir.path / "raster-high", off = dir.path / "raster-high-firefx";
    const std::string scene = "scene magma-pool-2s: ";
    const std::string no_earlier = scene + "E255 magma SKIPPED: no " + (out / "magma-pool.png").string() +
                                   " (capture magma-pool into it first)";
    const std::string three[] = {scene + "E255 churn FAILED", scene + "E255 crust FAILED", scene + "E255 bubbles FAILED"};
    const Case cases[] = {
        {POOL, File::Absent, File::Absent, File::Absent, {}, {no_earlier}},
        // The earlier shot's absence is named even when the next one could not be read either.
        {POOL, File::Absent, File::OtherSize, File::Good, {}, {no_earlier}},
        {POOL, File::Good, File::OtherSize, File::Good, {},
         {scene + "E255 magma FAILED " + (off / "magma-pool-2s.png").string() + ": [64, 35] != [64, 36]"}},
        {POOL, File::Good, File::Good, File::Absent, {},
         {scene + "E255 magma SKIPPED: no " + (off / "magma-pool.png").string() +
          " (capture magma-pool with --disable firefx into it first)"}},
        {POOL, File::Good, File::Good, File::Good, {"firefx"}, {scene + "E255 magma SKIPPED: this run is a --disable firefx arm"}},
        {CellBox{0, 0, -1, -1}, File::Good, File::Good, File::Good, {}, {scene + "E255 magma FAILED 0 magma samples < 100"}},
        // 24 samples of 4 pixels, then 25.
        {CellBox{4, 14, 7, 19}, File::Good, File::Good, File::Good, {}, {scene + "E255 magma FAILED 96 magma samples < 100"}},
        {CellBox{4, 14, 8, 18}, File::Good, File::Good, File::Good, {}, {three[0], three[1], three[2]}},
        {POOL, File::Good, File::Good, File::Good, {}, {three[0], three[1], three[2]}},
    };
    const Pixels main = grey(100);
    for (const Case& c : cases) {
        const std::pair<File, fs::path> files[] = {
            {c.earlier, out / "magma-pool.png"}, {c.main_off, off / "magma-pool-2s.png"}, {c.earlier_off, off / "magma-pool.png"}};
        for (const auto& [file, path] : files) {
            fs::remove(path);
            if (file == File::Absent) continue;
            fs::create_directories(path.parent_path());
            const std::uint32_t h = file == File::Good ? H : H - 1;
            ASSERT_TRUE(renderer::image::save_png(path, {W, h, grey(100, W, h)}));
        }
        const ClientWorld world = magma_wall(c.magma);
        FireCheckContext ctx = wall_view(main, &world);
        ctx.capture_path = out / "magma-pool-2s.png";
        ctx.disabled = c.disabled;
        std::vector<std::string> judged;
        CheckSink kept;
        const auto failure = run_fire_families(ctx, fire_families(), judged, &kept);
        EXPECT_EQ(judged, (std::vector<std::string>{"magma"}));
        EXPECT_TRUE(failure.has_value());
        ASSERT_EQ(kept.lines.size(), c.lines.size()) << c.lines[0];
        for (std::size_t i = 0; i < c.lines.size(); ++i) EXPECT_TRUE(kept.lines[i].text.starts_with(c.lines[i])) << kept.lines[i].text;
        EXPECT_EQ(kept.failures.size(), c.lines.size());
    }

    // Other scenes of the magma world, with every companion there, get no line from it.
    for (const std::string_view other : {"magma-pool", "magma-pool-2", "fire"}) {
        const ClientWorld world = magma_wall(POOL);
        FireCheckContext ctx = wall_view(main, &world);
        ctx.scene = other;
        ctx.capture_path = out / (std::string(other) + ".png");
        CheckSink sink{std::string(other), {}, {}};
        magma_checks(ctx, sink);
        EXPECT_TRUE(sink.lines.empty()) << other;
    }
}

}  // namespace
}  // namespace client::scene_harness::scene_harness_fire_magma_test
