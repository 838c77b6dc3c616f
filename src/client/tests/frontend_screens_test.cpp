// The front end in a headless app with the shell: the name prompt at start,
// the menu's entries and panels, the server dialog's checks and the settings
// pages' single write after a slider is released.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>
#include <utility>

#include "base/json/reader.hpp"
#include "base/tests/scratch.hpp"
#include "client/frontend/frontend_plugin.hpp"
#include "client/frontend/key_art.hpp"
#include "client/frontend/lookups.hpp"
#include "client/frontend/main_menu.hpp"
#include "client/frontend/menu_types.hpp"
#include "client/frontend/name_dialog.hpp"
#include "client/frontend/server_list.hpp"
#include "client/frontend/servers_screen.hpp"
#include "client/frontend/settings_screen.hpp"
#include "client/shell/testing/shell_sandbox.hpp"
#include "client/shell/testing/shell_test_app.hpp"
#include "client/ui/audit.hpp"
#include "client/ui/kit.hpp"
#include "client/ui/shell_types.hpp"
#include "client/ui/upkeep.hpp"
#include "platform/fd.hpp"
#include "ui_toolkit/editable.hpp"
#include "ui_toolkit/input.hpp"
#include "ui_toolkit/interaction.hpp"
#include "ui_toolkit/style/style.hpp"
#include "ui_toolkit/text/text_components.hpp"
#include "engine/app.hpp"
#include "engine/log.hpp"
#include "engine/tasks.hpp"
#include "test_paths.hpp"

namespace client::frontend::frontend_screens_test {
namespace {

using shell::testing::ShellApp;

constexpr std::int32_t KEY_RETURN = 13;
constexpr std::int32_t KEY_KP_ENTER = 0x40000058;

struct Front {
    std::filesystem::path dir = shell::testing::sandbox();
    std::filesystem::path settings = dir / "settings.json";
    ShellApp t{shell::FlowPlugin{}};
    std::vector<std::int32_t> early;  // keys for the start of the next frame

