// The graphics page's draft, Apply and Reset, and the relaunch command line.
#include <gtest/gtest.h>

#include <SDL_keycode.h>
#include <fmt/format.h>

#include <fstream>
#include <functional>

#include "base/json/reader.hpp"
#include "base/tests/waits.hpp"
#include "client/frontend/frontend_plugin.hpp"
#include "client/frontend/graphics_page.hpp"
#include "client/frontend/key_art.hpp"
#include "client/frontend/menu_types.hpp"
#include "client/frontend/settings_pages.hpp"
#include "client/frontend/settings_screen.hpp"
#include "client/shell/relaunch.hpp"
#include "client/shell/testing/shell_sandbox.hpp"
#include "client/shell/testing/shell_test_app.hpp"
#include "client/ui/audit.hpp"
#include "client/ui/kit.hpp"
#include "client/ui/upkeep.hpp"
#include "engine/log.hpp"
#include "platform/fd.hpp"
#include "ui_toolkit/interaction.hpp"
#include "ui_toolkit/text/text_components.hpp"

namespace client::frontend::frontend_settings_test {
namespace {

using shell::CloudWord;
using shell::PresetWord;

shell::GraphicsSection section_of(const char* json) {
    auto v = base::json::parse(json);
    return shell::read_graphics_settings(v ? *v : base::json::Value::object());
}

TEST(GraphicsDraft, NamedPresetsOpenWithTheirValuesAndMixesTurnCustomAndBack) {
    GraphicsDraft d = draft_of(section_of(R"({"preset": "medium", "radius": 6})"));
    EXPECT_EQ(d.settings.radius, 12u);
    EXPECT_EQ(d.settings.preset, PresetWord::Medium);
    d.settings.radius = 10;
    recompute_preset(d);
    EXPECT_EQ(d.settings.preset, PresetWord::Custom);
    d.settings.radius = 12;
    recompute_preset(d);
    EXPECT_EQ(d.settings.preset, PresetWord::Medium);
    // A custom mix equal to Low stays custom: only the reference is compared.
    d.settings = draft_of(section_of(R"({"preset": "low"})")).settings;
    d.settings.base = PresetWord::Medium;
    recompute_preset(d);
    EXPECT_EQ(d.settings.preset, PresetWord::Custom);

    GraphicsDraft custom = draft_of(section_of(R"({"preset": "custom", "base": "high", "radius": 10, "clouds": "off"})"));
    EXPECT_EQ(custom.settings.radius, 10u);
    EXPECT_EQ(custom.settings.clouds, CloudWord::Off);
    EXPECT_EQ(custom.reference, PresetWord::High);
    const auto json = shell::graphics_section_json(custom.settings);
    EXPECT_EQ(*json.find("preset")->as_string(), "custom");
    EXPECT_EQ(*json.find("base")->as_string(), "high");
    EXPECT_EQ(*json.find("clouds")->as_string(), "off");
    EXPECT_EQ(json.find("radius")->as_u64(), 10u);
    EXPECT_EQ(shell::read_graphics_settings(json), custom.settings);
    EXPECT_EQ(preset_note(PresetWord::Custom), "Custom: your own mix of the settings below.");
}

TEST(ControlsSection, SensitivityClampsOrDefaultsAndSaysWhy) {
    struct Case {
        const char* section;
        float value;
        const char* note;  // empty: none
    };
    const Case cases[] = {
        {R"({"sensitivity": 1.5})", 1.5f, ""},
        {R"({})", 1.0f, ""},
        {R"({"sensitivity": 9})", 4.0f, "settings: controls.sensitivity 9 is outside 0.25..4; 4 used"},
        {R"({"sensitivity": 0.1})", 0.25f, "settings: controls.sensitivity 0.1 is outside 0.25..4; 0.25 used"},
        {R"({"sensitivity": 1e39})", 4.0f, "settings: controls.sensitivity 1e+39 is outside 0.25..4; 4 used"},
        {R"({"sensitivity": -1e300})", 0.25f, "settings: controls.sensitivity -1e+300 is outside 0.25..4; 0.25 used"},
        {R"({"sensitivity": "fast"})", 1.0f, R"(settings: controls.sensitivity "fast" is not a number; 1 used)"},
        {R"("controls")", 1.0f, ""},  // a section of the wrong type is named where sections are checked
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        const auto v = base::json::parse(c.section);
        ASSERT_TRUE(v);
        std::vector<std::string> notes;
        EXPECT_EQ(read_mouse_sensitivity(&*v, &notes), c.value);
        EXPECT_EQ(notes, std::string_view(c.note).empty() ? std::vector<std::string>{} : std::vector<std::string>{c.note});
    }
}

TEST(Relaunch, ArgumentsInTheirOrder) {
    using shell::relaunch_args;
    EXPECT_EQ(relaunch_args(shell::RelaunchMenu{}, std::nullopt, std::nullopt, std::nullopt),
              std::vector<std::string>{"--menu"});
    EXPECT_EQ(relaunch_args(shell::RelaunchMenu{std::string("settings"), std::nullopt},
                            shell::RelaunchWindow{40, 30, 1280, 720, "windowed"}, std::filesystem::path("/d"), std::nullopt),
              (std::vector<std::string>{"--menu", "--page", "settings", "--window", "40,30,1280,720,windowed", "--data-dir", "/d"}));
    EXPECT_EQ(relaunch_args(shell::RelaunchSingleplayer{"/w/a", true}, std::nullopt, std::nullopt, std::filesystem::path("/s.json")),
              (std::vector<std::string>{"--singleplayer", "/w/a", "--settings", "/s.json", "--open"}));
    EXPECT_EQ(relaunch_args(shell::RelaunchSingleplayer{"/w/a", false}, std::nullopt, std::nullopt, std::nullopt).back(), "/w/a");
    // Relative paths that start with two dashes stay joined to their options.
    EXPECT_EQ(relaunch_args(shell::RelaunchSingleplayer{"--d/worlds/a", false}, std::nullopt, std::filesystem::path("--d"),
                            std::filesystem::path("-s.json")),
              (std::vector<std::string>{"--singleplayer=--d/worlds/a", "--data-dir=--d", "--settings", "-s.json"}));
}

// The settings page opened in the menu over settings, its fonts settled and its graphics draft made.
void open_settings_page(shell::testing::ShellApp& t, const std::filesystem::path& dir, const std::filesystem::path& settings) {
    t.w.insert_resource(shell::SettingsFile{settings, false});
    t.w.insert_resource(KeyArtImage{dir / "none.jpg", std::nullopt, std::nullopt, 0, 0});
    t.app.add_plugin(FrontendPlugin{{std::nullopt, PAGE_SETTINGS}, std::string("bob")});
    ASSERT_TRUE(t.settle_fonts());
    for (int i = 0; i < 3; ++i) t.step();
    ASSERT_TRUE(t.w.has_resource<GraphicsDraft>());
}

// The settings page in a window of `viewport` at the interface scale `user`, the scale saved as
// the player's, settled: the control rows settle a frame after they show.
void open_scaled_settings_page(shell::testing::ShellApp& t, const std::filesystem::path& dir, glm::vec2 viewport, float user) {
    t.w.insert_resource(ui_toolkit::UiScale{ui::fit_scale(viewport.y, 1.0f, user)});
    std::ofstream(dir / "settings.json") << fmt::format(R"({{"ui": {{"scale": {}}}}})", user);
    ASSERT_NO_FATAL_FAILURE(open_settings_page(t, dir, dir / "settings.json"));
    for (int i = 0; i < 4; ++i) t.step();
}

std::string scaled_window_text(glm::vec2 viewport, float user) {
    return std::to_string(int(viewport.x)) + "x" + std::to_string(int(viewport.y)) + " at " + std::to_string(int(user * 100)) + " %";
}

// Launch options whose relaunched program is a shell script of `body`, reading `settings`.
shell::LaunchOptions script_launch(const std::filesystem::path& dir, const std::filesystem::path& settings,
                                   const std::string& body) {
    const auto script = dir / "client.sh";
    std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    shell::LaunchOptions launch;
    launch.program = script;
    launch.settings = settings;
    return launch;
}

TEST(GraphicsPage, ResetRestoresThePresetAndApplyFromTheMenuSavesAndRelaunches) {
    const auto dir = shell::testing::sandbox();
    const auto settings = dir / "settings.json";
    std::ofstream(settings) << R"({"graphics": {"preset": "custom", "base": "high", "radius": 10}, "name": "bob"})";
    // The relaunched program is a script that records its arguments.
    shell::testing::ShellApp t{shell::FlowPlugin{
        script_launch(dir, settings, "echo \"$@\" > \"" + (dir / "args.txt").string() + "\""), shell::Screen::Menu}};
    ASSERT_NO_FATAL_FAILURE(open_settings_page(t, dir, settings));
    EXPECT_EQ(t.w.resource<GraphicsDraft>().settings.radius, 10u);
    const auto press = [&](std::string_view id) {
        t.w.send(ui_toolkit::Activate{t.by_id(id)});
        t.step();
        t.step();
    };
    press("settings.reset");
    EXPECT_EQ(t.w.resource<GraphicsDraft>().settings.preset, PresetWord::High);
    EXPECT_EQ(t.w.get<ui::Selected>(t.by_id("settings.preset.high"))->value, 1);
    EXPECT_EQ(t.w.get<ui_toolkit::Text>(t.by_id("settings.note"))->text, "High is for high-end GPUs.");
    // A new render distance turns the mix custom; Apply saves it and starts the client again.
    t.w.get_mut<ui_toolkit::Slider>(t.by_id("settings.radius"))->value = 6.2f;
    t.step();
    EXPECT_EQ(t.w.resource<GraphicsDraft>().settings.radius, 6u);
    EXPECT_EQ(t.w.resource<GraphicsDraft>().settings.preset, PresetWord::Custom);
    press("settings.apply");
    ASSERT_TRUE(t.app.should_exit());
    auto text = platform::read_file(settings);
    ASSERT_TRUE(text);
    auto doc = base::json::parse(*text);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->find("graphics")->find("radius")->as_u64(), 6u);
    EXPECT_EQ(*doc->find("name")->as_string(), "bob");
    std::string args;
    const auto give_up = std::chrono::steady_clock::now() + test_waits::LIMIT;
    while (std::chrono::steady_clock::now() < give_up && args.empty()) {
        args = platform::read_file(dir / "args.txt").value_or("");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(args, "--menu --page settings --settings " + settings.string() + "\n");
}

// With the game's live apply saying all is in force, Apply saves, applies and stays.
TEST(GraphicsPage, ApplyThatTakesEffectNowSavesTellsAndDoesNotRelaunch) {
    const auto dir = shell::testing::sandbox();
    const auto settings = dir / "settings.json";
    std::ofstream(settings) << R"({"graphics": {"preset": "high"}})";
    shell::LaunchOptions launch;
    launch.program = dir / "no-such-client";
    launch.settings = settings;
    shell::testing::ShellApp t{shell::FlowPlugin{launch, shell::Screen::Menu}};
    t.w.insert_resource(shell::SettingsFile{settings, false});
    t.w.insert_resource(KeyArtImage{dir / "none.jpg", std::nullopt, std::nullopt, 0, 0});
    std::vector<shell::GraphicsSection> applied;
    t.w.insert_resource(LiveGraphicsApply{[&](engine::World&, const shell::GraphicsSection& s) {
        applied.push_back(s);
        return true;
    }});
    t.app.add_plugin(FrontendPlugin{{std::nullopt, PAGE_SETTINGS}, std::string("bob")});
    ASSERT_TRUE(t.settle_fonts());
    for (int i = 0; i < 3; ++i) t.step();
    std::vector<std::string> toasts;
    t.app.add_systems(engine::Update, engine::system("test::toasts", [&](engine::World& w) {
                          for (const ui::Toast& m : w.read<ui::Toast>()) toasts.push_back(m.text);
                      }));
    t.w.get_mut<ui_toolkit::Slider>(t.by_id("settings.radius"))->value = 9.0f;
    t.step();
    t.w.send(ui_toolkit::Activate{t.by_id("settings.apply")});
    for (int i = 0; i < 3; ++i) t.step();
    EXPECT_FALSE(t.app.should_exit());
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].radius, 9u);
    EXPECT_EQ(applied[0].preset, PresetWord::Custom);
    EXPECT_NE(std::find(toasts.begin(), toasts.end(), "Graphics applied"), toasts.end());
    auto doc = base::json::parse(platform::read_file(settings).value_or(""));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->find("graphics")->find("radius")->as_u64(), 9u);
}

