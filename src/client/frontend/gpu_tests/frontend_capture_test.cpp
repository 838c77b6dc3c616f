// What the front end draws, through the UI pass on llvmpipe: the main menu
// over its key art, the name dialog, the server list with staged statuses and
// its add dialog, and each settings tab. Each picture is written as a PNG.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "base/tests/waits.hpp"
#include "client/frontend/frontend_plugin.hpp"
#include "client/frontend/key_art.hpp"
#include "client/frontend/server_list.hpp"
#include "client/frontend/servers_screen.hpp"
#include "client/frontend/settings_screen.hpp"
#include "client/frontend/status_query.hpp"
#include "client/frontend/update_card.hpp"
#include "client/frontend/update_types.hpp"
#include "client/shell/testing/shell_sandbox.hpp"
#include "client/shell/testing/shell_test_app.hpp"
#include "client/ui/audit.hpp"
#include "client/ui/gpu_tests/ui_capture.hpp"
#include "client/ui/kit.hpp"
#include "ui_toolkit/editable.hpp"
#include "ui_toolkit/interaction.hpp"

namespace client::frontend {
namespace {

constexpr std::uint32_t W = 1280, H = 720;

// One app with the front end in it, stepped by hand and drawn on request. The sandbox directory is
// declared before the app, so it is made first.
struct Shot {
    std::filesystem::path dir = shell::testing::sandbox();
    shell::testing::ShellApp t{shell::FlowPlugin{}, true, {float(W), float(H)}};

