// The heat haze drawn offscreen. Over a fire in the mirrored cave its card shimmers the
// picture inside its rectangle on screen and nowhere else, and with the haze switched off
// the frame is the one drawn before it came, with no transmissive pass. By day, between blocks,
// a card shimmers what stands behind the near side of its hot air and leaves every bit of the
// block before that side as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "client/spans/frame_spans.hpp"
#include "client/fire/clusters.hpp"
#include "client/fire/fire_cubes.hpp"
#include "client/fire/fire_plugin.hpp"
#include "client/fire/flame_scans.hpp"
#include "client/fire/haze.hpp"
#include "client/light/gpu_tests/light_scene.hpp"
#include "client/light/light_plugin.hpp"
#include "client/light/occupancy.hpp"
#include "client/light/sky.hpp"
#include "client/render/gpu_tests/gpu_support.hpp"
#include "client/torches/torch_plugin.hpp"
#include "client/visuals/fire_quality.hpp"
#include "client/visuals/profile.hpp"
#include "renderer/image/png.hpp"
#include "test_paths.hpp"

namespace client::render {
namespace {

using game::mirror::ClientWorld;
namespace cl = client::light;
namespace blocks = voxel_core::blocks;

void keep_png(const renderer::image::Rgba8Image& img, const char* name) {
    const auto dir = testing::scratch_dir();
    ASSERT_TRUE(renderer::image::save_png(dir / name, img));
    std::filesystem::copy_file(dir / name, std::filesystem::path(TZN_TEST_SCRATCH) / name,
                               std::filesystem::copy_options::overwrite_existing);
}

bool has_span(renderer::Renderer& r, const std::string& name) {
    const auto& spans = r.gpu_timings();
    return std::any_of(spans.begin(), spans.end(), [&](const auto& s) { return s.first == name; });
}

// The pixels a card covers: the screen box of its quad's corners as the shader turns it to
// the camera (along the view's right and up), two pixels wider each way.
client::fire::CardRect card_rect(const testing::LitWorldHarness& h, const testing::LitView& view,
                                 const client::fire::HazeCardValues& card) {
    const renderer::CameraPose pose = renderer::look_at(view.eye, view.look_at, {0.0f, 1.0f, 0.0f});
    const glm::vec3 right = pose.rotation * glm::vec3(1.0f, 0.0f, 0.0f), up = pose.rotation * glm::vec3(0.0f, 1.0f, 0.0f);
    glm::vec2 lo(1e9f), hi(-1e9f);
    for (const glm::vec2 c : {glm::vec2(-1, -1), glm::vec2(1, -1), glm::vec2(1, 1), glm::vec2(-1, 1)}) {
        const glm::vec2 p(h.pixel_of(card.centre + right * (c.x * card.size) + up * (c.y * 1.6f * card.size)));
        lo = glm::min(lo, p);
        hi = glm::max(hi, p);
    }
    return {lo.x - 2.0f, lo.y - 2.0f, hi.x + 3.0f, hi.y + 3.0f};
}

// The haze switched off until a test turns it on, and the chunks about the eye meshed.
void start_haze_off(engine::App& app, const glm::vec3& eye) {
    visuals::FeatureSwitches switches;
    switches.set(visuals::Feature::Haze, false);
    app.insert_resource(switches);
    app.world().spawn(visuals::Transform{eye}, visuals::ChunkViewer{});
}

// The change between two pictures, magnified, for a person to look at.
renderer::image::Rgba8Image difference(const renderer::image::Rgba8Image& a, const renderer::image::Rgba8Image& b) {
    renderer::image::Rgba8Image d = a;
    for (std::size_t i = 0; i + 3 < a.pixels.size(); i += 4) {
        int sum = 0;
        for (std::size_t k = 0; k < 3; ++k) sum += std::abs(int(a.pixels[i + k]) - int(b.pixels[i + k]));
        const auto v = static_cast<std::uint8_t>(std::min(255, sum * 8));
        d.pixels[i] = d.pixels[i + 1] = d.pixels[i + 2] = v;
        d.pixels[i + 3] = 255;
    }
    return d;
}

TEST(FireHazeGpu, ACardOverAFireShimmersItsRectangleAloneAndTheSwitchTakesItAway) {
    testing::LitView view;
    view.eye = {14.5f, 6.5f, -5.0f};
    view.look_at = {14.5f, 6.0f, 8.5f};
    view.sun_elevation_deg = -20.0f;  // night: the fire lights the cave
    view.ev100 = 3.0f;
    view.shadows = true;
    view.width = 320;
    view.height = 180;
    testing::LitWorldHarness h(view, [&](engine::App& app) {
        start_haze_off(app, view.eye);
        app.add_plugin(cl::LightPlugin{});
        app.add_plugin(cl::SkyPlugin{});
        app.add_plugin(cl::AoPlugin{});
        app.add_plugin(client::torches::TorchPlugin{});
        app.add_plugin(client::fire::FirePlugin{});
    });
    ASSERT_TRUE(h.ready());
    h.world().insert_resource(cl::LightClock::pinned(125.5f));
    testing::mirror_hill(h, false);
    h.settle(6, 400);
    // A 3 x 3 fire on planks in the cave's middle.
    for (std::int32_t z = 7; z <= 9; ++z)
        for (std::int32_t x = 13; x <= 15; ++x) {
            auto& mirror = h.world().resource_mut<ClientWorld>();
            ASSERT_TRUE(mirror.set_block({x, 3, z}, blocks::PLANKS, h.world()));
            ASSERT_TRUE(mirror.set_block({x, 4, z}, blocks::FIRE, h.world()));
        }
    const auto& cubes = h.world().resource<client::fire::FireCubes>();
    const auto& flames = h.world().resource<client::fire::FlameMeshing>();
    const auto& stats = h.world().resource<client::fire::FireStats>();
    const auto& haze = h.world().resource<client::fire::HazeCards>();
    // Frames until the state a picture stands for is in, then three more and the picture.
    const auto picture_once = [&](const char* what, const std::function<bool()>& done) -> std::optional<renderer::image::Rgba8Image> {
        int n = 0;
        for (; n < 2000; ++n) {
            h.frame();
            const bool idle = flames.queue.empty() && flames.inflight.empty() && cubes.jobs.empty() && cubes.queue.empty();
            if (idle && stats.cells == 9 && !cubes.shown.empty() && done()) break;
        }
        EXPECT_LT(n, 2000) << what;
        for (int i = 0; i < 3; ++i) h.frame();
        auto img = h.read();
        EXPECT_TRUE(img.has_value()) << what << ": no picture";
        return img;
    };

    const auto before = picture_once("the fire never settled", [&] { return stats.haze == 0; });
    ASSERT_TRUE(before);
    EXPECT_TRUE(haze.cards.empty());
    EXPECT_FALSE(has_span(h.renderer(), "transmissive")) << "no cards, no transmissive pass";
    EXPECT_FALSE(has_span(h.renderer(), "opaque_copy")) << "no cards, no copy of the scene";

    h.world().resource_mut<visuals::FeatureSwitches>().set(visuals::Feature::Haze, true);
    const auto hazy = picture_once("the card never came", [&] { return stats.haze == 1; });
    ASSERT_TRUE(hazy);
    ASSERT_EQ(haze.cards.size(), 1u);
    const client::fire::HazeCardValues card = haze.cards[0];
    EXPECT_EQ(card.strength, 1.0f);
    EXPECT_GT(card.size, 0.05f);
    EXPECT_TRUE(has_span(h.renderer(), "transmissive"));
    EXPECT_TRUE(has_span(h.renderer(), "opaque_copy"));
    EXPECT_EQ(h.renderer().stats().not_ready, 0u) << "the haze pipeline built";

    h.world().resource_mut<visuals::FeatureSwitches>().set(visuals::Feature::Haze, false);
    const auto after = picture_once("the card never went", [&] { return stats.haze == 0; });
    ASSERT_TRUE(after);
    EXPECT_FALSE(has_span(h.renderer(), "transmissive"));
    EXPECT_FALSE(has_span(h.renderer(), "opaque_copy"));

    keep_png(*before, "fire_haze_before.png");
    keep_png(*hazy, "fire_haze.png");
    keep_png(*after, "fire_haze_off.png");
    keep_png(difference(*hazy, *before), "fire_haze_difference.png");

    // The fire's light flickers from frame to frame by a level or two; the haze moves whole edges.
    const client::fire::CardRect rect = card_rect(h, view, card);
    const auto inside = [&](std::uint32_t x, std::uint32_t y) {
        const float cx = float(x) + 0.5f, cy = float(y) + 0.5f;
        return cx >= rect.min_x && cx <= rect.max_x && cy >= rect.min_y && cy <= rect.max_y;
    };
    struct Moved {
        std::size_t inside = 0, outside = 0;
        int most_outside = 0;
    };
    const auto moved = [&](const renderer::image::Rgba8Image& a, const renderer::image::Rgba8Image& b) {
        Moved m;
        for (std::uint32_t y = 0; y < a.height; ++y)
            for (std::uint32_t x = 0; x < a.width; ++x) {
                const std::size_t i = 4 * (std::size_t(y) * a.width + x);
                int d = 0;
                for (std::size_t k = 0; k < 3; ++k) d += std::abs(int(a.pixels[i + k]) - int(b.pixels[i + k]));
                if (inside(x, y)) {
                    m.inside += d > 12;
                } else {
                    m.outside += d > 12;
                    m.most_outside = std::max(m.most_outside, d);
                }
            }
        return m;
    };
    const Moved by_haze = moved(*before, *hazy), by_switch = moved(*before, *after);
    const std::string where = std::to_string(rect.min_x) + ".." + std::to_string(rect.max_x) + " x " + std::to_string(rect.min_y) +
                              ".." + std::to_string(rect.max_y);
    EXPECT_GT(by_haze.inside, 100u) << "pixels the haze moved inside its card " << where;
    EXPECT_EQ(by_haze.outside, 0u) << "and none outside it; the most outside " << by_haze.most_outside;
    EXPECT_LT((rect.max_x - rect.min_x) * (rect.max_y - rect.min_y), 0.5f * float(view.width * view.height))
        << "the card leaves most of the picture outside it";
    EXPECT_EQ(by_switch.inside + by_switch.outside, 0u) << "with the haze off the frame is the one before it came";
    const auto all = [](std::uint32_t, std::uint32_t) { return true; };
    const auto shimmer = client::fire::measure_card_shimmer(before->pixels, hazy->pixels, before->width, std::span(&rect, 1), all);
    const auto flicker = client::fire::measure_card_shimmer(before->pixels, after->pixels, before->width, std::span(&rect, 1), all);
    ASSERT_TRUE(shimmer && flicker);
    EXPECT_GT(shimmer->inside, 4.0f * std::max(shimmer->outside, flicker->inside))
        << "the card's shimmer " << shimmer->inside << " against the flicker outside " << shimmer->outside
        << " and inside once it is off " << flicker->inside;
}

// Daylight over a grass floor (top at y = 9) and, in the centre chunk, a brick wall across the
// view at z = 17, a stone-brick block hanging at z = 13 left of the middle and a cobblestone
// pillar at z = 10 right of it (the view looks along +z, so +x is to the left).
voxel_core::Chunk haze_depth_chunk() {
    voxel_core::Chunk c = testing::grass_ground_chunk(blocks::DIRT);
    for (std::uint8_t y = 9; y < 23; ++y)
        for (std::uint8_t x = 6; x < 27; ++x) voxel_core::chunk_set_block(c, {x, y, 17}, blocks::BRICKS);
    voxel_core::chunk_set_block(c, {16, 11, 13}, blocks::STONE_BRICKS);
    for (std::uint8_t y = 9; y < 13; ++y) voxel_core::chunk_set_block(c, {15, y, 10}, blocks::COBBLESTONE);
    return c;
}

// The pixels of a face on screen, inclusive, within `inset` pixels of its edges or beyond them.
struct PixelBox {
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    bool holds(std::uint32_t x, std::uint32_t y) const { return int(x) >= x0 && int(x) <= x1 && int(y) >= y0 && int(y) <= y1; }
};
PixelBox face_box(const testing::LitWorldHarness& h, glm::vec3 a, glm::vec3 b, int inset) {
    const glm::ivec2 pa = h.pixel_of(a), pb = h.pixel_of(b);
    const glm::ivec2 lo = glm::min(pa, pb), hi = glm::max(pa, pb);
    return {lo.x + inset, lo.y + inset, hi.x - 1 - inset, hi.y - 1 - inset};
}

// The card between them (its centre at z = 14) is tested at the near side of its hot air, 1.9 m
// nearer at z = 12.1: the hanging block within that air shimmers with the wall behind, and the
// pillar before it keeps every bit of its pixels, as does everything outside the card.
TEST(FireHazeGpu, ACardShimmersWhatStandsBehindTheNearSideOfItsAirAndLeavesWhatIsBeforeItBitForBit) {
    testing::LitView view;
    view.eye = {16.0f, 12.5f, 6.0f};
    view.look_at = {16.0f, 12.5f, 20.0f};
    view.sun_elevation_deg = 40.0f;
    view.sun_azimuth_deg = -120.0f;  // behind the eye: the faces seen are sunlit
    view.shadows = false;
    view.tonemap = false;  // the tone map's noise against banding moves with the frame count
    view.width = 320;
    view.height = 180;
    testing::LitWorldHarness h(view, [&](engine::App& app) {
        start_haze_off(app, view.eye);
        app.add_plugin(cl::AoPlugin{});
        // The haze alone, fed one fire cluster by hand: no flames, smoke or fire light move the picture.
        app.insert_resource(client::fire::FireClusters{});
        app.insert_resource(client::fire::BurningCells{});
        app.insert_resource(client::fire::FlameMeshing{});
        app.insert_resource(visuals::FireQuality{});
        app.insert_resource(client::fire::FireStats{});
        if (!app.world().has_resource<client::spans::FrameSpans>()) app.insert_resource(client::spans::FrameSpans{});
        app.configure_sets(engine::Update, engine::sets(client::fire::FIRE_SYSTEMS));
        app.add_plugin(client::fire::HazePlugin{});
    });
    ASSERT_TRUE(h.ready());
    for (std::int32_t z = -1; z <= 1; ++z)
        for (std::int32_t x = -1; x <= 1; ++x) {
            h.mirror({x, -1, z}, voxel_core::Chunk(blocks::STONE));
            h.mirror({x, 0, z}, x == 0 && z == 0 ? haze_depth_chunk() : testing::grass_ground_chunk(blocks::DIRT));
            h.mirror({x, 1, z}, voxel_core::Chunk());
        }
    ASSERT_LT(h.settle(6, 400), 400) << "the chunk meshes never settled";
    // A cluster of 4 cells at full heat: a card 1.9 half wide, its centre 1.19 over the centroid.
    client::fire::FireCluster cluster;
    cluster.id = 1;
    cluster.count = 4;
    cluster.heat = 1.0f;
    cluster.centroid = {16.0f, 11.31f, 14.0f};
    h.world().resource_mut<client::fire::FireClusters>().clusters.push_back(cluster);
    const auto& stats = h.world().resource<client::fire::FireStats>();
    const auto& haze = h.world().resource<client::fire::HazeCards>();
    const auto picture = [&](const char* what, std::uint32_t cards) -> std::optional<renderer::image::Rgba8Image> {
        for (int n = 0; n < 50 && stats.haze != cards; ++n) h.frame();
        EXPECT_EQ(stats.haze, cards) << what;
        for (int i = 0; i < 3; ++i) h.frame();
        auto img = h.read();
        EXPECT_TRUE(img.has_value()) << what << ": no picture";
        return img;
    };
    const auto before = picture("no card", 0);
    h.world().resource_mut<visuals::FeatureSwitches>().set(visuals::Feature::Haze, true);
    const auto hazy = picture("the card never came", 1);
    ASSERT_EQ(haze.cards.size(), 1u);
    const client::fire::HazeCardValues card = haze.cards[0];
    EXPECT_TRUE(has_span(h.renderer(), "transmissive"));
    EXPECT_EQ(h.renderer().stats().not_ready, 0u) << "the haze pipeline built";
    h.world().resource_mut<visuals::FeatureSwitches>().set(visuals::Feature::Haze, false);
    const auto after = picture("the card never went", 0);
    ASSERT_TRUE(before && hazy && after);
    keep_png(*before, "haze_depth_before.png");
    keep_png(*hazy, "haze_depth.png");
    keep_png(difference(*hazy, *before), "haze_depth_difference.png");
    ASSERT_NEAR(card.centre.z, 14.0f, 1e-4f);
    ASSERT_NEAR(card.size, 1.9f, 1e-4f);

    const client::fire::CardRect rect = card_rect(h, view, card);
    const auto in_card = [&](std::uint32_t x, std::uint32_t y) {
        const float cx = float(x) + 0.5f, cy = float(y) + 0.5f;
        return cx >= rect.min_x && cx <= rect.max_x && cy >= rect.min_y && cy <= rect.max_y;
    };
    // The front faces two pixels in from their edges, and two pixels beyond them where the
    // ripples may carry the wall's pixels across the edge.
    const PixelBox pillar = face_box(h, {15.0f, 13.0f, 10.0f}, {16.0f, 9.0f, 10.0f}, 2);
    const PixelBox pillar_edge = face_box(h, {15.0f, 13.0f, 10.0f}, {16.0f, 9.0f, 10.0f}, -2);
    const PixelBox hanging = face_box(h, {16.0f, 12.0f, 13.0f}, {17.0f, 11.0f, 13.0f}, 2);
    const PixelBox hanging_edge = face_box(h, {16.0f, 12.0f, 13.0f}, {17.0f, 11.0f, 13.0f}, -2);
    const auto same = [](const renderer::image::Rgba8Image& a, const renderer::image::Rgba8Image& b, std::size_t i) {
        return std::equal(a.pixels.begin() + std::ptrdiff_t(4 * i), a.pixels.begin() + std::ptrdiff_t(4 * i + 4),
                          b.pixels.begin() + std::ptrdiff_t(4 * i));
    };
    struct Region {
        const char* name;
        std::size_t at_least;  // pixels of the region inside the card
        bool shimmers;
        std::size_t pixels = 0, moved = 0;
    };
    std::array<Region, 3> regions{{{"the pillar before the air", 1500, false},
                                   {"the block within the air", 200, true},
                                   {"the wall behind the card", 2000, true}}};
    std::size_t outside_moved = 0, switch_moved = 0;
    for (std::uint32_t y = 0; y < view.height; ++y)
        for (std::uint32_t x = 0; x < view.width; ++x) {
            const std::size_t i = std::size_t(y) * view.width + x;
            const bool moved = !same(*before, *hazy, i);
            switch_moved += !same(*before, *after, i);
            Region* r = nullptr;
            if (!in_card(x, y)) {
                outside_moved += moved;
            } else if (pillar.holds(x, y)) {
                r = &regions[0];
            } else if (pillar_edge.holds(x, y)) {
            } else if (hanging.holds(x, y)) {
                r = &regions[1];
            } else if (!hanging_edge.holds(x, y)) {
                r = &regions[2];
            }
            if (r != nullptr) {
                ++r->pixels;
                r->moved += moved;
            }
        }
    ASSERT_EQ(switch_moved, 0u) << "without the card the frame is the same bit for bit";
    EXPECT_EQ(outside_moved, 0u) << "nothing outside the card moves";
    for (const Region& r : regions) {
        EXPECT_GE(r.pixels, r.at_least) << r.name << " lies inside the card";
        if (r.shimmers)
            EXPECT_GT(r.moved, r.pixels / 4) << r.name << " shimmers: " << r.moved << " of " << r.pixels << " pixels moved";
        else
            EXPECT_EQ(r.moved, 0u) << r.name << " keeps every bit: " << r.moved << " of " << r.pixels << " pixels moved";
    }
    const auto shimmer = client::fire::measure_card_shimmer(before->pixels, hazy->pixels, before->width, std::span(&rect, 1),
                                                            [&](std::uint32_t x, std::uint32_t y) { return !pillar_edge.holds(x, y); });
    ASSERT_TRUE(shimmer);
    EXPECT_GT(shimmer->inside, 1.0f / 255.0f) << "the ripples move whole mortar lines";
}

}  // namespace
}  // namespace client::render
