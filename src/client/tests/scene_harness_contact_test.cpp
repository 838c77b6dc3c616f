/*
 * Tests how the contact scene is judged, one stage at a time. A surface point gets a region id,
 * pixels are summed by region into bins, a near band over its far band gives a ratio, and ratios
 * are held to fixed bounds and to those of arm captures. Each stage is fed hand-made values, so a
 * failure points to one rule; one test then runs the stages together on files in a scratch folder.
 * The last tests cover the scene itself: its block layout and the systems that read or change its
 * cameras.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <vector>

#include "base/tests/scratch.hpp"
#include "client/scene_harness/contact_checks.hpp"
#include "client/scene_harness/looks_scene.hpp"
#include "client/visuals/scene.hpp"
#include "engine/app.hpp"
#include "renderer/image/png.hpp"
#include "test_paths.hpp"

namespace client::scene_harness::scene_harness_contact_test {
namespace {

namespace fs = std::filesystem;

TEST(ContactRegions, EachSurfacePointFallsInItsBand) {
    constexpr glm::ivec3 X{1, 0, 0}, Y{0, 1, 0}, Z{0, 0, 1};
    // The two walls meet at x = -3, z = -3 and the ground tops out at y = 65, so distances read
    // straight off the points. On wall A, z -2.85 is 0.15 from the corner and lands in region 0, z
    // -2.4 and -2.1 are 0.6 and 0.9 away and land in region 1, and z -2.5, at 0.5, is in neither.
    const struct {
        const char* name;
        // The normal picks which face of the cell p lies on: cell x -4 with normal X puts the face
        // at x = -3.
        glm::ivec3 cell, normal;
        glm::dvec3 p;
        // Light decides as well as place: the same ground point at the rubble is region 6 when lit
        // and 7 when shaded.
        bool shaded;
        std::uint8_t expected;
    } cases[] = {
        {"wall A at the corner", {-4, 66, -3}, X, {-3.0, 66.5, -2.85}, true, 0},
        {"wall A off the corner (0.6)", {-4, 66, -3}, X, {-3.0, 66.5, -2.4}, true, 1},
        {"wall A off the corner (0.9)", {-4, 66, -3}, X, {-3.0, 66.5, -2.1}, true, 1},
        {"wall A between the bands", {-4, 66, -3}, X, {-3.0, 66.5, -2.5}, true, NO_REGION},
        {"wall A at its foot", {-4, 65, -1}, X, {-3.0, 65.1, -1.0}, true, 2},
        {"wall A above its foot", {-4, 65, -1}, X, {-3.0, 65.7, -1.0}, true, 3},
        {"wall A's foot too near the corner", {-4, 65, -3}, X, {-3.0, 65.1, -2.5}, true, NO_REGION},
        {"lit wall B at its foot", {0, 65, -4}, Z, {-1.5, 65.1, -3.0}, false, 13},
        {"lit wall B above its foot", {0, 65, -4}, Z, {-1.5, 65.8, -3.0}, false, 14},
        {"shaded wall B", {0, 65, -4}, Z, {-1.5, 65.1, -3.0}, true, NO_REGION},
        {"a riser's foot", {-2, 65, 3}, X, {-1.0, 65.1, 3.5}, false, 4},
        {"a riser's top", {-2, 65, 3}, X, {-1.0, 65.9, 3.5}, false, 5},
        {"a riser near the steps' side", {-2, 65, 3}, X, {-1.0, 65.1, 3.1}, false, NO_REGION},
        {"a shaded tread by its riser", {-1, 65, 3}, Y, {-0.95, 66.0, 3.5}, true, 9},
        {"a lit tread by its riser", {-1, 65, 3}, Y, {-0.95, 66.0, 3.5}, false, NO_REGION},
        {"ground 1.5 from the steps and the rubble", {1, 64, 3}, Y, {1.5, 65.0, 3.5}, false, 10},
        {"ground near the rubble and the cube", {4, 64, 2}, Y, {4.2, 65.0, 2.149}, false, NO_REGION},
        {"lit ground at the rubble", {1, 64, 2}, Y, {1.5, 65.0, 2.2}, false, 6},
        {"shaded ground at the rubble", {1, 64, 2}, Y, {1.5, 65.0, 2.2}, true, 7},
        {"lit ground off the rubble", {2, 64, 3}, Y, {2.5, 65.0, 3.7}, false, 8},
        {"shaded ground by the cube", {6, 64, 0}, Y, {6.05, 65.0, 0.5}, true, 11},
        {"lit ground off the cube", {7, 64, 0}, Y, {7.8, 65.0, 0.5}, false, 12},
        {"lit ground 2 off the cube", {8, 64, 0}, Y, {8.0, 65.0, 0.5}, false, 12},
        {"shaded ground at wall A", {-3, 64, -1}, Y, {-2.95, 65.0, -1.0}, true, 15},
        {"shaded ground off wall A", {-3, 64, -1}, Y, {-2.5, 65.0, -1.0}, true, 16},
        {"lit ground at wall A", {-3, 64, -1}, Y, {-2.95, 65.0, -1.0}, false, NO_REGION},
        {"a side face of the ground", {-3, 64, -1}, X, {-2.0, 64.5, -1.0}, false, NO_REGION},
        {"ground below the top layer", {-3, 63, -1}, Y, {-2.5, 64.0, -1.0}, true, NO_REGION},
    };
    for (const auto& c : cases) {
        // The lambda gives the case's answer for whatever point it is asked about, so the test
        // needs no world and no sun.
        EXPECT_EQ(contact_region(c.cell, c.normal, c.p, [&](glm::dvec3) { return c.shaded; }), c.expected) << c.name;
    }
}

TEST(ContactRegions, RatiosNeedAHundredPixelsAndALitFarBand) {
    // Bins hold sums, not means, so the wanted mean is multiplied by the count: 100 near pixels at
    // 0.25 store 25.0.
    const auto bins_with = [](std::uint64_t near, std::uint64_t far, double far_mean) {
        RegionBins bins{};
        bins[0] = {0.25 * static_cast<double>(near), near};
        bins[1] = {far_mean * static_cast<double>(far), far};
        return bins;
    };
    // (25 / 100) / (50 / 100) = 0.5, with just enough pixels in both bands. One pixel fewer on
    // either side gives no ratio.
    EXPECT_DOUBLE_EQ(*contact_region_ratios(bins_with(100, 100, 0.5))[0], 0.5);
    EXPECT_EQ(contact_region_ratios(bins_with(99, 100, 0.5))[0], std::nullopt);
    EXPECT_EQ(contact_region_ratios(bins_with(100, 99, 0.5))[0], std::nullopt);
    // A black far band would put zero under the division, so full counts alone do not earn a
    // ratio.
    EXPECT_EQ(contact_region_ratios(bins_with(100, 100, 0.0))[0], std::nullopt);

    // Bins sum linear luminance per class; pixels past the classes, and class 255, are left out.
    const std::vector<std::uint8_t> classes{0, 1, NO_REGION};
    // Four pixels against three classes: white in region 0, black in region 1, then two white ones
    // that must not count. Adding either of those to region 0 or 1 would show in the numbers
    // below.
    const std::vector<std::uint8_t> pixels{255, 255, 255, 0, 0, 0, 0, 0, 255, 255, 255, 0, 255, 255, 255, 0};
    const RegionBins bins = contact_region_bins(classes, pixels);
    EXPECT_EQ(bins[0].count, 1u);
    EXPECT_NEAR(bins[0].sum, 1.0, 1e-6);
    EXPECT_EQ(bins[1].count, 1u);
    // Black is still a measured pixel: it raises the count and adds nothing to the sum.
    EXPECT_EQ(bins[1].sum, 0.0);
    EXPECT_EQ(contact_arm_ratios(classes, std::nullopt), std::nullopt);

    // A pixel counts as contact-shadowed when the arm is brighter by 8/255 (plain byte luma).
    const std::vector<std::uint8_t> today{100, 100, 100, 0, 100, 100, 100, 0, 100, 100, 100, 0};
    // 108 is 8 above 100 and counts, 107 is 7 above and does not, and the 200 lies in no region,
    // which leaves 1.
    const std::vector<std::uint8_t> arm{108, 108, 108, 0, 107, 107, 107, 0, 200, 200, 200, 0};
    EXPECT_EQ(contact_shadow_pixels(std::vector<std::uint8_t>{3, 3, NO_REGION}, today, arm), 1u);
}

ContactRatios ratios(double v) {
    ContactRatios r{};
    r.fill(v);
    return r;
}

std::vector<std::string> lines_of(const LookReport& r) {
    std::vector<std::string> out;
    for (const LookLine& l : r.lines) out.push_back(l.text);
    return out;
}

TEST(ContactVerdicts, EachRuleHoldsItsRatio) {
    // Every ratio at 0.5 passes its own bound; each case moves one, or the arm, or the run's kind.
    const auto with = [](std::size_t k, std::optional<double> v) {
        ContactRatios r = ratios(0.5);
        r[k] = v;
        // The common 0.5 would fail this ratio in cases about something else, so it gets a passing
        // value unless the case is about index 7 itself.
        r[7] = k == 7 ? v : std::optional(0.95);  // sun_foot_ratio needs at least 0.9
        return r;
    };
    // A fixed bound and one taken from the contact arm can both apply. Corner 0.80 meets its own
    // 0.8 and must also be 0.05 under the arm: 0.86 - 0.05 = 0.81 lets it through, 0.84 - 0.05 =
    // 0.79 does not. Cube 0.87 is within the low preset's 0.88 x 1.0 but over the default preset's
    // tighter bound.
    const struct {
        const char* name;
        // In order: the run's ratios, those of the contact and contactshadows arms, the contact
        // shadow pixel count, then whether contact shadows run, whether the preset is low and
        // whether the run is itself an arm. The last two may be left out, meaning no.
        ContactMeasures m;
        // A missing arm is entered as a SKIPPED failure for each ratio compared with it, so an
        // incomplete set of captures does not pass. An arm run gathers no failures, even with a
        // corner ratio of 2.0.
        std::vector<std::string> failures;
    } cases[] = {
        {"all within", {with(0, 0.5), ratios(1.0), ratios(1.0), 200, true}, {}},
        {"corner 0.80 against an arm of 0.86", {with(0, 0.80), ratios(0.86), ratios(1.0), 200, true}, {}},
        {"corner 0.80 against an arm of 0.84", {with(0, 0.80), ratios(0.84), ratios(1.0), 200, true},
         {"corner_ratio 0.800 vs the contact arm 0.840"}},
        {"corner above 0.8", {with(0, 0.81), ratios(1.0), ratios(1.0), 200, true}, {"corner_ratio 0.810 > 0.8"}},
        {"cube 0.87 on the default preset", {with(6, 0.87), ratios(1.0), ratios(1.0), 200, true},
         {"cube_ratio 0.870 vs the contact arm 1.000"}},
        {"cube 0.87 on the low preset", {with(6, 0.87), ratios(1.0), ratios(1.0), 200, true, true}, {}},
        {"sun foot exactly 0.9", {with(7, 0.9), ratios(1.0), ratios(1.0), 200, true}, {}},
        {"sun foot under 0.9", {with(7, 0.89), ratios(1.0), ratios(1.0), 200, true}, {"sun_foot_ratio 0.890 < 0.9"}},
        {"a leak with contact shadows", {with(8, 1.5), ratios(1.0), ratios(1.0), 200, true}, {"leak_ratio 1.500 > 1.1"}},
        {"a leak without contact shadows", {with(8, 1.5), ratios(1.0), ratios(1.0), 20, false}, {}},
        {"a logged band under 100 px", {with(4, std::nullopt), ratios(1.0), ratios(1.0), 200, true},
         {"rubble_shadow_ratio n/a (a band under 100 px)"}},
        {"99 contact shadow pixels", {with(0, 0.5), ratios(1.0), ratios(1.0), 99, true}, {"contact_shadow_px 99 < 100"}},
        {"no contact arm", {with(0, 0.5), std::nullopt, ratios(1.0), 200, true},
         {"corner_ratio SKIPPED: the contact arm is not captured", "foot_ratio SKIPPED: the contact arm is not captured",
          "riser_ratio SKIPPED: the contact arm is not captured", "tread_ratio SKIPPED: the contact arm is not captured",
          "cube_ratio SKIPPED: the contact arm is not captured"}},
        {"no contactshadows arm", {with(0, 0.5), ratios(1.0), std::nullopt, std::nullopt, true},
         {"contact_shadow_px SKIPPED: the contactshadows arm is not captured"}},
        {"an arm run", {with(0, 2.0), std::nullopt, std::nullopt, std::nullopt, true, false, true}, {}},
    };
    for (const auto& c : cases) {
        LookReport report;
        contact_verdicts(c.m, report);
        EXPECT_EQ(report.failures, c.failures) << c.name;
        // Nine ratio lines and the pixel count line are written whatever the verdict, so failing,
        // skipped and arm runs log the same set of measurements.
        EXPECT_EQ(report.lines.size(), 10u) << c.name;
    }

    LookReport report;
    // Contact shadows off on the low preset: the leak and pixel count rules have nothing to judge
    // and say so, while the other ratios keep their bounds.
    contact_verdicts({with(0, 0.5), ratios(1.0), std::nullopt, std::nullopt, false, true}, report);
    const auto lines = lines_of(report);
    EXPECT_EQ(lines[0], "scene contact: E319 corner_ratio 0.500 (<= 0.8, <= contact arm - 0.05) arms contact 1.000 contactshadows n/a");
    EXPECT_EQ(lines[4], "scene contact: E319 rubble_shadow_ratio 0.500 (logged) arms contact 1.000 contactshadows n/a");
    EXPECT_EQ(lines[6], "scene contact: E319 cube_ratio 0.500 (<= 0.88 x contact arm) arms contact 1.000 contactshadows n/a");
    EXPECT_EQ(lines[8], "scene contact: E319 leak_ratio 0.500 (<= 1.1) arms contact 1.000 contactshadows n/a "
                        "(n/a on this preset: no contact shadows)");
    EXPECT_EQ(lines[9], "scene contact: E319 contact_shadow_px n/a (>= 100 px 8/255 under the contactshadows arm where "
                        "contact shadows run) n/a on this preset: no contact shadows");
}

TEST(ContactOutcomeLines, VerdictsSetTheLevelAndTheFailures) {
    LookReport report;
    report_check(report, "a", std::nullopt);
    report_check(report, "b", LookPassed{});
    // A failure logs its label with FAILED and puts the reason in failures. A skip puts its reason
    // in the line and leaves failures alone.
    report_check(report, "c", LookFailed{"c went wrong"});
    report_check(report, "d", LookSkipped{"no arm"});
    report_check(report, "e", LookFailed{"e went wrong"});
    EXPECT_EQ(report.lines, (std::vector<LookLine>{{LookLevel::Info, "a"},
                                                   {LookLevel::Info, "b"},
                                                   {LookLevel::Error, "c FAILED"},
                                                   {LookLevel::Warning, "d SKIPPED: no arm"},
                                                   {LookLevel::Error, "e FAILED"}}));
    EXPECT_EQ(report.failures, (std::vector<std::string>{"c went wrong", "e went wrong"}));
}

struct ScratchDir {
    fs::path path = test_scratch::test_folder(TZN_TEST_SCRATCH);
};

// contact_checks returns at the first obstacle: no camera seen, then an arm of the wrong size, and
// after those it measures. The calls below clear one obstacle at a time.
TEST(ContactChecks, ACameraAndReadableArmsComeFirst) {
    ScratchDir dir;
    const game::mirror::ClientWorld empty;  // every ray sees the sky
    SceneView view{"contact", glm::quat(1.0f, 0.0f, 0.0f, 0.0f), glm::vec3(0.0f, 70.0f, 0.0f), 16, 8, 200.0f, 35.0f};
    // Arms are looked for beside this folder: raster-high leads to raster-high-contactshadows,
    // with the same file name.
    view.capture = dir.path / "raster-high" / "contact.png";
    const std::vector<std::uint8_t> px(16 * 8 * 4, 128);
    LookReport unseen;
    EXPECT_EQ(contact_checks(px, view, empty, unseen), "E319 contact: no scene camera seen");

    // Off is an answer where unset is not, so this gets the check past the camera test.
    view.contact_shadows = false;
    const fs::path arm = dir.path / "raster-high-contactshadows" / "contact.png";
    fs::create_directories(arm.parent_path());
    // Without this file the next call would meet a missing arm instead of one of the wrong size.
    ASSERT_TRUE(renderer::image::save_png(arm, {8, 8, std::vector<std::uint8_t>(8 * 8 * 4, 0)}));
    LookReport sized;
    EXPECT_EQ(contact_checks(px, view, empty, sized), arm.string() + ": [8, 8] != [16, 8]");

    // No region seen: every ratio fails as n/a, the missing contact arm is not even reached.
    fs::remove(arm);
    LookReport bare;
    const auto failed = contact_checks(px, view, empty, bare);
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->starts_with("E319 contact: corner_ratio n/a (a band under 100 px); foot_ratio n/a")) << *failed;
    // One count per region id, 0 to 16, logged even though the verdicts then fail.
    EXPECT_EQ(bare.lines[0].text, "scene contact: E319 band pixels [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]");
}

TEST(LookBlocks, TheWallsAndContactScenesWriteTheirLayouts) {
    EXPECT_EQ(wall_panel_blocks().size(), 160u);
    const auto contact = contact_layout_blocks();
    ASSERT_EQ(contact.size(), 85u);
    std::set<std::array<std::int32_t, 3>> cells;
    for (const LookBlock& b : contact) cells.insert({b.x, b.y, b.z});
    EXPECT_EQ(cells.size(), 81u);  // the floor patches share four cells
    // The same cell appears in the region cases as the foot of wall A by the corner, so moving the
    // layout means moving those points too.
    EXPECT_EQ(contact.front(), (LookBlock{-4, 65, -3, voxel_core::blocks::STONE}));

    // The contact scene notes the one scene camera's contact shadows; several cameras leave it alone.
    engine::App app;
    build_looks_scene(app, "contact");
    engine::World& w = app.world();
    EXPECT_EQ(w.resource<CameraContactShadows>().on, std::nullopt);
    // A camera without CameraVisuals is recorded as off, which stays apart from the unset state
    // before a camera exists.
    const engine::Entity camera = w.spawn(visuals::ChunkViewer{});
    record_camera_contact_shadows(w);
    EXPECT_EQ(w.resource<CameraContactShadows>().on, false);
    visuals::CameraVisuals lens;
    lens.contact_steps = 16;
    w.insert(camera, lens);
    record_camera_contact_shadows(w);
    EXPECT_EQ(w.resource<CameraContactShadows>().on, true);
    // The second camera has 0 steps so that a system letting either camera decide could turn the
    // value false. It must keep what it recorded while there was one camera.
    lens.contact_steps = 0;
    w.spawn(visuals::ChunkViewer{}, lens);
    record_camera_contact_shadows(w);
    EXPECT_EQ(w.resource<CameraContactShadows>().on, true);
}

TEST(LookBlocks, TheContactSceneSwitchesOffTheBloomItsWorldCamerasDraw) {
    engine::App app;
    build_looks_scene(app, "contact");
    engine::World& w = app.world();
    visuals::CameraVisuals blooming, plain;
    blooming.bloom_intensity = 0.15f;
    plain.bloom_intensity = 0.0f;
    const engine::Entity world_camera = w.spawn(visuals::ChunkViewer{}, blooming);
    const engine::Entity dark_camera = w.spawn(visuals::ChunkViewer{}, plain);
    const engine::Entity other = w.spawn(blooming);  // no world camera: left alone
    std::vector<engine::Entity> changed;
    // Lists the cameras whose visuals were written since the probe last ran. Its first run takes
    // in the spawns, so what the second finds comes from switch_off_bloom alone.
    engine::System probe{"probe",
                         [&](engine::World& pw) {
                             changed.clear();
                             pw.query<const visuals::CameraVisuals>().changed<visuals::CameraVisuals>().each(
                                 [&](engine::Entity e, const visuals::CameraVisuals&) { changed.push_back(e); });
                         },
                         {}};
    engine::System off{"off", switch_off_bloom, {}};
    w.run(probe);
    w.run(off);
    w.run(probe);
    EXPECT_EQ(changed, std::vector<engine::Entity>{world_camera}) << "only the camera that bloomed is written";
    // What the lit renderer is given for each camera.
    const auto draws_bloom = [&](engine::Entity e) {
        renderer::lit::LitCamera lit;
        visuals::apply_camera_effects(*w.get<visuals::CameraVisuals>(e), nullptr, lit);
        return lit.bloom.has_value();
    };
    EXPECT_FALSE(draws_bloom(world_camera));
    EXPECT_FALSE(draws_bloom(dark_camera));
    EXPECT_TRUE(draws_bloom(other));
    // A second pass must find nothing to write: storing 0 again on each run would mark the cameras
    // changed every time.
    w.run(off);
    w.run(probe);
    EXPECT_TRUE(changed.empty()) << "with no bloom left nothing is marked changed";
}

}  // namespace
}  // namespace client::scene_harness::scene_harness_contact_test
