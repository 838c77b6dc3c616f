/*
 * Checks the reference rectangles of the interface scenes and the code that judges a layout
 * report. The layout tests look scenes up by name and compare node counts, ids and chosen
 * rectangles; two environment variables change the update scenes' lists, so these tests clear or
 * set them before each lookup. The report tests build small reports by hand and check which single
 * problem is named. The last test covers the scale that follows from the capture height.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "client/scene_harness/table.hpp"
#include "client/scene_harness/ui_layout.hpp"

namespace client::scene_harness::scene_harness_ui_layout_test {
namespace {

TEST(UiLayout, GivesEveryUiSceneItsReferenceList) {
    ::unsetenv("TZINT_UPDATE_EDGE");
    ::unsetenv("TZINT_UPDATE_NOTES");
    const struct {
        std::string_view scene;
        std::size_t nodes;
    } cases[] = {
        {"ui-kit", 30},      {"ui-hud", 9},           {"ui-hud-stress", 10},     {"ui-slowdown", 10},
        {"ui-hud-inspect", 12}, {"ui-hud-chat", 10},  {"ui-menu", 11},           {"ui-name", 13},
        {"ui-update", 12},   {"ui-update-progress", 12}, {"ui-worlds", 14},      {"ui-create", 12},
        {"ui-settings", 17}, {"ui-settings-audio", 11}, {"ui-pause-sp", 9},      {"ui-pause-mp", 8},
        {"ui-loading", 7},   {"ui-servers", 14},      {"ui-palette", 9},         {"ui-players", 8},
        {"ui-admin", 8},
    };
    for (const auto& c : cases) {
        const auto list = expected_ui_layout(c.scene);
        // A scene without a list yields an empty optional; the assertion stops the test before it
        // is dereferenced.
        ASSERT_TRUE(list) << c.scene;
        EXPECT_EQ(list->size(), c.nodes) << c.scene;
        std::set<std::string_view> ids;
        for (const ExpectedNode& n : *list) ids.insert(n.id);
        EXPECT_EQ(ids.size(), list->size()) << c.scene << " repeats an id";
    }
    // The 21 UI scenes of the table and nothing else.
    std::size_t ui = 0;
    // Each true adds one to the count, so a scene added to the table under a matching name fails
    // here until it also gets a row above.
    for (const SceneRow& row : scene_table()) ui += is_ui_scene(row.name);
    EXPECT_EQ(ui, 21u);
    EXPECT_FALSE(is_ui_scene("hud"));
    EXPECT_FALSE(is_ui_scene("UI-KIT"));
}

TEST(UiLayout, PlacesTheRowsTheScenesChange) {
    ::unsetenv("TZINT_UPDATE_EDGE");
    ::unsetenv("TZINT_UPDATE_NOTES");
    // The dereference copies the list out of the temporary optional, so it stays valid for the
    // checks below.
    const auto kit = *expected_ui_layout("ui-kit");
    EXPECT_EQ(kit[3], (ExpectedNode{"kit.primary.disabled", 492.0f, 304.0f, 132.0f, 56.0f}));
    EXPECT_EQ(kit[29], (ExpectedNode{"kit.dialog.ok", 1359.0f, 867.0f, 160.0f, 56.0f}));
    // The chat scene's taller chat replaces the base row in place.
    const auto chat = *expected_ui_layout("ui-hud-chat");
    EXPECT_EQ(chat[2], (ExpectedNode{"hud.chat", 48.0f, 779.5f, 380.0f, 160.5f}));
    // The input row is the one extra node: it comes last, at index 9, after the nine of the plain
    // HUD, so the other indices don't move.
    EXPECT_EQ(chat[9].id, "hud.chat.input");
    const auto progress = *expected_ui_layout("ui-update-progress");
    // The box grows upwards: 671 + 345 and, in the name scene below, 768 + 248 both end at 1016.
    EXPECT_EQ(progress[10], (ExpectedNode{"menu.whats_new", 1436.0f, 671.0f, 420.0f, 345.0f}));
    // The bar is inset by 25 on either side of the box: 1436 + 25 = 1461 and 420 - 50 = 370.
    EXPECT_EQ(progress[11], (ExpectedNode{"update.progress", 1461.0f, 977.5f, 370.0f, 8.0f}));
    EXPECT_EQ((*expected_ui_layout("ui-update"))[11].id, "update.button");
    EXPECT_EQ((*expected_ui_layout("ui-name"))[10], (ExpectedNode{"menu.whats_new", 1436.0f, 768.0f, 420.0f, 248.0f}));
    const auto specs = anchor_specs(kit);
    ASSERT_EQ(specs.size(), 30u);
    EXPECT_EQ(specs[0].id, "kit.icons");
    EXPECT_EQ(specs[0].w, 704.0f);
}

TEST(UiLayout, TheUpdateFixturesDropTheUpdateRows) {
    const struct {
        const char* edge;
        const char* notes;
        std::size_t nodes;
    } cases[] = {
        {"1", nullptr, 10}, {nullptr, "1", 10}, {"1", "1", 10}, {"11", nullptr, 12}, {"0", nullptr, 12},
        {"true", "0", 12},
    };
    // Both variables are cleared first because a null in the table sets nothing, and the value of
    // the row before would otherwise remain. An exact "1" in either one takes two nodes off the
    // 12; "11", "0" and "true" take none.
    for (const auto& c : cases) {
        ::unsetenv("TZINT_UPDATE_EDGE");
        ::unsetenv("TZINT_UPDATE_NOTES");
        if (c.edge) ::setenv("TZINT_UPDATE_EDGE", c.edge, 1);
        if (c.notes) ::setenv("TZINT_UPDATE_NOTES", c.notes, 1);
        EXPECT_EQ(expected_ui_layout("ui-update")->size(), c.nodes) << (c.edge ? c.edge : "-") << (c.notes ? c.notes : "-");
        EXPECT_EQ(expected_ui_layout("ui-update-progress")->size(), c.nodes);
    }
    ::unsetenv("TZINT_UPDATE_EDGE");
    ::unsetenv("TZINT_UPDATE_NOTES");
}

// A missing argument leaves its key out altogether, which lets the tests build malformed anchors.
base::json::Value anchor(std::optional<std::string> id, std::optional<bool> ok) {
    base::json::Object o;
    if (id) o.emplace_back("id", base::json::Value(*id));
    if (ok) o.emplace_back("ok", base::json::Value(*ok));
    return base::json::Value(std::move(o));
}

// The report is filled from the least urgent problem up, so each addition has to displace the
// earlier answer: overlap comes before contrast, overflow before overlap, and a failed anchor
// before them all.
TEST(UiLayoutIssues, NamesTheFirstFailureOnly) {
    ui::LayoutReport report;
    EXPECT_EQ(ui_layout_issues(report), std::nullopt);
    report.anchors.push_back(anchor("hud.compass", true));
    report.overlap = {"hud.a over hud.b"};
    report.contrast = {"hud.c 2.1"};
    EXPECT_EQ(ui_layout_issues(report), "overlap hud.a over hud.b");
    report.overflow = {"hud.text"};
    EXPECT_EQ(ui_layout_issues(report), "overflow hud.text");
    report.anchors.push_back(anchor("hud.pill", false));
    EXPECT_EQ(ui_layout_issues(report), "anchor \"hud.pill\"");

    ui::LayoutReport odd;
    // An entry that isn't an object, or has no id, is reported as null instead of being skipped.
    odd.anchors.push_back(base::json::Value(3.0));
    EXPECT_EQ(ui_layout_issues(odd), "anchor null");
    odd.anchors = {anchor(std::nullopt, false)};
    EXPECT_EQ(ui_layout_issues(odd), "anchor null");
    // A missing "ok" counts as a failure, not as a pass.
    odd.anchors = {anchor("kit.icons", std::nullopt)};
    EXPECT_EQ(ui_layout_issues(odd), "anchor \"kit.icons\"");

    ui::LayoutReport tail;
    tail.small = {"kit.caption 12"};
    EXPECT_EQ(ui_layout_issues(tail), "small text kit.caption 12");
    tail.small.clear();
    tail.tofu = 4;
    EXPECT_EQ(ui_layout_issues(tail), "tofu 4");
}

TEST(UiLayout, ScalesTheInterfaceWithTheCaptureHeight) {
    EXPECT_FLOAT_EQ(ui_scale_for_height(1080), 1.0f);
    EXPECT_FLOAT_EQ(ui_scale_for_height(1440), 1440.0f / 1080.0f);
    EXPECT_FLOAT_EQ(ui_scale_for_height(2160), 2.0f);
    // The scale is height / 1080 held within 0.5 and 3: 400 would give 0.37 and 4000 would give
    // 3.70.
    EXPECT_FLOAT_EQ(ui_scale_for_height(400), 0.5f);
    EXPECT_FLOAT_EQ(ui_scale_for_height(4000), 3.0f);
}

}  // namespace
}  // namespace client::scene_harness::scene_harness_ui_layout_test