// A click on a preset card, or Enter on it, takes that preset's whole mix into the draft at once.
TEST(GraphicsPage, AClickOrEnterOnAPresetCardTakesItsMix) {
    const auto dir = shell::testing::sandbox();
    const auto settings = dir / "settings.json";
    std::ofstream(settings) << R"({"graphics": {"preset": "custom", "base": "high", "radius": 10}, "name": "bob"})";
    shell::LaunchOptions launch;
    launch.program = dir / "no-such-client";
    launch.settings = settings;
    shell::testing::ShellApp t{shell::FlowPlugin{launch, shell::Screen::Menu}};
    ASSERT_NO_FATAL_FAILURE(open_settings_page(t, dir, settings));
    for (const auto& [card, preset] : {std::pair{"settings.preset.low", PresetWord::Low}, std::pair{"settings.preset.medium", PresetWord::Medium},
                                       std::pair{"settings.preset.low", PresetWord::Low}}) {
        t.w.send(ui_toolkit::Activate{t.by_id(card)});
        t.step();
        t.step();
        EXPECT_EQ(t.w.resource<GraphicsDraft>().settings.preset, preset) << card;
        EXPECT_EQ(t.w.get<ui::Selected>(t.by_id(card))->value, 1) << card;
    }
    shell::GraphicsSection low;
    low.preset = PresetWord::Low;
    EXPECT_EQ(t.w.resource<GraphicsDraft>().settings.radius, draft_of(low).settings.radius);
    // Without the pointer: Tab goes on from the last tab to the cards, and Enter takes one.
    const auto key = [&](std::int32_t code) {
        t.w.send(ui_toolkit::KeyboardInput{0, code, true, false, 0});
        t.step();
        t.w.send(ui_toolkit::KeyboardInput{0, code, false, false, 0});
        t.step();
        return t.w.resource<ui_toolkit::InputFocus>().entity;
    };
    t.w.resource_mut<ui_toolkit::InputFocus>().entity = t.by_id("settings.tab.gameplay");
    EXPECT_EQ(key(SDLK_TAB), t.by_id("settings.preset.low"));
    EXPECT_EQ(key(SDLK_TAB), t.by_id("settings.preset.medium"));
    key(SDLK_RETURN);
    EXPECT_EQ(t.w.resource<GraphicsDraft>().settings.preset, PresetWord::Medium);
    // The focused card shows the focus ring, as the tabs do.
    EXPECT_TRUE(t.w.has<ui::MenuButton>(t.by_id("settings.preset.medium")));
}

