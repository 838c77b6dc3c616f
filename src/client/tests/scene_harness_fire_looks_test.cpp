#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <tuple>

#include <fmt/format.h>
#include <glm/gtc/quaternion.hpp>

#include "base/numeric.hpp"

#include "base/tests/scratch.hpp"
#include "client/scene_harness/fire_char.hpp"
#include "client/scene_harness/fire_char_look.hpp"
#include "client/scene_harness/fire_checks.hpp"
#include "client/scene_harness/fire_measures.hpp"
#include "client/scene_harness/fire_smoke.hpp"
#include "client/scene_harness/fire_torch.hpp"
#include "client/scene_harness/scene_camera.hpp"
#include "client/scene_harness/table.hpp"
#include "client/scenes/kit/grid_walk.hpp"
#include "voxel_core/blocks.hpp"
#include "test_paths.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/worldgen/fire_fixtures.hpp"

namespace client::scene_harness::scene_harness_fire_looks_test {
namespace {

namespace blocks = voxel_core::blocks;
namespace fs = std::filesystem;
using game::mirror::ClientWorld;

using Rgb = std::array<std::uint8_t, 3>;

// A short record a walk is handed, holding a hit it must overwrite: a miss sets only the kind.
const WorldCells::Hit STALE_SHORT_HIT{glm::ivec3(7, -7, 7), glm::vec3(0.5f), glm::i8vec3(1, 1, 1), BlockRayKind::Solid};
// The full hit a short record stands for; a miss's other fields are not read.
BlockRayHit full_hit(const WorldCells::Hit& h) {
    if (h.kind == BlockRayKind::Nothing) return {};
    return {h.kind, glm::ivec3(0), h.cell, glm::ivec3(h.face), h.point};
}

std::vector<std::uint8_t> filled(std::uint32_t w, std::uint32_t h, Rgb rgb) {
    std::vector<std::uint8_t> px(std::size_t{w} * h * 4, 255);
    for (std::size_t i = 0; i < px.size(); i += 4) px[i] = rgb[0], px[i + 1] = rgb[1], px[i + 2] = rgb[2];
    return px;
}

void paint(std::vector<std::uint8_t>& px, std::size_t k, Rgb rgb) {
    px[4 * k] = rgb[0], px[4 * k + 1] = rgb[1], px[4 * k + 2] = rgb[2];
}

struct ScratchDir {
    fs::path path = test_scratch::test_folder(TZN_TEST_SCRATCH);
    fs::path capture(std::string_view folder, std::string_view scene) const { return path / folder / (std::string(scene) + ".png"); }
};

void save(const fs::path& file, std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> px) {
    fs::create_directories(file.parent_path());
    ASSERT_TRUE(renderer::image::save_png(file, {w, h, std::move(px)}));
}

FireCheckContext scene_context(std::string_view scene, std::span<const std::uint8_t> px, std::uint32_t w, std::uint32_t h,
                               const ClientWorld* world, const fs::path& capture = {}) {
    const auto row = scene_row_by_name(scene);
    const CameraTransform camera = row ? scene_camera(*row->row, 42) : CameraTransform{};
    FireCheckContext ctx{scene, px, {camera.rotation, camera.translation}, std::nullopt, world, w, h, {}};
    if (!capture.empty()) ctx.capture_path = capture;
    return ctx;
}

std::vector<std::string> texts(const CheckSink& sink) {
    std::vector<std::string> out;
    for (const CheckLine& l : sink.lines) out.push_back(l.text);
    return out;
}

// The fire world's chunks over [lo, hi] (chunk coordinates, both ends in), as the client holds them.
void add_fire_world_chunks(ClientWorld& world, glm::ivec3 lo, glm::ivec3 hi) {
    for (std::int32_t x = lo.x; x <= hi.x; ++x)
        for (std::int32_t z = lo.z; z <= hi.z; ++z)
            for (std::int32_t y = lo.y; y <= hi.y; ++y)
                world.insert_chunk({x, y, z}, std::make_shared<voxel_core::Chunk>(voxel_core::worldgen::fire_world_chunk(0, 42, {x, y, z})));
}

TEST(FireLookFamilies, EachStaysSilentOnScenesItDoesNotOwn) {
    const std::vector<std::uint8_t> px = filled(64, 36, {200, 120, 40});
    ClientWorld world;
    for (const std::string_view scene : {"fire", "fire-char-warm", "fire-night-seq", "torch-close-seq", "blast-smoke", "lake"}) {
        const FireCheckContext ctx = scene_context(scene, px, 64, 36, &world);
        for (const auto family : {smoke_checks, char_and_ash_checks, torch_checks}) {
            // The torch family judges the recorded torch sequence (its own tests).
            if (scene == "torch-close-seq" && family == torch_checks) continue;
            CheckSink sink{std::string(scene), {}, {}};
            family(ctx, sink);
            EXPECT_TRUE(sink.lines.empty()) << scene << ": " << (sink.lines.empty() ? "" : sink.lines[0].text);
        }
    }
    const std::string_view owned[] = {"fire-night", "fire-forest-day", "fire-char", "torch-close", "torch-close-seq"};
    for (const std::string_view scene : owned)
        EXPECT_TRUE(owns_smoke_scene(scene) || owns_char_scene(scene) || owns_torch_scene(scene)) << scene;
}

TEST(SmokeChecks, AMissingArmSkipsTheFamilyAndNoFlamesFailIt) {
    ScratchDir dir;
    constexpr std::uint32_t W = 96, H = 54;
    const std::vector<std::uint8_t> px = filled(W, H, {90, 90, 90});
    save(dir.capture("raster-high-firefx", "fire-night"), W, H, px);
    ClientWorld world;
    const FireCheckContext ctx = scene_context("fire-night", px, W, H, &world, dir.capture("raster-high", "fire-night"));
    CheckSink sink{"fire-night", {}, {}};
    smoke_checks(ctx, sink);
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(sink.lines[0].level, LineLevel::Warning);
    EXPECT_EQ(sink.lines[0].text, "scene fire-night: E248 smoke SKIPPED: no " + dir.capture("raster-high-smoke", "fire-night").string() +
                                      " (capture fire-night with --disable smoke into it first)");

    save(dir.capture("raster-high-smoke", "fire-night"), W, H, px);
    CheckSink none{"fire-night", {}, {}};
    smoke_checks(ctx, none);
    EXPECT_EQ(none.failures, (std::vector<std::string>{"E248 smoke no flame pixels over the fire"}));
}

TEST(SmokeChecks, ViewPlaneAndFlameTopsColumns) {
    const std::vector<std::uint8_t> px = filled(8, 8, {0, 0, 0});
    FireCheckContext ctx = scene_context("none", px, 8, 8, nullptr);
    ctx.camera.rotation = glm::angleAxis(glm::radians(-90.0f), glm::vec3(1.0f, 0.0f, 0.0f));  // straight down
    const ViewPlane down = view_plane(ctx, glm::vec3(0.0f));
    EXPECT_EQ(down.right, glm::vec3(1.0f, 0.0f, 0.0f));
    EXPECT_EQ(down.forward, glm::vec3(0.0f, 0.0f, -1.0f));
    ctx.camera.rotation = glm::angleAxis(glm::radians(90.0f), glm::vec3(0.0f, 1.0f, 0.0f));  // looking along -x
    const ViewPlane side = view_plane(ctx, glm::vec3(0.0f));
    EXPECT_NEAR(side.right.z, -1.0f, 1e-6f);
    EXPECT_NEAR(side.forward.x, -1.0f, 1e-6f);

    // Two cells side by side seen along -z: their footprint spans 2 m.
    const glm::ivec3 cells[] = {{0, 64, 0}, {1, 64, 0}};
    ctx.camera.rotation = glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
    const FireFootprint fp = fire_footprint(cells);
    EXPECT_EQ(fp.centroid, glm::vec3(1.0f, 64.5f, 0.5f));
    const glm::vec2 span = footprint_span(fp, view_plane(ctx, fp.centroid));
    EXPECT_EQ(span, glm::vec2(-1.0f, 1.0f));

    // A camera 10 m in front of the plane; one flame pixel on the centre row per column.
    constexpr std::uint32_t W = 40, H = 20;
    const std::vector<std::uint8_t> img = filled(W, H, {0, 0, 0});
    FireCheckContext view = scene_context("none", img, W, H, nullptr);
    view.camera.translation = glm::vec3(0.0f, 0.0f, 10.0f);
    const ViewPlane plane = view_plane(view, glm::vec3(0.0f));
    std::vector<std::uint8_t> flames(std::size_t{W} * H, 0);
    EXPECT_FALSE(locate_flame_tops(view, plane, flames, -1.0f, 1.0f));
    flames[5 * W + 20] = 1;   // just right of the centre, above it
    flames[12 * W + 10] = 1;  // well left, below the centre
    const auto hits = mask_plane_hits(view, flames, plane.centre, plane.right, plane.forward);
    ASSERT_EQ(hits.size(), 2u);
    // A span narrower than a column has one; its top is its highest pixel.
    const auto one = locate_flame_tops(view, plane, flames, hits[0].along - 0.1f, hits[0].along + 0.1f);
    ASSERT_TRUE(one);
    EXPECT_DOUBLE_EQ(*one, hits[0].height);
    // A pixel exactly at the span's end lies outside it.
    EXPECT_FALSE(locate_flame_tops(view, plane, flames, hits[1].along - 0.4f, hits[1].along));
    EXPECT_TRUE(locate_flame_tops(view, plane, flames, hits[1].along, hits[1].along + 0.4f));
}

// One burning cell at the origin seen from 10 m along -z (downwind is to the left): flames up to
// y 1.5, over them smoke to y 4 from 3 m left of the cell to its right edge, warm in its lowest
// metre and grey from y 2.9.
struct NightFrames {
    static constexpr std::uint32_t W = 400, H = 200;
    ClientWorld world;
    std::vector<std::uint8_t> main = filled(W, H, {60, 60, 60}), firefx = main, off = main;
    FireCheckContext ctx;
    explicit NightFrames(Rgb high) {
        voxel_core::Chunk chunk(blocks::AIR);
        voxel_core::chunk_set_block(chunk, voxel_core::LocalPos{0, 0, 0}, blocks::FIRE);
        world.insert_chunk({0, 0, 0}, std::make_shared<voxel_core::Chunk>(chunk));
        ctx = scene_context("fire-night", main, W, H, &world);
        ctx.camera = {glm::quat(1.0f, 0.0f, 0.0f, 0.0f), glm::vec3(0.5f, 0.5f, 10.5f)};
        for (std::uint32_t j = 0; j < H; ++j) {
            for (std::uint32_t i = 0; i < W; ++i) {
                const glm::vec3 d = view_ray(ctx, i, j);
                const glm::vec3 hit = ctx.camera.translation + d * (-10.0f / d.z);
                const float along = hit.x - 0.5f;
                const std::size_t k = std::size_t{j} * W + i;
                if (std::fabs(along) < 0.45f && hit.y >= 0.1f && hit.y <= 1.5f) {
                    paint(main, k, {255, 200, 90});
                    paint(off, k, {255, 200, 90});
                } else if (along >= -3.0f && along < 0.5f && hit.y > 1.5f && hit.y < 4.0f) {
                    paint(main, k, hit.y < 2.5f ? Rgb{150, 120, 100} : hit.y >= 2.9f ? high : Rgb{100, 100, 100});
                }
            }
        }
        ctx.pixels = main;
    }
};

TEST(SmokeChecks, NightLinesOverTheHutAndTheirChain) {
    struct Case {
        Rgb high;
        std::vector<std::string> labels;  // the failed ones
        std::string lit_start;
    };
    const Case cases[] = {
        {{90, 90, 90}, {}, "scene fire-night: E248 lit 0-1 m smoke R - B 0.1961 (min 0.0588); linear luma 0-1 m over 1.5-2.5 m "},
        {{200, 200, 200}, {"E248 lit"}, "scene fire-night: E248 lit FAILED ; linear luma 0-1 m over 1.5-2.5 m "},
    };
    for (const Case& c : cases) {
        const NightFrames f(c.high);
        CheckSink sink{"fire-night", {}, {}};
        smoke_measures(f.ctx, sink, f.firefx, f.off);
        ASSERT_EQ(sink.lines.size(), 4u) << (sink.lines.empty() ? "" : sink.lines[0].text);
        EXPECT_TRUE(sink.lines[0].text.starts_with("scene fire-night: E248 cover smoke cover 0-2 m over the tops ")) << sink.lines[0].text;
        EXPECT_TRUE(sink.lines[1].text.starts_with("scene fire-night: E248 drift 1-2 m smoke centroid downwind of the hut, m 1.2"))
            << sink.lines[1].text;
        EXPECT_TRUE(sink.lines[2].text.starts_with(c.lit_start)) << sink.lines[2].text;
        EXPECT_EQ(sink.lines[3].text, "scene fire-night: E248 real light no smoke past 12 m");
        std::vector<std::string> failed;
        for (const std::string& t : sink.failures) failed.push_back(t.substr(0, t.find(' ', 5)));
        EXPECT_EQ(failed, c.labels);
    }
    // By day the same warm smoke is too coloured; grey smoke rising 2.5 m over the tops passes.
    for (const auto& [high, low, line] : {std::tuple{Rgb{90, 90, 90}, Rgb{150, 120, 100}, "E248 day FAILED smoke chroma "},
                                          std::tuple{Rgb{90, 90, 90}, Rgb{100, 100, 100}, "E248 day smoke chroma 0.0000 (max 0.1200); smoke 99th"}}) {
        NightFrames f(high);
        f.ctx.scene = "fire-forest-day";
        for (std::size_t k = 0; k < f.main.size() / 4; ++k)
            if (f.main[4 * k] == 150) paint(f.main, k, low);
        CheckSink sink{"fire-forest-day", {}, {}};
        smoke_measures(f.ctx, sink, f.firefx, f.off);
        ASSERT_EQ(sink.lines.size(), 1u);
        EXPECT_TRUE(sink.lines[0].text.starts_with(std::string("scene fire-forest-day: ") + line)) << sink.lines[0].text;
    }
}

// The torch scene's view with the flame box painted and a wisp of `smoke_px` pixels.
struct TorchFrames {
    static constexpr std::uint32_t W = 320, H = 180;
    std::vector<std::uint8_t> main = filled(W, H, {60, 60, 60});
    std::vector<std::uint8_t> firefx = filled(W, H, {60, 60, 60});
    std::vector<std::uint8_t> smoke = filled(W, H, {60, 60, 60});
};

TEST(TorchChecks, FlamePercentileAndWispShareAtTheirBounds) {
    const std::vector<std::uint8_t> probe = filled(TorchFrames::W, TorchFrames::H, {0, 0, 0});
    const FireCheckContext view = scene_context("torch-close", probe, TorchFrames::W, TorchFrames::H, nullptr);
    const auto box = project_box(view, {{0.3f, 66.6f, 0.3f}, {0.7f, 67.2f, 0.7f}});
    ASSERT_TRUE(box);
    struct Case {
        Rgb flame;
        std::size_t smoke_px;
        std::string flame_line, wisp_end;
    };
    const Case cases[] = {
        {{255, 196, 100}, 20, "E253 flame flame p90 luma /255", "(min 0.0030)"},
        {{255, 190, 100}, 0, "E253 flame FAILED flame p90 luma /255", "(min 0.0030)"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        TorchFrames f;
        std::size_t flame = 0;
        for (std::uint32_t y = 0; y < TorchFrames::H; ++y)
            for (std::uint32_t x = 0; x < TorchFrames::W; ++x)
                if (x + 0.5f >= box->x && x + 0.5f <= box->z && y + 0.5f >= box->y && y + 0.5f <= box->w)
                    paint(f.main, std::size_t{y} * TorchFrames::W + x, c.flame), ++flame;
        ASSERT_GE(flame, 12u);
        // The wisp's smoke: a patch just over the box differs from the smoke-off shot.
        const auto top = static_cast<std::uint32_t>(box->y), mid = static_cast<std::uint32_t>((box->x + box->z) / 2.0f);
        ASSERT_GE(top, 22u);
        for (std::uint32_t y = top - 22; y < top - 22 + c.smoke_px; ++y)
            for (std::uint32_t x = mid - 10; x < mid + 10; ++x) paint(f.smoke, std::size_t{y} * TorchFrames::W + x, {90, 90, 90});
        save(dir.capture("raster-high-firefx", "torch-close"), TorchFrames::W, TorchFrames::H, f.firefx);
        save(dir.capture("raster-high-smoke", "torch-close"), TorchFrames::W, TorchFrames::H, f.smoke);
        const FireCheckContext ctx =
            scene_context("torch-close", f.main, TorchFrames::W, TorchFrames::H, nullptr, dir.capture("raster-high", "torch-close"));
        CheckSink sink{"torch-close", {}, {}};
        torch_checks(ctx, sink);
        ASSERT_EQ(sink.lines.size(), 2u);
        const double expected = fire_luma(c.flame.data()) * 255.0;
        EXPECT_TRUE(sink.lines[0].text.starts_with("scene torch-close: " + c.flame_line)) << sink.lines[0].text;
        EXPECT_NE(sink.lines[0].text.find(fmt::format("px) {:.4f} (min 200.0000)", expected)), std::string::npos) << sink.lines[0].text;
        EXPECT_TRUE(sink.lines[1].text.ends_with(c.wisp_end)) << sink.lines[1].text;
        // 400 smoke pixels over the flame are a wisp; none are not.
        const bool wisp_failed = sink.lines[1].level == LineLevel::Error;
        EXPECT_EQ(wisp_failed, c.smoke_px == 0) << sink.lines[1].text;
    }
    EXPECT_DOUBLE_EQ(std::round(fire_luma(Rgb{255, 196, 100}.data()) * 255.0 * 1e4) / 1e4, 201.6122);
    EXPECT_DOUBLE_EQ(std::round(fire_luma(Rgb{255, 190, 100}.data()) * 255.0 * 1e4) / 1e4, 197.3210);
}

TEST(TorchChecks, MissingArmFlameBoxBehindTheCameraAndTwelvePixelsAtTheMinimum) {
    ScratchDir dir;
    constexpr std::uint32_t W = 64, H = 36;
    const std::vector<std::uint8_t> px = filled(W, H, {60, 60, 60});
    FireCheckContext ctx = scene_context("torch-close", px, W, H, nullptr, dir.capture("raster-high", "torch-close"));
    CheckSink missing{"torch-close", {}, {}};
    torch_checks(ctx, missing);
    EXPECT_EQ(texts(missing), (std::vector<std::string>{"scene torch-close: E253 torch SKIPPED: no " +
                                                        dir.capture("raster-high-firefx", "torch-close").string() +
                                                        " (capture torch-close with --disable firefx into it first)"}));
    save(dir.capture("raster-high-firefx", "torch-close"), W, H, px);
    save(dir.capture("raster-high-smoke", "torch-close"), W, H, px);
    ctx.camera.rotation = ctx.camera.rotation * glm::angleAxis(glm::radians(180.0f), glm::vec3(0.0f, 1.0f, 0.0f));
    CheckSink sink{"torch-close", {}, {}};
    torch_checks(ctx, sink);
    EXPECT_EQ(sink.failures, (std::vector<std::string>{"E253 torch flame box behind the camera"}));

    std::vector<std::uint8_t> flames(std::size_t{W} * H, 0);
    for (std::uint32_t i = 0; i < 12; ++i) flames[std::size_t{10} * W + 20 + i] = 1;
    const std::vector<double> in = box_flame_lumas(ctx, {20.5f, 10.5f, 31.5f, 10.5f}, flames);  // centres on the edges count
    EXPECT_EQ(in.size(), 12u);
    EXPECT_EQ(box_flame_lumas(ctx, {20.6f, 10.5f, 31.5f, 10.5f}, flames).size(), 11u);
}

TEST(CharChecks, MeasuresOfTheSampleLists) {
    // sRGB 128 decodes to 0.2158605; grey has chroma 0.
    const std::vector<std::uint8_t> px = filled(2, 1, {128, 128, 128});
    const std::uint64_t both[] = {0, 1};
    EXPECT_NEAR(mean_linear_luma(px, both), 0.21586050011389926, 1e-12);

    struct EmberCase {
        Rgb rgb;
        bool ember;
    };
    for (const EmberCase& c : {EmberCase{{200, 120, 150}, true}, EmberCase{{100, 20, 70}, false}, EmberCase{{80, 20, 30}, false}})
        EXPECT_EQ(ember_pixel(c.rgb.data()), c.ember) << int(c.rgb[0]) << " " << int(c.rgb[1]) << " " << int(c.rgb[2]);

    EXPECT_DOUBLE_EQ(blob_elongation(1, 3, 4, 9, 16, 12), 1.0);
    // A 1 x 3 row of pixels spreads along x only.
    EXPECT_GT(blob_elongation(3, 3, 0, 5, 0, 0), 1.5);
    // A 2 x 2 square is round.
    EXPECT_DOUBLE_EQ(blob_elongation(4, 2, 2, 2, 2, 1), 1.0);

    // The fixture put fire at the hut; nothing far from it.
    bool any = false;
    for (std::int32_t x = -1; x <= 5 && !any; ++x)
        for (std::int32_t y = 64; y <= 70 && !any; ++y)
            for (std::int32_t z = -9; z <= -3 && !any; ++z) any = fixture_fire_near({x, y, z});
    EXPECT_TRUE(any);
    EXPECT_FALSE(fixture_fire_near({40, 66, 40}));
}

// Stone to y 64 over chunks x, z -3..2 and on it towers of many heights: more groups of tall
// columns than the walk keeps boxes for, an L of wall whose box holds a taller tower it does not
// touch, and towers either side of a chunk edge.
ClientWorld towers_world(glm::ivec3 shift = glm::ivec3(0)) {
    ClientWorld world;
    const auto chunk_of = [](glm::ivec3 c) { return glm::ivec3(voxel_core::chunk_coord_of(c.x), voxel_core::chunk_coord_of(c.y), voxel_core::chunk_coord_of(c.z)); };
    std::map<std::tuple<int, int, int>, voxel_core::Chunk> upper;
    const auto put = [&](glm::ivec3 c) {
        const glm::ivec3 k = chunk_of(c);
        auto it = upper.try_emplace({k.x, k.y, k.z}, voxel_core::Chunk(blocks::AIR)).first;
        voxel_core::chunk_set_block(it->second,
                                    voxel_core::LocalPos{static_cast<std::uint8_t>(voxel_core::local_coord_of(c.x)), static_cast<std::uint8_t>(voxel_core::local_coord_of(c.y)),
                                                         static_cast<std::uint8_t>(voxel_core::local_coord_of(c.z))},
                                    blocks::STONE);
    };
    for (std::int32_t x = -96; x < 96; ++x)
        for (std::int32_t z = -96; z < 96; ++z) put({x, 64, z});
    const auto tower = [&](std::int32_t x, std::int32_t z, std::int32_t height) {
        for (std::int32_t y = 65; y < 65 + height; ++y) put({x, y, z});
    };
    tower(10, 10, 2), tower(-20, 5, 6), tower(30, -30, 3), tower(-40, -40, 1), tower(50, 20, 4), tower(31, 31, 5), tower(32, 31, 7);
    for (std::int32_t i = -10; i <= 0; ++i) tower(i, -20, 2), tower(0, i - 10, 2);
    tower(-6, -14, 7);
    for (std::int32_t x = -3; x <= 2; ++x)
        for (std::int32_t z = -3; z <= 2; ++z) {
            world.insert_chunk({x + shift.x, 1 + shift.y, z + shift.z}, std::make_shared<voxel_core::Chunk>(voxel_core::Chunk(blocks::STONE)));
            world.insert_chunk({x + shift.x, 2 + shift.y, z + shift.z}, std::make_shared<voxel_core::Chunk>(upper.at({x, 2, z})));
        }
    return world;
}

TEST(CharChecks, SolidRaysMeetWhatAPlainWalkThroughTheChunksMeets) {
    // The hut's corner of the fire world, a lone pillar beyond a gap of chunks that are not
    // loaded, and a loaded chunk of air; and the whole fire world the char scene looks at. The
    // walk's grid, its box and the stretches it crosses unseen must change no hit, face or entry
    // point.
    ClientWorld corner;
    add_fire_world_chunks(corner, {-1, 1, -1}, {0, 3, 0});
    voxel_core::Chunk pillar(blocks::AIR);
    for (std::uint8_t y = 0; y < 32; ++y) voxel_core::chunk_set_block(pillar, voxel_core::LocalPos{5, y, 7}, blocks::STONE);
    corner.insert_chunk({2, 2, -2}, std::make_shared<voxel_core::Chunk>(pillar));
    corner.insert_chunk({1, 3, 0}, std::make_shared<voxel_core::Chunk>(voxel_core::Chunk(blocks::AIR)));
    ClientWorld whole;
    add_fire_world_chunks(whole, {-3, 1, -3}, {2, 3, 2});
    for (const ClientWorld* world : {&corner, &whole}) {
        const auto plain = [&](glm::vec3 origin, glm::vec3 direction, float limit) {
            return scenes::kit::walk_cells(origin, direction, limit, [&](glm::ivec3 c) {
                const auto it =
                    world->chunks.find({voxel_core::chunk_coord_of(c.x), voxel_core::chunk_coord_of(c.y), voxel_core::chunk_coord_of(c.z)});
                return it != world->chunks.end() &&
                       it->second->solid_at(voxel_core::cell_index(static_cast<std::uint32_t>(voxel_core::local_coord_of(c.x)),
                                                                   static_cast<std::uint32_t>(voxel_core::local_coord_of(c.y)),
                                                                   static_cast<std::uint32_t>(voxel_core::local_coord_of(c.z))));
            });
        };
        WorldCells cells(*world);
        std::size_t hits = 0, rays = 0;
        const auto compare = [&](glm::vec3 origin, glm::vec3 direction, float limit, const BlockRayHit& got) {
            const scenes::kit::RayHit want = plain(origin, direction, limit);
            ++rays;
            ASSERT_EQ(got.kind == BlockRayKind::Solid, want.hit) << rays << " from " << origin.x << "," << origin.y << "," << origin.z << " along " << direction.x << ","
                                                         << direction.y << "," << direction.z;
            if (!want.hit) return;
            ++hits;
            EXPECT_EQ(got.cell, want.cell);
            EXPECT_EQ(got.face, want.normal);
            EXPECT_EQ(got.point, origin + direction / std::sqrt(glm::dot(direction, direction)) * want.distance);
        };
        const auto check = [&](glm::vec3 origin, glm::vec3 direction, float limit = 96.0f) {
            compare(origin, direction, limit, cells.solid_ray(origin, direction, limit));
        };
        // A batch of rays from one origin, its set-ups worked out eight at a time and the rest
        // one by one, walked in the widest lanes and in eight, must meet what each ray meets alone.
        std::vector<BlockRayHit> batch;
        std::vector<WorldCells::Hit> short_batch;
        const auto check_batch = [&](glm::vec3 origin, std::span<const glm::vec3> directions, float limit = 96.0f) {
            for (const WorldCells::Lanes lanes : {WorldCells::Lanes::widest, WorldCells::Lanes::eight}) {
                batch.assign(directions.size(), BlockRayHit{BlockRayKind::Solid, {}, {}, {}, {}});
                cells.solid_rays(origin, directions, limit, batch, lanes);
                for (std::size_t i = 0; i < directions.size(); ++i) compare(origin, directions[i], limit, batch[i]);
                short_batch.assign(directions.size(), STALE_SHORT_HIT);
                cells.solid_rays(origin, directions, limit, short_batch, lanes);
                for (std::size_t i = 0; i < directions.size(); ++i) compare(origin, directions[i], limit, full_hit(short_batch[i]));
            }
        };
        std::vector<glm::vec3> row;
        for (const std::string_view scene : {"fire-char", "fire-night", "fire-top", "magma-pool-2s"}) {
            const FireCheckContext ctx = scene_context(scene, {}, 96, 54, world);
            for (std::uint32_t y = 0; y < ctx.height; ++y) {
                row.clear();
                for (std::uint32_t x = 0; x < ctx.width; ++x) {
                    row.push_back(view_ray(ctx, x, y));
                    check(ctx.camera.translation, row.back());
                }
                // 96 rays, then 93: the set-ups' whole groups of eight and a tail.
                check_batch(ctx.camera.translation, row);
                check_batch(ctx.camera.translation, std::span<const glm::vec3>(row).subspan(3));
            }
        }
        // Along the axes, from inside a block, under the pillar's top, and up past every column;
        // in a batch with no direction, one not a number and one too long to measure, which meet nothing.
        const std::vector<glm::vec3> axes{glm::vec3(0, 1, 0),    glm::vec3(0, -1, 0),          glm::vec3(1, 0, 0),
                                          glm::vec3(0, 0, -1),   glm::vec3(1, 0.05f, -1),      glm::vec3(0),
                                          glm::vec3(0, std::numeric_limits<float>::quiet_NaN(), 1),  glm::vec3(3e38f, 3e38f, 0),   glm::vec3(-1, -0.5f, 0),
                                          glm::vec3(0, -2, 0.5f)};
        for (const glm::vec3 o : {glm::vec3(2.5f, 66.5f, -5.5f), glm::vec3(2.5f, 40.5f, 2.5f), glm::vec3(60.5f, 80.5f, -40.5f), glm::vec3(-20.5f, 100.5f, 10.5f)}) {
            for (std::size_t i = 0; i < 5; ++i) check(o, axes[i]);
            check_batch(o, axes);
        }
        // Skimming the ground's top (y 65) and the hut's roof by less than the tiles' margin, from
        // outside the loaded chunks in, to just short of the limit, and past the reach the
        // stretches are crossed unseen within.
        for (const float above : {0.001f, 0.03f, 0.0625f, 0.07f, 0.5f})
            for (const float slope : {0.0f, -0.0004f, -0.002f})
                for (const glm::vec2 h : {glm::vec2(0, -1), glm::vec2(1, -1), glm::vec2(-1, 0.25f), glm::vec2(0.3f, 1)}) {
                    check(glm::vec3(5.5f, 65.0f + above, 6.5f), glm::vec3(h.x, slope, h.y));
                    check(glm::vec3(-3.2f, 72.0f + above, 2.5f), glm::vec3(h.x, slope, h.y));
                    check(glm::vec3(-120.5f, 65.0f + above, 1.25f), glm::vec3(1.0f, slope, h.y * 0.1f), 300.0f);
                    check(glm::vec3(5.5f, 66.0f, 6.5f), glm::vec3(h.x, -1.0f / 95.5f - slope, h.y), 95.5f);
                }
        EXPECT_GT(hits, rays / 4);
        EXPECT_LT(hits, rays);
    }
}

// Each direction's hit as the batch walk, the eight-lane batch walk (each into full and short
// records) and the one-ray walk give it.
std::vector<std::array<BlockRayHit, 5>> every_walk(WorldCells& cells, glm::vec3 origin, std::span<const glm::vec3> directions, float limit) {
    std::vector<BlockRayHit> batch(directions.size(), BlockRayHit{BlockRayKind::Solid, {}, {}, {}, {}}), eight = batch;
    cells.solid_rays(origin, directions, limit, batch);
    cells.solid_rays(origin, directions, limit, eight, WorldCells::Lanes::eight);
    std::vector<WorldCells::Hit> short_batch(directions.size(), STALE_SHORT_HIT), short_eight = short_batch;
    cells.solid_rays(origin, directions, limit, short_batch);
    cells.solid_rays(origin, directions, limit, short_eight, WorldCells::Lanes::eight);
    std::vector<std::array<BlockRayHit, 5>> out;
    for (std::size_t i = 0; i < directions.size(); ++i)
        out.push_back({batch[i], eight[i], full_hit(short_batch[i]), full_hit(short_eight[i]), cells.solid_ray(origin, directions[i], limit)});
    return out;
}

TEST(CharChecks, RandomRaysMeetWhatAPlainWalkThroughTheChunksMeets) {
    // The hut's and the magma pool's fixture worlds; seeded random rays: anywhere around and
    // inside the solids, from cell corners, edges and faces along the axes and the diagonals,
    // from inside solid blocks, from far outside the loaded chunks in and out, with limits short
    // and long. One at a time and in batches from one origin (the eight-lane walk and its tail),
    // every hit, face and entry point must be the plain walk's.
    // And the towers' world, whose tall columns the walk keeps in boxes joined from many, also
    // moved some 12800 cells out and 96 up with the rays, where floats round coarsest.
    constexpr glm::ivec3 FAR_CHUNKS(400, 3, -400);
    for (const std::uint8_t variant : {std::uint8_t{0}, std::uint8_t{3}, std::uint8_t{255}, std::uint8_t{254}}) {
        ClientWorld world;
        const bool towers = variant >= 254;
        if (towers) world = towers_world(variant == 254 ? FAR_CHUNKS : glm::ivec3(0));
        const glm::vec3 shift = variant == 254 ? glm::vec3(FAR_CHUNKS * static_cast<std::int32_t>(voxel_core::CHUNK_SIZE)) : glm::vec3(0.0f);
        for (std::int32_t x = -3; x <= 2 && !towers; ++x)
            for (std::int32_t z = -3; z <= 2; ++z)
                for (std::int32_t y = 1; y <= 3; ++y)
                    world.insert_chunk({x, y, z}, std::make_shared<voxel_core::Chunk>(voxel_core::worldgen::fire_world_chunk(variant, 42, {x, y, z})));
        const auto plain = [&](glm::vec3 origin, glm::vec3 direction, float limit) {
            return scenes::kit::walk_cells(origin, direction, limit, [&](glm::ivec3 c) {
                const auto it =
                    world.chunks.find({voxel_core::chunk_coord_of(c.x), voxel_core::chunk_coord_of(c.y), voxel_core::chunk_coord_of(c.z)});
                return it != world.chunks.end() &&
                       it->second->solid_at(voxel_core::cell_index(static_cast<std::uint32_t>(voxel_core::local_coord_of(c.x)),
                                                                   static_cast<std::uint32_t>(voxel_core::local_coord_of(c.y)),
                                                                   static_cast<std::uint32_t>(voxel_core::local_coord_of(c.z))));
            });
        };
        WorldCells cells(world);
        std::mt19937 rng(7 + variant);
        const auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
        const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
        std::size_t rays = 0, hits = 0, faces[3] = {};
        std::vector<glm::vec3> directions;
        for (int n = 0; n < 3000; ++n) {
            glm::vec3 origin;
            switch (n % 4) {
                case 0: origin = {uniform(-100, 70), uniform(60, 90), uniform(-100, 70)}; break;  // over the ground and the buildings
                case 1: origin = glm::floor(glm::vec3(uniform(-20, 20), uniform(62, 74), uniform(-20, 20))) +  // on corners, edges, faces
                                 glm::vec3(0.5f * static_cast<float>(pick(2)), 0.5f * static_cast<float>(pick(2)), 0.5f * static_cast<float>(pick(2)));
                    break;
                case 2: origin = {uniform(-90, 60), uniform(36, 64), uniform(-90, 60)}; break;  // in and under the ground
                default: origin = {uniform(-300, 300), uniform(0, 200), uniform(-300, 300)}; break;  // far outside too
            }
            origin += shift;
            directions.clear();
            for (int k = 0; k < 19; ++k) {
                glm::vec3 d;
                if (pick(3) == 0) {
                    // An axis, a face diagonal or a space diagonal, exactly or nudged.
                    d = glm::vec3(static_cast<float>(pick(3) - 1), static_cast<float>(pick(3) - 1), static_cast<float>(pick(3) - 1));
                    if (pick(2) == 0) d += glm::vec3(uniform(-1e-4f, 1e-4f), uniform(-1e-4f, 1e-4f), uniform(-1e-4f, 1e-4f));
                } else {
                    d = {uniform(-1, 1), uniform(-1, 0.6f), uniform(-1, 1)};
                }
                directions.push_back(d);
            }
            const float limit = pick(4) == 0 ? uniform(0, 20) : pick(2) == 0 ? 96.0f : uniform(0, 320);
            const auto walks = every_walk(cells, origin, directions, limit);
            for (std::size_t i = 0; i < directions.size(); ++i) {
                const glm::vec3 d = directions[i];
                const scenes::kit::RayHit want = plain(origin, d, limit);
                for (const BlockRayHit& got : walks[i]) {
                    ++rays;
                    ASSERT_EQ(got.kind == BlockRayKind::Solid, want.hit)
                        << "from " << origin.x << "," << origin.y << "," << origin.z << " along " << d.x << "," << d.y << "," << d.z << " to " << limit;
                    if (!want.hit) continue;
                    ++hits;
                    for (int a = 0; a < 3; ++a) faces[a] += want.normal[a] != 0;
                    ASSERT_EQ(got.cell, want.cell) << "from " << origin.x << "," << origin.y << "," << origin.z << " along " << d.x << "," << d.y << "," << d.z;
                    ASSERT_EQ(got.face, want.normal);
                    ASSERT_EQ(got.point, origin + d / std::sqrt(glm::dot(d, d)) * want.distance);
                }
            }
        }
        // Both ways out happen often, and every face is met.
        EXPECT_GT(hits, rays / 4);
        EXPECT_LT(hits, 3 * rays / 4);
        for (const std::size_t f : faces) EXPECT_GT(f, 100u);
    }
}

// Whether the lanes' set-up of a ray, `a`, is the one-ray set-up `b` bit for bit (whether it
// walks, where it starts, its stretches, whether and where it enters the first); true when it
// enters one.
bool same_set_up(const WorldCells::SetUp& a, const WorldCells::SetUp& b, int n, std::size_t i) {
    const auto bits = [](auto v) { return std::bit_cast<std::array<std::uint8_t, sizeof v>>(v); };
    EXPECT_EQ(a.walks, b.walks) << n << " " << i;
    if (a.walks != b.walks || !b.walks) return false;
    EXPECT_EQ(bits(a.start), bits(b.start)) << n << " " << i;
    EXPECT_EQ(a.stretches.size(), b.stretches.size()) << n << " " << i;
    if (a.stretches.size() != b.stretches.size()) return false;
    for (std::size_t k = 0; k < b.stretches.size(); ++k) {
        EXPECT_EQ(bits(a.stretches[k].first), bits(b.stretches[k].first)) << n << " " << i;
        EXPECT_EQ(bits(a.stretches[k].second), bits(b.stretches[k].second)) << n << " " << i;
    }
    EXPECT_EQ(a.enters, b.enters) << n << " " << i;
    if (a.enters != b.enters || !b.enters) return false;
    EXPECT_EQ(bits(a.before), bits(b.before)) << n << " " << i;
    EXPECT_EQ(bits(a.stop), bits(b.stop)) << n << " " << i;
    return true;
}

TEST(CharChecks, LaneSetUpsAreThoseOfOneRayAtATimeBitForBit) {
    // The hut's world (tall columns over the ground), a flat one (none) and seeded random rays as
    // above, with limits past the reach the stretches are crossed unseen within: each lane's start,
    // stretches and first span, in the widest lanes and in AVX2's, must be the scalar set-up's bits.
    // The hut's world again with boxes past which no hit is wanted, which cut the stretches short.
    ClientWorld hut, flat, towers = towers_world();
    add_fire_world_chunks(hut, {-3, 1, -3}, {2, 3, 2});
    voxel_core::Chunk ground(blocks::AIR);
    for (std::uint8_t x = 0; x < 32; ++x)
        for (std::uint8_t z = 0; z < 32; ++z) voxel_core::chunk_set_block(ground, voxel_core::LocalPos{x, 0, z}, blocks::STONE);
    for (std::int32_t x = -1; x <= 1; ++x)
        for (std::int32_t z = -1; z <= 1; ++z) flat.insert_chunk({x, 2, z}, std::make_shared<voxel_core::Chunk>(ground));
    std::mt19937 rng(11);
    const auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    std::size_t entered = 0, split = 0;
    const std::array<WorldCells::Region, 2> wanted{{{{-0.25f, 64.75f, -8.25f}, {11.25f, 70.25f, 0.25f}}, {{-40.0f, 30.0f, 20.0f}, {-35.0f, 90.0f, 50.0f}}}};
    for (const auto& [world, regions] : {std::pair{&hut, std::span<const WorldCells::Region>{}}, std::pair{&flat, std::span<const WorldCells::Region>{}},
                                          std::pair{&towers, std::span<const WorldCells::Region>{}}, std::pair{&hut, std::span<const WorldCells::Region>(wanted)}}) {
        WorldCells cells(*world);
        cells.wanted_within(regions);
        std::vector<glm::vec3> directions;
        for (int n = 0; n < 1500; ++n) {
            const glm::vec3 origin = n % 3 == 0 ? glm::vec3(uniform(-300, 300), uniform(0, 200), uniform(-300, 300))
                                                : glm::vec3(uniform(-60, 60), uniform(60, 80), uniform(-60, 60));
            directions.clear();
            for (int k = 0; k < 16; ++k) {
                glm::vec3 d(uniform(-1, 1), uniform(-1, 1), uniform(-1, 1));
                if (pick(4) == 0) d[pick(3)] = 0.0f;
                if (pick(4) == 0) d = glm::vec3(static_cast<float>(pick(3) - 1), static_cast<float>(pick(3) - 1), static_cast<float>(pick(3) - 1));
                directions.push_back(d);
            }
            if (n % 7 == 0) directions[3] = glm::vec3(0, std::numeric_limits<float>::quiet_NaN(), 1), directions[9] = glm::vec3(3e38f, 3e38f, 0);
            const float limit = pick(3) == 0 ? uniform(0, 20) : pick(2) == 0 ? 96.0f : uniform(0, 320);
            const auto one = cells.set_ups(origin, directions, limit, false);
            for (const WorldCells::Lanes width : {WorldCells::Lanes::widest, WorldCells::Lanes::eight}) {
                const auto lanes = cells.set_ups(origin, directions, limit, true, width);
                for (std::size_t i = 0; i < directions.size(); ++i) {
                    if (!same_set_up(lanes[i], one[i], n, i)) continue;
                    ++entered;
                    split += one[i].stretches.size() > 1;
                }
            }
        }
    }
    // Most walks look somewhere, and many in more than one stretch (each counted once a width).
    EXPECT_GT(entered, 2 * 20000u);
    EXPECT_GT(split, 2 * 300u);
}

TEST(CharChecks, WantedBoxesCutLanesWithNoLevelRayAsOneRayAtATime) {
    // Rays with no axis level, the lanes' usual case, through boxes whose planes meet the
    // origins and one another in every way a slab test can tie: each lane's start, stretches
    // and first span, in both lane widths, must be the scalar set-up's bits. Origins on the
    // planes and on cell corners, some components tiny (one under a float's normal range, whose
    // 1 / d is infinite) or huge, and boxes flat, turned inside out, signed zeros, unbounded and NaN.
    ClientWorld hut;
    add_fire_world_chunks(hut, {-3, 1, -3}, {2, 3, 2});
    constexpr float INF = std::numeric_limits<float>::infinity(), NaN = std::numeric_limits<float>::quiet_NaN();
    using Region = WorldCells::Region;
    const std::vector<std::vector<Region>> table{
        {{{-0.25f, 64.75f, -8.25f}, {11.25f, 70.25f, 0.25f}}, {{-6.0f, 62.0f, -3.0f}, {9.0f, 66.0f, 2.0f}}},  // the hut's, overlapping
        {{{2.0f, 66.0f, -5.0f}, {2.0f, 69.0f, -1.0f}}},                                                       // flat in x
        {{{6.0f, 70.0f, 1.0f}, {-4.0f, 63.0f, -7.0f}}},                                                       // inside out
        {{{-0.0f, 64.0f, -0.0f}, {0.0f, 72.0f, 0.0f}}, {{0.0f, -0.0f, 0.0f}, {-0.0f, 68.0f, -0.0f}}},        // signed zeros
        {{{-INF, 60.0f, -INF}, {INF, 67.0f, INF}}, {{-3.0f, -INF, -3.0f}, {3.0f, INF, 3.0f}}},                // unbounded
        {{{NaN, 64.0f, -8.0f}, {5.0f, 70.0f, 0.0f}}, {{-5.0f, 60.0f, -5.0f}, {5.0f, 70.0f, 5.0f}}},          // NaN planes
        {{{-5.0f, 60.0f, -5.0f}, {5.0f, NaN, 5.0f}}},
    };
    std::mt19937 rng(31);
    const auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    const float odd[] = {1e-30f, -1e-30f, 1e-39f, 3e38f, -3e38f, 1e-7f};
    std::size_t entered = 0;
    std::vector<glm::vec3> directions;
    for (const std::vector<Region>& regions : table) {
        WorldCells cells(hut);
        cells.wanted_within(regions);
        for (int n = 0; n < 400; ++n) {
            glm::vec3 origin(uniform(-12, 12), uniform(60, 76), uniform(-12, 12));
            if (n % 2 == 0) origin = glm::floor(origin);
            if (n % 5 == 0) origin = {0.0f, 64.0f, n % 3 == 0 ? -0.0f : 0.0f};  // on the planes of the signed zeros and of more boxes
            directions.clear();
            for (int k = 0; k < 16; ++k) {
                glm::vec3 d;
                for (int a = 0; a < 3; ++a) d[a] = (pick(2) == 0 ? 1.0f : -1.0f) * uniform(0.05f, 1.0f);
                if (n % 4 == 2 && k % 5 == 0) d[pick(3)] = odd[pick(6)];
                directions.push_back(d);
            }
            const float limit = pick(3) == 0 ? uniform(0, 20) : 96.0f;
            const auto one = cells.set_ups(origin, directions, limit, false);
            for (const WorldCells::Lanes width : {WorldCells::Lanes::widest, WorldCells::Lanes::eight}) {
                const auto lanes = cells.set_ups(origin, directions, limit, true, width);
                for (std::size_t i = 0; i < directions.size(); ++i) entered += same_set_up(lanes[i], one[i], n, i);
            }
        }
    }
    // Many rays pass through a box (each counted once a width).
    EXPECT_GT(entered, 2 * 8000u);
}

TEST(CharChecks, WalksEndingPastTheWantedBoxesKeepEveryHitWithinThem) {
    // The hut's world, boxes of a few sizes (one round the hut, one of a cell, two apart, one
    // holding the origins) and seeded random rays, one at a time and in both lane widths: a hit
    // whose cell lies in a box is the plain walk's to the bit, any other hit is too, and rays
    // that meet something only well past every box they pass through meet nothing.
    ClientWorld world;
    add_fire_world_chunks(world, {-3, 1, -3}, {2, 3, 2});
    const auto plain = [&](glm::vec3 origin, glm::vec3 direction, float limit) {
        return scenes::kit::walk_cells(origin, direction, limit, [&](glm::ivec3 c) {
            const auto it = world.chunks.find({voxel_core::chunk_coord_of(c.x), voxel_core::chunk_coord_of(c.y), voxel_core::chunk_coord_of(c.z)});
            return it != world.chunks.end() &&
                   it->second->solid_at(voxel_core::cell_index(static_cast<std::uint32_t>(voxel_core::local_coord_of(c.x)),
                                                               static_cast<std::uint32_t>(voxel_core::local_coord_of(c.y)),
                                                               static_cast<std::uint32_t>(voxel_core::local_coord_of(c.z))));
        });
    };
    using Region = WorldCells::Region;
    const std::vector<std::vector<Region>> table{
        {{{-0.25f, 64.75f, -8.25f}, {5.25f, 70.25f, -3.75f}}},
        {{{3.0f, 65.0f, -6.0f}, {4.0f, 66.0f, -5.0f}}},
        {{{-0.25f, 64.75f, -8.25f}, {5.25f, 70.25f, -3.75f}}, {{-20.0f, 60.0f, 10.0f}, {-10.0f, 67.0f, 20.0f}}},
        {{{-30.0f, 40.0f, -30.0f}, {30.0f, 80.0f, 30.0f}}},
    };
    std::mt19937 rng(23);
    const auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    std::size_t kept = 0, cut = 0;
    std::vector<glm::vec3> directions;
    for (const std::vector<Region>& regions : table) {
        WorldCells cells(world);
        cells.wanted_within(regions);
        const auto within = [&](glm::ivec3 c) {
            return std::any_of(regions.begin(), regions.end(), [&](const Region& r) {
                return glm::all(glm::lessThanEqual(r.lo, glm::vec3(c))) && glm::all(glm::lessThanEqual(glm::vec3(c) + 1.0f, r.hi));
            });
        };
        for (int n = 0; n < 600; ++n) {
            const glm::vec3 origin = n % 2 == 0 ? glm::vec3(uniform(-25, 25), uniform(64, 80), uniform(-25, 25))
                                                : glm::vec3(uniform(-60, 60), uniform(60, 100), uniform(-60, 60));
            directions.clear();
            for (int k = 0; k < 19; ++k) {
                glm::vec3 d(uniform(-1, 1), uniform(-1, 0.4f), uniform(-1, 1));
                if (k % 6 == 0) d[k % 3] = 0.0f;
                directions.push_back(d);
            }
            const float limit = n % 3 == 0 ? uniform(0, 30) : 96.0f;
            const auto walks = every_walk(cells, origin, directions, limit);
            for (std::size_t i = 0; i < directions.size(); ++i) {
                const glm::vec3 d = directions[i];
                const scenes::kit::RayHit want = plain(origin, d, limit);
                for (const BlockRayHit& got : walks[i]) {
                    const bool hit = got.kind == BlockRayKind::Solid;
                    if (want.hit && within(want.cell)) {
                        ++kept;
                        ASSERT_TRUE(hit) << "from " << origin.x << "," << origin.y << "," << origin.z << " along " << d.x << "," << d.y << "," << d.z;
                    }
                    if (hit) {
                        ASSERT_TRUE(want.hit);
                        ASSERT_EQ(got.cell, want.cell);
                        ASSERT_EQ(got.face, want.normal);
                        ASSERT_EQ(got.point, origin + d / std::sqrt(glm::dot(d, d)) * want.distance);
                    }
                    cut += want.hit && !hit;
                }
            }
        }
    }
    // Both happen often.
    EXPECT_GT(kept, 3000u);
    EXPECT_GT(cut, 3000u);
}

TEST(CharChecks, SampleListsOfWholeRowsAreThoseOfOneRayAtATime) {
    // The fire world the char scene looks at, at a few sizes and from within the box of its wood, and open
    // grass under the ash drops seen from above, alone and with planks well apart from the ash
    // and a stone block high above them listed as ash too: a row's rays walked together, ending past the wood and the tops near the
    // ash, the tops far from the ash turned away early and a block looked up once for a run of
    // pixels sort every pixel as before.
    ClientWorld world, open, planks;
    add_fire_world_chunks(world, {-3, 1, -3}, {2, 3, 2});
    voxel_core::Chunk layer(blocks::AIR);
    for (std::uint8_t x = 0; x < 32; ++x)
        for (std::uint8_t z = 0; z < 32; ++z) voxel_core::chunk_set_block(layer, voxel_core::LocalPos{x, 0, z}, blocks::GRASS);
    open.insert_chunk({0, 2, -1}, std::make_shared<voxel_core::Chunk>(layer));
    voxel_core::Chunk boards = layer;
    for (const std::uint8_t x : {std::uint8_t{13}, std::uint8_t{14}}) voxel_core::chunk_set_block(boards, voxel_core::LocalPos{x, 1, 20}, blocks::PLANKS);
    voxel_core::chunk_set_block(boards, voxel_core::LocalPos{24, 1, 10}, blocks::PLANKS);
    for (const std::uint8_t y : {std::uint8_t{2}, std::uint8_t{3}}) voxel_core::chunk_set_block(boards, voxel_core::LocalPos{13, y, 20}, blocks::PLANKS);
    voxel_core::chunk_set_block(boards, voxel_core::LocalPos{13, 9, 20}, blocks::STONE);
    planks.insert_chunk({0, 2, -1}, std::make_shared<voxel_core::Chunk>(boards));
    const auto grass = voxel_core::block_id_by_name("grass");
    struct View {
        const ClientWorld* world;
        std::uint32_t w, h;
        bool above;
        glm::vec3 from{0.0f}, to{0.0f};  // the camera's place and where it looks, unless both zero
        std::optional<glm::ivec3> ash_too{};  // a cell listed as ash as well, whatever its block
    };
    const glm::vec3 up(0.0f, 69.0f, 0.5f), ash_ground(2.0f, 65.0f, -3.5f);
    for (const auto& [seen, w, h, above, from, to, ash_too] :
         {View{&world, 640u, 360u, false}, View{&world, 97u, 55u, false}, View{&open, 320u, 180u, true}, View{&planks, 320u, 180u, true},
          View{&planks, 160u, 90u, false, up + glm::vec3(2.5f, 0.0f, 0.0f), glm::vec3(12.0f, 65.5f, -12.0f)},
          View{&planks, 160u, 90u, false, glm::vec3(13.5f, 80.0f, 5.0f), glm::vec3(13.5f, 74.0f, -11.5f), glm::ivec3(13, 73, -12)},
          View{&world, 160u, 90u, false, glm::vec3(2.5f, 67.5f, -2.0f), glm::vec3(2.5f, 66.5f, -8.0f)}}) {
        std::vector<glm::ivec3> ash = ash_ground_cells(*seen, grass);
        ASSERT_FALSE(ash.empty());
        if (ash_too) ash.push_back(*ash_too);
        FireCheckContext ctx = scene_context("fire-char", {}, w, h, seen);
        if (above) {
            ctx.camera.translation = up + glm::vec3(2.5f, 0.0f, 0.0f);
            ctx.camera.rotation = glm::quatLookAt(glm::normalize(ash_ground - ctx.camera.translation), glm::vec3(0.0f, 1.0f, 0.0f));
        }
        if (from != to) {
            ctx.camera.translation = from;
            ctx.camera.rotation = glm::quatLookAt(glm::normalize(to - from), glm::vec3(0.0f, 1.0f, 0.0f));
        }
        const CharSampleLists rows = char_sample_lists(ctx, ash, grass);
        const CharSampleLists plain = char_sample_lists(ctx, ash, grass, CharRayPath::one_by_one);
        EXPECT_EQ(rows.charred, plain.charred) << w;
        EXPECT_EQ(rows.unburnt, plain.unburnt) << w;
        EXPECT_EQ(rows.ash, plain.ash) << w;
        EXPECT_EQ(rows.grass, plain.grass) << w;
        ASSERT_EQ(rows.charred_hits.size(), plain.charred_hits.size()) << w;
        for (std::size_t i = 0; i < rows.charred_hits.size(); ++i) {
            EXPECT_EQ(rows.charred_hits[i].cell, plain.charred_hits[i].cell);
            EXPECT_EQ(rows.charred_hits[i].face, plain.charred_hits[i].face);
            EXPECT_EQ(rows.charred_hits[i].point, plain.charred_hits[i].point);
        }
        if (seen == &world && w == 640u) {
            // The walls of both kinds and the grass near the ash have pixels (the ash tops lie
            // out of this view), so the early turning away is exercised both ways.
            EXPECT_FALSE(plain.charred.empty());
            EXPECT_FALSE(plain.unburnt.empty());
            EXPECT_FALSE(plain.grass.empty());
        }
        if (above) {
            // The ash tops and the grass round them.
            EXPECT_FALSE(plain.ash.empty());
            EXPECT_FALSE(plain.grass.empty());
        }
        // The planks apart from the ash are seen, and from within the box of the wood the hut.
        if (from != to) {
            EXPECT_FALSE(plain.unburnt.empty() && plain.charred.empty()) << w;
        }
        // The top of the stone listed as ash, well above the grass and the wood.
        if (ash_too) {
            EXPECT_FALSE(plain.ash.empty());
        }
    }
}

TEST(CharChecks, CharSamplesAreTheHitsOnPlanksInOrder) {
    // The char scene's charred hits, each twice in a row, with a hit on the grass under the ash
    // after each pair: the samples are the hits on planks, in order, as each block looked up
    // afresh says; given the rows' view rays they are the same to the bit.
    ClientWorld world;
    add_fire_world_chunks(world, {-3, 1, -3}, {2, 3, 2});
    const auto grass = voxel_core::block_id_by_name("grass");
    const std::vector<glm::ivec3> ash = ash_ground_cells(world, grass);
    ASSERT_FALSE(ash.empty());
    const FireCheckContext ctx = scene_context("fire-char", {}, 640, 360, &world);
    const CharSampleLists lists = char_sample_lists(ctx, ash, grass);
    ASSERT_EQ(lists.charred_rays.size(), lists.charred.size());
    std::vector<std::uint64_t> pixels;
    std::vector<BlockRayHit> hits;
    std::vector<glm::vec3> rays;
    for (std::size_t i = 0; i < lists.charred.size(); i += 7) {
        for (int twice = 0; twice < 2; ++twice) pixels.push_back(lists.charred[i]), hits.push_back(lists.charred_hits[i]), rays.push_back(lists.charred_rays[i]);
        pixels.push_back(lists.charred[i] + 1);
        hits.push_back({BlockRayKind::Solid, {}, ash[0], {0, 1, 0}, glm::vec3(ash[0]) + glm::vec3(0.5f, 1.0f, 0.5f)});
        rays.push_back(view_ray(ctx, static_cast<std::uint32_t>(pixels.back() % ctx.width), static_cast<std::uint32_t>(pixels.back() / ctx.width)));
    }
    WorldCells cells(world);
    std::vector<std::uint64_t> want;
    for (std::size_t i = 0; i < hits.size(); ++i)
        if (cells.at(hits[i].cell) == voxel_core::block_id_by_name("planks")) want.push_back(pixels[i]);
    std::vector<std::uint64_t> got;
    const std::vector<CharSample> samples = char_samples(ctx, pixels, hits), given = char_samples(ctx, pixels, hits, rays);
    for (const CharSample& s : samples) got.push_back(s.pixel);
    EXPECT_EQ(got, want);
    ASSERT_EQ(given.size(), samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(given[i].pixel, samples[i].pixel);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(given[i].area), std::bit_cast<std::uint64_t>(samples[i].area)) << i;
        EXPECT_EQ(given[i].point, samples[i].point);
    }
    EXPECT_GT(want.size(), 20u);
    EXPECT_LT(want.size(), hits.size());
}

TEST(CharChecks, ARowsRaysAreTheViewRaysOfItsEvenPixels) {
    std::vector<glm::vec3> rays;
    for (const std::string_view scene : {"fire-char", "fire-top", "magma-pool-2s", "overview"}) {
        for (const auto& [w, h] : {std::pair{1u, 1u}, {63u, 35u}, {1280u, 720u}}) {
            const FireCheckContext ctx = scene_context(scene, {}, w, h, nullptr);
            for (std::uint32_t y = 0; y < h; y += h > 100 ? 37 : 1) {
                even_pixel_rays(ctx, y, rays);
                ASSERT_EQ(rays.size(), (w + 1) / 2);
                for (std::uint32_t x = 0; x < w; x += 2) {
                    const glm::vec3 want = view_ray(ctx, x, y);
                    ASSERT_EQ(std::memcmp(&rays[x / 2], &want, sizeof want), 0) << scene << " " << w << " " << x << "," << y;
                }
            }
        }
    }
}

TEST(CharChecks, ViewRayRowsAreTheViewRaysOfTheirPixels) {
    // Widths whose rows end in whole groups of eight rays and others that leave a few over.
    std::vector<glm::vec3> rays;
    for (const std::string_view scene : {"fire-char", "magma-pool-2s", "overview"}) {
        for (const auto& [w, h] : {std::pair{1u, 1u}, {61u, 35u}, {1280u, 720u}}) {
            const FireCheckContext ctx = scene_context(scene, {}, w, h, nullptr);
            for (const std::uint32_t step : {1u, 2u, 3u}) {
                const ViewRayRows rows(ctx, step);
                for (std::uint32_t y = 0; y < h; y += h > 100 ? 41 : 1) {
                    rows.row(y, rays);
                    ASSERT_EQ(rays.size(), (w + step - 1) / step);
                    for (std::uint32_t x = 0; x < w; x += step) {
                        const glm::vec3 want = view_ray(ctx, x, y);
                        ASSERT_EQ(std::memcmp(&rays[x / step], &want, sizeof want), 0) << scene << " " << w << " " << step << " " << x << "," << y;
                    }
                }
            }
        }
    }
}

TEST(CharLook, MapCoordinatesAreTheFloorsOfTheFractionsInDoubles) {
    const auto by_doubles = [](float t) {
        const double f = (static_cast<double>(t) - std::floor(static_cast<double>(t))) * 128.0;
        return std::min(base::saturating_cast<std::uint32_t>(std::floor(f)), 127u);
    };
    constexpr float inf = std::numeric_limits<float>::infinity();
    // Whole numbers of either sign, values just either side of them and of the texel edges,
    // tiny negatives whose fraction rounds up to 1, denormals, the edge of exact floats at 2^24,
    // and no numbers.
    std::vector<float> ts = {0.0f, -0.0f, 0.5f, 1.0f, -1.0f, 127.0f / 128.0f, -1.0f / 128.0f, std::nextafter(1.0f, 0.0f),
                             std::nextafter(-1.0f, 0.0f), std::nextafter(-1.0f, -2.0f), -1e-30f, 1e-30f, -std::numeric_limits<float>::denorm_min(),
                             std::numeric_limits<float>::denorm_min(), 16777215.5f, -16777215.5f, 16777216.0f, -16777216.0f, 1e30f, -1e30f,
                             inf, -inf, std::numeric_limits<float>::quiet_NaN(), 3.0f + 5.0f / 128.0f, -3.0f - 5.0f / 128.0f};
    for (int e = -40; e <= 30; ++e)
        for (const float m : {1.0f, 1.3333334f, 1.9999999f}) ts.push_back(std::ldexp(m, e)), ts.push_back(-std::ldexp(m, e));
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> near(-300.0f, 300.0f);
    for (int i = 0; i < 100000; ++i) ts.push_back(near(rng));
    for (const float t : ts) ASSERT_EQ(layer_map_coord(t), by_doubles(t)) << t;
}

TEST(CharLook, EmberPixelsAreThoseOfTheFractionsOfTheirBytes) {
    // Every red and blue against greens round the luma's edge: the whole-number test of the
    // warmth must say what the fractions say.
    const auto by_fractions = [](const std::uint8_t* px) { return (px[0] - px[2]) / 255.0 >= 40.0 / 255.0 && fire_luma(px) >= 60.0 / 255.0; };
    std::size_t embers = 0;
    for (int r = 0; r < 256; ++r)
        for (int b = 0; b < 256; ++b)
            for (const int g : {0, 40, 50, 60, 70, 255}) {
                const std::uint8_t px[4] = {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b), 255};
                ASSERT_EQ(ember_pixel(px), by_fractions(px)) << r << " " << g << " " << b;
                embers += ember_pixel(px);
            }
    EXPECT_GT(embers, 10000u);
}

TEST(CharLook, FacesAreNumberedInTheOrderTheyAreFirstMet) {
    const auto sample = [](glm::ivec3 cell, glm::ivec3 normal) { return CharSample{0, 0.0, glm::vec3(cell), cell, normal}; };
    const auto numbering = [](std::span<const CharSample> samples, std::span<const std::uint32_t> which) {
        std::map<std::array<int, 6>, std::uint32_t> seen;
        std::vector<std::uint32_t> of;
        for (const std::uint32_t i : which) {
            const CharSample& s = samples[i];
            of.push_back(seen.try_emplace({s.cell.x, s.cell.y, s.cell.z, s.normal.x, s.normal.y, s.normal.z}, static_cast<std::uint32_t>(seen.size())).first->second);
        }
        return std::pair{of, seen.size()};
    };
    std::vector<CharSample> near, far, odd;
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> cell(-2, 2), unit(-1, 1);
    for (int i = 0; i < 400; ++i) {
        const CharSample s = sample({cell(rng), 64 + cell(rng), -4 + cell(rng)}, {unit(rng), unit(rng), unit(rng)});
        near.push_back(s);
        far.push_back(s);
        odd.push_back(s);
    }
    // A cell far off (the box too large for a table) and a normal that is no unit step.
    far[123].cell = glm::ivec3(1 << 20, 64, -4), far[321].cell = glm::ivec3(-(1 << 20), 64, -4);
    odd[200].normal = glm::ivec3(0, 0, 2);
    struct Case {
        const char* name;
        const std::vector<CharSample>* samples;
    };
    for (const Case& c : {Case{"near", &near}, Case{"far", &far}, Case{"odd", &odd}}) {
        std::vector<std::uint32_t> all(c.samples->size()), some;
        for (std::uint32_t i = 0; i < all.size(); ++i) all[i] = i;
        for (std::uint32_t i = 0; i < all.size(); i += 3) some.push_back(i);
        for (const auto* which : {&all, &some}) {
            const CharFaces faces = char_faces(*c.samples, *which);
            const auto [of, count] = numbering(*c.samples, *which);
            EXPECT_EQ(faces.of, of) << c.name;
            EXPECT_EQ(faces.count, count) << c.name;
        }
    }
    EXPECT_EQ(char_faces(near, {}).count, 0u);
}

TEST(CharChecks, AshGroundCellsAreGrassUnderTheDropsMergedInOrder) {
    ClientWorld world;
    // Grass at y 64 under x 0..31, z -32..-1 (chunk (0, 2, -1)); stone elsewhere in that layer.
    voxel_core::Chunk layer(blocks::AIR);
    for (std::uint8_t x = 0; x < 32; ++x)
        for (std::uint8_t z = 0; z < 32; ++z) voxel_core::chunk_set_block(layer, voxel_core::LocalPos{x, 0, z}, x == 4 ? blocks::STONE : blocks::GRASS);
    world.insert_chunk({0, 2, -1}, std::make_shared<voxel_core::Chunk>(layer));
    // The two drops over x 0 meet the same grass and merge; those over x 4 meet stone.
    const std::vector<glm::ivec3> cells = ash_ground_cells(world, blocks::GRASS);
    EXPECT_EQ(cells, (std::vector<glm::ivec3>{{0, 64, -4}, {1, 64, -4}, {3, 64, -4}}));
    EXPECT_TRUE(ash_ground_cells(world, std::nullopt).empty());
}

TEST(CharLook, LayerMapsReduceOnlySquaresOfWholeBoxes) {
    std::vector<double> v(512 * 512);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>((i % 512) / 4);  // one value per box column
    const auto map = box_reduce_128(v, 512);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->size(), 128u * 128u);
    EXPECT_DOUBLE_EQ((*map)[5 * 128 + 7], 7.0);
    EXPECT_EQ(box_reduce_128(std::vector<double>(200 * 200), 200).error(), "a 200-px map with 40000 values boxes to no 128²");
    EXPECT_EQ(box_reduce_128(std::vector<double>(512 * 256), 512).error(), "a 512-px map with 131072 values boxes to no 128²");

