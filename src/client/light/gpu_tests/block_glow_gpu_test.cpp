// The glowing blocks and the walls beside them as the chunk shader draws them under the lit
// renderer: at night a lantern's and a glow crystal's faces are bright without clipping to
// white; by day the crystal still stands out against the stone beside it and magma's seams
// against the grass; and over the stepped light clock a wall lit by a lantern holds steady
// though a torch's faint light reaches it, while the wall by the torch and the lantern's own
// panes flicker; a wall between a torch and a glow crystal wavers only in the torch's red; and the ground takes the torch's light without a step at each block edge,
// nor, as its light flickers, at the edges of the flicker's 4 x 4 x 4 clusters; nor at a chunk's
// edge, where the light blends with the cells of the chunk beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "client/light/gpu_tests/lit_world.hpp"
#include "client/light/light_plugin.hpp"
#include "client/light/occupancy.hpp"
#include "client/light/sky.hpp"
#include "client/render/gpu_tests/gpu_support.hpp"
#include "client/visuals/light_clock.hpp"
#include "renderer/image/png.hpp"
#include "voxel_core/blocks.hpp"
#include "test_paths.hpp"

namespace client::render {
namespace {

namespace blocks = voxel_core::blocks;
namespace cl = client::light;

// In the centre chunk, on grass at y = 8: a stone wall along x at z = 20 (x 2..29, y 9..11),
// and in front of it at z = 18 a lantern, a torch seven blocks from it and a glow crystal;
// a 2 x 2 magma pool in the ground before them. On request a second glow crystal four blocks
// from the torch, so that the wall halfway between them takes its red from the torch and its
// green and blue from the crystal.
constexpr voxel_core::BlockPos LANTERN{8, 9, 18}, TORCH{15, 9, 18}, CRYSTAL{24, 9, 18}, NEAR_CRYSTAL{19, 9, 18};

voxel_core::Chunk glow_chunk(bool near_crystal) {
    voxel_core::Chunk c = testing::grass_ground_chunk(blocks::DIRT);
    const auto set = [&](int x, int y, int z, voxel_core::BlockId id) {
        voxel_core::chunk_set_block(c, {std::uint8_t(x), std::uint8_t(y), std::uint8_t(z)}, id);
    };
    for (int x = 2; x <= 29; ++x)
        for (int y = 9; y <= 11; ++y) set(x, y, 20, blocks::STONE);
    set(LANTERN.x, LANTERN.y, LANTERN.z, blocks::LANTERN);
    set(TORCH.x, TORCH.y, TORCH.z, blocks::TORCH);
    set(CRYSTAL.x, CRYSTAL.y, CRYSTAL.z, blocks::GLOW_CRYSTAL);
    if (near_crystal) set(NEAR_CRYSTAL.x, NEAR_CRYSTAL.y, NEAR_CRYSTAL.z, blocks::GLOW_CRYSTAL);
    for (int x = 18; x <= 19; ++x)
        for (int z = 12; z <= 13; ++z) set(x, 8, z, blocks::MAGMA);
    return c;
}

testing::LitView glow_view(bool night) {
    testing::LitView v;
    v.eye = {15.0f, 12.0f, 6.0f};
    v.look_at = {15.0f, 9.5f, 18.0f};
    v.sun_elevation_deg = night ? -45.0f : 45.0f;
    v.sun_azimuth_deg = 270.0f;  // by day the sun stands behind the camera, on the wall and the blocks' faces
    if (night) v.ev100 = -2.0f;  // the night field's eye, as the open sky meters it at -45 degrees
    v.width = 480;
    v.height = 270;
    return v;
}

bool light_settled(engine::World& w) {
    const auto& b = w.resource<cl::BlockLight>();
    const auto& s = w.resource<cl::SkyLight>();
    return b.jobs.queue().empty() && b.jobs.in_flight().empty() && b.pages.unsent_count() == 0 &&
           w.resource<cl::LightUploads>().pending.empty() && s.jobs.queue().empty() && s.jobs.in_flight().empty() &&
           s.slots.pending() == 0 && w.resource<cl::AoSlots>().pending.empty();
}

// The centre chunk among grass ground chunks over stone, `ring` chunks round it each way, meshed
// and lit, or none when the GPU or the meshing is not there. Only the chunks with all their
// neighbours loaded are meshed: the centre alone with a ring of one.
std::unique_ptr<testing::LitWorldHarness> lit_ground_world(const testing::LitView& view, const voxel_core::Chunk& centre,
                                                           int ring = 1) {
    auto h = std::make_unique<testing::LitWorldHarness>(view, [&](engine::App& app) {
        app.world().spawn(visuals::Transform{view.eye}, visuals::ChunkViewer{});
        app.add_plugin(cl::LightPlugin{});
        app.add_plugin(cl::SkyPlugin{});
        app.add_plugin(cl::AoPlugin{});
    });
    if (!h->ready()) return nullptr;
    h->world().resource_mut<visuals::LightClock>() = visuals::LightClock::pinned(20.0f);
    for (int x = -ring; x <= ring; ++x)
        for (int z = -ring; z <= ring; ++z) {
            h->mirror({x, -1, z}, voxel_core::Chunk(blocks::STONE));
            h->mirror({x, 0, z}, x == 0 && z == 0 ? centre : testing::grass_ground_chunk(blocks::DIRT));
            h->mirror({x, 1, z}, voxel_core::Chunk());
        }
    if (h->settle(6, 400) >= 400) return nullptr;
    int n = 0;
    while (n < 200 && !(n > 2 && light_settled(h->world()))) {
        h->frame();
        ++n;
    }
    if (n >= 200) return nullptr;
    for (int i = 0; i < 3; ++i) h->frame();
    return h;
}

// The glow world meshed and lit, or none when the GPU or the meshing is not there.
std::unique_ptr<testing::LitWorldHarness> glow_world(bool night, bool near_crystal = false) {
    return lit_ground_world(glow_view(night), glow_chunk(near_crystal));
}

double luma(const renderer::image::Rgba8Image& img, glm::ivec2 p) {
    const glm::ivec3 c = testing::rgb_at(img, p);
    return 0.2126 * c.x + 0.7152 * c.y + 0.0722 * c.z;
}

// The pixels of a grid over the -z face of a block, kept 0.2 off its edges.
std::vector<glm::ivec2> face_pixels(const testing::LitWorldHarness& h, voxel_core::BlockPos b) {
    std::vector<glm::ivec2> out;
    for (int i = 0; i < 7; ++i)
        for (int k = 0; k < 7; ++k)
            out.push_back(h.pixel_of({float(b.x) + 0.2f + 0.1f * float(i), float(b.y) + 0.2f + 0.1f * float(k), float(b.z)}));
    return out;
}

// The pixels of a grid over the top of the magma pool, kept 0.1 off its rim.
std::vector<glm::ivec2> magma_pixels(const testing::LitWorldHarness& h) {
    std::vector<glm::ivec2> out;
    for (int i = 0; i < 12; ++i)
        for (int k = 0; k < 12; ++k) out.push_back(h.pixel_of({18.1f + 0.16f * float(i), 9.0f, 12.1f + 0.16f * float(k)}));
    return out;
}

// The mean and p90 luma of the pixels, and their brightest channel.
struct FaceLook {
    double mean = 0.0, p90 = 0.0;
    int max_channel = 0;
};
FaceLook face_look(const renderer::image::Rgba8Image& img, const std::vector<glm::ivec2>& pixels) {
    std::vector<double> lumas;
    FaceLook f;
    for (const glm::ivec2 p : pixels) {
        const glm::ivec3 c = testing::rgb_at(img, p);
        lumas.push_back(luma(img, p));
        f.mean += lumas.back();
        f.max_channel = std::max({f.max_channel, c.x, c.y, c.z});
    }
    f.mean /= double(lumas.size());
    std::sort(lumas.begin(), lumas.end());
    f.p90 = lumas[lumas.size() * 9 / 10];
    return f;
}

// The population standard deviation of a list.
double spread(const std::vector<double>& v) {
    double mean = 0.0, sq = 0.0;
    for (const double x : v) mean += x;
    mean /= double(v.size());
    for (const double x : v) sq += (x - mean) * (x - mean);
    return std::sqrt(sq / double(v.size()));
}

void keep_png(const renderer::image::Rgba8Image& img, const char* name) {
    const auto dir = testing::scratch_dir();
    ASSERT_TRUE(renderer::image::save_png(dir / name, img));
    std::filesystem::copy_file(dir / name, std::filesystem::path(TZN_TEST_SCRATCH) / name, std::filesystem::copy_options::overwrite_existing);
}

// Twelve frames 0.23 s apart on the light clock, each drawn twice to settle, handed to look
// with its step.
template <class Look>
void over_flicker_frames(testing::LitWorldHarness& h, Look look) {
    for (int k = 0; k < 12; ++k) {
        h.world().resource_mut<visuals::LightClock>() = visuals::LightClock::pinned(20.0f + 0.23f * float(k));
        for (int i = 0; i < 2; ++i) h.frame();
        const auto image = h.read();
        ASSERT_TRUE(image.has_value());
        look(k, *image);
    }
}

// The glow world drawn once by night or day, its picture kept under `name`.
struct GlowCapture {
    std::unique_ptr<testing::LitWorldHarness> h;
    renderer::image::Rgba8Image image;
};

std::optional<GlowCapture> glow_capture(bool night, const char* name) {
    auto h = glow_world(night);
    EXPECT_TRUE(h) << "the glow world was built";
    if (!h) return std::nullopt;
    auto image = h->read();
    EXPECT_TRUE(image.has_value()) << "the glow world's picture was read back";
    if (!image) return std::nullopt;
    keep_png(*image, name);
    return GlowCapture{std::move(h), std::move(*image)};
}

TEST(BlockGlowGpu, AtNightGlowingFacesAreBrightWithoutClipping) {
    const auto capture = glow_capture(true, "block_glow_night.png");
    ASSERT_TRUE(capture);
    const auto& h = capture->h;
    const auto image = &capture->image;
    for (const auto& [name, block] : {std::pair{"lantern", LANTERN}, std::pair{"glow crystal", CRYSTAL}}) {
        const FaceLook f = face_look(*image, face_pixels(*h, block));
        EXPECT_GT(f.p90, 170.0) << name << ": a glowing face is bright at night";
        EXPECT_LT(f.max_channel, 255) << name << ": and not washed out to white";
    }
}

TEST(BlockGlowGpu, ByDayTheGlowCrystalAndTheMagmaStandOutAgainstTheBlocksBesideThem) {
    const auto capture = glow_capture(false, "block_glow_day.png");
    ASSERT_TRUE(capture);
    const auto& h = capture->h;
    const auto image = &capture->image;
    const double crystal = face_look(*image, face_pixels(*h, CRYSTAL)).mean;
    // The wall's face beside the crystal, above it: the same sun and sky on the same stone.
    double wall = 0.0;
    int n = 0;
    for (float x = 26.2f; x <= 28.8f; x += 0.2f, ++n) wall += testing::area_luma(*image, h->pixel_of({x, 10.5f, 20.0f}), 1);
    wall /= double(n);
    EXPECT_GT(crystal, 1.35 * wall) << "crystal " << crystal << ", stone " << wall;
    // The magma's brightest tenth against the sunlit grass a block beside the pool.
    const FaceLook magma = face_look(*image, magma_pixels(*h));
    double grass = 0.0;
    n = 0;
    for (float x = 18.2f; x <= 19.8f; x += 0.2f, ++n) grass += testing::area_luma(*image, h->pixel_of({x, 9.0f, 11.5f}), 1);
    grass /= double(n);
    // Glowing in its own orange, its seams read about as bright as the sunlit grass; tinted by
    // its dark red texture as well, they stayed at two thirds of it.
    EXPECT_GT(magma.p90, 0.85 * grass) << "the magma's glowing seams: p90 " << magma.p90 << ", grass " << grass;
}

// The lantern's panes flicker with the flame behind them, though the light it throws does not:
// a pane that glowed as steadily as its wall was the old look.
TEST(BlockGlowGpu, ALanternLitWallHoldsSteadyWhereTheTorchFlickersItsOwn) {
    auto h = glow_world(true);
    ASSERT_TRUE(h);
    // Above the lantern, where its light is two levels down and the torch's seven blocks off
    // still reaches; and the wall over the torch.
    const glm::ivec2 by_lantern = h->pixel_of({8.5f, 10.5f, 20.0f}), by_torch = h->pixel_of({15.5f, 10.5f, 20.0f});
    const std::vector<glm::ivec2> panes = face_pixels(*h, LANTERN);
    std::vector<double> lantern, torch, pane;
    ASSERT_NO_FATAL_FAILURE(over_flicker_frames(*h, [&](int k, const auto& image) {
        if (k == 0) keep_png(image, "block_glow_flicker.png");
        lantern.push_back(testing::area_luma(image, by_lantern, 2));
        torch.push_back(testing::area_luma(image, by_torch, 2));
        pane.push_back(face_look(image, panes).mean);
    }));
    EXPECT_GT(torch.front(), 20.0) << "the torch lights its wall";
    EXPECT_GT(spread(torch), 1.0) << "the torch's wall flickers";
    EXPECT_LT(spread(lantern), 0.3) << "the lantern's wall holds steady";
    EXPECT_GE(spread(pane), 2.0) << "the lantern's panes flicker";
}

// Halfway between the torch and a glow crystal the wall's red is the torch's and its green and
// blue the crystal's: the red wavers with the torch, the crystal's colours hold, though the
// brightest channel, which sets how the light falls off, is the wavering red.
TEST(BlockGlowGpu, AWallBetweenATorchAndAGlowCrystalWaversOnlyInTheTorchsRed) {
    auto h = glow_world(true, true);
    ASSERT_TRUE(h);
    const glm::ivec2 between = h->pixel_of({17.5f, 9.5f, 20.0f});
    std::vector<double> red, green, blue;
    ASSERT_NO_FATAL_FAILURE(over_flicker_frames(*h, [&](int, const auto& image) {
        double sum[3] = {0.0, 0.0, 0.0};
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) {
                const glm::ivec3 c = testing::rgb_at(image, between + glm::ivec2(dx, dy));
                sum[0] += c.x, sum[1] += c.y, sum[2] += c.z;
            }
        red.push_back(sum[0] / 25.0);
        green.push_back(sum[1] / 25.0);
        blue.push_back(sum[2] / 25.0);
    }));
    EXPECT_GT(green.front(), 20.0) << "the crystal lights the wall";
    EXPECT_GT(spread(red), 1.0) << "the torch's red flickers";
    EXPECT_LT(spread(green), 0.3) << "the crystal's green holds steady";
    EXPECT_LT(spread(blue), 0.3) << "the crystal's blue holds steady";
}

// The grass before the torch, along the line x = 15.5 towards -z: the torch's light falls off
// across each block as smoothly as from one block to the next, with no step at the block edges.
TEST(BlockGlowGpu, TorchLightRunsAcrossTheBlockEdgesOfTheGroundWithoutSteps) {
    const auto capture = glow_capture(true, "block_glow_ground.png");
    ASSERT_TRUE(capture);
    const auto& h = capture->h;
    const auto image = &capture->image;
    // The mean luma of a row of points across the block's middle at z (x 15.1..15.9).
    const auto row = [&](float z) {
        double sum = 0.0;
        for (int i = 0; i < 9; ++i) sum += testing::area_luma(*image, h->pixel_of({15.1f + 0.1f * float(i), 9.0f, z}), 0);
        return sum / 9.0;
    };
    double steps = 0.0, falls = 0.0;
    for (const float edge : {17.0f, 16.0f, 15.0f}) {
        const double step = row(edge + 0.08f) - row(edge - 0.08f);
        const double fall = row(edge + 0.5f) - row(edge - 0.5f);
        EXPECT_GT(fall, 0.0) << "the light falls off away from the torch over the edge at z " << edge;
        steps += std::fabs(step);
        falls += fall;
    }
    // Cell by cell the whole fall from one block's middle to the next came at the edge (about
    // as large as the fall itself); blended it takes its share of the 0.16 blocks measured.
    EXPECT_LT(steps, 0.45 * falls) << "steps at the edges " << steps << " against the falls over a block " << falls;
}

// The flickering share of the torch's light wavers by 4 x 4 x 4 clusters. Over the stepped clock
// the ground before the torch changes across the edges where one cluster meets the next (x 16
// and z 16, beside the torch's own cluster) no more than across the block edges inside the
// cluster: a flicker taken cluster by cluster put a square of brighter or darker grass there,
// its edges stepping twice as much as the block edges over the frames.
TEST(BlockGlowGpu, FlickeringTorchLightShowsNoStepAtTheFlickerClustersEdges) {
    auto h = glow_world(true);
    ASSERT_TRUE(h);
    // Points on the ground 0.08 either side of an edge, as (x, z).
    struct Edge {
        glm::vec2 a, b;
    };
    const Edge cluster_edges[] = {{{15.92f, 16.5f}, {16.08f, 16.5f}}, {{15.92f, 17.5f}, {16.08f, 17.5f}},
                                  {{15.5f, 15.92f}, {15.5f, 16.08f}}, {{14.5f, 15.92f}, {14.5f, 16.08f}}};
    const Edge block_edges[] = {{{14.92f, 16.5f}, {15.08f, 16.5f}}, {{14.92f, 17.5f}, {15.08f, 17.5f}},
                                {{15.5f, 16.92f}, {15.5f, 17.08f}}, {{14.5f, 16.92f}, {14.5f, 17.08f}}};
    double at_clusters = 0.0, at_blocks = 0.0;
    ASSERT_NO_FATAL_FAILURE(over_flicker_frames(*h, [&](int, const auto& image) {
        const auto steps = [&](const auto& edges) {
            double sum = 0.0;
            for (const Edge& e : edges)
                sum += std::fabs(testing::area_luma(image, h->pixel_of({e.a.x, 9.0f, e.a.y}), 0) -
                                 testing::area_luma(image, h->pixel_of({e.b.x, 9.0f, e.b.y}), 0));
            return sum;
        };
        at_clusters += steps(cluster_edges);
        at_blocks += steps(block_edges);
    }));
    EXPECT_GT(at_blocks, 0.0) << "the torch's light falls off over the ground";
    EXPECT_LT(at_clusters, 1.3 * at_blocks) << "steps at the cluster edges " << at_clusters << ", at the block edges " << at_blocks;
}

// A torch on the grass two blocks from the centre chunk's edge lights the ground of the chunk
// beside it as well: across that edge, where the face light blends with cells of another chunk
// and its page, the light falls off as smoothly as across a block edge, along either axis.
TEST(BlockGlowGpu, TorchLightRunsAcrossAChunkEdgeWithoutAStep) {
    struct Case {
        const char* name;
        int axis;  // 0: the edge at x = 32, 2: at z = 32
    };
    for (const Case c : {Case{"across x", 0}, Case{"across z", 2}}) {
        SCOPED_TRACE(c.name);
        const int across = 2 - c.axis;
        // A world point at `along` on the edge's axis and `side` on the other, on the ground's top.
        const auto at = [&](float along, float side) {
            glm::vec3 p{0.0f, 9.0f, 0.0f};
            p[c.axis] = along;
            p[across] = side;
            return p;
        };
        glm::ivec3 torch{0, 9, 0};
        torch[c.axis] = 29;
        torch[across] = 14;
        voxel_core::Chunk centre = testing::grass_ground_chunk(blocks::DIRT);
        voxel_core::chunk_set_block(centre, {std::uint8_t(torch.x), std::uint8_t(torch.y), std::uint8_t(torch.z)}, blocks::TORCH);
        // Looking along the other axis at the edge, from eight blocks back and four up.
        testing::LitView view = glow_view(true);
        view.look_at = at(32.0f, 14.5f);
        view.eye = at(32.0f, 6.5f) + glm::vec3(0.0f, 4.0f, 0.0f);
        // A ring of two, so that the chunk beside the centre is meshed as well.
        auto h = lit_ground_world(view, centre, 2);
        ASSERT_TRUE(h);
        const auto image = h->read();
        ASSERT_TRUE(image.has_value());
        // The mean luma of a row of points across the torch's line of blocks at `along`.
        const auto row = [&](float along) {
            double sum = 0.0;
            for (int i = 0; i < 9; ++i) sum += testing::area_luma(*image, h->pixel_of(at(along, 14.1f + 0.1f * float(i))), 0);
            return sum / 9.0;
        };
        const double step = row(31.92f) - row(32.08f);
        const double fall = row(31.5f) - row(32.5f);
        EXPECT_GT(row(32.5f), 10.0) << "the torch lights the chunk beside its own";
        EXPECT_GT(fall, 0.0) << "the light falls off away from the torch over the chunk edge";
        // As over a block edge in the torch's own chunk (the ground test above).
        EXPECT_LT(std::fabs(step), 0.45 * fall) << "step at the chunk edge " << step << " against the fall over a block " << fall;
    }
}

}  // namespace
}  // namespace client::render