// A node's box as laid out, in window pixels, whether or not a clip or a scroll hides it.
ui::NodeRect laid_box(const engine::World& w, engine::Entity e) {
    const auto* cn = w.get<ui_toolkit::ComputedNode>(e);
    const auto* gt = w.get<ui_toolkit::UiGlobalTransform>(e);
    if (!cn || !gt) return {};
    return {gt->translation - cn->size / 2.0f, gt->translation + cn->size / 2.0f};
}

// The graphics page's rows in windows of 4:3 and 5:4 at the largest interface scale, and 16:9 at
// the usual: every label and value text of the settings grid is drawn inside its own cell, and no
// two of them over each other. (The options' captions inside a narrowed choice are not counted.)
TEST(GraphicsPage, TheGridsLabelsAndValuesKeepToTheirCellsAtLargeScales) {
    const struct {
        glm::vec2 viewport;
        float user;
    } cases[] = {{{1024, 768}, 1.5f}, {{1280, 1024}, 1.5f}, {{1600, 1200}, 1.5f}, {{1920, 1080}, 1.0f}};
    for (const auto& k : cases) {
        const std::string at = scaled_window_text(k.viewport, k.user);
        const auto dir = shell::testing::sandbox();
        shell::testing::ShellApp t{shell::FlowPlugin{}, true, k.viewport};
        ASSERT_NO_FATAL_FAILURE(open_scaled_settings_page(t, dir, k.viewport, k.user));
        const engine::Entity grid = t.by_id("settings.view");
        ASSERT_FALSE(grid.is_none()) << at;
        struct Drawn {
            engine::Entity text;
            ui::NodeRect ink, cell;
        };
        std::vector<Drawn> texts;
        const std::function<void(engine::Entity, engine::Entity)> walk = [&](engine::Entity e, engine::Entity cell) {
            if (t.w.has<ui_toolkit::Button>(e)) return;
            const auto* cn = t.w.get<ui_toolkit::ComputedNode>(e);
            const auto* gt = t.w.get<ui_toolkit::UiGlobalTransform>(e);
            const auto* info = t.w.get<ui_toolkit::TextLayoutInfo>(e);
            if (cn && gt && info && t.w.has<ui_toolkit::Text>(e)) {
                // The text as set, which may be wider than its node.
                const glm::vec2 lo = gt->translation - cn->size / 2.0f;
                texts.push_back({e, {lo, lo + info->size / cn->inverse_scale_factor}, laid_box(t.w, cell)});
            }
            for (const engine::Entity kid : t.w.children(e)) walk(kid, cell);
        };
        for (const engine::Entity cell : t.w.children(grid)) walk(cell, cell);
        ASSERT_GE(texts.size(), 6u) << at;
        // The switch keeps its own width, beside its label or under it.
        const engine::Entity waves = t.by_id("settings.waves");
        ASSERT_FALSE(waves.is_none()) << at;
        EXPECT_NEAR(t.w.get<ui_toolkit::ComputedNode>(waves)->size.x * t.w.get<ui_toolkit::ComputedNode>(waves)->inverse_scale_factor,
                    52.0f, 0.5f)
            << at;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            const Drawn& a = texts[i];
            const std::string what = "\"" + t.w.get<ui_toolkit::Text>(a.text)->text + "\" at " + at;
            EXPECT_GE(a.ink.min.x, a.cell.min.x - 0.5f) << what;
            EXPECT_LE(a.ink.max.x, a.cell.max.x + 0.5f) << what;
            for (std::size_t j = i + 1; j < texts.size(); ++j) {
                const Drawn& b = texts[j];
                const bool apart = a.ink.max.x <= b.ink.min.x + 0.5f || b.ink.max.x <= a.ink.min.x + 0.5f ||
                                   a.ink.max.y <= b.ink.min.y + 0.5f || b.ink.max.y <= a.ink.min.y + 0.5f;
                EXPECT_TRUE(apart) << what << " over \"" << t.w.get<ui_toolkit::Text>(b.text)->text << "\"";
            }
        }
        // The window widened to 16:9 at 100 %, a stacked value goes back beside its label.
        const auto stacked = [&] {
            const auto* row = t.w.get<ui_toolkit::Node>(t.w.parent(t.by_id("settings.radius.value")));
            return row && row->flex_direction == ui_toolkit::FlexDirection::Column;
        };
        EXPECT_EQ(stacked(), k.user > 1.0f) << at;
        t.w.insert_resource(ui_toolkit::UiViewport{{1920.0f, 1080.0f}});
        t.w.insert_resource(ui_toolkit::UiScale{1.0f});
        for (int i = 0; i < 4; ++i) t.step();
        EXPECT_FALSE(stacked()) << at << ", widened";
    }
}