    explicit Front(std::optional<std::string> name, StartPage start = {}) {
        // Where the window sends its events: at the start of a frame, before every reader.
        t.app.add_systems(engine::First, engine::system("test::early_keys", [this](engine::World& w) {
                              for (const std::int32_t code : std::exchange(early, {}))
                                  w.send(ui_toolkit::KeyboardInput{0, code, true, false, 0});
                          }));
        t.w.insert_resource(shell::SettingsFile{settings, false});
        t.w.insert_resource(KeyArtImage{ui::testing::game_asset_root() / KEY_ART_FILE, std::nullopt, std::nullopt, 0, 0});
        t.app.add_plugin(FrontendPlugin{std::move(start), std::move(name)});
        EXPECT_TRUE(t.settle_fonts());
        t.step();
        t.step();
    }
    void press(std::string_view id) {
        const engine::Entity e = t.by_id(id);
        ASSERT_FALSE(e.is_none()) << id;
        t.w.send(ui_toolkit::Activate{e});
        t.step();
        t.step();
    }
    void key(std::int32_t code) {
        t.w.send(ui_toolkit::KeyboardInput{0, code, true, false, 0});
        t.step();
        t.w.send(ui_toolkit::KeyboardInput{0, code, false, false, 0});
        t.step();
    }
    void type(std::string text) {
        t.w.send(ui_toolkit::TextInput{std::move(text)});
        t.step();
        t.step();
    }
    // Puts the keyboard focus in a kit field.
    void focus(std::string_view id) {
        const engine::Entity frame = t.by_id(id);
        ASSERT_FALSE(frame.is_none()) << id;
        for (engine::Entity c : t.w.children(frame))
            if (t.w.has<ui_toolkit::EditableText>(c)) t.w.resource_mut<ui_toolkit::InputFocus>().entity = c;
    }
    // The interface laid out for a window of this size, at the scale it would have there.
    void window(glm::vec2 size) {
        t.w.insert_resource(ui_toolkit::UiViewport{size});
        t.w.insert_resource(ui_toolkit::UiScale{ui::fit_scale(size.y, 1.0f, 1.0f)});
    }
    std::string text_of(std::string_view id) {
        const engine::Entity e = t.by_id(id);
        const auto* text = e.is_none() ? nullptr : t.w.get<ui_toolkit::Text>(e);
        return text ? text->text : "<none>";
    }
    base::json::Value file() {
        auto text = platform::read_file(settings);
        if (!text) return base::json::Value::object();
        auto doc = base::json::parse(*text);
        return doc ? *doc : base::json::Value::object();
    }
};

// The settings page opened over the pause menu and laid out at the interface scale `scale`.
bool show_settings_over_pause(ShellApp& t, float scale) {
    t.w.insert_resource(ui_toolkit::UiScale{scale});
    t.app.add_plugin(SettingsScreenPlugin{});
    if (!t.settle_fonts()) return false;
    open_settings_over_pause(t.w);
    t.step();
    t.step();
    return true;
}

// A laid-out node's box on the screen; one with max below min when it has none.
struct NodeBox {
    glm::vec2 min{0.0f};
    glm::vec2 max{-1.0f};
};
NodeBox node_box(const engine::World& w, engine::Entity e) {
    const auto* n = w.get<ui_toolkit::ComputedNode>(e);
    const auto* at = w.get<ui_toolkit::UiGlobalTransform>(e);
    if (!n || !at) return {};
    return {at->translation - n->size / 2.0f, at->translation + n->size / 2.0f};
}

TEST(FrontendScreens, ANewPlayerIsAskedANameAndEnterSavesIt) {
    Front f(std::nullopt);
    ASSERT_TRUE(f.t.w.has_resource<NamePrompt>());
    EXPECT_TRUE(f.t.w.resource<NamePrompt>().required);
    ASSERT_FALSE(f.t.by_id("name.dialog").is_none());
    EXPECT_EQ(f.text_of("menu.root"), "<none>");  // the menu is under the dialog
    f.type("al ice\u00e9");  // the blank and the accent are refused
    f.type("alice");
    EXPECT_EQ(f.t.w.resource<NamePrompt>().name, "alice");
    // The dialog owns the keyboard: nothing else sees the key held.
    f.t.w.send(ui_toolkit::KeyboardInput{0, 'w', true, false, 0});
    f.t.step();
    EXPECT_FALSE(f.t.w.resource<ui_toolkit::ButtonInput<ui_toolkit::KeyCode>>().is_pressed({'w'}));
    f.key(KEY_RETURN);
    EXPECT_FALSE(f.t.w.has_resource<NamePrompt>());
    EXPECT_TRUE(f.t.by_id("name.dialog").is_none());
    EXPECT_EQ(f.t.w.resource<shell::NameSetting>().name, "alice");
    const auto doc = f.file();
    ASSERT_NE(doc.find("name"), nullptr);
    EXPECT_EQ(*doc.find("name")->as_string(), "alice");
    f.t.step();
    bool footer = false;
    f.t.w.each<const FooterName, const ui_toolkit::Text>([&](const FooterName&, const ui_toolkit::Text& t) {
        footer = t.text == "alice";
    });
    EXPECT_TRUE(footer);
}

TEST(FrontendScreens, ChangeNameCancelsWithEscapeAndEnterNeedsAValidName) {
    Front f(std::string("bob"));
    EXPECT_FALSE(f.t.w.has_resource<NamePrompt>());
    f.press("menu.change_name");
    ASSERT_TRUE(f.t.w.has_resource<NamePrompt>());
    EXPECT_FALSE(f.t.w.resource<NamePrompt>().required);
    f.press("menu.change_name");  // no second dialog
    EXPECT_EQ(f.t.w.storage<PromptRoot>()->entities().size(), 1u);
    f.t.w.each<const NameField, ui_toolkit::EditableText>([](const NameField&, ui_toolkit::EditableText& ed) {
        ed.text.clear();
        ed.selection = {};
    });
    f.t.step();
    EXPECT_EQ(f.t.w.resource<NamePrompt>().name, "");
    f.key(KEY_RETURN);  // empty: nothing
    EXPECT_TRUE(f.t.w.has_resource<NamePrompt>());
    f.key(27);
    EXPECT_FALSE(f.t.w.has_resource<NamePrompt>());
    EXPECT_EQ(f.t.w.resource<shell::NameSetting>().name, "bob");
    EXPECT_EQ(f.file().find("name"), nullptr);
}

// From the keyboard: the Enter on the focused "Change name" opens the dialog and leaves it open
// for the name; the next Enter saves it.
TEST(FrontendScreens, EnterOnChangeNameOpensTheDialogAndTheNextEnterSaves) {
    Front f(std::string("bob"));
    const engine::Entity change = f.t.by_id("menu.change_name");
    ASSERT_FALSE(change.is_none());
    f.t.w.resource_mut<ui_toolkit::InputFocus>().entity = change;
    f.early = {KEY_RETURN};
    for (int i = 0; i < 3; ++i) f.t.step();
    ASSERT_TRUE(f.t.w.has_resource<NamePrompt>());
    EXPECT_FALSE(f.t.w.resource<NamePrompt>().required);
    // Held on, its repeats are the button's that opened the dialog, not the dialog's.
    for (int i = 0; i < 3; ++i) {
        f.t.w.send(ui_toolkit::KeyboardInput{0, KEY_RETURN, true, true, 0});
        f.t.step();
    }
    f.t.w.send(ui_toolkit::KeyboardInput{0, KEY_RETURN, false, false, 0});
    f.t.step();
    ASSERT_TRUE(f.t.w.has_resource<NamePrompt>());
    f.type("carol");
    f.key(KEY_RETURN);
    EXPECT_FALSE(f.t.w.has_resource<NamePrompt>());
    EXPECT_EQ(f.t.w.resource<shell::NameSetting>().name, "bobcarol");
}

// The dialog borrows the keyboard focus and gives it back: to the button that opened it, or to
// what the screen underneath focused while it was open (a form's start focus), so the keys after
// the dialog are not lost; the key that closed it opens nothing.
// The prompt has the keyboard over the server list: an Enter struck as the list's address bar
// takes the focus under it saves the name, and held on once the name is saved, with the focus
// back on the bar, its repeats join nothing.
TEST(FrontendScreens, AnEnterHeldOnAfterTheFirstNameIsNotTheServerListsEnter) {
    Front f(std::nullopt, StartPage{std::nullopt, 1});
    ASSERT_TRUE(f.t.w.has_resource<NamePrompt>());
    ASSERT_TRUE(f.t.w.has_resource<ServersScreen>());
    struct Toasts {
        std::vector<std::string> texts;
    };
    f.t.w.insert_resource(Toasts{});
    f.t.app.add_systems(engine::Last, engine::system("test::toasts", [](engine::World& w) {
                            for (const ui::Toast& t : w.read<ui::Toast>()) w.resource_mut<Toasts>().texts.push_back(t.text);
                        }));
    f.type("alice");
    f.focus("servers.address");  // the list under the dialog takes the focus meanwhile
    f.t.w.send(ui_toolkit::KeyboardInput{0, KEY_RETURN, true, false, 0});
    f.t.step();
    f.t.step();
    EXPECT_FALSE(f.t.w.has_resource<NamePrompt>());
    EXPECT_EQ(f.t.w.resource<shell::NameSetting>().name, "alice");
    EXPECT_EQ(f.t.w.resource<ui_toolkit::InputFocus>().entity, f.t.w.children(f.t.by_id("servers.address")).front());
    for (int i = 0; i < 3; ++i) {
        f.t.w.send(ui_toolkit::KeyboardInput{0, KEY_RETURN, true, true, 0});
        f.t.step();
    }
    f.t.w.send(ui_toolkit::KeyboardInput{0, KEY_RETURN, false, false, 0});
    f.t.step();
    EXPECT_EQ(f.t.w.resource<Toasts>().texts, std::vector<std::string>{});
    EXPECT_FALSE(f.t.w.has_resource<PendingJoin>());
}

TEST(FrontendScreens, ClosingTheNameDialogGivesTheFocusBack) {
    struct Case {
        const char* how;
        std::optional<std::string> saved;
        std::int32_t close_key;
        const char* name_after;
    };
    for (const Case& c : {Case{"change, saved", "bob", KEY_RETURN, "bobcarol"}, Case{"change, cancelled", "bob", 27, "bob"},
                          Case{"first name", std::nullopt, KEY_RETURN, "carol"}}) {
        SCOPED_TRACE(c.how);
        Front f(c.saved);
        auto& focus = f.t.w.resource_mut<ui_toolkit::InputFocus>();
        engine::Entity back;
        if (c.saved) {
            back = f.t.by_id("menu.change_name");
            focus.entity = back;
            f.early = {KEY_RETURN};
            for (int i = 0; i < 3; ++i) f.t.step();
        } else {
            back = f.t.by_id("menu.multiplayer");
            focus.entity = back;  // taken by the screen under the open dialog
            f.t.step();
            EXPECT_NE(f.t.w.resource<ui_toolkit::InputFocus>().entity, back);
        }
        ASSERT_FALSE(back.is_none());
        ASSERT_TRUE(f.t.w.has_resource<NamePrompt>());
        f.type("carol");
        f.key(c.close_key);
        for (int i = 0; i < 3; ++i) f.t.step();
        EXPECT_FALSE(f.t.w.has_resource<NamePrompt>());
        EXPECT_EQ(f.t.w.resource<shell::NameSetting>().name, c.name_after);
        EXPECT_EQ(f.t.w.resource<ui_toolkit::InputFocus>().entity, back);
    }
}

// At the largest interface scale a 1280 x 720 window lays the screen out 720 px high: the
// graphics page runs past its panel, and the wheel over the page brings its Apply button into it.
TEST(FrontendScreens, ASettingsPageTallerThanItsPanelScrollsToItsLastButton) {
    ShellApp t{shell::FlowPlugin{}};
    ASSERT_TRUE(show_settings_over_pause(t, ui::fit_scale(720.0f, 1.0f, 1.5f)));
    const auto bottom = [&](engine::Entity e) { return node_box(t.w, e).max.y; };
    const engine::Entity panel = t.by_id("settings.content"), apply = t.by_id("settings.apply");
    ASSERT_FALSE(panel.is_none());
    ASSERT_FALSE(apply.is_none());
    const float floor = bottom(panel);
    ASSERT_GT(floor, 0.0f);
    ASSERT_GT(bottom(apply), floor) << "the page fits: nothing to scroll";
    const auto* at = t.w.get<ui_toolkit::UiGlobalTransform>(panel);
    t.w.insert_resource(ui_toolkit::CursorPosition{at->translation});
    for (int i = 0; i < 40 && bottom(apply) > floor + 0.5f; ++i) {
        t.w.send(ui_toolkit::MouseWheel{ui_toolkit::MouseWheel::Unit::Line, {0.0f, -3.0f}});
        t.step();
    }
    EXPECT_LE(bottom(apply), floor + 0.5f);
    // The next tab opens at the top of its page, its first slider in view.
    t.w.send(ui_toolkit::Activate{t.by_id("settings.tab.audio")});
    t.step();
    t.step();
    const engine::Entity master = t.by_id("settings.audio.master");
    ASSERT_FALSE(master.is_none());
    const NodeBox slider = node_box(t.w, master);
    ASSERT_LT(slider.min.y, slider.max.y);
    EXPECT_GE(slider.min.y, node_box(t.w, panel).min.y) << "the audio page opened scrolled";
}

// In a window narrower than the pages were drawn for (4:3), or at a large interface scale, every
// option of every tab still lies across the content panel, where the pointer can reach it, and
// the key list's actions wrap inside it rather than run under its edge; a window made wide again
// puts the rows back as they were.
TEST(FrontendScreens, EveryOptionOfTheSettingsStaysInsideThePanelOfANarrowWindow) {
    struct Case {
        glm::vec2 window;
        float user_scale;
        // Whether a narrowed choice's labels side by side fit their cells: at 150 % on 5:4 and 4:3
        // they do not (the README says so), and the options shrink alike and stay in reach, their
        // labels over their borders. At 125 % on 5:4 they fit only without their air. The key
        // list wraps inside the panel in every case.
        bool labels_fit = true;
    };
    constexpr Case CASES[] = {{{1024.0f, 768.0f}, 1.0f},         {{1920.0f, 1080.0f}, 1.5f},
                              {{1280.0f, 1024.0f}, 1.0f},        {{1280.0f, 800.0f}, 1.5f},
                              {{1280.0f, 1024.0f}, 1.25f},       {{1280.0f, 1024.0f}, 1.5f, false},
                              {{1024.0f, 768.0f}, 1.5f, false}};
    struct Tab {
        std::string_view button;
        std::vector<std::string_view> options;
    };
    const Tab tabs[] = {
        {"settings.tab.graphics",
         {"settings.horizon.2048", "settings.horizon.4096", "settings.foliage.far", "settings.clouds.medium",
          "settings.clouds.high", "settings.waves", "settings.apply", "settings.reset"}},
        {"settings.tab.audio",
         {"settings.audio.output.headphones", "settings.audio.output.mono", "settings.audio.dynamics.cinematic",
          "music.frequency.default", "music.frequency.frequent"}},
        {"settings.tab.gameplay", {"settings.change_name", "settings.key_hints"}},
    };
    for (const Case& k : CASES) {
        SCOPED_TRACE(testing::Message() << k.window.x << "x" << k.window.y << " at " << k.user_scale);
        ShellApp t{shell::FlowPlugin{}, true, k.window};
        ASSERT_TRUE(show_settings_over_pause(t, ui::fit_scale(k.window.y, 1.0f, k.user_scale)));
        const auto span = [&](engine::Entity e) {
            const NodeBox box = node_box(t.w, e);
            return std::pair{box.min.x, box.max.x};
        };
        const auto [left, right] = span(t.by_id("settings.content"));
        ASSERT_LT(left, right);
        for (const Tab& tab : tabs) {
            t.w.send(ui_toolkit::Activate{t.by_id(tab.button)});
            for (int i = 0; i < 4; ++i) t.step();
            for (const std::string_view id : tab.options) {
                const engine::Entity e = t.by_id(id);
                ASSERT_FALSE(e.is_none()) << id;
                const auto [a, b] = span(e);
                ASSERT_LT(a, b) << id;
                EXPECT_GE(a, left) << id;
                EXPECT_LE((a + b) / 2, right) << id << " runs out of the panel";
                // A narrowed option still holds its whole label inside its border, clear of the
                // labels beside it.
                for (const engine::Entity kid : t.w.children(e)) {
                    const auto* info = t.w.get<ui_toolkit::TextLayoutInfo>(kid);
                    if (!info || !k.labels_fit) continue;
                    const float scale = 1.0f / t.w.get<ui_toolkit::ComputedNode>(kid)->inverse_scale_factor;
                    EXPECT_LE(info->size.x * scale, b - a - 4.0f * scale + 0.5f) << id << "'s label spills out of it";
                }
            }
        }
        t.w.send(ui_toolkit::Activate{t.by_id("settings.tab.controls")});
        for (int i = 0; i < 4; ++i) t.step();
        std::vector<engine::Entity> under{t.by_id("settings.keys")};
        ASSERT_FALSE(under.front().is_none());
        std::size_t texts = 0;
        for (std::size_t i = 0; i < under.size(); ++i) {
            for (engine::Entity kid : t.w.children(under[i])) under.push_back(kid);
            const auto* info = t.w.get<ui_toolkit::TextLayoutInfo>(under[i]);
            const auto* text = t.w.get<ui_toolkit::Text>(under[i]);
            if (!info || !text) continue;
            ++texts;
            const float ends = span(under[i]).first + info->size.x / t.w.get<ui_toolkit::ComputedNode>(under[i])->inverse_scale_factor;
            EXPECT_LE(ends, right + 0.5f) << '"' << text->text << "\" runs out of the panel";
        }
        EXPECT_GT(texts, 20u) << "the keys and their actions";
        // Made wide again, each label has its controls beside it once more, at their own width.
        t.w.resource_mut<ui_toolkit::UiViewport>().size = {1920.0f, 1080.0f};
        t.w.insert_resource(ui_toolkit::UiScale{ui::fit_scale(1080.0f, 1.0f, 1.0f)});
        const auto middle_y = [&](engine::Entity e) {
            const auto* at = t.w.get<ui_toolkit::UiGlobalTransform>(e);
            return at ? at->translation.y : -1.0f;
        };
        for (const auto& [tab, group] : {std::pair{"settings.tab.graphics", "settings.clouds"},
                                         std::pair{"settings.tab.audio", "music.frequency"}}) {
            t.w.send(ui_toolkit::Activate{t.by_id(tab)});
            for (int i = 0; i < 4; ++i) t.step();
            const engine::Entity e = t.by_id(group);
            ASSERT_FALSE(e.is_none()) << group;
            EXPECT_NEAR(middle_y(e), middle_y(t.w.parent(e)), 1.0f) << group << " is not beside its label";
            const auto* box = t.w.get<ui_toolkit::ComputedNode>(e);
            ASSERT_NE(box, nullptr);
            // Four options of 80 (clouds) or 104 (music) logical pixels, with the box's gaps and edges.
            const float own = group == std::string_view("settings.clouds") ? 4 * 80 : 4 * 104;
            EXPECT_GE(box->size.x * box->inverse_scale_factor, own) << group << " stays narrowed";
        }
        // The key list has its two columns again.
        t.w.send(ui_toolkit::Activate{t.by_id("settings.tab.controls")});
        for (int i = 0; i < 4; ++i) t.step();
        const auto rows = t.w.children(t.by_id("settings.keys"));
        ASSERT_GE(rows.size(), 2u);
        EXPECT_NEAR(middle_y(rows[0]), middle_y(rows[1]), 1.0f) << "the key list stays in one column";
    }
}

// A window resized while the settings stay open, between a size where a narrowed choice's labels
// fit side by side and one where they do not, lays the choice out as that size does when opened
// there: its options stay in the panel, and where the labels fit each keeps its own inside it.
TEST(FrontendScreens, ANarrowedChoiceFollowsTheWindowResizedUnderIt) {
    struct Case {
        glm::vec2 from, to;
        bool labels_fit;  // at the size it ends at
        float from_user = 1.5f, to_user = 1.5f;
    };
    constexpr Case CASES[] = {{{1280.0f, 800.0f}, {1024.0f, 768.0f}, false},
                              {{1024.0f, 768.0f}, {1280.0f, 800.0f}, true},
                              {{1024.0f, 768.0f}, {1280.0f, 1024.0f}, true, 1.5f, 1.25f},
                              {{1280.0f, 800.0f}, {1280.0f, 1024.0f}, true, 1.25f, 1.25f}};
    constexpr std::array<std::string_view, 4> OPTIONS = {"music.frequency.default", "music.frequency.frequent",
                                            "settings.audio.output.headphones", "settings.audio.output.mono"};
    for (const Case& k : CASES) {
        SCOPED_TRACE(testing::Message() << k.from.x << "x" << k.from.y << " at " << k.from_user << " to " << k.to.x << "x"
                                        << k.to.y << " at " << k.to_user);
        ShellApp t{shell::FlowPlugin{}, true, k.from};
        ASSERT_TRUE(show_settings_over_pause(t, ui::fit_scale(k.from.y, 1.0f, k.from_user)));
        t.w.send(ui_toolkit::Activate{t.by_id("settings.tab.audio")});
        for (int i = 0; i < 4; ++i) t.step();
        t.w.resource_mut<ui_toolkit::UiViewport>().size = k.to;
        t.w.insert_resource(ui_toolkit::UiScale{ui::fit_scale(k.to.y, 1.0f, k.to_user)});
        for (int i = 0; i < 6; ++i) t.step();
        const NodeBox panel = node_box(t.w, t.by_id("settings.content"));
        for (const std::string_view id : OPTIONS) {
            const engine::Entity e = t.by_id(id);
            ASSERT_FALSE(e.is_none()) << id;
            const NodeBox box = node_box(t.w, e);
            EXPECT_LE((box.min.x + box.max.x) / 2, panel.max.x) << id << " runs out of the panel";
            if (!k.labels_fit) continue;
            for (const engine::Entity kid : t.w.children(e)) {
                const auto* info = t.w.get<ui_toolkit::TextLayoutInfo>(kid);
                if (!info) continue;
                const float scale = 1.0f / t.w.get<ui_toolkit::ComputedNode>(kid)->inverse_scale_factor;
                EXPECT_LE(info->size.x * scale, box.max.x - box.min.x - 4.0f * scale + 0.5f) << id << "'s label spills out of it";
            }
        }
        // Settled: the choice does not flip between the two layouts frame after frame.
        const NodeBox before = node_box(t.w, t.by_id(OPTIONS.back()));
        for (int i = 0; i < 3; ++i) t.step();
        const NodeBox after = node_box(t.w, t.by_id(OPTIONS.back()));
        EXPECT_EQ(before.min.x, after.min.x);
        EXPECT_EQ(before.max.x, after.max.x);
    }
}

// A game started on a world or a server has the settings screen without the menu: its Change
// name still opens the dialog, and the name saved there shows on the page at once.
TEST(FrontendScreens, TheSettingsChangeNameWorksWithoutTheMenu) {
    const std::filesystem::path settings = shell::testing::sandbox() / "settings.json";
    ShellApp t{shell::FlowPlugin{}};
    t.w.insert_resource(shell::SettingsFile{settings, false});
    t.w.insert_resource(shell::NameSetting{std::string("bob")});
    t.app.add_plugin(SettingsScreenPlugin{});
    ASSERT_TRUE(t.settle_fonts());
    open_settings_over_pause(t.w);
    t.step();
    t.step();
    const engine::Entity button = t.by_id("settings.change_name");
    ASSERT_FALSE(button.is_none());
    t.w.send(ui_toolkit::Activate{button});
    t.step();
    t.step();
    ASSERT_TRUE(t.w.has_resource<NamePrompt>());
    ASSERT_FALSE(t.by_id("name.dialog").is_none());
    EXPECT_EQ(t.w.resource<NamePrompt>().name, "bob");
    t.w.each<const NameField, ui_toolkit::EditableText>([](const NameField&, ui_toolkit::EditableText& ed) {
        ed.text = "carol";
        ed.selection = {};
    });
    t.step();
    t.w.send(ui_toolkit::KeyboardInput{0, KEY_RETURN, true, false, 0});
    t.step();
    t.step();
    EXPECT_FALSE(t.w.has_resource<NamePrompt>());
    EXPECT_EQ(t.w.resource<shell::NameSetting>().name, "carol");
    const engine::Entity value = t.by_id("settings.name.value");
    ASSERT_FALSE(value.is_none());
    EXPECT_EQ(t.w.get<ui_toolkit::Text>(value)->text, "carol");
    const auto doc = base::json::read_json_file(settings);
    ASSERT_TRUE(doc) << doc.error().message;
    ASSERT_NE(doc->find("name"), nullptr);
    EXPECT_EQ(*doc->find("name")->as_string(), "carol");
}

TEST(FrontendScreens, TheMenuShowsItsFiveEntriesAndOpensItsPanels) {
    Front f(std::string("bob"));
    for (const char* id : {"menu.singleplayer", "menu.multiplayer", "menu.challenges", "menu.settings", "menu.quit"})
        EXPECT_FALSE(f.t.by_id(id).is_none()) << id;
    EXPECT_EQ(f.text_of("menu.whats_new"), "<none>");
    EXPECT_FALSE(f.t.by_id("menu.whats_new").is_none());
    // Singleplayer is the worlds panel's to serve: without one the menu stays as it is.
    f.press("menu.singleplayer");
    ASSERT_FALSE(f.t.by_id("menu.singleplayer").is_none());
    f.press("menu.multiplayer");
    ASSERT_TRUE(f.t.w.has_resource<ServersScreen>());
    EXPECT_TRUE(f.t.w.has_resource<StatusQuery>());
    EXPECT_TRUE(f.t.w.storage<MenuRoot>() == nullptr || f.t.w.storage<MenuRoot>()->entities().empty());
    f.t.escape();
    f.t.step();
    f.t.step();
    EXPECT_FALSE(f.t.w.has_resource<ServersScreen>());
    EXPECT_FALSE(f.t.w.has_resource<StatusQuery>());
    ASSERT_FALSE(f.t.by_id("menu.singleplayer").is_none());
    // Multiplayer's hint counts the saved servers.
    const auto kids = f.t.w.children(f.t.by_id("menu.multiplayer"));
    ASSERT_GE(kids.size(), 2u);
    EXPECT_EQ(f.t.w.get<ui_toolkit::Text>(kids[1])->text, "0 servers");
}

// The what's-new card in 4:3, 5:4 and 16:9 windows at the interface scales the settings offer
// keeps clear of the entries and the footer, inside the window, with each of its texts inside it;
// at 1920 x 1080 it has its defined width.
TEST(FrontendScreens, TheWhatsNewCardKeepsClearOfTheEntriesAtLargeScales) {
    const struct {
        glm::vec2 viewport;
        float user;
    } cases[] = {{{1024, 768}, 1.5f},  {{1280, 1024}, 1.5f}, {{1280, 720}, 1.5f},
                 {{1024, 768}, 1.25f}, {{1280, 1024}, 1.25f}, {{1920, 1080}, 1.0f}};
    for (const auto& k : cases) {
        const std::string at = std::to_string(int(k.viewport.x)) + "x" + std::to_string(int(k.viewport.y)) + " at " +
                               std::to_string(int(k.user * 100)) + " %";
        Front f(std::string("bob"));
        const float scale = ui::fit_scale(k.viewport.y, 1.0f, k.user);
        f.t.w.insert_resource(ui_toolkit::UiViewport{k.viewport});
        f.t.w.insert_resource(ui_toolkit::UiScale{scale});
        for (int i = 0; i < 3; ++i) f.t.step();
        const NodeBox card = node_box(f.t.w, f.t.by_id("menu.whats_new"));
        ASSERT_GT(card.max.x, card.min.x) << at;
        const auto apart = [](NodeBox a, NodeBox b) {
            return a.max.x <= b.min.x + 0.5f || b.max.x <= a.min.x + 0.5f || a.max.y <= b.min.y + 0.5f ||
                   b.max.y <= a.min.y + 0.5f;
        };
        for (const char* id : {"menu.nav", "menu.footer"}) {
            EXPECT_TRUE(apart(card, node_box(f.t.w, f.t.by_id(id)))) << id << " at " << at;
        }
        EXPECT_GE(card.min.x, -0.5f) << at;
        EXPECT_GE(card.min.y, -0.5f) << at;
        EXPECT_LE(card.max.x, k.viewport.x + 0.5f) << at;
        EXPECT_LE(card.max.y, k.viewport.y + 0.5f) << at;
        int texts = 0;
        const std::function<void(engine::Entity)> walk = [&](engine::Entity e) {
            const auto* info = f.t.w.get<ui_toolkit::TextLayoutInfo>(e);
            const auto* cn = f.t.w.get<ui_toolkit::ComputedNode>(e);
            if (info && cn && f.t.w.has<ui_toolkit::Text>(e)) {
                ++texts;
                const NodeBox b = node_box(f.t.w, e);
                const std::string what = "\"" + f.t.w.get<ui_toolkit::Text>(e)->text + "\" at " + at;
                EXPECT_GE(b.min.x, card.min.x - 0.5f) << what;
                EXPECT_LE(b.min.x + info->size.x / cn->inverse_scale_factor, card.max.x + 0.5f) << what;
                EXPECT_LE(b.max.y, card.max.y + 0.5f) << what;
            }
            for (const engine::Entity kid : f.t.w.children(e)) walk(kid);
        };
        walk(f.t.by_id("menu.whats_new"));
        EXPECT_GE(texts, 2) << at;
        if (k.user == 1.0f) {
            EXPECT_NEAR((card.max.x - card.min.x) / scale, 420.0f, 0.5f);
        }
    }
}

// The page a relaunch reopens (Apply's settings, Disconnect's server list) stands in the menu's
// place: no menu lies under it, and its Back brings one.
TEST(FrontendScreens, AStartPageStandsInTheMenusPlaceAndBackBringsOneMenu) {
    for (const auto& [page, back] : {std::pair{PAGE_SERVERS, "servers.back"}, std::pair{PAGE_SETTINGS, "settings.back"}}) {
        SCOPED_TRACE(back);
        Front f(std::string("bob"), {std::nullopt, page});
        const auto menus = [&] {
            const auto* s = f.t.w.storage<MenuRoot>();
            return s ? s->entities().size() : 0u;
        };
        EXPECT_TRUE(f.t.w.has_resource<ServersScreen>() || f.t.w.has_resource<SettingsScreen>());
        EXPECT_EQ(menus(), 0u);
        f.press(back);
        EXPECT_EQ(menus(), 1u);
    }
}

TEST(FrontendScreens, TheKeyboardAloneWalksTheMenuAndEnterOpensTheServerList) {
    Front f(std::string("bob"));
    const engine::Entity multiplayer = f.t.by_id("menu.multiplayer");
    ASSERT_FALSE(multiplayer.is_none());
    // Tab walks the entries (the ring follows); a dozen presses reach every one.
    for (int i = 0; i < 12 && f.t.w.resource<ui_toolkit::InputFocus>().entity != multiplayer; ++i) f.key(9);
    ASSERT_EQ(f.t.w.resource<ui_toolkit::InputFocus>().entity, multiplayer);
    EXPECT_TRUE(f.t.w.has<ui_toolkit::Outline>(multiplayer));
    f.key(KEY_RETURN);
    f.t.step();
    EXPECT_TRUE(f.t.w.has_resource<ServersScreen>());
    EXPECT_TRUE(f.t.w.storage<MenuRoot>() == nullptr || f.t.w.storage<MenuRoot>()->entities().empty());
}

TEST(FrontendScreens, TheAddDialogChecksTheAddressWhileTypingAndSaves) {
    Front f(std::string("bob"), {std::nullopt, PAGE_SERVERS});
    ASSERT_TRUE(f.t.w.has_resource<ServersScreen>());
    EXPECT_TRUE(f.t.w.has<ui_toolkit::InteractionDisabled>(f.t.w.resource<ServersScreen>().join));
    f.press("servers.add");
    ASSERT_FALSE(f.t.by_id("server.dialog").is_none());
    const engine::Entity save = f.t.by_id("server.save");
    EXPECT_TRUE(f.t.w.has<ui_toolkit::InteractionDisabled>(save));
    f.focus("server.name");
    f.type("Test");
    f.focus("server.addr");
    f.type("127.0.0.1:99999");
    bool hint = false;
    f.t.w.each<const AddrHint, const ui_toolkit::Text>([&](const AddrHint&, const ui_toolkit::Text& t) {
        hint = t.text == "port `99999` is not 1 to 65535";
    });
    EXPECT_TRUE(hint);
    EXPECT_TRUE(f.t.w.has<ui_toolkit::InteractionDisabled>(save));
    // Escape leaves the panel only once the dialog is gone.
    for (int i = 0; i < 4; ++i) {
        f.t.w.send(ui_toolkit::KeyboardInput{0, 8, true, false, 0});  // backspace
        f.t.step();
        f.t.w.send(ui_toolkit::KeyboardInput{0, 8, false, false, 0});
        f.t.step();
    }
    f.type("9");
    EXPECT_FALSE(f.t.w.has<ui_toolkit::InteractionDisabled>(save));
    f.key(KEY_RETURN);
    EXPECT_TRUE(f.t.by_id("server.dialog").is_none());
    ASSERT_EQ(f.t.w.resource<Servers>().entries.size(), 1u);
    EXPECT_EQ(f.t.w.resource<Servers>().entries[0], (ServerEntry{"Test", "127.0.0.1:99"}));
    EXPECT_EQ(f.t.w.resource<ServersScreen>().selected, std::optional<std::size_t>(0));
    const auto doc = f.file();
    ASSERT_NE(doc.find("servers"), nullptr);
    EXPECT_EQ(doc.find("servers")->as_array()->size(), 1u);
    f.t.step();
    f.t.step();
    EXPECT_FALSE(f.t.by_id("servers.row.0").is_none());
    EXPECT_FALSE(f.t.w.has<ui_toolkit::InteractionDisabled>(f.t.w.resource<ServersScreen>().join));
    // From the keyboard, the Enter on the focused Edit opens the dialog on the saved server and
    // leaves it open; only an Enter in its field saves.
    f.t.w.resource_mut<ui_toolkit::InputFocus>().entity = f.t.by_id("servers.edit");
    f.early = {KEY_RETURN};
    for (int i = 0; i < 3; ++i) f.t.step();
    EXPECT_FALSE(f.t.by_id("server.dialog").is_none());
    f.key(KEY_RETURN);
    EXPECT_TRUE(f.t.by_id("server.dialog").is_none());
}

// The keypad's Enter submits a field as the main one does: the name dialog saves the name, the
// server dialog's fields save the entry.
TEST(FrontendScreens, TheKeypadEnterSavesTheNameAndTheServerAsTheMainEnterDoes) {
    for (const std::int32_t enter : {KEY_RETURN, KEY_KP_ENTER}) {
        SCOPED_TRACE(enter);
        {
            Front f(std::nullopt);
            ASSERT_TRUE(f.t.w.has_resource<NamePrompt>());
            f.type("alice");
            f.key(enter);
            EXPECT_FALSE(f.t.w.has_resource<NamePrompt>());
            EXPECT_EQ(f.t.w.resource<shell::NameSetting>().name, "alice");
        }
        Front f(std::string("bob"), {std::nullopt, PAGE_SERVERS});
        for (const auto& [in, name] : {std::pair{"server.name", "Hill"}, std::pair{"server.addr", "Lake"}}) {
            SCOPED_TRACE(in);
            f.press("servers.add");
            ASSERT_FALSE(f.t.by_id("server.dialog").is_none());
            f.focus("server.addr");
            f.type("127.0.0.1:7000");
            f.focus("server.name");
            f.type(name);
            f.focus(in);
            f.key(enter);
            EXPECT_TRUE(f.t.by_id("server.dialog").is_none());
            const auto& entries = f.t.w.resource<Servers>().entries;
            EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [&](const ServerEntry& e) { return e.name == name; }));
        }
    }
}

