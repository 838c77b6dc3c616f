// The graphics page's draft, Apply and Reset, and the relaunch command line.
#include <gtest/gtest.h>

#include <SDL_keycode.h>

#include <fstream>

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
#include "client/ui/kit.hpp"
#include "engine/log.hpp"
#include "platform/fd.hpp"
#include "ui_toolkit/interaction.hpp"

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

}  // namespace
}  // namespace client::frontend::frontend_settings_test