    const fs::path planks = fs::path(TZN_ASSET_ROOT_DIR) / "blocks" / "planks";
    for (const auto& [name, channels] : {std::pair{"albedo", 3u}, std::pair{"ao", 1u}}) {
        const auto image = load_layer_image(planks, name, channels);
        ASSERT_TRUE(image) << image.error();
        EXPECT_EQ(image->width, image->height);
        EXPECT_EQ(image->width % 128, 0u);
        EXPECT_EQ(image->bytes.size(), std::size_t{image->width} * image->height * channels);
    }
    EXPECT_TRUE(load_layer_image(planks, "none", 1).error().starts_with((planks / "none.jpg").string() + ": "));

    // The maps are each box's mean, its values summed row by row and left to right, bit for bit.
    const auto maps = planks_layer_maps(planks);
    ASSERT_TRUE(maps) << maps.error();
    const auto albedo = load_layer_image(planks, "albedo", 3), ao = load_layer_image(planks, "ao", 1);
    ASSERT_TRUE(albedo && ao);
    const auto& lin = srgb_linear_table();
    constexpr double WR = 0.2126f, WG = 0.7152f, WB = 0.0722f;
    std::size_t differ = 0;
    for (const auto& [image, map] : {std::pair{&*albedo, &maps->albedo}, std::pair{&*ao, &maps->ao}}) {
        const std::size_t w = image->width, b = w / 128;
        for (std::size_t r = 0; r < 128; ++r)
            for (std::size_t c = 0; c < 128; ++c) {
                double sum = 0.0;
                for (std::size_t y = r * b; y < (r + 1) * b; ++y)
                    for (std::size_t x = c * b; x < (c + 1) * b; ++x) {
                        const std::uint8_t* px = image->bytes.data() + image->channels * (y * w + x);
                        sum += image->channels == 3 ? lin[px[0]] * WR + lin[px[1]] * WG + lin[px[2]] * WB : px[0] / 255.0;
                    }
                differ += std::bit_cast<std::uint64_t>((*map)[r * 128 + c]) != std::bit_cast<std::uint64_t>(sum / static_cast<double>(b * b));
            }
    }
    EXPECT_EQ(differ, 0u);
}

