/*
 * Tests the HUD panel checks and the world point probes on images painted by hand. Scene draws
 * striped panels on an even sky, and StressShot colours the spots where probed world points land.
 * The tests then spoil one thing at a time and mostly compare the whole error text, so the wording
 * and the panel or probe named first are fixed here too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "client/scene_harness/capture_files.hpp"
#include "client/scene_harness/hud_panels.hpp"
#include "client/scene_harness/image_metrics.hpp"
#include "client/scene_harness/table.hpp"
#include "client/tests/rgba_pixels.hpp"

namespace client::scene_harness::scene_harness_hud_panels_test {
namespace {

using Image = std::vector<std::uint8_t>;

using client_test::filled;
using client_test::set_pixel;

// Black and white stripes one column wide over the rectangle: luma std-dev 0.5.
void stripes(Image& img, std::uint32_t w, const PanelRect& r) {
    // The rectangle's right and bottom edges are exclusive. An even width holds as many black
    // columns as white ones, which the 0.5 relies on.
    for (std::uint32_t y = r.y0; y < r.y1; ++y)
        for (std::uint32_t x = r.x0; x < r.x1; ++x) {
            const std::uint8_t v = (x % 2) ? 255 : 0;
            set_pixel(img, w, x, y, v, v, v);
        }
}

TEST(HudPanels, RectsRoundHalvesAwayFromZeroAndHoldAtZero) {
    struct Case {
        PanelNode node;
        PanelRect want;
    };
    // A node holds a size and then a centre, and each edge is the centre plus or minus half the
    // size: 20.5 - 5 = 15.5. In the admin row x runs from -3 to 7 and the -3 becomes 0. A NaN
    // centre ends up at 0 without touching the other axis.
    const Case cases[] = {
        {{"chat", {10.0f, 4.0f}, {20.5f, 30.0f}}, {"chat", 16, 28, 26, 32}},   // 15.5 -> 16, 25.5 -> 26
        {{"admin", {10.0f, 10.0f}, {2.0f, -1.0f}}, {"admin", 0, 0, 7, 4}},      // held at 0
        {{"hotbar", {-6.0f, 2.0f}, {50.0f, 9.0f}}, {"hotbar", 47, 8, 53, 10}},  // negative width: ordered
        {{"chat", {0.0f, 0.0f}, {NAN, 3.0f}}, {"chat", 0, 3, 0, 3}},
    };
    for (const Case& c : cases) EXPECT_EQ(hud_panel_rect(c.node), c.want) << c.want.name;
}

TEST(HudPanels, StdDevMatchesTheValuesRecomputedFromPixels) {
    // Half black, half white: 0.5; one grey level: 0; 0 and 51 alternating: 0.1 (in 0..1 luma).
    Image half = filled(4, 1, 0, 0, 0);
    set_pixel(half, 4, 2, 0, 255, 255, 255);
    set_pixel(half, 4, 3, 0, 255, 255, 255);
    EXPECT_NEAR(luma_std_dev(half), 0.5, 1e-9);
    EXPECT_EQ(luma_std_dev(filled(3, 3, 77, 77, 77)), 0.0);
    Image fifth = filled(2, 1, 51, 51, 51);
    set_pixel(fifth, 2, 0, 0, 0, 0, 0);
    // Grey 51 is 51/255 = 0.2, so values 0 and 0.2 have mean 0.1 and each lies 0.1 from it.
    EXPECT_NEAR(luma_std_dev(fifth), 0.1, 1e-6);
    // An empty image gives 0 and no division by a zero pixel count.
    EXPECT_EQ(luma_std_dev({}), 0.0);
}

// A capture that passes, for each test to spoil. The panels are in name order, so index 1 is the
// chat and 2 the hotbar. The hotbar's columns 60 to 139 lie between the other two panels, which
// keeps their stripes out of its sky band. Stripes are painted only at construction, so a test
// that moves a panel must paint again.
struct Scene {
    static constexpr std::uint32_t W = 200, H = 200;
    Image img = filled(W, H, 120, 160, 230);
    std::vector<PanelRect> panels{{"admin", 140, 90, 190, 150}, {"chat", 10, 100, 60, 140}, {"hotbar", 60, 170, 140, 195}};
    Scene() {
        for (const PanelRect& p : panels) stripes(img, W, p);
    }
    std::string check() const {
        const auto r = hud_panel_lumas(img, W, H, panels);
        return r ? std::string("ok") : r.error();
    }
};

TEST(HudPanels, LumasJudgeEachPanelAndItsSkyBand) {
    Scene ok;
    EXPECT_EQ(ok.check(), "ok");

    Scene no_chat;
    no_chat.panels.erase(no_chat.panels.begin() + 1);
    EXPECT_EQ(no_chat.check(), "expected the admin, chat and hotbar panels, found [\"admin\", \"hotbar\"]");

    Scene high;  // the chat's top at row 79, then at 80 with its band 0..63
    // The sky band is 64 rows high and ends 16 rows above the panel, so a top at 80 leaves exactly
    // rows 0 to 63 and a top at 79 is one row short.
    high.panels[1].y0 = 79;
    EXPECT_EQ(high.check(), "no room for the sky band above the chat panel [10, 79]..[60, 140]");
    high.panels[1].y0 = 80;
    set_pixel(high.img, Scene::W, 30, 64, 0, 0, 0);  // just under the band: ignored
    // The panel now starts at row 80, and rows 80 to 99 were still plain sky.
    stripes(high.img, Scene::W, high.panels[1]);
    EXPECT_EQ(high.check(), "ok");
    // 25 white pixels among the band's 50 x 64 are enough to lift its deviation above 4/255.
    for (std::uint32_t x = 10; x < 60; x += 2) set_pixel(high.img, Scene::W, x, 63, 255, 255, 255);
    const std::string cloudy = high.check();  // a cloud in row 63
    EXPECT_TRUE(cloudy.starts_with("sky above the chat panel: luma std-dev ") && cloudy.ends_with(">= 4/255 (not clear sky)"))
        << cloudy;

    Scene flat;
    flat.img = filled(Scene::W, Scene::H, 120, 160, 230);
    // All three panels are blank here, and the first in name order is the one reported.
    EXPECT_EQ(flat.check(), "admin panel luma std-dev 0.00/255 < 10/255 (HUD not drawn?)");

    Scene outside;
    // The bottom edge is exclusive, so 200 would still fit the image and 201 does not.
    outside.panels[2].y1 = Scene::H + 1;
    EXPECT_EQ(outside.check(), "hotbar panel [60, 170]..[140, 201] empty or outside the image");
}

TEST(HudPanels, CheckSortsTheQueryByName) {
    Scene s;
    std::vector<PanelNode> nodes;
    // Walks the panels backwards so that the nodes arrive as hotbar, chat, admin and the check has
    // to sort them.
    for (auto it = s.panels.rbegin(); it != s.panels.rend(); ++it) {
        const glm::vec2 a{static_cast<float>(it->x0), static_cast<float>(it->y0)};
        const glm::vec2 b{static_cast<float>(it->x1), static_cast<float>(it->y1)};
        // Turns the corners back into the size and centre a node holds.
        nodes.push_back({it->name, b - a, (a + b) / 2.0f});
    }
    EXPECT_TRUE(hud_panels_check(nodes, s.img, Scene::W, Scene::H));
    // Removes admin, the last one pushed; the error still lists the other two by name.
    nodes.pop_back();
    EXPECT_EQ(hud_panels_check(nodes, s.img, Scene::W, Scene::H).error(),
              "expected the admin, chat and hotbar panels, found [\"chat\", \"hotbar\"]");
}

// Where a world point lands in a capture, by the probe's own convention.
std::pair<std::uint32_t, std::uint32_t> project(const CameraTransform& cam, std::uint32_t w, std::uint32_t h, glm::vec3 p) {
    // Moves the point into camera space, where forward is -z. Dividing by the half height of the
    // view at that depth gives -1 to 1 across the frame, and y is flipped because rows count
    // downwards. A point straight ahead in a 960 x 540 image lands on (480, 270). The point must
    // be in front of the camera and inside the frame, as the results are cast to unsigned.
    const glm::vec3 v = glm::inverse(cam.rotation) * (p - cam.translation);
    const float a = -v.z * TAN_HALF_FOV, aspect = static_cast<float>(w) / static_cast<float>(h);
    return {static_cast<std::uint32_t>((v.x / (a * aspect) + 1.0f) * 0.5f * static_cast<float>(w)),
            static_cast<std::uint32_t>((1.0f - v.y / a) * 0.5f * static_cast<float>(h))};
}

void paint_block(Image& img, std::uint32_t w, std::pair<std::uint32_t, std::uint32_t> at, std::uint8_t r, std::uint8_t g,
                 std::uint8_t b) {
    // Paints the 5 x 5 pixels a probe averages. The point must lie at least two pixels from the
    // edges, or the unsigned subtraction wraps.
    for (std::uint32_t y = at.second - 2; y <= at.second + 2; ++y)
        for (std::uint32_t x = at.first - 2; x <= at.first + 2; ++x) set_pixel(img, w, x, y, r, g, b);
}

TEST(HudPanels, WorldPointProbeAveragesTheBlockOrRefuses) {
    const CameraTransform cam{};  // at the origin, looking along -Z
    Image img = filled(9, 9, 10, 20, 30);
    set_pixel(img, 9, 4, 4, 35, 20, 30);  // the centre pixel of the 5 x 5 block
    const auto ahead = probe_world_point(img, 9, 9, cam, {0.0f, 0.0f, -5.0f});
    ASSERT_TRUE(ahead);
    // 24 pixels of red 10 and one of 35 make 275 / 25 = 11.
    EXPECT_FLOAT_EQ(ahead->r, 11.0f);
    EXPECT_FLOAT_EQ(ahead->g, 20.0f);
    EXPECT_EQ(probe_world_point(img, 9, 9, cam, {0.0f, 0.0f, 1.0f}).error(), "[0, 0, 1] is out of the frame");
    // This point is in front of the camera and on its axis, so it is refused for being too near.
    EXPECT_EQ(probe_world_point(img, 9, 9, cam, {0.0f, 0.0f, -0.05f}).error(), "[0, 0, -0.05] is out of the frame");
    // Column (0.9 + 1) * 4.5 = 8.55 -> 8: within two pixels of the right edge.
    EXPECT_EQ(probe_world_point(img, 9, 9, cam, {0.9f * TAN_HALF_FOV, 0.0f, -1.0f}).error(),
              fmt::format("[{}, 0, -1] is out of the frame", 0.9f * TAN_HALF_FOV));
}

// A capture that passes the support check: six red spots up the pillar, six green ones along the
// deck and blue everywhere else.
struct StressShot {
    static constexpr std::uint32_t W = 960, H = 540;
    CameraTransform cam = scene_camera(*scene_row_by_name("ui-hud-stress")->row, 0);
    Image img = filled(W, H, 40, 60, 200);  // blue ground everywhere
    StressShot() {
        // The pillar's cells are at z -14 and end at -13, so -12.99 is just in front of their
        // face. The deck's last row ends at -11, hence -10.99 below.
        for (int y = 65; y <= 70; ++y)
            paint_block(img, W, project(cam, W, H, {16.5f, static_cast<float>(y) + 0.5f, -12.99f}), 220, 40, 40);
        for (float x : {0.5f, 4.5f, 9.5f, 23.5f, 28.5f, 32.5f})
            paint_block(img, W, project(cam, W, H, {x, 71.5f, -10.99f}), 60, 200, 60);
    }
    std::string check() const {
        const auto r = support_probe_check(img, W, H, cam);
        return r ? std::string("ok") : r.error();
    }
};

TEST(HudPanels, SupportProbeWantsARedPillarAndBlueGround) {
    EXPECT_EQ(StressShot{}.check(), "ok");

    // The pillar's 220 - 40 is also 180. A tie fails, so the deck has to be strictly less red.
    StressShot equal;  // deck probe 2 exactly as red as the pillar: R - B = 180
    paint_block(equal.img, StressShot::W, project(equal.cam, StressShot::W, StressShot::H, {9.5f, 71.5f, -10.99f}), 200, 10,
                20);
    EXPECT_EQ(equal.check(), "support: deck probe 2 [9.5, 71.5, -10.99] is as red as the pillar (180)");

    // Blue has to be strictly above green, so a tie fails here as well.
    StressShot teal;  // B equal to G at a ground probe
    paint_block(teal.img, StressShot::W, project(teal.cam, StressShot::W, StressShot::H, {16.5f, 65.01f, -4.5f}), 10, 90,
                90);
    EXPECT_EQ(teal.check(), "support: ground at (16.5, -4.5) is not blue: [10, 90, 90]");

    StressShot turned;  // the structure behind the camera
    turned.cam.rotation = look_to({0.0f, 0.0f, 1.0f});
    // The pillar's lowest point is probed first, and its error comes through without the support
    // prefix.
    EXPECT_EQ(turned.check(), "[16.5, 65.5, -12.99] is out of the frame");
}

// The pillar gives 6 cells and the deck 33 x 5 x 2 = 330, together 336. The deck runs along x
// first, then z, then y, so a new row starts at 6 + 33 = 39 and the upper layer at 6 + 165 = 171.
TEST(HudPanels, StressStructureCells) {
    StressFixtureBlocks cells;
    EXPECT_EQ(cells.size_hint(), (std::pair<std::uint64_t, std::optional<std::uint64_t>>{336, 336}));
    std::vector<std::pair<voxel_core::BlockPos, std::uint16_t>> all;
    while (const auto c = cells.next()) all.push_back(*c);
    ASSERT_EQ(all.size(), 336u);
    // The hint counts what is left, so it reaches 0 once the cells run out.
    EXPECT_EQ(cells.size_hint().first, 0u);
    using P = voxel_core::BlockPos;
    EXPECT_EQ(all[0].first, (P{16, 65, -14}));
    EXPECT_EQ(all[5].first, (P{16, 70, -14}));
    EXPECT_EQ(all[6].first, (P{0, 71, -16}));
    EXPECT_EQ(all[7].first, (P{1, 71, -16}));
    EXPECT_EQ(all[39].first, (P{0, 71, -15}));
    EXPECT_EQ(all[171].first, (P{0, 72, -16}));
    EXPECT_EQ(all[335].first, (P{32, 72, -12}));
    for (const auto& c : all) EXPECT_EQ(c.second, 1u);
}

}  // namespace
}  // namespace client::scene_harness::scene_harness_hud_panels_test
