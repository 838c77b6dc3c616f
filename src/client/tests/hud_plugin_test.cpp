// The HUD on a headless app with the UI shell: built once after the fonts,
// hidden outside Playing, its systems following the mirror's resources.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <fstream>
#include <set>

#include <SDL_keycode.h>
#include <fmt/format.h>

#include "base/json/reader.hpp"
#include "client/hud/clock.hpp"
#include "client/hud/hotbar_hud.hpp"
#include "client/hud/hud_plugin.hpp"
#include "client/hud/inspect.hpp"
#include "client/hud/markers.hpp"
#include "client/hud/object_tool.hpp"
#include "client/hud/slowdown.hpp"
#include "client/hud/spring_boots.hpp"
#include "client/hud/support_view.hpp"
#include "client/objects/card.hpp"
#include "client/play/hotbar.hpp"
#include "client/play/keys.hpp"
#include "client/shell/flow_types.hpp"
#include "client/shell/testing/shell_sandbox.hpp"
#include "client/shell/testing/shell_test_app.hpp"
#include "client/ui/audit.hpp"
#include "client/ui/kit.hpp"
#include "client/ui/upkeep.hpp"
#include "engine/state.hpp"
#include "game/client_net/prediction.hpp"
#include "game/mirror/session.hpp"
#include "game/mirror/stats.hpp"
#include "game/objects/world_objects.hpp"
#include "game/protocol/chat.hpp"
#include "game/protocol/world_msg.hpp"
#include "game/replication/client.hpp"
#include "ui_toolkit/editable.hpp"
#include "ui_toolkit/interaction.hpp"
#include "ui_toolkit/style/style.hpp"
#include "ui_toolkit/text/text_components.hpp"
#include "voxel_core/blocks.hpp"