TEST(CharLook, LayerMapsKeptFromAnEarlyCallFollowTheirFiles) {
    // The maps are kept between calls: a folder with another ao picture, the first folder again
    // and that folder with its ao gone must each give what their own files give.
    const fs::path blocks = fs::path(TZN_ASSET_ROOT_DIR) / "blocks";
    const auto planks = planks_layer_maps(blocks / "planks");
    ASSERT_TRUE(planks) << planks.error();
    ScratchDir dir;
    fs::copy_file(blocks / "planks" / "albedo.jpg", dir.path / "albedo.jpg");
    fs::copy_file(blocks / "stone" / "ao.jpg", dir.path / "ao.jpg");
    const auto other = planks_layer_maps(dir.path);
    ASSERT_TRUE(other) << other.error();
    const auto stone_ao = load_layer_image(blocks / "stone", "ao", 1);
    ASSERT_TRUE(stone_ao);
    std::vector<double> levels(stone_ao->bytes.size());
    for (std::size_t i = 0; i < levels.size(); ++i) levels[i] = stone_ao->bytes[i] / 255.0;
    EXPECT_EQ(other->albedo, planks->albedo);
    EXPECT_EQ(other->ao, *box_reduce_128(levels, stone_ao->width));
    EXPECT_NE(other->ao, planks->ao);
    const auto again = planks_layer_maps(blocks / "planks");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->albedo, planks->albedo);
    EXPECT_EQ(again->ao, planks->ao);
    fs::remove(dir.path / "ao.jpg");
    EXPECT_EQ(planks_layer_maps(dir.path).error(), (dir.path / "ao.jpg").string() + ": No such file or directory");
}