// The preset cards in 4:3 and 5:4 windows at the large interface scales and in 16:9 ones: each
// card's title, badge, description and audience line are drawn inside the card's border. Where a
// third of the row cannot hold the one-word title or badge the cards go one under another, and
// side by side again once the window is widened.
TEST(GraphicsPage, ThePresetCardsHoldTheirTitlesAndBadgeAtLargeScales) {
    const struct {
        glm::vec2 viewport;
        float user;
        bool stacked;
    } cases[] = {{{1024, 768}, 1.5f, true}, {{1280, 1024}, 1.5f, true}, {{1280, 1024}, 1.25f, false},
                 {{1280, 720}, 1.5f, false}, {{1920, 1080}, 1.0f, false}};
    for (const auto& k : cases) {
        const std::string at = scaled_window_text(k.viewport, k.user);
        const auto dir = shell::testing::sandbox();
        shell::testing::ShellApp t{shell::FlowPlugin{}, true, k.viewport};
        ASSERT_NO_FATAL_FAILURE(open_scaled_settings_page(t, dir, k.viewport, k.user));
        const auto check = [&](const std::string& when) {
            const engine::Entity strip = t.by_id("settings.presets");
            ASSERT_FALSE(strip.is_none()) << when;
            std::size_t texts = 0;
            for (const engine::Entity card : t.w.children(strip)) {
                const ui::NodeRect box = laid_box(t.w, card);
                const float edge = 2.0f / t.w.get<ui_toolkit::ComputedNode>(card)->inverse_scale_factor;  // the border
                const std::function<void(engine::Entity)> walk = [&](engine::Entity e) {
                    const auto* cn = t.w.get<ui_toolkit::ComputedNode>(e);
                    const auto* info = t.w.get<ui_toolkit::TextLayoutInfo>(e);
                    const ui::NodeRect r = laid_box(t.w, e);
                    std::string what = ui::node_label(t.w, e) + " at " + when;
                    if (const auto* text = t.w.get<ui_toolkit::Text>(e)) what = "\"" + text->text + "\" at " + when;
                    // A text as laid out, which may be wider than its node; any other node as it is.
                    const float right = info ? r.min.x + info->size.x / cn->inverse_scale_factor : r.max.x;
                    texts += info ? 1 : 0;
                    EXPECT_GE(r.min.x, box.min.x + edge - 0.5f) << what;
                    EXPECT_LE(right, box.max.x - edge + 0.5f) << what;
                    EXPECT_LE(r.max.y, box.max.y - edge + 0.5f) << what;
                    for (const engine::Entity kid : t.w.children(e)) walk(kid);
                };
                for (const engine::Entity kid : t.w.children(card)) walk(kid);
            }
            EXPECT_EQ(texts, 10u) << when;
        };
        const auto stacked = [&] {
            const auto cards = t.w.children(t.by_id("settings.presets"));
            return cards.size() == 3 && laid_box(t.w, cards[1]).min.y >= laid_box(t.w, cards[0]).max.y;
        };
        check(at);
        EXPECT_EQ(stacked(), k.stacked) << at;
        t.w.insert_resource(ui_toolkit::UiViewport{{1920.0f, 1080.0f}});
        t.w.insert_resource(ui_toolkit::UiScale{1.0f});
        for (int i = 0; i < 4; ++i) t.step();
        check(at + ", widened");
        EXPECT_FALSE(stacked()) << at << ", widened";
    }
}