// Two Enters that land in one frame (a slow frame) act once: one dialog opens, one entry is
// added, one is removed.
TEST(FrontendScreens, TwoEntersInOneFrameOpenAndEndOneServerDialog) {
    Front f(std::string("bob"), {std::nullopt, PAGE_SERVERS});
    ASSERT_TRUE(f.t.w.has_resource<ServersScreen>());
    auto& servers = f.t.w.resource_mut<Servers>();
    servers.entries = {{"A", "127.0.0.1:7000"}, {"B", "127.0.0.1:7002"}};
    ++servers.revision;
    f.t.step();
    const auto names = [&] {
        std::vector<std::string> out;
        for (const ServerEntry& e : f.t.w.resource<Servers>().entries) out.push_back(e.name);
        return out;
    };
    const auto dialogs = [&] {
        std::size_t n = 0;
        f.t.w.each<const ui::DialogRoot>([&](engine::Entity, const ui::DialogRoot&) { ++n; });
        return n;
    };
    const auto double_enter = [&] {
        f.early = {KEY_RETURN, KEY_RETURN};
        for (int i = 0; i < 3; ++i) f.t.step();
    };

    f.t.w.resource_mut<ui_toolkit::InputFocus>().entity = f.t.by_id("servers.add");
    double_enter();
    EXPECT_EQ(dialogs(), 1u);
    f.focus("server.addr");
    f.type("127.0.0.1:7006");
    f.focus("server.name");
    f.type("C");
    double_enter();
    EXPECT_EQ(dialogs(), 0u);
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "B", "C"}));

    f.press("servers.row.0");
    f.press("servers.remove");
    ASSERT_FALSE(f.t.by_id("server.remove.dialog").is_none());
    f.t.w.resource_mut<ui_toolkit::InputFocus>().entity = f.t.by_id("server.remove.ok");
    double_enter();
    EXPECT_EQ(dialogs(), 0u);
    EXPECT_EQ(names(), (std::vector<std::string>{"B", "C"}));
    EXPECT_EQ(f.file().find("servers")->as_array()->size(), 2u);
}