TEST(CharLook, RoundGlowingDotsAreSmallRoundBlobsOfEmbersInTheCharRegion) {
    // Ember blobs on a dark warm shot: a pixel, squares of 2, 3 and 4 (16 px, the largest dot at
    // 1/256 m² a pixel), a square of 5 and a line of 6 (too large, too long), a block for the
    // ember count, squares of 2 in two corners of the frame and one on the right.
    constexpr std::uint32_t W = 96, H = 64;
    std::vector<std::uint8_t> warm = filled(W, H, {40, 30, 20});
    const auto block = [&](std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
        for (std::uint32_t j = y; j < y + h; ++j)
            for (std::uint32_t i = x; i < x + w; ++i) paint(warm, std::size_t{j} * W + i, {200, 120, 150});
    };
    block(30, 30, 26, 26), block(22, 12, 1, 1), block(26, 12, 2, 2), block(32, 12, 3, 3), block(40, 12, 4, 4), block(50, 12, 5, 5);
    block(60, 12, 6, 1), block(0, 0, 2, 2), block(94, 62, 2, 2), block(91, 20, 2, 2);
    ScratchDir dir;
    save(dir.capture("raster-high", "fire-char-warm"), W, H, warm);
    const std::vector<std::uint8_t> px = filled(W, H, {40, 30, 20});
    ClientWorld world;
    const FireCheckContext ctx = scene_context("fire-char", px, W, H, &world, dir.capture("raster-high", "fire-char"));
    // Samples of 1/64 m² (a pixel 1/256 m²) at the even pixels of the whole frame, and of the
    // columns 20 to 90 and rows 10 to 56 alone: there the corners lie outside the char region
    // and of the square on the right only its column 91 lies inside, a blob of 1 x 2 pixels.
    struct Case {
        std::uint32_t x0, x1, y0, y1;
        std::size_t dots;
    };
    for (const Case& c : {Case{0, W - 1, 0, H - 1, 7}, Case{20, 90, 10, 56, 4}}) {
        std::vector<CharSample> samples;
        for (std::uint32_t y = c.y0; y <= c.y1; y += 2)
            for (std::uint32_t x = c.x0; x <= c.x1; x += 2) samples.push_back({std::uint64_t{y} * W + x, 1.0 / 64.0, {}, {}, {0, 0, 1}});
        CheckSink sink{"fire-char", {}, {}};
        char_sample_look_checks(ctx, samples, false, 0.0, sink, dir.path / "no-layer");
        ASSERT_EQ(sink.lines.size(), 5u);
        EXPECT_TRUE(sink.lines[3].text.starts_with(fmt::format("scene fire-char: E321 dots {} round glowing dots on ", c.dots))) << sink.lines[3].text;
    }
}