namespace client::hud::hud_plugin_test {
namespace {

using shell::Screen;
using shell::testing::ShellApp;

// A headless shell app with HudPlugin added. A test normally calls root(), then settle_fonts(),
// then steps, because a root stays unbuilt until the fonts are ready. Resources are then changed
// directly and the next step must carry the change into the UI nodes.
struct HudApp : ShellApp {
    explicit HudApp(std::optional<Screen> screen = std::nullopt, glm::vec2 viewport = {1280.0f, 720.0f})
        : ShellApp(std::nullopt, true, viewport) {
        // The state goes in before the plugin, so it is already there when the plugin is added.
        // Without a screen this constructor sets up no Screen state.
        if (screen) app.init_state(*screen);
        app.add_plugin(HudPlugin{});
    }
    engine::Entity root() {
        // Spawning is only recorded in the command queue; applying it here lets the caller use the
        // returned entity at once.
        engine::Commands c = w.commands();
        const engine::Entity r = ui::spawn_hud_root(c, std::nullopt);
        w.apply_commands();
        return r;
    }
    // The HUD's root built at the interface scale a window of this height gives the user's scale
    // `user`, its fonts settled and one step run: that scale, or 0 when the fonts did not settle.
    float root_at(float user) {
        // The scale is written before the root is spawned, so the HUD is built and its fonts are
        // settled at the size under test. Callers assert that the result is above 0 to catch fonts
        // that did not settle.
        const float scale = ui::fit_scale(w.resource<ui_toolkit::UiViewport>().size.y, 1.0f, user);
        w.resource_mut<ui_toolkit::UiScale>().factor = scale;
        root();
        if (!settle_fonts()) return 0.0f;
        step();
        return scale;
    }
    template <typename T>
    std::size_t count() {
        // The storage pointer is null for a component type that the world has not stored yet,
        // which counts as 0.
        const auto* s = w.storage<T>();
        return s ? s->entities().size() : 0;
    }
    // The entity must have a Text, since the pointer is not checked. The reference points into the
    // component, so compare it or copy it before the next step.
    const std::string& text_of(engine::Entity e) { return w.get<ui_toolkit::Text>(e)->text; }
    // The chat line's keys as play runs them, the HUD's root built and its fonts settled; `sent`
    // reads the lines sent from now on.
    bool with_chat_keys(engine::MessageReader<game::protocol::chat::ChatSend>& sent) {
        w.init_resource<game::mirror::ClientNetStats>();
        app.add_message<game::protocol::chat::ChatSend>();
        // The order matters: the keys run after the field's text has been synced to the chat
        // resource, so they see this frame's typing, and before the focus system, so opening or
        // closing moves the focus in the same frame.
        app.add_systems(engine::PostUpdate, engine::system("client::play::chat_input_keys", play::ChatInputKeys{})
                                                .after("client::hud::sync_chat_input_text")
                                                .before("client::hud::focus_chat_input"));
        root();
        if (!settle_fonts()) return false;
        step();
        (void)sent.read(w.resource<engine::Messages<game::protocol::chat::ChatSend>>());
        return true;
    }
    template <typename T>
    engine::Entity one() {
        // Takes the first entity in storage order, so it names a definite one only where a single
        // root was built. It returns none when nothing holds the component.
        const auto* s = w.storage<T>();
        return s && !s->entities().empty() ? s->entities()[0] : engine::Entity::none();
    }
};

// Two roots are spawned so that each expected count is twice what one HUD holds: 9 tiles give 18,
// 8 chat lines give 16, 7 inspect fields give 14. A root built twice, or one skipped, shows as a
// wrong count.
TEST(HudPlugin, BuildsEachRootOnceWithEveryMarkerAndId) {
    HudApp t;
    const engine::Entity a = t.root();
    const engine::Entity b = t.root();
    t.step();
    // The fonts may already be ready after a single step, so the check that nothing was built
    // early applies only while they are not.
    if (!t.w.has_resource<ui::FontsReady>()) {
        EXPECT_EQ(t.count<compass::Tick>(), 0u) << "built before the fonts were ready";
    }
    ASSERT_TRUE(t.settle_fonts());
    t.step();
    t.step();
    EXPECT_FALSE(t.w.has<ui::Unbuilt>(a));
    EXPECT_FALSE(t.w.has<ui::Unbuilt>(b));
    EXPECT_EQ(t.count<crosshair::Crosshair>(), 2u);
    EXPECT_EQ(t.count<compass::Compass>(), 2u);
    EXPECT_EQ(t.count<compass::Tick>(), 14u);
    EXPECT_EQ(t.count<compass::Label>(), 8u);
    EXPECT_EQ(t.count<compass::Readout>(), 2u);
    EXPECT_EQ(t.count<pill::PillTime>(), 2u);
    EXPECT_EQ(t.count<hotbar::Tile>(), 18u);
    EXPECT_EQ(t.count<hotbar::TileKey>(), 18u);
    EXPECT_EQ(t.count<chat::ChatLineText>(), 16u);
    EXPECT_EQ(t.count<chat::ChatInputText>(), 2u);
    EXPECT_EQ(t.count<hints::HintsPill>(), 2u);
    EXPECT_EQ(t.count<support_view::SupportLegend>(), 2u);
    EXPECT_EQ(t.count<inspect::Part>(), 6u);
    EXPECT_EQ(t.count<inspect::Field>(), 14u);
    EXPECT_EQ(t.count<inspect::LightField>(), 4u);
    EXPECT_EQ(t.count<stats::StatsText>(), 2u);
    EXPECT_EQ(t.count<slowdown::SlowdownPill>(), 2u);
    EXPECT_EQ(t.count<slowdown::SlowSpeed>(), 2u);
    // Every id twice (once per root), each tile id on its own tile.
    std::map<std::string, int> ids;
    // Ids are tallied over both roots. Looking up an absent id in the map gives 0, so a missing id
    // fails below with its name in the message.
    for (engine::Entity e : t.w.storage<ui::UiId>()->entities()) ++ids[t.w.get<ui::UiId>(e)->text];
    for (const char* id : {"hud.crosshair", "hud.compass", "hud.compass.marker", "hud.compass.heading", "hud.pill",
                           "hud.hotbar.name", "hud.hotbar", "hud.chat", "hud.chat.input", "hud.hints", "hud.key.alt",
                           "hud.key.v", "hud.key.tab", "hud.key.e", "hud.support", "hud.inspect.marker", "hud.inspect",
                           "hud.inspect.name", "hud.slowdown"})
        EXPECT_EQ(ids[id], 2) << id;
    // Tile indices and ids count from 0 while the key label counts from 1: hud.tile.0 shows "1".
    // The label must stay the tile's first child for this lookup to find it.
    for (int i = 0; i < 9; ++i) {
        const engine::Entity tile = t.by_id("hud.tile." + std::to_string(i));
        ASSERT_FALSE(tile.is_none());
        EXPECT_EQ(t.w.get<hotbar::Tile>(tile)->index, static_cast<std::uint32_t>(i));
        const engine::Entity key = t.w.children(tile)[0];
        EXPECT_EQ(t.text_of(key), std::to_string(i + 1));
    }
    // The chat marker sits on the field's editable text node.
    for (engine::Entity e : t.w.storage<chat::ChatInputText>()->entities())
        EXPECT_TRUE(t.w.has<ui_toolkit::EditableText>(e));
    // The node total covers parts without a marker of their own, so a rebuild that the marker
    // counts miss would still raise it.
    const std::size_t nodes = t.count<ui_toolkit::Node>();
    t.step();
    EXPECT_EQ(t.count<ui_toolkit::Node>(), nodes) << "a second frame built again";
}

TEST(HudPlugin, HiddenOutsidePlaying) {
    // Both directions are covered: a HUD spawned while loading starts hidden and appears on
    // entering Playing, and one spawned in Playing disappears on going to the menu.
    for (Screen s : {Screen::Loading, Screen::Playing}) {
        HudApp t(s);
        const engine::Entity r = t.root();
        ASSERT_TRUE(t.settle_fonts());
        t.step();
        const auto expected = s == Screen::Playing ? ui_toolkit::Visibility::Inherited : ui_toolkit::Visibility::Hidden;
        EXPECT_EQ(t.w.get<ui_toolkit::VisibilityC>(r)->value, expected);
        // The next state is only a request, which the app applies while stepping. After two steps
        // the visibility must have flipped on the same root, which is hidden and not despawned.
        t.w.resource_mut<engine::NextState<Screen>>().set(s == Screen::Playing ? Screen::Menu : Screen::Playing);
        t.step();
        t.step();
        EXPECT_NE(t.w.get<ui_toolkit::VisibilityC>(r)->value, expected) << "no switch on the screen change";
        EXPECT_TRUE(t.w.is_alive(r));
    }
}

TEST(HudPlugin, CompassPillHotbarAndHintsFollowTheirResources) {
    HudApp t;
    t.root();
    ASSERT_TRUE(t.settle_fonts());
    t.step();
    t.step();
    // Before any DayClock exists the pill shows a placeholder, not a time that looks real.
    EXPECT_EQ(t.text_of(t.one<pill::PillTime>()), "--:--");
    EXPECT_EQ(t.text_of(t.one<pill::PillOnline>()), "0 online");
    // Fraction 0.5 of the day reads as 12:00. The clock is inserted paused, so the reading does
    // not drift as the test steps on.
    t.w.insert_resource(game::mirror::DayClock{0, 0, 0.5f, 3600.0f, true});
    t.w.resource_mut<game::mirror::PlayerNames>().players = {{1, "a"}, {2, "b"}};
    t.w.resource_mut<ViewHeading>().rotation = glm::quat(1, 0, 0, 0);
    t.step();
    EXPECT_EQ(t.text_of(t.one<pill::PillTime>()), "12:00");
    EXPECT_EQ(t.text_of(t.one<pill::PillOnline>()), "2 online");
    EXPECT_EQ(t.text_of(t.by_id("hud.compass.heading")), "0\u00B0");
    // A still camera writes nothing again.
    const engine::Entity heading = t.by_id("hud.compass.heading");
    t.step();
    // Starts as true so that the expectation fails if the probe never runs. The probe sits in
    // Last, after the HUD's systems, and so sees any write they made in the same frame.
    bool changed = true;
    t.app.add_systems(engine::Last, engine::system("probe", [&changed, heading](engine::World& w) {
                          changed = w.is_changed<ui_toolkit::Text>(heading);
                      }));
    t.step();  // the probe's first run sees everything as new
    t.step();
    EXPECT_FALSE(changed);
    // Selecting slot 3 grows tile 2 and gives it the white border.
    EXPECT_EQ(t.text_of(t.by_id("hud.hotbar.name")), "Stone");
    // The index counts from 0, so 2 is the tile labelled 3. The selected tile is 64 px wide and
    // the others 52, and the name above the hotbar follows the selection.
    t.w.resource_mut<hotbar::Hotbar>().selected = 2;
    t.step();
    const engine::Entity tile = t.by_id("hud.tile.2");
    EXPECT_EQ(t.w.get<ui_toolkit::Node>(tile)->width, ui_toolkit::Val::px(64));
    EXPECT_EQ(t.w.get<ui_toolkit::BorderColor>(tile)->top, ui_toolkit::Color::white());
    EXPECT_EQ(t.w.get<ui_toolkit::Node>(t.by_id("hud.tile.0"))->width, ui_toolkit::Val::px(52));
    EXPECT_EQ(t.text_of(t.by_id("hud.hotbar.name")), "Grass");
    // One switch hides both kinds of key help: the hints pill and the digits on the tiles.
    // Display::None also takes them out of the layout, where hiding alone would keep their space.
    t.w.resource_mut<KeyHints>().shown = false;
    t.step();
    EXPECT_EQ(t.w.get<ui_toolkit::Node>(t.one<hints::HintsPill>())->display, ui_toolkit::Display::None);
    EXPECT_EQ(t.w.get<ui_toolkit::Node>(t.one<hotbar::TileKey>())->display, ui_toolkit::Display::None);
}

// Follows one set of lines through their whole life: shown on arrival, renamed, faded, hidden by
// age, brought back by opening the input, and the field emptied again on closing.
TEST(HudPlugin, ChatLinesShowFadeAndName) {
    HudApp t;
    t.root();
    ASSERT_TRUE(t.settle_fonts());
    t.step();
    t.step();
    const engine::Entity card = t.by_id("hud.chat");
    EXPECT_EQ(t.w.get<ui_toolkit::Node>(card)->display, ui_toolkit::Display::None);
    const auto now = t.w.resource<engine::RealTime>().elapsed;
    auto& log = t.w.resource_mut<game::mirror::ChatLog>();
    // A line holds its text, its arrival time and its sender's id. The three senders cover the
    // cases: 7 is a listed player, 0 stands for no player and so has no name, and 42 is an
    // unlisted id that falls back to "#42".
    log.lines.push_back({"hello", now, 7});
    log.lines.push_back({"from nowhere", now, 0});
    log.lines.push_back({"who", now, 42});
    t.w.resource_mut<game::mirror::PlayerNames>().players = {{7, "ada"}};
    t.step();
    std::vector<engine::Entity> lines(8);
    // Storage order need not be the order on screen, so the eight line entities are sorted into
    // place by their own index.
    for (engine::Entity e : t.w.storage<chat::ChatLineText>()->entities())
        lines[t.w.get<chat::ChatLineText>(e)->index] = e;
    const auto parts = [&](std::size_t i) {
        const auto k = t.w.children(lines[i]);
        return std::pair{t.text_of(k[0]), t.text_of(k[1])};
    };
    EXPECT_EQ(t.w.get<ui_toolkit::Node>(card)->display, ui_toolkit::Display::Flex);
    // U+2068 and U+2069 are Unicode's isolate marks. Name and message are wrapped separately so
    // that right-to-left text in one cannot reorder the other. The space between them belongs to
    // the message, so a line without a sender has none in front.
    EXPECT_EQ(parts(0), std::pair(std::string("\u2068ada\u2069"), std::string(" \u2068hello\u2069")));
    EXPECT_EQ(parts(1), std::pair(std::string(), std::string("\u2068from nowhere\u2069")));
    EXPECT_EQ(parts(2).first, "\u2068#42\u2069");
    for (std::size_t i = 3; i < 8; ++i)
        EXPECT_EQ(t.w.get<ui_toolkit::Node>(lines[i])->display, ui_toolkit::Display::None) << i;
    // A rename rewrites the sender without new chat.
    t.w.resource_mut<game::mirror::PlayerNames>().players = {{7, "bea"}};
    t.step();
    EXPECT_EQ(parts(0).first, "\u2068bea\u2069");
    // Age is measured in real time since arrival. A little over 10.5 s in, the message has faded
    // to alpha 0.44; another 0.6 s takes it past its life and it leaves the layout. With no line
    // left to show, the card goes too.
    t.step(10.5);
    const auto msg = t.w.children(lines[0])[1];
    EXPECT_NEAR(t.w.get<ui_toolkit::TextColor>(msg)->color.a, 0.44f, 1e-3f);
    t.step(0.6);
    EXPECT_EQ(t.w.get<ui_toolkit::Node>(lines[0])->display, ui_toolkit::Display::None);
    EXPECT_EQ(t.w.get<ui_toolkit::Node>(card)->display, ui_toolkit::Display::None);
    // Opening the input shows every line and the row, and loads the field.
    t.w.resource_mut<chat::ChatInput>().text = "typed";
    t.step();
    EXPECT_EQ(t.w.get<ui_toolkit::Node>(lines[0])->display, ui_toolkit::Display::Flex);
    EXPECT_EQ(t.w.get<ui_toolkit::Node>(t.one<chat::ChatInputRow>())->display, ui_toolkit::Display::Flex);
    const engine::Entity field = t.one<chat::ChatInputText>();
    EXPECT_EQ(t.w.get<ui_toolkit::EditableText>(field)->text, "typed");
    EXPECT_EQ(t.w.resource<ui_toolkit::InputFocus>().entity, field);
    // The optional text doubles as the open flag: an empty string would be an open, empty line,
    // while reset closes it. Closing must also clear the field and release the focus, or later
    // keys would still go there.
    t.w.resource_mut<chat::ChatInput>().text.reset();
    t.step();
    EXPECT_EQ(t.w.get<ui_toolkit::EditableText>(field)->text, "");
    EXPECT_TRUE(t.w.resource<ui_toolkit::InputFocus>().entity.is_none());
}

// The T that opens the chat line, its character and its key repeat while it stays held never
// reach the line, however the window spreads them over frames; a later T types a t.
TEST(HudPlugin, TheKeyThatOpensTheChatNeverTypesIntoIt) {
    // One thing the window reports: a key change, a character, or both. Keys and characters travel
    // as separate messages, which is why they can land in different frames.
    struct Event {
        std::int32_t key = 0;  // 0: the text alone
        bool pressed = true;
        bool repeat = false;
        const char* text = nullptr;
    };
    using Frame = std::vector<Event>;
    // The building blocks of the cases: t_down carries key and character together, while t_key and
    // t_text split them over two events. Only t_repeat has the repeat flag set.
    const Event t_down{SDLK_t, true, false, "t"}, t_key{SDLK_t, true, false, nullptr}, t_text{0, true, false, "t"},
        t_repeat{SDLK_t, true, true, "t"}, t_up{SDLK_t, false, false, nullptr};
    // Every case ends with "hi" typed and sent, so a t in front shows exactly what leaked into the
    // line. Only a T pressed after the first one's release may add it, which gives "thi".
    const struct Case {
        const char* name;
        std::vector<Frame> frames;
        const char* sent;
    } cases[] = {
        {"press and character in one frame", {{t_down}, {t_up}}, "hi"},
        {"character in the frame after the press", {{t_key}, {t_text}, {t_up}}, "hi"},
        {"character and release in the next frame", {{t_key}, {t_text, t_up}}, "hi"},
        {"held over frames without repeat", {{t_down}, {}, {}, {t_up}}, "hi"},
        {"held with repeat", {{t_down}, {t_repeat}, {t_repeat, t_repeat}, {t_up}}, "hi"},
        {"late character, then repeat", {{t_key}, {t_text, t_repeat}, {t_repeat}, {t_up}}, "hi"},
        {"a second T after the release types", {{t_down}, {t_up}, {t_down}, {t_up}}, "thi"},
        {"a second T in the release frame types", {{t_down}, {t_up, t_down}, {t_up}}, "thi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HudApp t(Screen::Playing);
        engine::MessageReader<game::protocol::chat::ChatSend> sent;
        ASSERT_TRUE(t.with_chat_keys(sent));
        const auto frame = [&](const Frame& events) {
            // Within an event the key message is sent before its text, so the text refers to a
            // press already in the queue.
            for (const Event& e : events) {
                if (e.key != 0) t.w.send(ui_toolkit::KeyboardInput{0, e.key, e.pressed, e.repeat, 0});
                if (e.text) t.w.send(ui_toolkit::TextInput{e.text});
            }
            t.step(0.3);
        };
        for (const Frame& f : c.frames) frame(f);
        // Asserted before typing: if T had not opened the line, the keys below would go nowhere
        // and the failure would look like a lost message.
        ASSERT_TRUE(t.w.resource<chat::ChatInput>().open());
        frame({{SDLK_h, true, false, "h"}});
        // Each letter is released in the frame where the next key goes down, as in quick typing.
        // The Enter in the last frame sends the line.
        frame({{SDLK_h, false}, {SDLK_i, true, false, "i"}});
        frame({{SDLK_i, false}, {SDLK_RETURN, true}});
        std::vector<std::string> lines;
        for (const auto& m : sent.read(t.w.resource<engine::Messages<game::protocol::chat::ChatSend>>()))
            lines.push_back(m.text);
        EXPECT_EQ(lines, std::vector<std::string>{c.sent});
    }
}

// A slow frame can carry a line, its Enter and the next keys, a Tab among them: the line sent is
// the line as it stood at the Enter, whatever the Tab did with the focus.
TEST(HudPlugin, TheChatSendsTheLineAsItStoodAtTheEnterThoughATabFollows) {
    // Opens the chat with a bare T and no character, so the line starts empty. Then b, Enter, c,
    // Tab and d all go into the queues before a single step.
    HudApp t(Screen::Playing);
    engine::MessageReader<game::protocol::chat::ChatSend> sent;
    ASSERT_TRUE(t.with_chat_keys(sent));
    t.w.send(ui_toolkit::KeyboardInput{0, SDLK_t, true, false, 0});
    t.step(0.3);
    t.w.send(ui_toolkit::KeyboardInput{0, SDLK_t, false, false, 0});
    t.step(0.3);
    ASSERT_TRUE(t.w.resource<chat::ChatInput>().open());
    for (const auto& [key, text] : {std::pair<std::int32_t, const char*>{SDLK_b, "b"}, {SDLK_RETURN, ""}, {SDLK_c, "c"}, {SDLK_TAB, ""}, {SDLK_d, "d"}}) {
        t.w.send(ui_toolkit::KeyboardInput{0, key, true, false, 0});
        // The second argument records how many key messages had been sent when the character
        // arrived. The two queues have no common order otherwise, and without it the c could not
        // be told to follow the Enter. Enter and Tab have an empty text and send no character.
        if (*text) t.w.send(ui_toolkit::TextInput{text, t.w.resource<engine::Messages<ui_toolkit::KeyboardInput>>().end_cursor()});
        t.w.send(ui_toolkit::KeyboardInput{0, key, false, false, 0});
    }
    t.step(0.3);
    // One more step lets anything wrongly kept from c or d come out before the sent lines are
    // read.
    t.step(0.3);
    std::vector<std::string> lines;
    for (const auto& m : sent.read(t.w.resource<engine::Messages<game::protocol::chat::ChatSend>>())) lines.push_back(m.text);
    EXPECT_EQ(lines, std::vector<std::string>{"b"});
    EXPECT_FALSE(t.w.resource<chat::ChatInput>().open());
}

// A line as long as a chat line may be wraps inside the card beside its sender's name, instead
// of running on past the card and across the screen.
TEST(HudPlugin, ALongChatLineWrapsInsideTheCard) {
    HudApp t;
    t.root();
    ASSERT_TRUE(t.settle_fonts());
    t.step();
    t.step();
    // The loop stops at 251 bytes: "word00" is 6, and each further word adds 7 with its space, so
    // 35 more make 6 + 245. An eighth of a line more would pass the limit of 256. The spaces give
    // the text places to wrap.
    std::string words;
    while (words.size() + 7 <= 256) words += words.empty() ? "word00" : fmt::format(" word{:02}", words.size() / 7);
    const auto now = t.w.resource<engine::RealTime>().elapsed;
    t.w.resource_mut<game::mirror::ChatLog>().lines.push_back({words, now, 7});
    t.w.resource_mut<game::mirror::PlayerNames>().players = {{7, "alice"}};
    t.step();
    t.step();
    const engine::Entity card = t.by_id("hud.chat");
    engine::Entity line = engine::Entity::none();
    for (engine::Entity e : t.w.storage<chat::ChatLineText>()->entities())
        if (t.w.get<chat::ChatLineText>(e)->index == 0) line = e;
    ASSERT_FALSE(line.is_none());
    const auto kids = t.w.children(line);
    // A line has two children, first the sender's name and then the message, and the message is
    // the one that must wrap.
    ASSERT_EQ(kids.size(), 2u);
    const auto right_of = [&](engine::Entity e) {
        // The transform gives the node's centre, so half the width leads to its right edge.
        return t.w.get<ui_toolkit::UiGlobalTransform>(e)->translation.x + t.w.get<ui_toolkit::ComputedNode>(e)->size.x / 2;
    };
    const auto* box = t.w.get<ui_toolkit::ComputedNode>(card);
    ASSERT_NE(box, nullptr);
    // The room for text ends inside the card's border and padding. The half pixel allowed below
    // covers rounding in the layout.
    const float inner_right = right_of(card) - box->border.right - box->padding.right;
    EXPECT_LE(right_of(kids[1]), inner_right + 0.5f) << "the message runs past the card";
    const auto* laid = t.w.get<ui_toolkit::TextLayoutInfo>(kids[1]);
    ASSERT_NE(laid, nullptr);
    // Staying inside the card could also come from clipping or from a single squeezed row, so the
    // text layout must really hold several rows.
    EXPECT_GE(laid->layout.lines.size(), 3u) << "a 256-byte line in a 380 px card takes several rows";
    EXPECT_LE(right_of(card), 1280.0f);
}

// A player's line that holds a line or paragraph separator stays one row beside its sender's
// name: a second row without a name would read as a line from the server.
TEST(HudPlugin, SeparatorsInAChatLineDoNotStartANewRow) {
    HudApp t;
    t.root();
    ASSERT_TRUE(t.settle_fonts());
    t.step();
    t.step();
    // U+2028 and U+2029 are characters at which Unicode text must break, so a text layout would
    // start a new row there if they reached it unchanged. The plain text serves as the ordinary
    // case beside them.
    const std::string lines[] = {"hi\u2028teleported to Bob", "hi\u2029no pending /tpa request", "plain"};
    const auto now = t.w.resource<engine::RealTime>().elapsed;
    for (const std::string& text : lines) t.w.resource_mut<game::mirror::ChatLog>().lines.push_back({text, now, 7});
    t.w.resource_mut<game::mirror::PlayerNames>().players = {{7, "alice"}};
    t.step();
    t.step();
    for (engine::Entity e : t.w.storage<chat::ChatLineText>()->entities()) {
        const std::size_t i = t.w.get<chat::ChatLineText>(e)->index;
        // Each HUD keeps eight line entities, but only the first three hold text here.
        if (i >= std::size(lines)) continue;
        const auto kids = t.w.children(e);
        ASSERT_EQ(kids.size(), 2u);
        const auto* laid = t.w.get<ui_toolkit::TextLayoutInfo>(kids[1]);
        ASSERT_NE(laid, nullptr);
        EXPECT_EQ(laid->layout.lines.size(), 1u) << lines[i];
    }
}

// The hotbar lives in a section of settings.json that it shares with other settings. The test pins
// three rules: slots are read back at the start, only a change of slots writes the file, and
// writing keeps the rest of it.
TEST(HudPlugin, HotbarSectionRestoredAndSavedOnlyOnSlotChanges) {
    const auto dir = shell::testing::sandbox();
    const auto file = dir / "settings.json";
    {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the app reads it. Only the first slot is listed; the hotbar must accept a list shorter
        // than its slots.
        std::ofstream(file) << R"({"format": 2, "name": "ada", "hotbar": ["tool:cannon"]})";
    }
    HudApp t;
    t.w.insert_resource(shell::SettingsFile{file, false});
    t.step();
    EXPECT_EQ(hotbar::palette_item_id(t.w.resource<hotbar::Hotbar>().slots[0]), "tool:cannon");
    // The modification time shows whether the file was written again. Selecting another slot
    // changes the same resource, so the saving system cannot go by the resource's change alone and
    // has to compare the slots.
    const auto written = std::filesystem::last_write_time(file);
    t.w.resource_mut<hotbar::Hotbar>().selected = 4;
    t.step();
    EXPECT_EQ(std::filesystem::last_write_time(file), written) << "a selection rewrote settings.json";
    t.w.resource_mut<hotbar::Hotbar>().slots[1] = *hotbar::palette_item("water");
    t.step();
    const auto read = base::json::read_json_file(file);
    ASSERT_TRUE(read);
    // The section goes through the same reader that a start uses, so the test checks what the next
    // start would load. The cannon in slot 0 and the name show that the earlier content survived
    // the save.
    const auto slots = hotbar::read_hotbar_section(*read);
    EXPECT_EQ(hotbar::palette_item_id(slots[1]), "water");
    EXPECT_EQ(hotbar::palette_item_id(slots[0]), "tool:cannon");
    ASSERT_TRUE(read->find("name"));
    EXPECT_EQ(*read->find("name")->as_string(), "ada");
}

TEST(HudPlugin, SlowdownBannerFollowsNoticesAndTheLegend) {
    namespace wm = game::protocol::world_msg;
    HudApp t;
    // The message type has to be registered before the first frame and before anything is sent;
    // the HUD plugin is not relied on for it here.
    t.app.add_message<wm::WorldMsg>();
    t.root();
    ASSERT_TRUE(t.settle_fonts());
    t.step();
    t.step();
    const engine::Entity banner = t.one<slowdown::SlowdownPill>();
    EXPECT_EQ(t.w.get<ui_toolkit::VisibilityC>(banner)->value, ui_toolkit::Visibility::Hidden);
    t.w.send(wm::WorldMsg{wm::Slowdown{30, 0}});
    // The second value is a bit mask of simulations, and here bits 0 and 2 name Water and Fire.
    // The first value is the speed in percent.
    t.w.send(wm::WorldMsg{wm::Slowdown{62, 0b000101}});  // the last of the frame wins
    t.step();
    EXPECT_EQ(t.w.get<ui_toolkit::VisibilityC>(banner)->value, ui_toolkit::Visibility::Inherited);
    EXPECT_EQ(t.text_of(t.one<slowdown::SlowSpeed>()), "62 %");
    EXPECT_EQ(t.text_of(t.one<slowdown::SlowSims>()), "Water, Fire");
    EXPECT_EQ(t.w.get<ui_toolkit::Node>(t.one<slowdown::SlowNames>())->display, ui_toolkit::Display::Flex);
    EXPECT_EQ(t.w.get<ui_toolkit::Node>(banner)->top, ui_toolkit::Val::px(84));
    // The legend shows while the support view is on.
    t.w.resource_mut<support_view::SupportView>().state = support_view::ViewState::Ready;
    // The banner's place depends on whether the legend is showing, so it gets a second step to
    // follow. It moves from 84 to 124 px and leaves the legend's place free.
    t.step();
    t.step();
    EXPECT_EQ(t.w.get<ui_toolkit::VisibilityC>(t.one<support_view::SupportLegend>())->value, ui_toolkit::Visibility::Inherited);
    EXPECT_EQ(t.w.get<ui_toolkit::Node>(banner)->top, ui_toolkit::Val::px(124));
}

// Feeds the mirror a sequence of clocks and collects the toasts. A notice may come from a pause, a
// resumption or a jump in the time of day, but not from ordinary progress, from a small correction
// or from joining another world.
TEST(HudPlugin, ClockNoticesForPausesAndSetsButNotForAJoin) {
    HudApp t;
    std::vector<std::string> toasts;
    // Runs in Last so that toasts raised by the HUD's systems are collected in the same frame.
    t.app.add_systems(engine::Last, engine::system("probe", [&toasts](engine::World& w) {
                          for (const ui::Toast& toast : w.read<ui::Toast>()) toasts.push_back(toast.text);
                      }));
    // 32 ticks a second of a 3600 s day; 1920 ticks are one minute of real time.
    const auto clock = [&](std::uint32_t tick, float fraction, bool paused = false) {
        // Tick and fraction travel together: the notice compares the fraction received with where
        // the old clock would stand after the ticks in between.
        t.w.insert_resource(game::mirror::DayClock{0, tick, fraction, 3600.0f, paused});
        t.step();
    };
    const auto join = [&](std::uint32_t tag) {
        t.w.insert_resource(game::mirror::ServerWelcome{1, {}, tag});
    };
    join(1);
    clock(0, 0.5f);
    // 1920 ticks are 60 s, or 60/3600 of the day, so the old clock predicts just this fraction.
    // The extra 0.0005 is 1.8 s of the day's length and must pass without a notice.
    clock(1920, 0.5f + 60.0f / 3600.0f + 0.0005f);  // a resynchronisation under two clock minutes
    clock(1920, 0.5f + 60.0f / 3600.0f, true);
    clock(1920, 0.5f + 60.0f / 3600.0f);
    // The ticks predict about 0.533, so 0.9 is a jump. The clock face is not linear over the day:
    // 0.5 reads 12:00 and 0.9 reads 18:00, where an even scale would give 21:36.
    clock(3840, 0.9f);
    EXPECT_EQ(toasts, (std::vector<std::string>{"Time paused", "Time running", "Time set to 18:00"}));
    // Another world's day stands elsewhere: joining it is no clock change, in the same frame as
    // its first clock or before it.
    for (std::uint32_t tag : {2u, 3u}) {
        toasts.clear();
        join(tag);
        // For tag 3 a frame passes between the welcome and the first clock, while for tag 2 both
        // arrive in one frame. The join must be remembered until a clock comes, or the second
        // order would be announced as a set time.
        if (tag == 3) t.step();
        clock(tag == 2 ? 100 : 77, tag == 2 ? 0.25f : 0.6f);
        EXPECT_TRUE(toasts.empty()) << "join " << tag << ": " << (toasts.empty() ? "" : toasts.front());
    }
}

// Counts the notices over a scripted silence. Any world message ends a silent spell, and a spell
// gives one notice once it lasts more than four seconds while connected.
TEST(HudPlugin, ConnectionUnstableOncePerSilentSpell) {
    namespace wm = game::protocol::world_msg;
    HudApp t;
    t.app.add_message<wm::WorldMsg>();
    t.w.insert_resource(game::replication::ReplicationClient{});
    // Set by hand, since there is no server; silence counts only in the Connected state.
    t.w.resource_mut<game::replication::ReplicationClient>().status = game::replication::ClientState::Connected;
    int notices = 0;
    t.app.add_systems(engine::Last, engine::system("probe", [&notices](engine::World& w) {
                          for (const ui::Toast& toast : w.read<ui::Toast>()) notices += toast.text == "Connection unstable";
                      }));
    // This step starts the count, so the next one makes it exactly 4.0 s. The comparison is
    // strict, and the further 0.1 s is what raises the notice.
    t.step();
    t.step(4.0);
    EXPECT_EQ(notices, 0) << "4.0 s exactly does not count";
    t.step(0.1);
    EXPECT_EQ(notices, 1);
    t.step(3.0);
    EXPECT_EQ(notices, 1) << "one notice a spell";
    // The content does not matter here: a message of any kind shows that the server is alive and
    // begins a new spell, which may give its own notice.
    t.w.send(wm::WorldMsg{wm::Slowdown{100, 0}});
    t.step(0.1);
    t.step(4.1);
    EXPECT_EQ(notices, 2);
    // A drop forgets the spell; the count starts again once connected.
    t.w.resource_mut<game::replication::ReplicationClient>().status = game::replication::ClientState::Connecting;
    t.w.send(wm::WorldMsg{wm::Slowdown{100, 0}});
    t.step(0.1);
    // Ten silent seconds while connecting raise nothing, and they must not be carried over into
    // the new connection.
    t.step(10.0);
    t.w.resource_mut<game::replication::ReplicationClient>().status = game::replication::ClientState::Connected;
    // The first connected step starts the count at zero and its own second is not included. The
    // next makes 3.5 s, still quiet, and 0.6 more makes 4.1 s and the third notice.
    t.step(1.0);
    t.step(3.5);
    EXPECT_EQ(notices, 2);
    t.step(0.6);
    EXPECT_EQ(notices, 3);
}

TEST(HudPlugin, SlotCueOnlyWhenTheSelectionMoves) {
    HudApp t;
    // The game app's key handling is added by hand and runs before the UI set, so a digit changes
    // the selection and gives its cue in the same frame.
    t.app.add_systems(engine::Update, engine::system("client::play::hotbar_input", play::HotbarInput{}).before(ui::UI_SET));
    int clicks = 0;
    t.app.add_systems(engine::Last, engine::system("probe", [&clicks](engine::World& w) {
                          // Several cues in one frame would add up, so the counter also catches a
                          // cue that is played twice.
                          for (const ui::UiCue& cue : w.read<ui::UiCue>()) clicks += cue.value == 0;
                      }));
    t.step();
    t.step();
    EXPECT_EQ(clicks, 0) << "the first run only records";
    t.w.resource_mut<hotbar::Hotbar>().selected = 3;
    t.step();
    EXPECT_EQ(clicks, 1);
    // This changes the same resource as a selection does, so the cue has to compare the selected
    // index and not just notice that the hotbar changed.
    t.w.resource_mut<hotbar::Hotbar>().slots[0] = *hotbar::palette_item("tool:wreck");
    t.step();
    EXPECT_EQ(clicks, 1) << "a slot's contents make no sound";
    // Digit 5 through the key state and the game app's hotbar keys selects slot 4.
    t.w.send(ui_toolkit::KeyboardInput{34, '5', true, false, 0});
    t.step();
    EXPECT_EQ(t.w.resource<hotbar::Hotbar>().selected, 4u);
    EXPECT_EQ(clicks, 2);
}

TEST(HudPlugin, InspectCardTextsFollowTheTargetAndItsSupport) {
    HudApp t;
    t.root();
    ASSERT_TRUE(t.settle_fonts());
    t.step();
    // Looks a card field up by the value its marker holds. "(none)" is returned when no such field
    // exists, which no expected text matches.
    const auto field = [&](inspect::Field f) {
        for (engine::Entity e : t.w.storage<inspect::Field>()->entities())
            if (*t.w.get<inspect::Field>(e) == f) return t.text_of(e);
        return std::string("(none)");
    };
    // Kept in the card's frame: the probe would otherwise take the target away again.
    auto& in = t.w.resource_mut<inspect::Inspect>();
    // The target holds whether it is present, its cell and its block. The reference is reused
    // below: the test edits the resource and then runs the card system alone, without a frame in
    // between.
    in.target = {true, {1, 2, 3}, voxel_core::blocks::STONE_BRICKS};
    in.status = support_view::SupportStatus::Holds;
    in.holds = 2;
    // Run as a system of its own: the HUD's probe would drop a target that no mirror holds.
    const auto id = t.w.register_system("card", [card = inspect::UpdateInspectCard{}](engine::World& w) mutable { card(w); });
    // ASSERT returns from the function it stands in, so a failed run leaves only this lambda and
    // the test goes on to its next expectations.
    const auto card = [&] { ASSERT_TRUE(t.w.run_system(id)); };
    card();
    EXPECT_EQ(field(inspect::Field::Name), "Stone bricks");
    EXPECT_EQ(field(inspect::Field::Reach), "\u2014");
    EXPECT_EQ(field(inspect::Field::Support), "13 % \u00b7 holds 2");
    // The support text is built from status and count together: 2 gives "13 %" and the number
    // held, while the largest 16-bit count gives "100 %" and "at risk" in place of a number.
    in.holds = 65535;
    card();
    EXPECT_EQ(field(inspect::Field::Support), "100 % \u00b7 at risk");
    in.status = support_view::SupportStatus::Ground;
    card();
    EXPECT_EQ(field(inspect::Field::Support), "anchored \u00b7 ground");
    // Only the holds count changed while on the ground: the card is not written again.
    engine::Entity name = engine::Entity::none();
    for (engine::Entity e : t.w.storage<inspect::Field>()->entities())
        if (*t.w.get<inspect::Field>(e) == inspect::Field::Name) name = e;
    // The name is overwritten by hand as a trace. If it is still there after the run, the system
    // skipped the write; the count is not shown on the ground, so a change in it alone is no
    // reason to fill the card again.
    t.w.get_mut<ui_toolkit::Text>(name)->text = "kept";
    in.holds = 7;
    card();
    EXPECT_EQ(t.text_of(name), "kept");
    // A change of block does show, so the same system must now replace the trace.
    in.target.block = voxel_core::blocks::STONE;
    card();
    EXPECT_EQ(t.text_of(name), "Stone");
}

// A HUD built while the card is closed (the next game's) gets its card filled when the card
// opens again, though block and status are those filled last.
TEST(HudPlugin, ACardBuiltWhileClosedIsFilledWhenItOpens) {
    HudApp t;
    t.root();
    ASSERT_TRUE(t.settle_fonts());
    t.step();
    const auto id = t.w.register_system("card", [card = inspect::UpdateInspectCard{}](engine::World& w) mutable { card(w); });
    const auto card = [&] { ASSERT_TRUE(t.w.run_system(id)); };
    // The card system remembers what it filled last. Each pass closes the card, builds another HUD
    // and reopens on the same block and status, so a comparison with that memory alone would leave
    // the new card's fields empty.
    for (const auto status : {support_view::SupportStatus::Ground, support_view::SupportStatus::Pending}) {
        SCOPED_TRACE(static_cast<int>(status));
        auto& in = t.w.resource_mut<inspect::Inspect>();
        in.target = {true, {1, 2, 3}, voxel_core::blocks::STONE};
        in.status = status;
        card();
        in.target.present = false;
        card();
        const auto held = t.w.storage<inspect::Field>()->entities();
        // A copy, because building the next root adds entities to the storage that this view looks
        // into.
        const std::vector<engine::Entity> before(held.begin(), held.end());
        t.root();
        t.step();
        card();  // still closed: nothing to fill
        // A whole frame has run since the card closed, the HUD's own probe included, so target and
        // status are both set again to the values of the first fill.
        auto& again = t.w.resource_mut<inspect::Inspect>();
        again.target = {true, {1, 2, 3}, voxel_core::blocks::STONE};
        again.status = status;
        card();
        std::size_t fresh = 0;
        for (engine::Entity e : t.w.storage<inspect::Field>()->entities()) {
            // Fields from earlier roots already hold the right name and would hide an empty new
            // one, so they are left out.
            if (std::find(before.begin(), before.end(), e) != before.end() || *t.w.get<inspect::Field>(e) != inspect::Field::Name)
                continue;
            ++fresh;
            EXPECT_EQ(t.text_of(e), "Stone");
        }
        // Exactly one new name field must have been checked. Without this the loop would also pass
        // if the second HUD had not been built at all.
        EXPECT_EQ(fresh, 1u);
    }
}

// The toast is made from chat lines, so it depends on who sent them: the request must come from
// the server, and the same words typed by a player must stay plain chat.
TEST(HudPlugin, ATeleportRequestToastOncePerServerLine) {
    HudApp t;
    std::vector<std::string> toasts;
    t.app.add_systems(engine::Last, engine::system("probe", [&toasts](engine::World& w) {
                          for (const ui::Toast& toast : w.read<ui::Toast>()) toasts.push_back(toast.text);
                      }));
    t.w.resource_mut<game::mirror::PlayerNames>().players = {{7, "alice"}};
    // Each line is added in a frame of its own and gets its own arrival time, so two lines with
    // the same text still differ.
    const auto line = [&](std::string text, std::uint32_t from, std::int64_t at_ms) {
        t.w.resource_mut<game::mirror::ChatLog>().lines.push_back({std::move(text), std::chrono::milliseconds(at_ms), from});
        t.step();
    };
    const std::uint32_t server = game::protocol::chat::FROM_SERVER;
    line("alice wants to teleport to you: /tpaccept or /tpdeny", server, 1);
    line("alice wants to teleport to you", 7, 2);  // typed by a player
    // The toast must not wait for the sender's name to be listed, as the list of players may
    // arrive after the request.
    line("mallory wants to teleport to you: /tpaccept or /tpdeny", server, 3);  // not listed (yet)
    // From the server too, but it answers the player's own request, so it asks for nothing and
    // gives no toast.
    line("teleport request sent to alice", server, 4);
    EXPECT_EQ(toasts, (std::vector<std::string>{"alice wants to teleport to you: /tpaccept or /tpdeny",
                                                "mallory wants to teleport to you: /tpaccept or /tpdeny"}));
    line("alice wants to teleport to you: /tpaccept or /tpdeny", server, 5);
    EXPECT_EQ(toasts.size(), 3u) << "a new request line is a new toast, an old one is not read again";
}

TEST(HudPlugin, TheKeyHintsNeverSlideUnderTheHotbarNorWhatStandsAboveIt) {
    // Window, interface scale, whether the chat is open or a spring-boots row shows (the chat
    // hides the rows), and whether the pill keeps its corner beside the hotbar.
    struct Case {
        glm::vec2 window;
        float user;
        bool chat, row, beside;
    };
    const Case cases[] = {
        {{1920, 1080}, 1.0f, true, false, true},   {{2560, 1440}, 0.8f, false, true, true},
        {{1280, 720}, 1.5f, false, true, false},   {{1920, 1080}, 1.25f, false, false, false},
        {{800, 600}, 1.0f, true, false, false},    {{1024, 768}, 1.5f, true, false, false},
        {{1024, 768}, 1.5f, false, true, false},   {{1280, 1024}, 1.0f, false, false, false},
        {{1280, 1024}, 1.5f, true, false, false},
    };
    // Strict comparisons: rectangles that only share an edge do not count as overlapping.
    const auto meet = [](const ui::NodeRect& a, const ui::NodeRect& b) {
        return a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y;
    };
    for (const Case& k : cases) {
        const std::string at = fmt::format("{}x{} at {}{}{}", k.window.x, k.window.y, k.user, k.chat ? " with the chat" : "", k.row ? " and a row" : "");
        HudApp t(std::nullopt, k.window);
        const float scale = t.root_at(k.user);
        ASSERT_GT(scale, 0.0f) << at << ": the fonts did not settle";
        if (k.row) {
            // Standing on the ground, the boots row shows its introduction.
            game::client_net::PredictedPlayer p;
            p.current.grounded = true;
            t.w.insert_resource(p);
        }
        if (k.chat) {
            t.w.resource_mut<game::mirror::ChatLog>().lines.push_back({"hello", t.w.resource<engine::RealTime>().elapsed, 0});
            t.w.resource_mut<chat::ChatInput>().text = "typed";
        }
        // The pill is placed by the measured size of its neighbours, so several frames are run for
        // the layout and the position that follows from it to settle.
        for (int i = 0; i < 4; ++i) t.step();
        const auto pill = ui::node_screen_rect(t.w, t.by_id("hud.hints"));
        const auto bar = ui::node_screen_rect(t.w, t.one<hotbar::HotbarPanel>());
        const auto card = ui::node_screen_rect(t.w, t.by_id("hud.chat"));
        // A node that is not shown gives no rectangle, so the chat card must have one exactly when
        // the case puts a line in the chat.
        ASSERT_TRUE(pill && bar && card.has_value() == k.chat) << at;
        EXPECT_FALSE(meet(*pill, *bar)) << at << ": the pill's left " << pill->min.x << ", bottom " << pill->max.y
                                        << " under the hotbar's right " << bar->max.x << ", top " << bar->min.y;
        if (card) {
            EXPECT_FALSE(meet(*pill, *card)) << at << ": the pill's left " << pill->min.x << ", bottom " << pill->max.y
                                             << " over the chat's right " << card->max.x << ", top " << card->min.y;
        }
        if (k.row) {
            ASSERT_EQ(t.count<spring_boots::BootsRow>(), 1u) << at;
            // The row's parts are checked one by one, as they are what the player sees, and not
            // the box that holds them.
            for (engine::Entity part : t.w.children(t.one<spring_boots::BootsRow>())) {
                const auto above = ui::node_screen_rect(t.w, part);
                ASSERT_TRUE(above) << at;
                EXPECT_FALSE(meet(*pill, *above)) << at << ": the pill's left " << pill->min.x << ", bottom " << pill->max.y
                                                  << " under the row's right " << above->max.x << ", bottom " << above->max.y;
            }
        }
        EXPECT_TRUE(pill->min.x >= 0.0f && pill->min.y >= 0.0f && pill->max.x <= k.window.x) << at;
        // Checks both ways: where there is room the pill must stay at its usual distance from the
        // bottom, within a pixel, and where there is none it must really have moved. The distance
        // is in layout units, so it is multiplied by the scale.
        EXPECT_EQ(std::abs(pill->max.y - (k.window.y - hints::BOTTOM * scale)) < 1.0f, k.beside) << at;
    }
}

// A chat card of long lines grows to the top of the window: where the pill stands over it, the
// card gives up its oldest rows so the pill keeps a place above it, inside the window and under
// the status pill, where the pill was pushed past the window's top and over the compass.
TEST(HudPlugin, TheKeyHintsStayInTheWindowOverATallChat) {
    // All cases put the pill above a chat card tall enough to leave it little room, with the input
    // row open or closed and once in a narrow window at normal scale.
    const struct {
        glm::vec2 window;
        float user;
        bool open;
    } cases[] = {{{1280, 1024}, 1.5f, true}, {{1280, 1024}, 1.5f, false}, {{700, 900}, 1.0f, false}};
    const auto meet = [](const ui::NodeRect& a, const ui::NodeRect& b) {
        return a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y;
    };
    for (const auto& k : cases) {
        const std::string at = fmt::format("{}x{} at {}{}", k.window.x, k.window.y, k.user, k.open ? " typing" : "");
        HudApp t(std::nullopt, k.window);
        ASSERT_GT(t.root_at(k.user), 0.0f) << at << ": the fonts did not settle";
        // Eight lines of some 200 characters each, a few rows apiece in the card.
        for (char c = 'a'; c < 'i'; ++c) {
            std::string line;
            while (line.size() < 200) line += std::string(9, c) + ' ';
            t.w.resource_mut<game::mirror::ChatLog>().lines.push_back({line, t.w.resource<engine::RealTime>().elapsed, 0});
        }
        if (k.open) t.w.resource_mut<chat::ChatInput>().text = "typed";
        // Pill and card depend on each other, as the card drops rows to leave the pill its place,
        // so this takes more frames than a plain layout.
        for (int i = 0; i < 8; ++i) t.step();
        const auto pill = ui::node_screen_rect(t.w, t.by_id("hud.hints"));
        const auto card = ui::node_screen_rect(t.w, t.by_id("hud.chat"));
        const auto status = ui::node_screen_rect(t.w, t.by_id("hud.pill"));
        ASSERT_TRUE(pill && card && status) << at;
        // A precondition and not the result: if the pill stood beside the card, the checks below
        // would pass without testing anything.
        ASSERT_LT(pill->min.x, card->max.x) << at << ": the pill stands clear of the card";
        EXPECT_GE(pill->min.y, 0.0f) << at;
        EXPECT_FALSE(meet(*pill, *card)) << at << ": the pill's bottom " << pill->max.y << " under the chat's top " << card->min.y;
        EXPECT_FALSE(meet(*pill, *status)) << at << ": the pill's top " << pill->min.y << " over the status pill's bottom "
                                           << status->max.y;
    }
}

// The chat card of long lines stops under the compass, and under the support legend and the
// slowdown banner while they show beneath it, where these stand over the card (a 4:3 or 5:4
// window, a large interface scale), so its top rows are not drawn over the directions; in a
// window wide enough for them to stand clear, it still grows to the window's top margin.
TEST(HudPlugin, TheChatCardStopsUnderTheCompassAndWhatShowsBelowIt) {
    namespace wm = game::protocol::world_msg;
    // The cases pair windows where the centred column reaches over the card with a 1920 x 1080 one
    // at normal scale, where it stands clear even with legend and banner showing.
    const struct {
        glm::vec2 window;
        float user;
        bool open, legend, slow;
    } cases[] = {{{1280, 1024}, 1.25f, false, false, false}, {{1024, 768}, 1.5f, true, true, false},
                 {{1920, 1080}, 1.5f, false, false, true},   {{1920, 1080}, 1.0f, true, true, true}};
    const auto meet = [](const ui::NodeRect& a, const ui::NodeRect& b) {
        return a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y;
    };
    for (const auto& k : cases) {
        const std::string at = fmt::format("{}x{} at {}{}{}{}", k.window.x, k.window.y, k.user, k.open ? " typing" : "",
                                           k.legend ? " with the legend" : "", k.slow ? " with the banner" : "");
        HudApp t(std::nullopt, k.window);
        t.app.add_message<wm::WorldMsg>();
        const float scale = t.root_at(k.user);
        ASSERT_GT(scale, 0.0f) << at << ": the fonts did not settle";
        for (char c = 'a'; c < 'i'; ++c) {
            // Twenty-five words of 10 bytes reach 250, so each line takes as many rows as a chat
            // line nearly can and the card has to be limited by its surroundings, not by its
            // content.
            std::string line;
            // Near the line cap of 256 bytes: eight fill the card to the top of a 1920 x 1080 window.
            while (line.size() < 250) line += std::string(9, c) + ' ';
            line.resize(250);
            t.w.resource_mut<game::mirror::ChatLog>().lines.push_back({line, t.w.resource<engine::RealTime>().elapsed, 0});
        }
        if (k.open) t.w.resource_mut<chat::ChatInput>().text = "typed";
        if (k.legend) t.w.resource_mut<support_view::SupportView>().state = support_view::ViewState::Ready;
        // Six bits are set in the mask, so the banner has a longer list of names to show than with
        // one or two simulations.
        if (k.slow) t.w.send(wm::WorldMsg{wm::Slowdown{62, 0x3F}});
        for (int i = 0; i < 8; ++i) t.step();
        const auto card = ui::node_screen_rect(t.w, t.by_id("hud.chat"));
        const auto compass = ui::node_screen_rect(t.w, t.by_id("hud.compass"));
        ASSERT_TRUE(card && compass) << at;
        bool over = false;
        // Each id is paired with whether the case should show it. A missing or an unexpected
        // rectangle stops the test, because the overlap check would otherwise be skipped in
        // silence.
        for (const auto& [id, shown] : {std::pair{"hud.compass", true}, std::pair{"hud.support", k.legend}, std::pair{"hud.slowdown", k.slow}}) {
            const auto other = ui::node_screen_rect(t.w, t.by_id(id));
            ASSERT_EQ(other.has_value(), shown) << at << ' ' << id;
            if (!other) continue;
            EXPECT_FALSE(meet(*card, *other)) << at << ": the chat's top " << card->min.y << " over " << id << "'s bottom " << other->max.y;
            // Only the horizontal reach counts: the card stands at the left, so an element whose
            // left edge lies before the card's right edge is over it, however far above.
            over = over || other->min.x < card->max.x;
        }
        // Where nothing stands over it, the card keeps the room up to the top margin.
        if (!over) {
            EXPECT_NEAR(card->min.y, 36.0f * scale, 1.0f) << at;
        }
    }
}

// The object tool's card stands above the hotbar while an object is in the hand: the pill lifted
// above the hotbar stands above the card too, where it was drawn over the card's lower rows.
TEST(HudPlugin, TheKeyHintsNeverSlideUnderTheObjectCard) {
    const struct {
        glm::vec2 window;
        float user;
    } cases[] = {{{1024, 768}, 1.0f}, {{1024, 768}, 1.5f}, {{1280, 1024}, 1.0f}, {{1920, 1080}, 1.25f}};
    for (const auto& k : cases) {
        const std::string at = fmt::format("{}x{} at {}", k.window.x, k.window.y, k.user);
        HudApp t(Screen::Playing, k.window);
        // The object card belongs to another part of the client and is added by hand, after the UI
        // set.
        t.app.add_systems(engine::Update, engine::system("client::objects::update_object_hud", client::objects::update_object_hud)
                                              .after(ui::UI_SET));
        t.w.insert_resource(game::objects::WorldObjects{});
        ObjectTool tool;
        // The tool is inserted as already holding an object, so the card appears without an item
        // having to be selected in the hotbar.
        tool.holding = true;
        t.w.insert_resource(tool);
        t.w.resource_mut<ui_toolkit::UiScale>().factor = ui::fit_scale(k.window.y, 1.0f, k.user);
        t.root();
        ASSERT_TRUE(t.settle_fonts());
        // The pill must first see the card's measured rectangle and then move, so one frame is not
        // enough.
        for (int i = 0; i < 5; ++i) t.step();
        const auto pill = ui::node_screen_rect(t.w, t.by_id("hud.hints"));
        const auto card = ui::node_screen_rect(t.w, t.by_id("hud.objects.card"));
        ASSERT_TRUE(pill && card) << at;
        const bool meet = pill->min.x < card->max.x && card->min.x < pill->max.x && pill->min.y < card->max.y &&
                          card->min.y < pill->max.y;
        EXPECT_FALSE(meet) << at << ": the pill's left " << pill->min.x << ", bottom " << pill->max.y
                           << " under the card's right " << card->max.x << ", bottom " << card->max.y;
        // Lifting the pill over the card must not push it out at the top, which is closest in the
        // low window at the large scale.
        EXPECT_TRUE(pill->min.y >= 0.0f) << at;
    }
}

// The status pill normally keeps the top corner beside the compass and must move down where the
// window is too narrow for both. It then has to clear the compass and also the legend and the
// banner when they show.
TEST(HudPlugin, TheStatusPillNeverCoversTheCompassNorWhatStandsBelowIt) {
    namespace wm = game::protocol::world_msg;
    // Window, interface scale, whether the support view is on and the slowdown banner shows, and
    // whether the pill keeps its corner beside the compass.
    struct Case {
        glm::vec2 window;
        float user;
        bool legend, slow, beside;
    };
    const Case cases[] = {
        {{1920, 1080}, 1.0f, true, true, true},     {{1280, 720}, 1.5f, true, true, true},
        {{1024, 768}, 1.5f, false, false, false},  {{1024, 768}, 1.5f, true, true, false},
        {{1280, 1024}, 1.25f, false, true, false}, {{800, 600}, 1.5f, true, false, false},
    };
    const auto meet = [](const ui::NodeRect& a, const ui::NodeRect& b) {
        return a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y;
    };
    for (const Case& k : cases) {
        const std::string at = fmt::format("{}x{} at {}{}{}", k.window.x, k.window.y, k.user, k.legend ? " with the legend" : "",
                                           k.slow ? " with the banner" : "");
        HudApp t(std::nullopt, k.window);
        t.app.add_message<wm::WorldMsg>();
        // The message type is registered above, before this call runs the first frames.
        const float scale = t.root_at(k.user);
        ASSERT_GT(scale, 0.0f) << at << ": the fonts did not settle";
        if (k.legend) t.w.resource_mut<support_view::SupportView>().state = support_view::ViewState::Ready;
        if (k.slow) t.w.send(wm::WorldMsg{wm::Slowdown{62, 0x3F}});
        for (int i = 0; i < 5; ++i) t.step();
        const auto pill = ui::node_screen_rect(t.w, t.by_id("hud.pill"));
        const auto compass = ui::node_screen_rect(t.w, t.by_id("hud.compass"));
        ASSERT_TRUE(pill && compass) << at;
        EXPECT_FALSE(meet(*pill, *compass)) << at << ": the pill's left " << pill->min.x << ", top " << pill->min.y
                                            << " over the compass's right " << compass->max.x << ", bottom " << compass->max.y;
        for (const auto& [id, wanted] : {std::pair{"hud.support", k.legend}, std::pair{"hud.slowdown", k.slow}}) {
            const auto other = ui::node_screen_rect(t.w, t.by_id(id));
            // Confirms that the case really shows what it claims, so a missing overlap cannot come
            // from an element that never appeared.
            ASSERT_EQ(other.has_value(), wanted) << at << ' ' << id;
            if (other) {
                EXPECT_FALSE(meet(*pill, *other)) << at << ": the pill over " << id;
            }
        }
        EXPECT_TRUE(pill->min.x >= 0.0f && pill->max.y <= k.window.y) << at;
        // The pill's top edge must be at its usual margin exactly in the cases marked as beside,
        // so a pill that moves without need fails as well as one that stays in the way.
        EXPECT_EQ(std::abs(pill->min.y - pill::TOP * scale) < 1.0f, k.beside) << at;
    }
}

}  // namespace
}  // namespace client::hud::hud_plugin_test