// Tab through the settings page of a short window: every control it focuses inside the scrolled
// pane is brought into the pane's view, down to the actions at the page's foot and back up.
TEST(GraphicsPage, TabBringsEachFocusedControlIntoThePanesView) {
    const glm::vec2 viewport{1024, 768};
    const auto dir = shell::testing::sandbox();
    shell::testing::ShellApp t{shell::FlowPlugin{}, true, viewport};
    t.w.insert_resource(ui_toolkit::UiScale{ui::fit_scale(viewport.y, 1.0f, 1.5f)});
    std::ofstream(dir / "settings.json") << R"({"ui": {"scale": 1.5}})";
    ASSERT_NO_FATAL_FAILURE(open_settings_page(t, dir, dir / "settings.json"));
    const auto key = [&](std::uint16_t mods) {
        t.w.send(ui_toolkit::KeyboardInput{0, SDLK_TAB, true, false, mods});
        t.step();
        t.w.send(ui_toolkit::KeyboardInput{0, SDLK_TAB, false, false, mods});
        t.step();
        return t.w.resource<ui_toolkit::InputFocus>().entity;
    };
    const engine::Entity apply = t.by_id("settings.apply");
    ASSERT_FALSE(apply.is_none());
    t.w.resource_mut<ui_toolkit::InputFocus>().entity = t.by_id("settings.tab.gameplay");
    bool reached = false;
    for (const std::uint16_t mods : {std::uint16_t{0}, std::uint16_t{KMOD_LSHIFT}}) {
        for (int i = 0; i < 12; ++i) {
            const engine::Entity focus = key(mods);
            reached = reached || focus == apply;
            engine::Entity area = focus;
            while (!area.is_none() && !t.w.has<ui_toolkit::ScrollPosition>(area)) area = t.w.parent(area);
            if (area.is_none()) continue;
            const ui::NodeRect shown = laid_box(t.w, area), r = laid_box(t.w, focus);
            const std::string what = ui::node_label(t.w, focus) + (mods ? " going back" : "");
            EXPECT_GE(r.min.y, shown.min.y - 0.5f) << what;
            EXPECT_LE(r.max.y, shown.max.y + 0.5f) << what;
        }
    }
    EXPECT_TRUE(reached);
    // The pane does scroll there: the page is taller than it.
    EXPECT_GT(t.w.get<ui_toolkit::ComputedNode>(t.by_id("settings.content"))->scroll_max.y, 0.0f);
}