TEST(CharLook, EveryLineIsReportedWithoutChar) {
    const std::vector<std::uint8_t> px = filled(32, 18, {40, 30, 20});
    ClientWorld world;
    ScratchDir dir;
    const fs::path nowhere = dir.path / "no-layer";
    const std::string layer_error = (nowhere / "albedo.jpg").string() + ": No such file or directory";
    const fs::path capture = dir.capture("raster-high", "fire-char");
    const std::string warm_missing = "no " + (dir.path / "raster-high" / "fire-char-warm.png").string() +
                                     " (capture fire-char-warm into it first)";
    struct Case {
        std::optional<fs::path> capture;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {capture,
         {"scene fire-char: E321 marks FAILED -0.00 m² of char face < 4", "scene fire-char: E321 grain FAILED " + layer_error,
          "scene fire-char: E321 cavities FAILED " + warm_missing, "scene fire-char: E321 dots FAILED " + warm_missing,
          "scene fire-char: E321 char Y FAILED 0 char samples < 20"}},
        {std::nullopt,
         {"scene fire-char: E321 marks FAILED no unburnt panel to compare", "scene fire-char: E321 grain FAILED " + layer_error,
          "scene fire-char: E321 cavities SKIPPED: not a scene run", "scene fire-char: E321 dots SKIPPED: not a scene run",
          "scene fire-char: E321 char Y FAILED 0 char samples < 20"}},
    };
    bool unburnt = true;
    for (const Case& c : cases) {
        FireCheckContext ctx = scene_context("fire-char", px, 32, 18, &world);
        ctx.capture_path = c.capture;
        CheckSink sink{"fire-char", {}, {}};
        char_look_checks(ctx, {}, unburnt, 0.5, sink, nowhere);
        EXPECT_EQ(texts(sink), c.lines);
        unburnt = false;
    }

    // The family itself always reports both of its lines before them.
    const FireCheckContext ctx = scene_context("fire-char", px, 32, 18, &world);
    CheckSink sink{"fire-char", {}, {}};
    char_and_ash_checks(ctx, sink);
    ASSERT_EQ(sink.lines.size(), 7u);
    EXPECT_EQ(sink.lines[0].text, "scene fire-char: E252 char FAILED charred front: 0 samples < 20");
    EXPECT_EQ(sink.lines[1].text, "scene fire-char: E252 ash FAILED ash 0 / grass 0 samples < 20");
}

}  // namespace
}  // namespace client::scene_harness::scene_harness_fire_looks_test
