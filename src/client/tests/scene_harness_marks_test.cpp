// The marks scene's footprint check on a made-up capture seen from straight above: footprints
// painted darker than the ground by a chosen drop per surface, judged by the median drop.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/scene_harness/marks_checks.hpp"

namespace client_scene_harness_marks_test {

namespace {

using namespace client::scene_harness;

// The image size that capture() paints and that project() and the checks are handed; the three
// must agree or the painted patches miss the ones being read.
constexpr std::uint32_t W = 320, H = 180;
constexpr std::uint8_t GROUND = 200;

// Five metres above the fixture's ground, looking straight down, image top towards -z.
CaptureCamera overhead() {
    return {glm::angleAxis(-1.5707964f, glm::vec3(1.0f, 0.0f, 0.0f)), glm::vec3(0.0f, 70.0f, -1.8f)};
}

// The pixel the check centres its patch on.
std::pair<int, int> project(const CaptureCamera& c, glm::vec3 p) {
    // The inverse rotation turns the offset from the camera into camera space, where the view runs
    // along -z. a is then half the height seen at that depth and a * W / H half the width, so the
    // ground point straight below the camera lands in the middle of the picture.
    const glm::vec3 v = glm::inverse(c.rotation) * (p - c.translation);
    const float a = -v.z * TAN_HALF_FOV;
    return {static_cast<int>((v.x / (a * W / H) + 1.0f) * 0.5f * W), static_cast<int>((1.0f - v.y / a) * 0.5f * H)};
}

// Grey ground with each footprint's 5 x 5 patch darkened by its surface's next drop.
std::vector<std::uint8_t> capture(const std::vector<double>& sand, const std::vector<double>& snow) {
    std::vector<std::uint8_t> image(4ull * W * H, GROUND);
    const CaptureCamera cam = overhead();
    std::size_t next[2] = {0, 0};
    for (const MarkSpot& m : marks_fixture()) {
        // Other marks take no drop, which keeps the lists in step with the footprints alone.
        if (m.kind != 0) continue;
        const auto& drops = m.surface == 0 ? sand : snow;
        // Each surface walks its own list and starts over at its end, so {0.0} serves all seven
        // footprints while a list of seven gives each its own drop.
        const double drop = drops[next[m.surface]++ % drops.size()];
        const auto [cx, cy] = project(cam, {m.x, 65.0f, m.z - 0.056f});
        // A drop of 0.12 paints 200 * 0.88 = 176 and one of -0.1 paints 220. The drops used below
        // are whole levels of 200, so rounding moves no median; a drop of -0.28 or less would pass
        // 255 and wrap.
        const auto v = static_cast<std::uint8_t>(std::lround(GROUND * (1.0 - drop)));
        for (int y = cy - 2; y <= cy + 2; ++y)
            for (int x = cx - 2; x <= cx + 2; ++x)
                for (int k = 0; k < 3; ++k) image[4 * (static_cast<std::size_t>(y) * W + x) + k] = v;
    }
    return image;
}

TEST(MarksFixture, SevenFootprintsAndTwoOtherMarksOnEachSurface) {
    const std::vector<MarkSpot> spots = marks_fixture();
    ASSERT_EQ(spots.size(), 18u);
    int footprints[2] = {0, 0};
    for (const MarkSpot& s : spots) {
        // floor matters on the sand side: x = -1.38 lies in cell -2, where a bare cast would give
        // -1.
        EXPECT_EQ(s.cell, glm::ivec3(static_cast<int>(std::floor(s.x)), 64, static_cast<int>(std::floor(s.z))));
        EXPECT_EQ(s.block, s.surface == 0 ? 4 : 11);
        EXPECT_EQ(s.x < 0.0f, s.surface == 0) << "sand lies on the -x side, snow on the +x side";
        if (s.kind == 0) ++footprints[s.surface];
    }
    EXPECT_EQ(footprints[0], 7);
    EXPECT_EQ(footprints[1], 7);
    // The order of the list is pinned too: entry 8 is still sand (cell x -4) and entry 9 is
    // already snow.
    EXPECT_EQ(spots[1].x, -1.38f);
    EXPECT_EQ(spots[7].kind, 1);
    EXPECT_EQ(spots[8].cell, glm::ivec3(-4, 64, -4));
    EXPECT_EQ(spots[9].x, 1.38f);
}

TEST(MarksCheck, JudgesTheMedianDropOfEachSurface) {
    // The fourth of seven sorted drops decides: 0.12 here, 0.09 in low. The mean of low is about
    // 0.16, so a check by the mean would let it through.
    const std::vector<double> pass = {0.02, 0.05, 0.08, 0.12, 0.2, 0.3, 0.4};
    const std::vector<double> low = {0.02, 0.05, 0.08, 0.09, 0.2, 0.3, 0.4};
    struct Case {
        const char* what;
        std::vector<double> sand, snow;
        std::optional<std::string> failure;
    };
    const Case cases[] = {
        {"both medians at 0.12", pass, pass, std::nullopt},
        {"snow median 0.09", pass, low, "marks: footprint luma drop sand 0.120, snow 0.090 < 0.1"},
        {"no footprints drawn", {0.0}, {0.0}, "marks: footprint luma drop sand 0.000, snow 0.000 < 0.1"},
        {"footprints lighter than the ground", {-0.1}, {0.5}, "marks: footprint luma drop sand -0.100, snow 0.500 < 0.1"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> info;
        const auto failure = marks_check("marks", capture(c.sand, c.snow), W, H, overhead(), info);
        EXPECT_EQ(failure, c.failure) << c.what;
        // The measured drops go to info on a pass; on a failure they stand in the returned text
        // and info stays empty.
        EXPECT_EQ(info.size(), c.failure ? 0u : 1u) << c.what;
    }
    std::vector<std::string> info;
    ASSERT_FALSE(marks_check("marks", capture(pass, pass), W, H, overhead(), info));
    EXPECT_EQ(info[0], "scene marks: footprint luma drop sand 0.120, snow 0.120 (min 0.1)");
    EXPECT_FALSE(marks_check("decal-axis", capture({0.0}, {0.0}), W, H, overhead(), info)) << "only the marks scene is judged here";
}

TEST(MarksCheck, AFootprintOutsideTheFrameFailsTheCheck) {
    const std::vector<std::uint8_t> image(4ull * W * H, GROUND);
    CaptureCamera far_off = overhead();
    far_off.translation.x = 4.0f;  // the sand's outer footprints leave the frame
    std::vector<std::string> info;
    EXPECT_EQ(marks_check("marks", image, W, H, far_off, info), "[-1.62, 65, 0.24400002] is out of the frame");
    CaptureCamera behind = overhead();
    // Looking down from y = 60, the point at y = 65 is behind the camera and must be refused, not
    // mirrored into the picture.
    behind.translation.y = 60.0f;
    EXPECT_EQ(projected_patch_luma(image, W, H, behind, {0.0f, 65.0f, 0.0f}).error(), "[0, 65, 0] is out of the frame");
    EXPECT_NEAR(*projected_patch_luma(image, W, H, overhead(), {0.0f, 65.0f, -1.8f}), GROUND / 255.0, 1e-6);
}

}  // namespace

}  // namespace client_scene_harness_marks_test