// A slow frame can carry an Enter struck in a field and a Tab: the Enter is the field's it was
// struck in, and saves the entry, whether the Tab came after it (on from the name) or before it
// (on into the address).
TEST(FrontendScreens, AnEnterBesideATabInOneFrameSavesFromTheFieldItWasStruckIn) {
    Front f(std::string("bob"), {std::nullopt, PAGE_SERVERS});
    ASSERT_TRUE(f.t.w.has_resource<ServersScreen>());
    const struct {
        std::string name;
        std::vector<std::int32_t> keys;
    } cases[] = {{"Enter then Tab", {KEY_RETURN, 9}}, {"Tab then Enter", {9, KEY_RETURN}}};
    for (const auto& c : cases) {
        f.press("servers.add");
        ASSERT_FALSE(f.t.by_id("server.dialog").is_none()) << c.name;
        f.focus("server.addr");
        f.type("127.0.0.1:7000");
        f.focus("server.name");
        f.type(c.name);
        f.early = c.keys;
        for (int i = 0; i < 3; ++i) f.t.step();
        EXPECT_TRUE(f.t.by_id("server.dialog").is_none()) << c.name;
        const auto& entries = f.t.w.resource<Servers>().entries;
        EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [&](const ServerEntry& e) { return e.name == c.name; }))
            << c.name;
        for (const std::int32_t k : c.keys) f.t.w.send(ui_toolkit::KeyboardInput{0, k, false, false, 0});
        f.t.step();
    }
}

