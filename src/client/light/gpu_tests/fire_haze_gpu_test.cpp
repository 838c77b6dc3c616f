// The heat haze over a fire in the mirrored cave, drawn offscreen: its card shimmers the
// picture inside its rectangle on screen and nowhere else, and with the haze switched off
// the frame is the one drawn before it came, with no transmissive pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "client/fire/fire_cubes.hpp"
#include "client/fire/fire_plugin.hpp"
#include "client/fire/haze.hpp"
#include "client/light/gpu_tests/light_scene.hpp"
#include "client/light/light_plugin.hpp"
#include "client/light/occupancy.hpp"
#include "client/light/sky.hpp"
#include "client/render/gpu_tests/gpu_support.hpp"
#include "client/torches/torch_plugin.hpp"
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
        visuals::FeatureSwitches switches;
        switches.set(visuals::Feature::Haze, false);
        app.insert_resource(switches);
        app.world().spawn(visuals::Transform{view.eye}, visuals::ChunkViewer{});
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

}  // namespace
}  // namespace client::render