// A slow frame can carry two presses of one button (a double click, Enter struck twice): Back
// brings one menu, the menu's Settings opens one panel, and Apply starts one new client.
TEST(SettingsScreen, TwoPressesInOneFrameActOnce) {
    const auto dir = shell::testing::sandbox();
    const auto settings = dir / "settings.json";
    std::ofstream(settings) << R"({"graphics": {"preset": "high"}})";
    shell::testing::ShellApp t{shell::FlowPlugin{script_launch(dir, settings, "exit 0"), shell::Screen::Menu}};
    ASSERT_NO_FATAL_FAILURE(open_settings_page(t, dir, settings));
    const auto count = [&]<typename Marker>(Marker) {
        const auto* s = t.w.storage<Marker>();
        return s ? s->entities().size() : 0u;
    };
    const auto twice = [&](std::string_view id) {
        const engine::Entity e = t.by_id(id);
        ASSERT_FALSE(e.is_none()) << id;
        t.w.send(ui_toolkit::Activate{e});
        t.w.send(ui_toolkit::Activate{e});
        // Long enough for a closed screen's fade to end and its nodes to go.
        for (int i = 0; i < 4; ++i) t.step(0.5);
    };
    ASSERT_EQ(count(MenuRoot{}), 0u);
    twice("settings.back");
    EXPECT_FALSE(t.w.has_resource<SettingsScreen>());
    EXPECT_EQ(count(MenuRoot{}), 1u);
    twice("menu.settings");
    EXPECT_EQ(count(SettingsRoot{}), 1u);
    ASSERT_TRUE(t.w.has_resource<GraphicsDraft>());

    std::size_t starts = 0;
    engine::log::set_count_hook([&](engine::log::Level, std::string_view target, std::string_view msg) {
        if (target == "relaunch" && msg.starts_with((dir / "client.sh").string())) ++starts;
    });
    t.w.get_mut<ui_toolkit::Slider>(t.by_id("settings.radius"))->value = 6.0f;
    t.step();
    twice("settings.apply");
    engine::log::set_count_hook({});
    EXPECT_EQ(starts, 1u);
}