// Host names whose lookups hang (a resolver that does not answer) keep the app's I/O pool
// free for the world list, the key art and the saves.
TEST(FrontendScreens, LookupsThatHangLeaveTheIoPoolFree) {
    Front f(std::string("bob"), {std::nullopt, PAGE_SERVERS});
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto& resolver = f.t.w.resource_mut<HostResolver>();
    resolver.lookup = [release](const std::string&, std::uint16_t) -> base::Result<platform::IpEndpoint> {
        while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return base::fail(base::ErrorKind::NotFound, "no address");
    };
    std::vector<LookupTask> hung;
    for (int i = 0; i < MAX_LOOKUPS; ++i) {
        auto task = resolver.try_start("slow.example", 24650);
        ASSERT_TRUE(task);
        hung.push_back(std::move(*task));
    }
    auto job = f.t.w.resource_mut<engine::TaskPools>().io.spawn([] { return 7; });
    std::optional<int> done;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(done = job.poll()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    release->store(true);
    EXPECT_EQ(done, std::optional<int>(7));
}

// Saved servers whose names hang (a resolver that does not answer them) hold every status
// lookup; the address the player types still goes through at once, not after the resolver's
// timeout.
TEST(FrontendScreens, AJoinIsLookedUpWhileTheSavedServersNamesHang) {
    Front f(std::string("bob"), {std::nullopt, PAGE_SERVERS});
    // Let go before the fixture's resolver joins its threads, whatever the test's end.
    struct Release {
        std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);
        ~Release() { flag->store(true); }
    } release;
    auto& resolver = f.t.w.resource_mut<HostResolver>();
    resolver.lookup = [flag = release.flag](const std::string& host, std::uint16_t) -> base::Result<platform::IpEndpoint> {
        while (host != "here.example" && !flag->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return base::fail(base::ErrorKind::NotFound, "no address");
    };
    auto& servers = f.t.w.resource_mut<Servers>();
    for (int i = 0; i < MAX_LOOKUPS + 2; ++i) servers.entries.push_back({"Hung", "hung" + std::to_string(i) + ".example"});
    restart_status_queries(f.t.w);
    const auto until = [&](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            f.t.step();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    };
    ASSERT_TRUE(until([&] { return resolver.running() == MAX_LOOKUPS; }));
    begin_join(f.t.w, "here.example:24650");
    ASSERT_TRUE(f.t.w.has_resource<PendingJoin>());
    EXPECT_TRUE(until([&] { return !f.t.w.has_resource<PendingJoin>(); }));
    EXPECT_EQ(resolver.running(), MAX_LOOKUPS);  // the list's lookups still hang meanwhile
}

TEST(FrontendScreens, ASliderDragWritesItsSectionOnceAfterRelease) {
    Front f(std::string("bob"), {std::nullopt, PAGE_SETTINGS});
    ASSERT_TRUE(f.t.w.has_resource<SettingsScreen>());
    f.press("settings.tab.audio");
    EXPECT_EQ(f.t.w.resource<SettingsScreen>().tab, 1);
    const engine::Entity slider = f.t.by_id("settings.audio.world");
    ASSERT_FALSE(slider.is_none());
    // The drag holds the button: a press without it ends at once.
    f.t.w.resource_mut<ui_toolkit::ButtonInput<ui_toolkit::MouseButton>>().pressed.insert(ui_toolkit::MouseButton::Left);
    for (float v : {0.9f, 0.7f, 0.5f}) {
        f.t.w.get_mut<ui_toolkit::Slider>(slider)->value = v;
        f.t.w.resource_mut<ui_toolkit::PointerState>().pressed = slider;
        f.t.step();
        EXPECT_EQ(f.file().find("audio"), nullptr) << "written while held";
    }
    EXPECT_EQ(f.text_of("settings.audio.world.value"), "50 %");
    f.t.w.resource_mut<ui_toolkit::PointerState>().pressed = engine::Entity::none();
    f.t.w.resource_mut<ui_toolkit::ButtonInput<ui_toolkit::MouseButton>>().pressed.clear();
    f.t.step();
    const auto doc = f.file();
    ASSERT_NE(doc.find("audio"), nullptr);
    EXPECT_EQ(doc.find("audio")->find("world")->as_f64(), 0.5);
    // A later frame with no change writes nothing more: the file stays as it is.
    const auto stamp = std::filesystem::last_write_time(f.settings);
    f.t.step();
    f.t.step();
    EXPECT_EQ(std::filesystem::last_write_time(f.settings), stamp);
    f.t.escape();
    f.t.step();
    f.t.step();
    EXPECT_FALSE(f.t.w.has_resource<SettingsScreen>());
    EXPECT_FALSE(f.t.by_id("menu.multiplayer").is_none());
}

// The window closed mid-drag: the value the player already hears is written before the app ends.
TEST(FrontendScreens, ASliderStillHeldWhenTheAppEndsIsWritten) {
    Front f(std::string("bob"), {std::nullopt, PAGE_SETTINGS});
    f.press("settings.tab.audio");
    const engine::Entity slider = f.t.by_id("settings.audio.master");
    ASSERT_FALSE(slider.is_none());
    f.t.w.resource_mut<ui_toolkit::ButtonInput<ui_toolkit::MouseButton>>().pressed.insert(ui_toolkit::MouseButton::Left);
    f.t.w.get_mut<ui_toolkit::Slider>(slider)->value = 0.55f;
    f.t.w.resource_mut<ui_toolkit::PointerState>().pressed = slider;
    f.t.step();
    ASSERT_EQ(f.file().find("audio"), nullptr) << "written while held";
    f.t.w.resource_mut<ui_toolkit::PointerState>().pressed = slider;
    f.t.w.send(engine::AppExit::success());
    f.t.step();
    const auto doc = f.file();
    ASSERT_NE(doc.find("audio"), nullptr) << "lost with the app";
    EXPECT_EQ(doc.find("audio")->find("master")->as_f64(), 0.55);
}

// Twelve servers overflow the table: the wheel over a row scrolls it, and the rows move up.
TEST(FrontendScreens, TheServerTableScrollsUnderTheWheel) {
    Front f(std::string("bob"), {std::nullopt, PAGE_SERVERS});
    ASSERT_TRUE(f.t.w.has_resource<ServersScreen>());
    auto& servers = f.t.w.resource_mut<Servers>();
    for (int i = 0; i < 12; ++i) servers.entries.push_back({"Server " + std::to_string(i), "127.0.0.1:" + std::to_string(7000 + i)});
    ++servers.revision;
    for (int i = 0; i < 4; ++i) f.t.step();
    const engine::Entity table = f.t.by_id("servers.table");
    const engine::Entity row = f.t.by_id("servers.row.0");
    ASSERT_FALSE(table.is_none());
    ASSERT_FALSE(row.is_none());
    ASSERT_TRUE(f.t.w.has<ui_toolkit::ScrollPosition>(table));
    EXPECT_GT(f.t.w.get<ui_toolkit::ComputedNode>(table)->scroll_max.y, 0.0f);
    const glm::vec2 before = f.t.w.get<ui_toolkit::UiGlobalTransform>(row)->translation;
    f.t.w.send(ui_toolkit::CursorMoved{before, {0, 0}});
    f.t.step();
    f.t.w.send(ui_toolkit::MouseWheel{ui_toolkit::MouseWheel::Unit::Line, {0, -2}});
    f.t.step();
    f.t.step();
    EXPECT_EQ(f.t.w.get<ui_toolkit::ScrollPosition>(table)->offset.y, 2 * ui_toolkit::SCROLL_LINE);
    const glm::vec2 after = f.t.w.get<ui_toolkit::UiGlobalTransform>(row)->translation;
    EXPECT_NEAR(after.y, before.y - 2 * ui_toolkit::SCROLL_LINE * f.t.w.resource<ui_toolkit::UiScale>().factor, 0.01f);
}

// A key art that cannot be shown is one warning that names its file once.
TEST(FrontendScreens, AKeyArtThatCannotBeShownIsWarnedNamingItOnce) {
    namespace fs = std::filesystem;
    const fs::path dir = test_scratch::own_folder(TZN_TEST_SCRATCH, "key-art");
    fs::remove_all(dir);
    fs::create_directories(dir / "folder.jpg");
    std::ofstream(dir / "text.jpg") << "not a picture";
    std::ofstream(dir / "huge.jpg") << "x";
    fs::resize_file(dir / "huge.jpg", KEY_ART_MAX_BYTES + 1);  // sparse: no disk is spent
    const struct {
        const char* file;
        const char* why;
    } cases[] = {
        {"absent.jpg", "No such file or directory"},
        {"folder.jpg", "Is a directory"},
        {"text.jpg", "not a JPEG picture"},
        {"huge.jpg", "exceeds the size limit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        engine::log::Capture log;
        const std::string path = (dir / c.file).string();
        EXPECT_FALSE(read_key_art(dir / c.file));
        std::vector<std::string> warnings;
        for (const auto& line : log.lines())
            if (line.level == engine::log::Level::Warn) warnings.push_back(line.text);
        ASSERT_EQ(warnings.size(), 1u);
        const std::string& w = warnings[0];
        EXPECT_TRUE(w.starts_with("client::frontend: ")) << w;
        EXPECT_NE(w.find(path), std::string::npos) << w;
        EXPECT_EQ(w.find(path), w.rfind(path)) << "the path twice: " << w;
        EXPECT_NE(w.find(c.why), std::string::npos) << w;
    }
    fs::remove_all(dir);
}

// The glow lies on the key art about its sun and breathes with the clock: 0.35 at the start,
// 0.50 at 1.5 s, 0.20 at 4.5 s, its rim at 0.2777778 of the core and gone by 640 px.
TEST(FrontendScreens, TheSunGlowLiesOnTheKeyArtAndBreathes) {
    EXPECT_FLOAT_EQ(sun_glow_alpha(0.0f), 0.35f);
    EXPECT_NEAR(sun_glow_alpha(1.5f), 0.50f, 1e-6f);
    EXPECT_NEAR(sun_glow_alpha(4.5f), 0.20f, 1e-6f);
    // 100 days at the menu (a whole number of both periods): a float of the uptime there moves
    // in whole seconds; the glow and the motes still read as at the start.
    constexpr double DAYS_100 = 100.0 * 86400.0;
    for (const double t : {0.3, 1.3, 4.7}) {
        EXPECT_NEAR(sun_glow_alpha(DAYS_100 + t), sun_glow_alpha(t), 1e-4f) << t;
        const Dust d{12.0f, 0.25f};
        EXPECT_NEAR(dust_place(d, DAYS_100 + t).y, dust_place(d, t).y, 1e-2f) << t;
    }
    const auto start = sun_glow(0.35f).radials.at(0);
    EXPECT_EQ(start.centre, KEY_ART_SUN);
    EXPECT_EQ(start.radius, 640.0f);
    ASSERT_EQ(start.stops.size(), 3u);
    EXPECT_NEAR(start.stops[1].position * 640.0f, 220.0f, 1e-3f);
    EXPECT_NEAR(start.stops[1].color.a, 0.0972222f, 1e-6f);
    EXPECT_EQ(start.stops[2].color.a, 0.0f);

    Front f(std::string("bob"));
    const engine::Entity glow = f.t.by_id("menu.glow");
    ASSERT_FALSE(glow.is_none());
    EXPECT_EQ(f.t.w.parent(glow), f.t.by_id("menu.art"));
    EXPECT_TRUE(f.t.w.has<SunGlow>(glow));
    f.t.step();
    const float t = float(f.t.w.resource<engine::RealTime>().elapsed_secs());
    const auto& now = f.t.w.get<ui_toolkit::BackgroundGradient>(glow)->radials.at(0);
    EXPECT_NEAR(now.stops[0].color.a, sun_glow_alpha(t), 1e-5f);
    EXPECT_NEAR(now.stops[1].color.a, 0.2777778f * sun_glow_alpha(t), 1e-5f);
}

// A refused address is shown under its field as the parser words it, so a long host name typed
// without a break is one word: it wraps inside the dialog in the smallest window and at 1920 x 1080.
TEST(FrontendScreens, ALongRefusedAddressStaysInsideTheAddDialog) {
    for (const glm::vec2 vp : {glm::vec2{320.0f, 320.0f}, glm::vec2{1920.0f, 1080.0f}}) {
        Front f(std::string("bob"), {std::nullopt, PAGE_SERVERS});
        f.window(vp);
        f.press("servers.add");
        f.focus("server.addr");
        const std::string host(MAX_ADDRESS_BYTES, 'a');  // the longest the field takes
        f.type(host);
        std::string hint;
        f.t.w.each<const AddrHint, const ui_toolkit::Text>(
            [&](const AddrHint&, const ui_toolkit::Text& t) { hint = t.text; });
        EXPECT_EQ(hint, "`" + host + "` is not a host name or IP address");
        // Every text of the dialog but the field's own (which scrolls inside its frame) is laid
        // out no wider than its node, and its node lies inside the dialog.
        const engine::Entity panel = f.t.by_id("server.dialog");
        const NodeBox outer = node_box(f.t.w, panel);
        std::vector<engine::Entity> stack{panel};
        int texts = 0;
        while (!stack.empty()) {
            const engine::Entity e = stack.back();
            stack.pop_back();
            for (const engine::Entity c : f.t.w.children(e)) stack.push_back(c);
            const auto* info = f.t.w.get<ui_toolkit::TextLayoutInfo>(e);
            const auto* cn = f.t.w.get<ui_toolkit::ComputedNode>(e);
            if (!info || !cn || f.t.w.has<ui_toolkit::EditableText>(e)) continue;
            ++texts;
            const std::string& what = f.t.w.get<ui_toolkit::Text>(e)->text;
            EXPECT_LE(info->size.x, cn->size.x * cn->inverse_scale_factor + 1.0f) << what << " at " << vp.x << "x" << vp.y;
            const NodeBox box = node_box(f.t.w, e);
            EXPECT_TRUE(box.min.x >= outer.min.x && box.max.x <= outer.max.x && box.min.y >= outer.min.y &&
                        box.max.y <= outer.max.y)
                << what << " at " << vp.x << "x" << vp.y;
        }
        EXPECT_GT(texts, 4);
    }
}

// The address bar's field scrolls a long address inside itself: the bar keeps its width and its
// Join button stays on the window.
TEST(FrontendScreens, ALongAddressInTheBarKeepsJoinOnTheWindow) {
    for (const glm::vec2 vp : {glm::vec2{320.0f, 320.0f}, glm::vec2{1920.0f, 1080.0f}}) {
        Front f(std::string("bob"), {std::nullopt, PAGE_SERVERS});
        f.window(vp);
        f.focus("servers.address");
        f.type(std::string(MAX_ADDRESS_BYTES, 'a'));
        ASSERT_EQ(ui::read_field_text(f.t.w, "servers.address"), std::string(MAX_ADDRESS_BYTES, 'a'));
        const NodeBox bar = node_box(f.t.w, f.t.by_id("servers.bar"));
        for (const std::string_view id : {"servers.address", "servers.join_address"}) {
            const NodeBox box = node_box(f.t.w, f.t.by_id(id));
            EXPECT_TRUE(box.min.x >= bar.min.x && box.max.x <= bar.max.x) << id << " at " << vp.x << "x" << vp.y;
        }
        EXPECT_LE(bar.max.x, vp.x + 0.5f) << vp.x << "x" << vp.y;
    }
}

}  // namespace
}  // namespace client::frontend::frontend_screens_test