    Shot(std::optional<std::string> name, StartPage start = {}, glm::vec2 viewport = {float(W), float(H)})
        : t{shell::FlowPlugin{}, true, viewport} {
        // The settings file lies in the sandbox, so whatever these tests save through it stays
        // there.
        t.w.insert_resource(shell::SettingsFile{dir / "settings.json", false});
        t.w.insert_resource(KeyArtImage{ui::testing::game_asset_root() / KEY_ART_FILE, std::nullopt, std::nullopt, 0, 0});
        t.app.add_plugin(FrontendPlugin{std::move(start), std::move(name)});
        EXPECT_TRUE(t.settle_fonts());
        const auto give_up = std::chrono::steady_clock::now() + test_waits::LIMIT;
        // Each round takes a tiny step and then sleeps for a real millisecond, so the load gets
        // wall time while the app's own clock hardly moves. The deadline ends the wait if the
        // picture never comes, and the check below reports it.
        while (std::chrono::steady_clock::now() < give_up && !t.w.resource<KeyArtImage>().image) {
            t.step(0.001);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(t.w.resource<KeyArtImage>().image) << "the key art did not load";
        settle();
    }
    void settle() {
        // Four steps rather than one: a press may queue commands, which change the layout a frame
        // later, and transitions need time to run out. Together they advance the clock by 1.2.
        for (int i = 0; i < 4; ++i) t.step(0.3);
    }
    // Sends the activation straight to the entity, with no pointer or hit test involved. The
    // assertion leaves only this function, so a test goes on after a missing id, already marked as
    // failed.
    void press(std::string_view id) {
        const engine::Entity e = t.by_id(id);
        ASSERT_FALSE(e.is_none()) << id;
        t.w.send(ui_toolkit::Activate{e});
        settle();
    }
    // The picture is W by H whatever viewport the app was given. Missing glyphs fail the test but
    // still return the image; a capture that gave none is left to the caller to assert.
    std::optional<renderer::image::Rgba8Image> draw(const std::string& png) {
        std::uint32_t missing = 0;
        auto image = client::ui_capture::capture_ui(
            t.w, {W, H, {0.035f, 0.045f, 0.065f, 1.0f}, png, [&](const ui_toolkit::UiDrawList& l) { missing = l.missing_glyphs; }});
        EXPECT_EQ(missing, 0u) << png;
        return image;
    }
    // Red, green and blue at the node's centre moved by the offset. The point must lie inside the
    // image, since the index is not checked: (100, 200) in a picture 1280 wide starts at byte (200
    // * 1280 + 100) * 4 = 1,024,400.
    std::array<int, 3> at(const renderer::image::Rgba8Image& img, std::string_view id, glm::vec2 offset = {0, 0}) {
        const auto node = ui::find_node_by_id(t.w, id);
        EXPECT_TRUE(node) << id;
        if (!node) return {};
        const glm::vec2 p = node->transform.translation + offset;
        const std::uint8_t* px = img.pixels.data() + (std::size_t(p.y) * img.width + std::size_t(p.x)) * 4;
        return {px[0], px[1], px[2]};
    }
};

TEST(FrontendCapture, MainMenuOverTheKeyArt) {
    Shot s(std::string("alice"));
    const auto image = s.draw("frontend_menu.png");
    ASSERT_TRUE(image);
    // The primary entry is light; the key art shows right of the scrim (not the clear colour).
    const auto entry = s.at(*image, "menu.multiplayer", {-100, 0});
    EXPECT_GT(entry[0], 180);
    const std::uint8_t* art = image->pixels.data() + (std::size_t(200) * W + 900) * 4;
    EXPECT_GT(int(art[0]) + art[1] + art[2], 60);

    // The glow is centred on the picture's own sun: the middle of its pale yellow disc.
    std::ifstream file(s.t.w.resource<KeyArtImage>().file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The file is decoded afresh, so the sun is measured in the picture itself and not in the
    // drawn frame, where the scrim and the glow lie over it.
    const std::optional<ui_toolkit::UiImage> decoded = decode_key_art(bytes);
    ASSERT_TRUE(decoded);
    const ui_toolkit::UiImage& picture = *decoded;
    // Sums in double: many thousands of coordinates are added, and a float total would start to
    // drop their fractions.
    glm::dvec2 sum(0.0);
    std::size_t n = 0;
    for (std::uint32_t y = 0; y < picture.height; ++y)
        for (std::uint32_t x = 0; x < picture.width; ++x) {
            const std::uint8_t* p = picture.rgba.data() + (std::size_t(y) * picture.width + x) * 4;
            // The upper bound on blue keeps white out: (255, 240, 200) counts as sun, (255, 255,
            // 255) does not. The added halves take each pixel at its centre.
            if (p[0] > 240 && p[1] > 220 && p[2] > 160 && p[2] < 220) sum += glm::dvec2(x + 0.5, y + 0.5), ++n;
        }
    // Also keeps the division below from a count of zero.
    ASSERT_GT(n, 1000u) << "no sun in the key art";
    // The mean position as a percentage of the picture's size, the form the gradient's centre is
    // compared in: a sun at x 960 of 1920 gives 50. The tolerance of 0.5 is then half a percent of
    // the picture's side.
    const glm::vec2 sun = glm::vec2(sum / double(n)) / glm::vec2(picture.width, picture.height) * 100.0f;
    const auto& glow = s.t.w.get<ui_toolkit::BackgroundGradient>(s.t.by_id("menu.glow"))->radials.at(0);
    EXPECT_NEAR(glow.centre.x, sun.x, 0.5f);
    EXPECT_NEAR(glow.centre.y, sun.y, 0.5f);
}

TEST(FrontendCapture, NameDialogOverTheMenu) {
    Shot s(std::nullopt);
    // No field is focused by hand here, so the typed text reaches the dialog only if it took the
    // focus when it opened.
    s.t.w.send(ui_toolkit::TextInput{"ali"});
    s.settle();
    ASSERT_TRUE(s.draw("frontend_name_dialog.png"));
}

TEST(FrontendCapture, ServerListWithStagedStatusesAndTheAddDialog) {
    Shot s(std::string("alice"));
    // Staged before the list is opened, so that its rows are made from these entries.
    s.t.w.resource_mut<Servers>().entries = {{"Home", "127.0.0.1:24650"}, {"Far", "far.example.org"}, {"Old", "10.0.0.5"}};
    s.press("menu.multiplayer");
    game::status::ServerStatus home{game::protocol::PROTOCOL_REVISION, "0.1.21", "Test", "", "terrain-v5", 0, 0, 64};
    // Its revision is not the one this build speaks, which gives the third row the version text
    // checked below.
    game::status::ServerStatus old{51, "0.1.20", "Old world", "Bring a boat", "terrain-v4", 0, 3, 16};
    // One status for each entry, in the order of the entries: Home answered, Far did not, Old
    // answered.
    const RowStatus statuses[] = {Reply{home, 12}, NoReply{}, Reply{old, 140}};
    s.t.w.insert_resource(from_statuses(statuses));
    s.settle();
    const auto image = s.draw("frontend_servers.png");
    ASSERT_TRUE(image);
    const auto& rows = s.t.w.resource<ServersScreen>().rows;
    // An assertion and not an expectation, because the rows are indexed next.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(s.t.w.get<ui_toolkit::Text>(rows[0].subtitle)->text, "127.0.0.1:24650");
    EXPECT_EQ(s.t.w.get<ui_toolkit::Text>(rows[2].version)->text, "Different game version");
    s.press("servers.add");
    // The id sits on the field's outer node and the editable text is a child of it, so the focus
    // has to go to that child.
    for (engine::Entity c : s.t.w.children(s.t.by_id("server.addr")))
        if (s.t.w.has<ui_toolkit::EditableText>(c)) s.t.w.resource_mut<ui_toolkit::InputFocus>().entity = c;
    // The port is above 65535, the highest there is, so the dialog is drawn holding an address
    // that cannot be used.
    s.t.w.send(ui_toolkit::TextInput{"example.org:99999"});
    s.settle();
    ASSERT_TRUE(s.draw("frontend_server_dialog.png"));
}

TEST(FrontendCapture, EachSettingsTab) {
    Shot s(std::string("alice"), {std::nullopt, PAGE_SETTINGS});
    // Shows that the start page opened the screen before its tabs are pressed.
    ASSERT_TRUE(s.t.w.has_resource<SettingsScreen>());
    const char* tabs[] = {"settings.tab.graphics", "settings.tab.audio", "settings.tab.controls", "settings.tab.gameplay"};
    for (const char* tab : tabs) {
        s.press(tab);
        // Drops the nine characters of "settings.", so the audio tab is written as
        // frontend_tab.audio.png.
        const std::string name = std::string("frontend_") + std::string(tab).substr(9) + ".png";
        ASSERT_TRUE(s.draw(name));
    }
}

// Narrow preset cards (a small window, the largest interface scale on a 4:3 window) wrap every
// line of theirs inside the card: the hardware line ran past it.
TEST(FrontendCapture, ThePresetCardsKeepTheirLinesInNarrowWindows) {
    const struct {
        glm::vec2 viewport;
        float user;
    } cases[] = {{{480, 270}, 1.0f}, {{480, 360}, 1.0f}, {{1024, 768}, 1.5f}, {{1280, 720}, 1.5f}, {{1280, 720}, 1.0f}};
    for (const auto& k : cases) {
        const std::string at = std::to_string(int(k.viewport.x)) + "x" + std::to_string(int(k.viewport.y)) + " at " +
                               std::to_string(int(k.user * 100)) + " %";
        Shot s(std::string("alice"), {std::nullopt, PAGE_SETTINGS}, k.viewport);
        s.t.w.insert_resource(ui_toolkit::UiScale{ui::fit_scale(k.viewport.y, 1.0f, k.user)});
        s.settle();
        for (std::string_view id : {"settings.preset.low", "settings.preset.medium", "settings.preset.high"}) {
            const engine::Entity card = s.t.by_id(id);
            // Cards one under another can lie below the page's view: brought into it as a
            // player scrolls to them.
            ui_toolkit::scroll_into_view(s.t.w, card);
            // The layout has to run again before the card's rectangle and its texts are read at
            // the scrolled position.
            s.settle();
            const auto box = ui::node_screen_rect(s.t.w, card);
            ASSERT_TRUE(box) << id << ", " << at;
            int lines = 0;
            for (engine::Entity kid : s.t.w.children(card)) {
                // The title, the description and the hardware line are direct children. The badge
                // is a node with its text one level down, so it is passed over.
                if (!s.t.w.has<ui_toolkit::Text>(kid)) continue;
                const auto* cn = s.t.w.get<ui_toolkit::ComputedNode>(kid);
                const auto* gt = s.t.w.get<ui_toolkit::UiGlobalTransform>(kid);
                const auto* info = s.t.w.get<ui_toolkit::TextLayoutInfo>(kid);
                ASSERT_TRUE(cn && gt && info) << id << ", " << at;
                // The text as set (in layout units), which may be wider than its node.
                const float left = gt->translation.x - cn->size.x / 2.0f;
                // The text's size is in layout units and the card's rectangle in screen pixels,
                // hence the division: at an inverse factor of 0.5, 200 units cover 400 pixels.
                // Half a pixel is allowed for rounding.
                EXPECT_LE(left + info->size.x / cn->inverse_scale_factor, box->max.x + 0.5f) << id << " line " << lines << ", " << at;
                ++lines;
            }
            // Without this count a card with no texts would pass, as the loop would have checked
            // nothing.
            EXPECT_GE(lines, 3) << id << ", " << at;
        }
    }
}

}  // namespace
}  // namespace client::frontend

namespace client::frontend {
namespace {

// The update card over the menu in the states that show a release: offered with one note,
// downloading at 40 %, failed with a long message, and waiting on a second window.
TEST(FrontendCapture, TheUpdateCardInItsStates) {
    Shot s(std::string("alice"));
    auto shared = std::make_shared<updater::UpdaterShared>();
    // The test plays the updater's part by publishing into the shared block. The process list is a
    // stub that finds no game, so what else runs on the machine does not enter the picture.
    s.t.w.insert_resource(UpdaterLink{updater::UpdaterHandle{{}, shared}, {}, std::nullopt, [] { return std::vector<updater::GameProcess>{}; }});
    s.t.w.insert_resource(UpdateState{});
    Release release{"1.0.1", {updater::release_notes_for("1.0.1", "# Install & update\nReleased 2026-12-27\n- The client updates itself\n- Packages are checked while they download\n")},
                    65341550};
    // Publishes the state and lets the app carry it into its UpdateState resource and the card
    // before drawing.
    const auto show = [&](UpdateState state, const std::string& png) {
        updater::publish_state(*shared, std::move(state));
        s.settle();
        return s.draw(png);
    };
    ASSERT_TRUE(show(UpdateState::with(UpdateKind::Available, release), "frontend_update_available.png"));
    EXPECT_EQ(s.t.w.resource<UpdateState>().kind, UpdateKind::Available);
    // The percentage is kept beside the state, not in it, and is set first so that the downloading
    // card has it from its first frame.
    shared->percent = 40;
    ASSERT_TRUE(show(UpdateState::with(UpdateKind::Downloading, release), "frontend_update_downloading.png"));
    // A copy, so that the waiting picture further down still shows a release with one note.
    Release several = release;
    several.notes.push_back(updater::release_notes_for("1.0.0", "# The first release\n- Worlds and servers\n"));
    ASSERT_TRUE(show(UpdateState::failed("package: http://127.0.0.1:8080/terravell-zint-1.0.1-linux-x64.tar.gz: Connection refused after 3 tries", several, updater::FailStage::Download),
                     "frontend_update_failed.png"));
    ASSERT_TRUE(show(UpdateState::waiting(release, true), "frontend_update_waiting.png"));
}

}  // namespace
}  // namespace client::frontend
