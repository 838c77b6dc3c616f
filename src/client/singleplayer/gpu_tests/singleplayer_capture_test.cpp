// The loading screen and the worlds panel through the UI pass on llvmpipe: the loading
// fixture at 1920 x 1080 with its boxes audited, and the panel over a worlds folder of three.
#include <gtest/gtest.h>

#include <cmath>
#include <fmt/format.h>

#include <fstream>
#include <thread>

#include <unistd.h>

#include "base/tests/scratch.hpp"
#include "client/shell/testing/shell_test_app.hpp"
#include "client/ui/gpu_tests/ui_capture.hpp"
#include "client/frontend/key_art.hpp"
#include "client/singleplayer/loading_view.hpp"
#include "client/singleplayer/thumb_cache.hpp"
#include "client/singleplayer/thumbs.hpp"
#include "client/singleplayer/worlds_panel.hpp"
#include "client/shell/screen_registry.hpp"
#include "client/ui/audit.hpp"
#include "engine/state.hpp"
#include "ui_toolkit/interaction.hpp"
#include "base/json/writer.hpp"
#include "test_paths.hpp"

namespace client::singleplayer {
namespace {

namespace fs = std::filesystem;

// The generated key art, so the views show the picture a player sees.
void use_key_art(engine::World& w) {
    w.insert_resource(frontend::KeyArtImage{fs::path(TZN_ASSET_ROOT_DIR) / frontend::KEY_ART_FILE, std::nullopt, std::nullopt, 0, 0});
}

// Stays false while there is no key art entity at all, so the wait below covers its creation as
// well as its image.
bool key_art_shown(engine::World& w) {
    bool yes = false;
    w.each<const frontend::KeyArt>([&](engine::Entity e, const frontend::KeyArt&) { yes = w.has<ui_toolkit::ImageNode>(e); });
    return yes;
}

// Steps until the key art has its image, at most 400 times: 4 s on the app's manual clock and at
// least 2 s of real time. The sleep matters because the manual clock moves without real time
// passing, which work on other threads needs. A timeout is reported but does not end the test.
template <typename App>
void until_key_art(App& t) {
    for (int i = 0; i < 400 && !key_art_shown(t.w); ++i) {
        t.step(0.01);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(key_art_shown(t.w));
}

// Red, green and blue of the pixel at a point, with alpha left out. Fractions are cut off, and the
// point must lie inside the image.
std::array<int, 3> at(const renderer::image::Rgba8Image& img, float x, float y) {
    const std::uint8_t* px = img.pixels.data() + (std::size_t(y) * img.width + std::size_t(x)) * 4;
    return {px[0], px[1], px[2]};
}

TEST(SingleplayerCapture, LoadingFixtureKeepsItsBoxesAt1080p) {
    constexpr float W = 1920, H = 1080;
    shell::testing::ShellApp t{shell::FlowPlugin{}, true, {W, H}};
    // Replaces the scale ShellApp derived from the viewport height, so the anchors below are plain
    // pixels.
    t.w.insert_resource(ui_toolkit::UiScale{1.0f});
    use_key_art(t.w);
    t.app.add_plugin(LoadingPlugin{});
    ASSERT_TRUE(t.settle_fonts());
    loading_fixture(t.w);
    for (int i = 0; i < 3; ++i) t.step(0.02);
    until_key_art(t);
    t.step(0.02);

    // Left, top, width and height. The bar is 1760 wide with 32 segments and 31 gaps of 6, so a
    // segment is (1760 - 186) / 32 = 49.1875 wide. Segment 31 starts at 80 + 31 * 55.1875 =
    // 1790.8125 and ends at 1840, the right edge shared by the cancel button and the tip.
    const ui::AnchorSpec anchors[] = {
        {"loading.cancel", 1700, 64, 140, 48},     {"loading.stages", 80, 642, 560, 266},
        {"loading.tip", 1380, 661.3f, 460, 246.7f}, {"loading.segments", 80, 994, 1760, 14},
        {"loading.seg.0", 80, 994, 49.1875f, 14},   {"loading.seg.31", 1790.8125f, 994, 49.1875f, 14},
    };
    ui::LayoutReport report = ui::audit_layout(t.w, anchors, W, H);
    EXPECT_EQ(ui::first_layout_issue(report), std::nullopt) << base::json::to_json_text(ui::layout_report_json(report));

    // The texts the fixture's figures give.
    const auto text_of = [&](std::string_view id) {
        const engine::Entity e = t.by_id(id);
        const auto* text = e.is_none() ? nullptr : t.w.get<ui_toolkit::Text>(e);
        return text ? text->text : std::string("<none>");
    };
    EXPECT_EQ(text_of("loading.percent"), "62%");
    // The chunk row stands at 2,823 of 3,528, so receiving chunks is the current stage and the
    // rows after it have no detail yet.
    EXPECT_EQ(text_of("loading.current"), "Receiving nearby chunks");
    const LoadingUi& ui = t.w.resource<LoadingUi>();
    std::vector<std::string> details;
    for (const StageRow& row : ui.rows) details.push_back(t.w.get<ui_toolkit::Text>(row.detail)->text);
    EXPECT_EQ(details, (std::vector<std::string>{"840 ms", "12 ms", "21 PBR sets", "2,823 / 3,528", "", "", ""}));
    EXPECT_EQ(t.w.get<ui_toolkit::Text>(ui.tip_counter)->text, "TIP 1 OF 12");
    EXPECT_EQ(t.w.get<ui_toolkit::Text>(ui.tip_title)->text, "SUPPORT FROM BELOW");

    const auto image = client::ui_capture::capture_ui(t.w, {1920, 1080, {0, 0, 0, 1}, "singleplayer_loading.png", {}});
    ASSERT_TRUE(image);
    // Blue must exceed red by more than 20, which the black clear colour alone would fail.
    const auto sky = at(*image, 1000, 30);
    EXPECT_GT(sky[2], sky[0] + 20) << sky[0] << "," << sky[1] << "," << sky[2];
    // Segment 18 is lit orange, segment 25 dim; the key art shows in the sky above the header.
    const float seg_w = 49.1875f + 6;
    // 62% of 32 segments is 19.84, so segment 18 lies in the lit part and 25 beyond it. The probes
    // sit 20 px into a segment, at x 1093 and 1479, and y 1001 is the middle of the 14 px bar that
    // starts at 994.
    const auto lit = at(*image, 80 + 18 * seg_w + 20, 1001);
    const auto dim = at(*image, 80 + 25 * seg_w + 20, 1001);
    EXPECT_GT(lit[0], lit[2] + 60) << lit[0] << "," << lit[1] << "," << lit[2];
    // Dim over the key art: far below the lit orange.
    EXPECT_LT(dim[0] + 60, lit[0]) << dim[0];
}

TEST(SingleplayerCapture, WorldsPanelListsTheFolderAndOpensTheCreateForm) {
    constexpr float W = 1280, H = 720;
    const fs::path worlds = test_scratch::own_folder(TZN_TEST_SCRATCH, "sp-panel") / "worlds";
    // Clears what an earlier run may have left, since a stray world folder would change the row
    // count.
    fs::remove_all(worlds.parent_path());
    // The last_played values order the list as fresh, castle, flat, which is not the order of
    // creation here. Two records leave out fields: flat has no seed or play_s, and fresh has no
    // play_s.
    const std::pair<const char*, const char*> made[] = {
        {"castle", R"({"name": "Castle on the hill", "last_played": 1700000000, "play_s": 7260, "seed": 42})"},
        {"flat", R"({"name": "Flatland", "last_played": 1600000000})"},
        {"fresh", R"({"name": "Brand new", "last_played": 1750000000, "seed": 9})"},
    };
    for (const auto& [folder, record] : made) {
        fs::create_directories(worlds / folder);
        std::ofstream(worlds / folder / "client.json") << record;
    }
    std::ofstream(worlds / "castle" / "level.json") << R"({"seed": 42, "worldgen": "terrain-v5"})";
    // The newest world has its picture: a sky over grass with a sun on the right.
    renderer::image::Rgba8Image shot{640, 360, std::vector<std::uint8_t>(640 * 360 * 4, 255)};
    for (std::uint32_t y = 0; y < shot.height; ++y)
        for (std::uint32_t x = 0; x < shot.width; ++x) {
            std::uint8_t* px = &shot.pixels[(std::size_t{y} * shot.width + x) * 4];
            // A disc of radius 30 around (500, 90). The float constants keep x - 500 from wrapping
            // for pixels to its left, as unsigned arithmetic would.
            const bool sun = (x - 500.0f) * (x - 500.0f) + (y - 90.0f) * (y - 90.0f) < 900.0f;
            const bool ground = y > 230 + static_cast<std::uint32_t>(20 * std::sin(x / 40.0f));
            // The sun wins over the ground. The sky gradients stay within a byte: even at y 359
            // red would be 179 and green 221.
            px[0] = sun ? 255 : ground ? 70 : static_cast<std::uint8_t>(90 + y / 4);
            px[1] = sun ? 236 : ground ? 150 : static_cast<std::uint8_t>(150 + y / 5);
            px[2] = sun ? 170 : ground ? 60 : 235;
        }
    ASSERT_TRUE(write_world_thumbnail(worlds / "fresh", shot));
    // The castle's picture is the same scene at dusk.
    for (std::size_t i = 0; i < shot.pixels.size(); i += 4) shot.pixels[i + 2] = static_cast<std::uint8_t>(shot.pixels[i + 2] / 3);
    ASSERT_TRUE(write_world_thumbnail(worlds / "castle", shot));

    shell::testing::ShellApp t{shell::FlowPlugin{}, true, {W, H}};
    // The menu's own key-art systems, without the menu.
    use_key_art(t.w);
    t.app.add_systems(engine::Update, engine::system("test::key_art", [](engine::World& w) {
        frontend::show_key_art(w);
        frontend::fit_key_art(w);
    }));
    t.app.add_plugin(WorldsPanelPlugin{worlds, false});
    ASSERT_TRUE(t.settle_fonts());
    frontend::load_key_art(t.w);
    t.step();
    // The menu opens the panel by its name alone.
    ASSERT_TRUE(shell::open_screen(t.w, WORLDS_SCREEN));
    // Ends once the list's state is no longer 0, or after 200 steps and at least 1 s of real time.
    for (int i = 0; i < 200 && t.w.resource<WorldList>().state == 0; ++i) {
        t.step(0.01);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (int i = 0; i < 4; ++i) t.step(0.02);
    // Until the selected world's picture is in its box.
    const auto shown = [&] {
        bool yes = false;
        std::size_t n = 0;
        // The flat world has no thumbnail, so three is the full count while the selected world has
        // one.
        t.w.each<const WorldPicture>([&](engine::Entity, const WorldPicture& p) { n += t.w.has<ui_toolkit::ImageNode>(p.image); });
        yes = n >= 3;  // the detail's and the two rows' with a picture
        return yes;
    };
    for (int i = 0; i < 400 && !shown(); ++i) {
        t.step(0.01);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(shown());
    until_key_art(t);
    for (int i = 0; i < 3; ++i) t.step(0.02);
    const WorldList& list = t.w.resource<WorldList>();
    // Asserted, not expected, because rows[0] is read next.
    ASSERT_EQ(list.rows.size(), 3u);
    EXPECT_EQ(list.rows[0].name, "Brand new");
    EXPECT_FALSE(t.by_id("worlds.row.2").is_none());
    EXPECT_FALSE(t.by_id("worlds.play").is_none());
    ASSERT_TRUE(client::ui_capture::capture_ui(t.w, {1280, 720, {0, 0, 0, 1}, "singleplayer_worlds_panel.png", {}}));

    // Selecting the second row shows its detail; "+ Create new world" swaps in the form.
    t.w.send(ui_toolkit::Activate{t.by_id("worlds.row.1")});
    t.step(0.02);
    t.step(0.02);
    // Row 1 is the castle, second by last_played.
    EXPECT_EQ(t.w.resource<WorldsScreen>().selected, 1u);
    t.w.send(ui_toolkit::Activate{t.by_id("worlds.create")});
    t.step(0.02);
    t.step(0.02);
    EXPECT_FALSE(t.by_id("create.name").is_none());
    EXPECT_FALSE(t.by_id("create.play").is_none());
    ASSERT_TRUE(client::ui_capture::capture_ui(t.w, {1280, 720, {0, 0, 0, 1}, "singleplayer_create_form.png", {}}));
    // A failed ASSERT returns before this, so the folder then stays behind.
    fs::remove_all(worlds.parent_path());
}

}  // namespace
}  // namespace client::singleplayer