// A page whose save fails says what the player changed: the mouse sensitivity was logged as "the
// controls settings".
TEST(SettingsPages, AFailedSaveNamesWhatWasChanged) {
    const struct {
        const char* slider;
        float value;
        const char* said;
    } cases[] = {
        {"settings.sensitivity", 2.0f, "cannot save the mouse sensitivity ("},
        {"settings.audio.master", 0.5f, "cannot save the audio settings ("},
        {"settings.ui_scale", 1.2f, "cannot save the UI settings ("},
        {"music.volume", 0.5f, "cannot save the music settings ("},
    };
    const auto dir = shell::testing::sandbox();
    const auto settings = dir / "settings.json";
    std::filesystem::create_directories(settings);  // no save can put a file there
    shell::testing::ShellApp t{shell::FlowPlugin{shell::LaunchOptions{}, shell::Screen::Menu}};
    ASSERT_NO_FATAL_FAILURE(open_settings_page(t, dir, settings));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slider);
        std::vector<std::string> said;
        engine::log::set_count_hook([&](engine::log::Level l, std::string_view, std::string_view msg) {
            if (l == engine::log::Level::Warn && msg.starts_with("cannot save")) said.emplace_back(msg);
        });
        t.w.get_mut<ui_toolkit::Slider>(t.by_id(c.slider))->value = c.value;
        t.step();
        t.step();
        engine::log::set_count_hook({});
        ASSERT_EQ(said.size(), 1u);
        EXPECT_TRUE(said[0].starts_with(c.said)) << said[0];
        EXPECT_TRUE(said[0].ends_with(": unreadable; left as it is)")) << said[0];
    }
}

}  // namespace
}  // namespace client::frontend::frontend_settings_test
