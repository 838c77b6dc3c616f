// The block palette and the players tab on a headless app with the shell and the HUD: the
// tiles in catalogue order, search, pills and activation, the detail card; the panel's sort,
// metrics and texts, and the teleport requests on a clock the test moves.
#include <gtest/gtest.h>

#include <SDL2/SDL_keyboard.h>
#include <SDL2/SDL_keycode.h>
#include <fmt/format.h>

#include <map>
#include <random>

#include "client/admin/panel.hpp"
#include "client/hud/hud_plugin.hpp"
#include "client/palette/palette.hpp"
#include "client/pause/pause.hpp"
#include "client/pause/view.hpp"
#include "client/hud/markers.hpp"
#include "client/hud/set_if_changed.hpp"
#include "client/play/cursor.hpp"
#include "client/play/hotbar.hpp"
#include "client/play/input.hpp"
#include "client/play/keys.hpp"
#include "client/play/stats.hpp"
#include "client/play/overlays.hpp"
#include "client/players_tab/players_tab.hpp"
#include "client/shell/testing/shell_test_app.hpp"
#include "client/ui/kit.hpp"
#include "game/client_net/input.hpp"
#include "game/client_net/prediction.hpp"
#include "game/mirror/remote.hpp"
#include "game/mirror/session.hpp"
#include "game/protocol/chat.hpp"
#include "game/protocol/players.hpp"
#include "renderer/hierarchy/hierarchy.hpp"
#include "ui_toolkit/editable.hpp"
#include "ui_toolkit/interaction.hpp"
#include "voxel_core/blocks.hpp"

namespace client::palette_tab_test {
namespace {

using engine::Entity;
namespace edit = game::protocol::edit;
using hud::hotbar::Hotbar;
using palette::PaletteTile;

// Drives the headless app the way a player would: the helpers send input messages or set
// resources, run frames, and the tests then read the entities and resources left behind. Call
// settle() before reading any layout, and step() again after a change whose effect takes more than
// one frame to show.
struct OverlayApp : shell::testing::ShellApp {
    Entity root;
    // The two message types are registered before the plugins go in and before the first frame
    // runs. spawn_hud_root only queues its work on the command list, so apply_commands() has to
    // run before a test may read root or anything below it.
    explicit OverlayApp(glm::vec2 viewport = {1280.0f, 720.0f}) : ShellApp(std::nullopt, true, viewport) {
        app.add_message<game::protocol::chat::ChatSend>();
        app.add_message<game::protocol::players::TpaRequest>();
        app.add_plugin(hud::HudPlugin{});
        app.add_plugin(pause::PausePlugin{});
        engine::Commands c = w.commands();
        root = ui::spawn_hud_root(c, std::nullopt);
        w.apply_commands();
    }
    // Runs one frame and leaves the key down. The players tab stays open only while Tab is held,
    // so its tests use press() and release() apart, where key() would open and close it at once.
    void press(std::int32_t scancode, std::int32_t keycode) {
        w.send(ui_toolkit::KeyboardInput{scancode, keycode, true, false, 0});
        app.update();
    }
    void release(std::int32_t scancode, std::int32_t keycode) {
        w.send(ui_toolkit::KeyboardInput{scancode, keycode, false, false, 0});
        app.update();
    }
    // The down and the up fall in two separate frames, so one call advances the app twice. Tests
    // that need several keys inside one frame send the messages themselves.
    void key(std::int32_t scancode, std::int32_t keycode) {
        press(scancode, keycode);
        release(scancode, keycode);
    }
    // Sends the activation itself, with no pointer or focus involved, so it also reaches an entity
    // that is scrolled out of view. Only one frame runs; callers that read state settled later add
    // a step().
    void activate(Entity e) {
        w.send(ui_toolkit::Activate{e});
        app.update();
    }
    // Gives false when the fonts do not settle, and callers stop there, because text sizes and the
    // boxes around them would mean nothing. The two frames after it let the layout follow the
    // fonts.
    bool settle() {
        if (!settle_fonts()) return false;
        step();
        step();
        return true;
    }
    // Returns a copy, so a caller may run frames or change components while it walks the list. The
    // order is that of the component storage, which the tests take as the catalogue order.
    std::vector<Entity> tiles() {
        std::vector<Entity> out;
        for (Entity e : w.storage<PaletteTile>()->entities()) out.push_back(e);
        return out;
    }
    // A filtered tile keeps its entity and is only set to Display::None, so skipping those leaves
    // the rest in catalogue order. Each tile must carry both a Node and a UiId, as neither pointer
    // is checked.
    std::vector<std::string> shown_ids() {
        std::vector<std::string> out;
        for (Entity e : tiles())
            if (w.get<ui_toolkit::Node>(e)->display != ui_toolkit::Display::None) out.push_back(w.get<ui::UiId>(e)->text);
        return out;
    }
    // Replaces the whole text instead of adding to it, and goes round the keyboard path and its
    // character filter. The write happens behind the editor's back, so layout_dirty is set by
    // hand. The palette must have been built, or there is no first SearchText to take.
    void type(std::string_view text) {
        const Entity field = w.storage<palette::SearchText>()->entities()[0];
        auto& ed = *w.get_mut<ui_toolkit::EditableText>(field);
        ed.text = std::string(text);
        ed.layout_dirty = true;
        step();
    }
    // The palette open over play with the hotbar's input running beside it, as in the game.
    bool open_palette_with_hotbar() {
        // The hotbar input is ordered before the UI set, so in each frame it reads the wheel and
        // the digits ahead of the interface systems. The wheel and hovered-tile tests depend on
        // both running side by side.
        app.add_systems(engine::Update,
                        engine::system("client::play::hotbar_input", play::HotbarInput{}).before(ui::UI_SET));
        if (!settle()) return false;
        w.insert_resource(ui::UiOpenRequest::Palette);
        // One frame would only take the request. The further ones let the panel be shown and laid
        // out, since callers go on to read sizes, positions and scroll ranges.
        for (int i = 0; i < 3; ++i) step();
        return true;
    }
    std::string detail(palette::Detail::Kind kind, std::uint8_t row = 0) {
        for (Entity e : w.storage<palette::Detail>()->entities()) {
            const auto& d = *w.get<palette::Detail>(e);
            if (d.kind == kind && d.row == row) return w.get<ui_toolkit::Text>(e)->text;
        }
        return "<none>";
    }
};

TEST(Palette, EOpensFortyEightTilesInCatalogueOrderAndEClosesIt) {
    OverlayApp t;
    ASSERT_TRUE(t.settle());
    // The cursor starts locked, as in play, because the test checks both halves: opening the
    // palette must free it and closing must lock it again. Starting from a free cursor, the second
    // half would show nothing.
    t.w.insert_resource(ui_toolkit::CursorGrab{ui_toolkit::CursorGrab::Mode::Locked, false});
    t.key(8, SDLK_e);
    t.step();
    EXPECT_EQ(t.w.resource<ui::Overlays>().kinds, (std::vector<std::uint8_t>{palette::KIND_PALETTE}));
    EXPECT_EQ(t.w.resource<ui_toolkit::CursorGrab>().mode, ui_toolkit::CursorGrab::Mode::None);
    const auto ids = t.shown_ids();
    // The 48 tiles are 40 blocks, indices 0 to 39 ending in birch_log, followed by the 8 tools,
    // fluids and objects listed below. A new block shifts the index 39 and the offset 40 as well
    // as this total.
    ASSERT_EQ(ids.size(), 48u);
    EXPECT_EQ(ids.front(), "stone");
    EXPECT_EQ(ids[39], "birch_log");
    EXPECT_EQ(std::vector<std::string>(ids.begin() + 40, ids.end()),
              (std::vector<std::string>{"tool:igniter", "tool:cannon", "tool:wreck", "water", "object:crate",
                                        "object:table", "object:doorway", "object:door"}));
    // These ids must not be offered at all. The count runs over the shown ids with no filter set,
    // so a tile for one of them would turn up here.
    for (const char* absent : {"air", "fire", "tnt_lit", "coal_ore", "diamond_ore"})
        EXPECT_EQ(std::count(ids.begin(), ids.end(), absent), 0) << absent;
    const auto* roots = t.w.storage<palette::PaletteRoot>();
    ASSERT_EQ(roots->entities().size(), 1u);
    const Entity root = roots->entities()[0];
    EXPECT_EQ(t.w.get<ui_toolkit::VisibilityC>(root)->value, ui_toolkit::Visibility::Inherited);
    // Only "All" is selected with no filter.
    for (Entity e : t.w.storage<palette::PalettePill>()->entities())
        EXPECT_EQ(t.w.get<ui::Selected>(e)->value, t.w.get<ui::UiId>(e)->text == "palette.pill.all" ? 1 : 0);

    // The field has the focus and is empty: E closes, leaves the field empty and locks the cursor.
    t.key(8, SDLK_e);
    t.step();
    EXPECT_TRUE(t.w.resource<ui::Overlays>().kinds.empty());
    // Closing hides the root and keeps its entities, which is why the reopening below can expect a
    // single PaletteRoot. The entity id taken before the close therefore stays good.
    EXPECT_EQ(t.w.get<ui_toolkit::VisibilityC>(root)->value, ui_toolkit::Visibility::Hidden);
    EXPECT_EQ(t.w.resource<ui_toolkit::CursorGrab>().mode, ui_toolkit::CursorGrab::Mode::Locked);
    EXPECT_TRUE(t.w.resource<ui_toolkit::InputFocus>().entity.is_none());
    // Built once: reopening shows the same tree.
    t.key(8, SDLK_e);
    t.step();
    EXPECT_EQ(t.w.storage<palette::PaletteRoot>()->entities().size(), 1u);
    // Over the pause menu E does nothing.
    t.w.resource_mut<ui::Overlays>().kinds = {pause::KIND_PAUSE};
    t.key(8, SDLK_e);
    // The list must be exactly the pause kind: E may neither add the palette on top of the menu
    // nor take the menu away.
    EXPECT_EQ(t.w.resource<ui::Overlays>().kinds, (std::vector<std::uint8_t>{pause::KIND_PAUSE}));
}

// A slow frame can carry keys typed into the search and then an E: what the frame brought
// before its E is the field's as it stood then, as over several frames. A letter held then
// makes the E type (one of two letters deleted leaves the other, and the E types where the caret
// stood); a digit the search refuses, or a letter deleted again, leaves it empty, and E closes.
// The same holds for a search that held text from an earlier frame.
TEST(Palette, AnEAfterTheFramesKeysActsOnTheSearchAsItStoodThen) {
    // A key with an empty text, such as the arrow, Home and Backspace, types nothing, and strike()
    // then sends only its down and up.
    struct Key {
        std::int32_t scancode, keycode;
        const char* text;
    };
    // One slow frame and its outcome: open tells whether the palette outlives the final E, and
    // field is the exact search text afterwards. When the palette stays open the text includes the
    // typed "e"; when it closes the text is empty.
    struct Case {
        const char* what;
        std::vector<Key> earlier;  // typed in frames of their own before the slow one
        std::vector<Key> keys;
        bool open;
        const char* field;
    };
    const Key x{27, SDLK_x, "x"}, y{28, SDLK_y, "y"}, left{80, SDLK_LEFT, ""}, back{42, SDLK_BACKSPACE, ""};
    const Key seven{36, SDLK_7, "7"}, home{74, SDLK_HOME, ""};
    // Two letters, one deleted: x and y give "xy", Left puts the caret between them, Backspace
    // removes x, and E types at the front for "ey". With Home before Backspace there is nothing
    // ahead of the caret to delete, so x stays and E gives "ex".
    for (const Case& c : {Case{"a letter", {}, {x}, true, "xe"}, Case{"a refused digit", {}, {seven}, false, ""},
                          Case{"a letter and a delete", {}, {x, back}, false, ""},
                          Case{"two letters, one deleted", {}, {x, y, left, back}, true, "ey"},
                          Case{"a letter held, then deleted", {x}, {back}, false, ""},
                          Case{"a letter held, the caret before it, a delete", {x}, {home, back}, true, "ex"},
                          Case{"two letters held, both deleted", {x}, {y, back, back}, false, ""}}) {
        SCOPED_TRACE(c.what);
        OverlayApp t;
        ASSERT_TRUE(t.settle());
        t.key(8, SDLK_e);
        t.step();
        const Entity field = t.w.storage<palette::SearchText>()->entities()[0];
        ASSERT_EQ(t.w.resource<ui_toolkit::InputFocus>().entity, field);
        // Queues one full key stroke without running a frame, so several calls pile up in the same
        // one.
        const auto strike = [&](const Key& k) {
            t.w.send(ui_toolkit::KeyboardInput{k.scancode, k.keycode, true, false, 0});
            // Keys and text travel as separate message types, which hold no order between them.
            // The text therefore carries the keyboard queue's end position, read just after its
            // own key down was sent, so it can be placed among the presses. Sending it before the
            // down would give it the place of the key before.
            if (*k.text != 0)
                t.w.send(ui_toolkit::TextInput{k.text, t.w.resource<engine::Messages<ui_toolkit::KeyboardInput>>().end_cursor()});
            t.w.send(ui_toolkit::KeyboardInput{k.scancode, k.keycode, false, false, 0});
        };
        for (const Key& k : c.earlier) {
            strike(k);
            t.step();
        }
        t.step();
        // The keys typed in earlier frames must leave the palette open, or the result after the
        // slow frame would say nothing about the E.
        ASSERT_FALSE(t.w.resource<ui::Overlays>().kinds.empty());
        std::vector<Key> keys = c.keys;
        keys.push_back({8, SDLK_e, "e"});
        // All strokes go out before the next step(), which is what makes this a single slow frame.
        // A step() inside the loop would turn every case into the easy one of a key per frame. The
        // second step lets the overlay and the field settle before they are read.
        for (const Key& k : keys) strike(k);
        t.step();
        t.step();
        EXPECT_EQ(!t.w.resource<ui::Overlays>().kinds.empty(), c.open);
        EXPECT_EQ(t.w.get<ui_toolkit::EditableText>(field)->text, c.field);
    }
}

TEST(Palette, SearchPillsAndActivation) {
    OverlayApp t;
    ASSERT_TRUE(t.settle());
    t.w.insert_resource(ui::UiOpenRequest::Palette);
    t.step();
    t.step();
    ASSERT_FALSE(t.w.has_resource<ui::UiOpenRequest>());
    t.type("PLAN");
    // The search is kept in lower case, so "PLAN" is stored as "plan" and still finds "planks".
    EXPECT_EQ(t.w.resource<palette::Palette>().search, "plan");
    EXPECT_EQ(t.shown_ids(), (std::vector<std::string>{"planks"}));
    t.type("zzz");
    EXPECT_TRUE(t.shown_ids().empty());
    // The placeholder gives way to the text in the field, not to the result: "zzz" matches no tile
    // and the placeholder still stays hidden.
    for (Entity e : t.w.storage<palette::Placeholder>()->entities())
        EXPECT_EQ(t.w.get<ui_toolkit::Node>(e)->display, ui_toolkit::Display::None);
    // The text is cleared before the pills are tried, so that the counts of 8 and 48 come from the
    // category alone.
    t.type("");
    const Entity stone_pill = t.by_id("palette.pill.stone");
    t.activate(stone_pill);
    t.step();
    EXPECT_EQ(t.w.resource<palette::Palette>().category, palette::PaletteCategory::Stone);
    EXPECT_EQ(t.shown_ids().size(), 8u);
    EXPECT_EQ(t.w.get<ui::Selected>(stone_pill)->value, 1);
    t.activate(t.by_id("palette.pill.all"));
    t.step();
    EXPECT_EQ(t.shown_ids().size(), 48u);

    // Water into slot 4 though slot 2 holds water already; the same item again changes nothing.
    t.w.resource_mut<Hotbar>().slots[2] = edit::Pour{};
    // Activation writes into the selected slot, so the selection moves to 4 while the same item
    // already sits in 2. Both must hold water afterwards: the item is neither moved out of slot 2
    // nor found there and selected instead.
    t.w.resource_mut<Hotbar>().selected = 4;
    t.step();
    t.activate(t.by_id("water"));
    EXPECT_TRUE(std::holds_alternative<edit::Pour>(t.w.resource<Hotbar>().slots[4]));
    EXPECT_TRUE(std::holds_alternative<edit::Pour>(t.w.resource<Hotbar>().slots[2]));
    t.step();
    // The mark on a tile follows the held item a frame after the slot changes, hence the step()
    // before it. The second activation below checks that the tile is no toggle that would empty
    // the slot.
    EXPECT_EQ(t.w.get<ui::Selected>(t.by_id("water"))->value, 1);
    t.activate(t.by_id("water"));
    EXPECT_TRUE(std::holds_alternative<edit::Pour>(t.w.resource<Hotbar>().slots[4]));

    // The search field takes letters, é and the hyphen, never digits.
    EXPECT_TRUE(palette::search_accepts(U'a'));
    EXPECT_TRUE(palette::search_accepts(U'\u00e9'));
    EXPECT_TRUE(palette::search_accepts(U'-'));
    EXPECT_FALSE(palette::search_accepts(U'7'));
    // U+0085 is a control character outside ASCII. It guards against a filter that takes
    // everything above 127 as a letter just to let é through.
    EXPECT_FALSE(palette::search_accepts(U'\u0085'));
    // Lower-casing has to work on characters, not bytes: É is two bytes in UTF-8 and must become
    // é, while the space and the ASCII letters after it are handled as usual.
    EXPECT_EQ(palette::search_lower("\u00c9RABLE Ab"), "\u00e9rable ab");
}

// Square tiles leave room for four of the six rows "All" shows: the wheel over the tiles scrolls
// them and leaves the hotbar's slot alone; over the detail column it turns the slot as ever.
TEST(Palette, TheWheelScrollsOverflowingTilesAndTurnsTheSlotElsewhere) {
    OverlayApp t;
    ASSERT_TRUE(t.open_palette_with_hotbar());
    const float scale = t.w.resource<ui_toolkit::UiScale>().factor;
    const Entity planks = t.by_id("planks");
    ASSERT_FALSE(planks.is_none());
    // Computed sizes include the interface scale, so dividing by the factor gives the size in
    // interface units, which the expected 122.625 is written in.
    const glm::vec2 tile = t.w.get<ui_toolkit::ComputedNode>(planks)->size / scale;
    EXPECT_NEAR(tile.x, 122.625f, 0.01f);
    EXPECT_NEAR(tile.y, tile.x, 0.01f);
    const Entity grid = t.w.parent(planks);
    ASSERT_TRUE(t.w.has<ui_toolkit::ScrollPosition>(grid));
    // Without overflow the wheel would have nothing to scroll, and the offset check below would
    // fail for a reason that has nothing to do with the wheel.
    EXPECT_GT(t.w.get<ui_toolkit::ComputedNode>(grid)->scroll_max.y, 0.0f);

    // The cursor moves in a frame of its own, so the hover is known before the wheel turns; sent
    // together, the wheel could be judged by the previous hover. The node's global translation is
    // its centre, so the pointer lands in the middle of it.
    const auto wheel_over = [&](Entity e, float lines) {
        t.w.send(ui_toolkit::CursorMoved{t.w.get<ui_toolkit::UiGlobalTransform>(e)->translation, {0, 0}});
        t.step();
        t.w.send(ui_toolkit::MouseWheel{ui_toolkit::MouseWheel::Unit::Line, {0, lines}});
        t.step();
        t.step();
    };
    const std::size_t slot = t.w.resource<Hotbar>().selected;
    wheel_over(planks, -2.0f);
    // Negative lines scroll down: -2 lines give an offset of twice SCROLL_LINE. The offset is read
    // again after the next turn to show that the wheel over the preview did not move the tiles.
    EXPECT_EQ(t.w.get<ui_toolkit::ScrollPosition>(grid)->offset.y, 2 * ui_toolkit::SCROLL_LINE);
    EXPECT_EQ(t.w.resource<Hotbar>().selected, slot);
    wheel_over(t.by_id("palette.preview"), -1.0f);
    // One line down selects the next of nine slots, and the remainder wraps slot 8 round to 0. The
    // comparison starts from the slot read before any wheel input, as the first turn must not have
    // moved it.
    EXPECT_EQ(t.w.resource<Hotbar>().selected, (slot + 1) % 9);
    EXPECT_EQ(t.w.get<ui_toolkit::ScrollPosition>(grid)->offset.y, 2 * ui_toolkit::SCROLL_LINE);
}

// A window narrower than the panel's width at its interface scale (4:3 windows are) keeps the
// whole panel on the window, the search field, pills, tiles and detail with it, and the tiles'
// pictures square as the narrower columns take them.
TEST(Palette, ThePanelStaysOnANarrowWindow) {
    for (const glm::vec2 window : {glm::vec2{1280, 720}, glm::vec2{1024, 768}, glm::vec2{800, 600}, glm::vec2{800, 800}}) {
        OverlayApp t(window);
        ASSERT_TRUE(t.open_palette_with_hotbar());
        const Entity panel = t.by_id("palette.panel");
        ASSERT_FALSE(panel.is_none());
        std::vector<Entity> boxes{panel};
        // Collects the panel and everything below it by walking a list that grows as it is read.
        // It uses an index because push_back may move the storage, which would leave an iterator
        // or a reference into boxes dangling.
        for (std::size_t i = 0; i < boxes.size(); ++i)
            for (Entity c : t.w.children(boxes[i])) boxes.push_back(c);
        std::size_t named = 0;
        for (Entity e : boxes) {
            const auto* id = t.w.get<ui::UiId>(e);
            const auto* n = t.w.get<ui_toolkit::ComputedNode>(e);
            // Boxes without an id or a computed size are passed over, and so are those set to
            // Display::None, which take no part in the layout.
            if (!id || !n || t.w.get<ui_toolkit::Node>(e)->display == ui_toolkit::Display::None) continue;
            ++named;
            const glm::vec2 at = t.w.get<ui_toolkit::UiGlobalTransform>(e)->translation;
            // The translation is the centre of the box, so half the size on either side gives its
            // edges. The half pixel of slack allows for rounding in the layout.
            EXPECT_GE(at.x - n->size.x / 2.0f, -0.5f) << id->text << " at " << window.x << "x" << window.y;
            EXPECT_LE(at.x + n->size.x / 2.0f, window.x + 0.5f) << id->text << " at " << window.x << "x" << window.y;
            EXPECT_LE(at.y + n->size.y / 2.0f, window.y + 0.5f) << id->text << " at " << window.x << "x" << window.y;
        }
        // Keeps the loop above from passing on an empty or half-built panel. The 48 tiles and the
        // panel make 49, so more than 50 also needs named boxes from the search and the pills or
        // the detail column.
        EXPECT_GT(named, 50u) << "the panel, search, pills, tiles and detail";
        std::size_t thumbs = 0;
        for (Entity tile : t.tiles()) {
            if (t.w.get<ui_toolkit::Node>(tile)->display == ui_toolkit::Display::None) continue;
            // The picture must be the tile's first child. The assertion on Thumb stops the test if
            // the order of children changes, before a label is measured as though it were the
            // picture.
            const Entity e = t.w.children(tile).front();
            ASSERT_TRUE(t.w.has<palette::Thumb>(e));
            const glm::vec2 side = t.w.get<ui_toolkit::ComputedNode>(e)->size;
            ++thumbs;
            EXPECT_GT(side.x, 0.0f) << window.x << "x" << window.y;
            EXPECT_NEAR(side.y, side.x, 0.5f) << "a picture of " << side.x << "x" << side.y << " at " << window.x << "x"
                                              << window.y;
        }
        EXPECT_GT(thumbs, 0u);
    }
}

// A window shorter than the panel at its interface scale (a 150 % interface lays a 1080-pixel
// screen out 720 high, as this window is) keeps the panel on the window: scrolled to its end, the
// grid's last tile is whole on it and takes a click.
TEST(Palette, InAShortWindowTheLastTileIsWithinReach) {
    OverlayApp t({640.0f, 360.0f});
    ASSERT_TRUE(t.open_palette_with_hotbar());
    const auto box = [&](Entity e) {
        const glm::vec2 at = t.w.get<ui_toolkit::UiGlobalTransform>(e)->translation;
        const glm::vec2 half = t.w.get<ui_toolkit::ComputedNode>(e)->size / 2.0f;
        return std::pair{at - half, at + half};
    };
    const Entity panel = t.by_id("palette.panel");
    ASSERT_FALSE(panel.is_none());
    EXPECT_LE(box(panel).second.y, 360.5f) << "the panel runs off the window's foot";
    // Tiles come in catalogue order, so the last one that is shown is also the one at the end of
    // the grid, the hardest to reach by scrolling.
    Entity last = Entity::none();
    for (Entity e : t.tiles())
        if (t.w.get<ui_toolkit::Node>(e)->display != ui_toolkit::Display::None) last = e;
    ASSERT_FALSE(last.is_none());
    const Entity grid = t.w.parent(last);
    // An offset far beyond any real range stands for scrolling to the end. The frames that follow
    // must cut it back to what the grid can scroll, otherwise the tile would sit far above the
    // grid and the checks on its edges would fail.
    t.w.insert(grid, ui_toolkit::ScrollPosition{{0.0f, 1e6f}});
    t.step();
    t.step();
    const auto [lo, hi] = box(last);
    EXPECT_GE(lo.y, box(grid).first.y - 0.5f);
    // The foot that counts is the higher of the grid's own and the window's 360, since a grid
    // reaching below the window would still hide the tile.
    EXPECT_LE(hi.y, std::min(box(grid).second.y, 360.0f) + 0.5f) << "the last tile is cut at the foot";
    const auto hits = ui_toolkit::pick(t.w, (lo + hi) / 2.0f);
    Entity hit = Entity::none();
    // The first hit may be a child of the tile, such as its picture, so the walk climbs the
    // parents until it meets a PaletteTile. With no hit at all it starts from none, and the
    // comparison below fails.
    for (Entity a = hits.empty() ? Entity::none() : hits.front(); !a.is_none(); a = t.w.parent(a))
        if (t.w.has<PaletteTile>(a)) {
            hit = a;
            break;
        }
    EXPECT_EQ(hit, last);
}

TEST(Palette, DetailCardFollowsTheHoverAndTheHeldItem) {
    // What the card must say of one item. Rows are compared from the first on, and an empty value
    // checks the label alone; rows beyond those listed are not looked at. description_end is
    // matched against the end of the text, so an empty one accepts any description.
    struct Case {
        game::protocol::EditOp item;
        std::string title;
        std::vector<std::pair<std::string, std::string>> rows;
        std::string description_end;
    };
    const Case cases[] = {
        {edit::Set{1}, "Stone",
         {{"Mass", "2\u00a0700 kg"}, {"Friction", "0.60"}, {"Toughness", "never by impact"}, {"Reach", "\u2014"}},
         "connects to the ground."},
        {edit::Set{4}, "Sand", {}, "Loose: falls straight down when nothing is under it."},
        {edit::Set{6}, "Planks", {{"Mass", ""}, {"Friction", ""}, {"Toughness", "20 kJ"}}, ""},
        {edit::Set{12}, "Ice", {{"Mass", ""}, {"Friction", "0.05"}}, ""},
        {edit::Ignite{}, "Igniter", {{"Type", "Tool"}}, "Lights TNT and flammable blocks."},
        {edit::Object{edit::Place{3, 0}}, "Door",
         {{"Type", "World object"}, {"Size", "1 \u00d7 2 \u00d7 1 m"}, {"Rotate", "R before placement"}},
         "G opens or closes; R rotates the preview."},
        {edit::Object{edit::Place{0, 0}}, "Crate", {{"Type", "World object"}, {"Size", "1 \u00d7 1 \u00d7 1 m"}},
         "G uses; R rotates the preview."},
    };
    for (const Case& c : cases) {
        const palette::ItemDetail d = palette::item_detail(c.item);
        EXPECT_EQ(d.title, c.title);
        EXPECT_TRUE(d.description.ends_with(c.description_end)) << c.title << ": " << d.description;
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            ASSERT_LT(i, d.rows.size()) << c.title;
            EXPECT_EQ(d.rows[i].label, c.rows[i].first) << c.title;
            if (!c.rows[i].second.empty()) {
                EXPECT_EQ(d.rows[i].value, c.rows[i].second) << c.title;
            }
        }
    }
    // The table above never notices extra rows, so the igniter's single row is counted here. The
    // check of hidden rows further down builds on that number.
    EXPECT_EQ(palette::item_detail(edit::Ignite{}).rows.size(), 1u);

    OverlayApp t;
    ASSERT_TRUE(t.settle());
    t.w.insert_resource(ui::UiOpenRequest::Palette);
    t.step();
    t.step();
    t.step();
    EXPECT_EQ(t.detail(palette::Detail::Kind::Title), "Stone");  // the held item
    // The hover is set directly, without a pointer, to show that it outranks the held item for as
    // long as it is there.
    t.w.resource_mut<palette::Palette>().hovered = edit::Ignite{};
    t.step();
    EXPECT_EQ(t.detail(palette::Detail::Kind::Title), "Igniter");
    EXPECT_EQ(t.detail(palette::Detail::Kind::Value, 0), "Tool");
    for (Entity e : t.w.storage<palette::Detail>()->entities()) {
        const auto& d = *t.w.get<palette::Detail>(e);
        // The card keeps its row entities and hides those the item does not need. The igniter
        // fills row 0 only, so the labels and values from row 1 on, left from Stone, must take no
        // space.
        if (d.row >= 1 && (d.kind == palette::Detail::Kind::Label || d.kind == palette::Detail::Kind::Value)) {
            EXPECT_EQ(t.w.get<ui_toolkit::Node>(e)->display, ui_toolkit::Display::None);
        }
    }
    // Closing clears the hover: the card falls back to the held item.
    t.w.resource_mut<ui::Overlays>().kinds.clear();
    t.step();
    t.step();
    EXPECT_FALSE(t.w.resource<palette::Palette>().hovered);
    EXPECT_EQ(t.detail(palette::Detail::Kind::Title), "Stone");
}

TEST(PlayersPanel, SortMetricsAndTexts) {
    using players_tab::PlayerNameEntry;
    const auto names = [](const std::vector<PlayerNameEntry>& v) {
        std::vector<std::uint32_t> ids;
        for (const auto& e : v) ids.push_back(e.id);
        return ids;
    };
    // The ids and the order of the list are chosen to tell the rules apart: "Alice" and "alice"
    // compare equal without case, so the lower id 3 goes before 5, and "bob" comes last. With 7 as
    // the own id, bob moves to the front and the others keep their order.
    const std::vector<PlayerNameEntry> three = {{7, "bob"}, {3, "Alice"}, {5, "alice"}};
    EXPECT_EQ(names(players_tab::sort_players(three, std::nullopt)), (std::vector<std::uint32_t>{3, 5, 7}));
    EXPECT_EQ(names(players_tab::sort_players(three, 7)), (std::vector<std::uint32_t>{7, 3, 5}));
    // É and é fold to the same letter, so ids 2 and 3 tie and go by id. Both come after "zed",
    // because the accented letter is not sorted as a plain e.
    EXPECT_EQ(names(players_tab::sort_players({{2, "\u00c9mile"}, {1, "zed"}, {3, "\u00e9mile"}}, std::nullopt)),
              (std::vector<std::uint32_t>{1, 2, 3}));
    // Ten players still get the tall rows and the eleventh switches the panel to compact ones; the
    // layout test further down picks its player counts on both sides of this limit.
    EXPECT_EQ(players_tab::panel_metrics(10).row_height, 60.0f);
    EXPECT_EQ(players_tab::panel_metrics(11).row_height, 24.0f);
    EXPECT_EQ(players_tab::rows_per_column(32), 32u);
    // Up to 32 players fit one column. The 33rd opens a second, and the rows are shared out
    // rounding up: 33 over two columns gives 17, and 64 gives 32.
    EXPECT_EQ(players_tab::rows_per_column(33), 17u);
    EXPECT_EQ(players_tab::rows_per_column(64), 32u);
    EXPECT_EQ(players_tab::distance_text(999.4f), "999 m");
    // The unit is chosen after rounding: 999.5 would round to 1000, so it already reads "1.0 km"
    // and "1000 m" is never shown for it. In kilometres one decimal is kept, so 12345 gives 12.3.
    EXPECT_EQ(players_tab::distance_text(999.5f), "1.0 km");
    EXPECT_EQ(players_tab::distance_text(12345.0f), "12.3 km");
    EXPECT_EQ(players_tab::ping_color(79), ui_toolkit::Color::srgb_u8(95, 211, 138));
    // A limit belongs to the slower band: 79 is still the first colour, 80 takes the second and
    // 200 has the third. Without a measured ping there is no colour, and the text is a dash.
    EXPECT_EQ(players_tab::ping_color(80), ui_toolkit::Color::srgb_u8(255, 192, 77));
    EXPECT_EQ(players_tab::ping_color(200), ui_toolkit::Color::srgb_u8(255, 107, 94));
    EXPECT_FALSE(players_tab::ping_color(std::nullopt));
    EXPECT_EQ(players_tab::ping_text(std::nullopt), "\u2014");
    EXPECT_EQ(players_tab::name_initial("alice"), "A");
    // The upper case of ß is two letters, so an initial may be longer than one character; an empty
    // name has none.
    EXPECT_EQ(players_tab::name_initial("\u00dfen"), "SS");
    EXPECT_EQ(players_tab::name_initial(""), "");
    EXPECT_EQ(players_tab::avatar_hue(""), 77.0f);
    EXPECT_TRUE(players_tab::answers_request("/tpaccept now"));
    EXPECT_TRUE(players_tab::answers_request("  /tpdeny"));
    // The command has to end at a word boundary. Spaces before it and words after it are fine, but
    // a longer word that merely begins with it is no answer.
    EXPECT_FALSE(players_tab::answers_request("/tpacceptx"));
}

TEST(PlayersTab, TabListsThePlayersOwnFirstAndAsksOnce) {
    OverlayApp t;
    ASSERT_TRUE(t.settle());
    t.w.insert_resource(game::mirror::ServerWelcome{1, {}, 0});
    // The own player is zoe, id 1. By name bob would come first, and he also comes first in this
    // list, so zoe in row 0 can only be due to the rule that puts the own row on top.
    t.w.resource_mut<game::mirror::PlayerNames>().players = {{2, "bob"}, {1, "zoe"}};
    t.w.insert_resource(ui_toolkit::CursorGrab{ui_toolkit::CursorGrab::Mode::Locked, false});
    t.press(43, SDLK_TAB);
    t.step();
    ASSERT_TRUE(t.w.resource<play::PlayersTab>().open);
    EXPECT_EQ(t.w.resource<ui_toolkit::CursorGrab>().mode, ui_toolkit::CursorGrab::Mode::None);
    const Entity row0 = t.by_id("players.row.0");
    ASSERT_FALSE(row0.is_none());
    EXPECT_EQ(t.w.get<players_tab::TabRow>(row0)->id, 1u);
    EXPECT_TRUE(t.by_id("players.tp.0").is_none());  // no teleport control on the own row
    EXPECT_EQ(t.w.get<ui_toolkit::Text>(t.by_id("players.count"))->text, "2 online");
    EXPECT_EQ(t.w.get<ui_toolkit::Text>(t.by_id("players.title"))->text, "PLAYERS");
    const Entity ask = t.by_id("players.tp.1");
    ASSERT_FALSE(ask.is_none());
    // A press of the button sends one request and turns it into "sent".
    t.w.send(ui_toolkit::Activate{ask});
    t.step();
    t.step();
    // The same entity stays in place and loses its TpButton, so ask remains valid and its first
    // child is still the label. Being disabled as well, it cannot send a second request while the
    // first is out.
    EXPECT_FALSE(t.w.has<players_tab::TpButton>(ask));
    ASSERT_EQ(t.w.resource<players_tab::SentRequests>().requests.size(), 1u);
    EXPECT_EQ(t.w.resource<players_tab::SentRequests>().requests[0].id, 2u);
    EXPECT_EQ(t.w.get<ui_toolkit::Text>(t.w.children(ask)[0])->text, "sent");
    EXPECT_TRUE(t.w.has<ui_toolkit::InteractionDisabled>(ask));
    // The request outlasts a further 9.5 seconds and is gone after another 0.6, which sets its
    // life at about ten seconds. The button then offers its first text again.
    t.step(9.5);
    EXPECT_EQ(t.w.resource<players_tab::SentRequests>().requests.size(), 1u);
    t.step(0.6);
    EXPECT_TRUE(t.w.resource<players_tab::SentRequests>().requests.empty());
    EXPECT_EQ(t.w.get<ui_toolkit::Text>(t.w.children(ask)[0])->text, "Ask to teleport");
    // Releasing Tab closes the tab and locks the cursor again.
    t.release(43, SDLK_TAB);
    t.step();
    EXPECT_FALSE(t.w.resource<play::PlayersTab>().open);
    EXPECT_EQ(t.w.resource<ui_toolkit::CursorGrab>().mode, ui_toolkit::CursorGrab::Mode::Locked);
    // Unlike the palette, which is only hidden, the tab's entities are removed on closing. Row and
    // button ids taken while it was open must not be used after this.
    EXPECT_TRUE(t.w.storage<players_tab::PlayersTabNode>()->entities().empty());
}

// Distances run from the own body to each other player's drawn body: one standing on the own
// spot reads 0 m, and one not drawn yet has no distance.
TEST(PlayersTab, DistancesRunBetweenTheDrawnBodies) {
    OverlayApp t;
    ASSERT_TRUE(t.settle());
    t.w.insert_resource(game::mirror::ServerWelcome{1, {}, 0});
    t.w.resource_mut<game::mirror::PlayerNames>().players = {{1, "zoe"}, {2, "bob"}, {3, "cat"}, {4, "dan"}};
    game::client_net::PredictedPlayer own;
    own.current.pos = {10.0f, 64.0f, 10.0f};
    t.w.insert_resource(own);
    struct Remote {
        std::uint32_t id;
        std::optional<glm::vec3> feet;  // drawn there, or not drawn yet
        const char* want;
    };
    // Player 3 stands 1000 m away along z, from 10 to 1010, which reads "1.0 km". Player 4 gets no
    // transform and must show the dash.
    const Remote remotes[] = {{2, glm::vec3(10, 64, 10), "0 m"}, {3, glm::vec3(10, 64, 1010), "1.0 km"}, {4, std::nullopt, "\u2014"}};
    for (const Remote& r : remotes) {
        game::protocol::PlayerState s;
        // Every remote's last received state is put on the own spot. Distances taken from the
        // state would read 0 m for all three, so players 3 and 4 show that the drawn body is what
        // counts.
        s.pos = {10.0f, 64.0f, 10.0f};
        const Entity e = t.w.spawn(game::protocol::PlayerId{r.id}, s, game::mirror::RemoteBuffer{});
        // The drawn transform sits 0.9 above the feet, while the positions in the table and the
        // own one are given at the feet. The offset keeps player 2 level with the own body.
        if (r.feet) t.w.insert(e, renderer::hierarchy::Transform{*r.feet + glm::vec3(0.0f, 0.9f, 0.0f)});
    }
    t.press(43, SDLK_TAB);
    t.step();
    t.step();
    ASSERT_TRUE(t.w.resource<play::PlayersTab>().open);
    for (const Remote& r : remotes) {
        // Starts empty for each player, so a row that is missing fails differently from one that
        // shows the wrong text.
        std::optional<std::string> shown;
        t.w.query<const players_tab::DistanceText, const ui_toolkit::Text>().each(
            [&](const players_tab::DistanceText& d, const ui_toolkit::Text& text) {
                if (d.id == r.id) shown = text.text;
            });
        EXPECT_EQ(shown, std::optional<std::string>(r.want)) << "player " << r.id;
    }
}

// A server may call itself anything of 32 bytes: the widest such names stay inside the panel's
// header and leave the player count in view beside them.
TEST(PlayersTab, TheLongestServerNamesStayInsideTheHeader) {
    const auto box = [](const engine::World& w, Entity e) {
        const auto* n = w.get<ui_toolkit::ComputedNode>(e);
        const auto* at = w.get<ui_toolkit::UiGlobalTransform>(e);
        return std::pair{at->translation - n->size / 2.0f, at->translation + n->size / 2.0f};
    };
    // Both names fill the 32 bytes: 32 of the wide ASCII letter, and 16 Cyrillic letters of two
    // bytes each. The second covers text whose bytes and characters differ in number.
    for (const std::string& name : {std::string(32, 'W'), std::string("\u0416\u0429\u0416\u0429\u0416\u0429\u0416\u0429"
                                                                     "\u0416\u0429\u0416\u0429\u0416\u0429\u0416\u0429")}) {
        OverlayApp t;
        ASSERT_TRUE(t.settle());
        game::status::ServerStatus status;
        status.name = name;
        status.max_players = 64;
        t.w.insert_resource(game::mirror::ServerInfo{status});
        t.w.resource_mut<game::mirror::PlayerNames>().players = {{1, "zoe"}, {2, "bob"}};
        t.press(43, SDLK_TAB);
        t.step();
        t.step();
        const Entity header = t.by_id("players.header"), title = t.by_id("players.title"), count = t.by_id("players.count");
        ASSERT_FALSE(header.is_none() || title.is_none() || count.is_none()) << name;
        const auto [hmin, hmax] = box(t.w, header);
        auto [tmin, tmax] = box(t.w, title);
        // What is drawn of the title: its box cut by every clipping box between it and the header.
        for (Entity a = t.w.parent(title); a != header && !a.is_none(); a = t.w.parent(a)) {
            if (t.w.get<ui_toolkit::Node>(a)->overflow != ui_toolkit::Overflow::Clip) continue;
            const auto [amin, amax] = box(t.w, a);
            // The larger of the lower corners and the smaller of the upper ones give the overlap
            // of two boxes. Repeated up to the header, that leaves the part of the title that can
            // be seen.
            tmin = glm::max(tmin, amin);
            tmax = glm::min(tmax, amax);
        }
        const auto [cmin, cmax] = box(t.w, count);
        EXPECT_GE(tmin.x, hmin.x - 0.5f) << name;
        // A floor on the visible width, without which a title clipped away entirely would satisfy
        // the checks on its edges.
        EXPECT_GT(tmax.x - tmin.x, 300.0f) << name << ": most of the name still shows";
        EXPECT_LE(tmax.x, cmin.x + 0.5f) << name << ": the title is drawn over the count";
        EXPECT_LE(cmax.x, hmax.x + 0.5f) << name << ": the count is pushed off the card";
        EXPECT_LT(cmax.y - cmin.y, 30.0f) << name << ": the count wraps";
        // With the server's status known the count includes its limit of 64; the test without a
        // status reads "2 online".
        EXPECT_EQ(t.w.get<ui_toolkit::Text>(count)->text, "2 / 64 online");
    }
}

// Names are up to 16 bytes and the server makes a taken one unique with "#n": rows of the widest
// such names keep their distance, ping and teleport cells under the column labels and inside the
// row, in one column of regular or compact rows and in two, the own row's "you" still in view.
TEST(PlayersTab, TheLongestNamesKeepTheColumnsUnderTheirLabels) {
    const auto box = [](const engine::World& w, Entity e) {
        const auto* n = w.get<ui_toolkit::ComputedNode>(e);
        const auto* at = w.get<ui_toolkit::UiGlobalTransform>(e);
        return std::pair{at->translation - n->size / 2.0f, at->translation + n->size / 2.0f};
    };
    // Two players give regular rows, twelve give compact rows in one column, and 64 fill two
    // columns of 32.
    for (const std::size_t players : {2u, 12u, 64u}) {
        SCOPED_TRACE(testing::Message() << players << " players");
        OverlayApp t({1920.0f, 1080.0f});
        ASSERT_TRUE(t.settle());
        t.w.insert_resource(game::mirror::ServerWelcome{1, {}, 0});
        auto& names = t.w.resource_mut<game::mirror::PlayerNames>().players;
        for (std::uint32_t id = 1; id <= players; ++id)
            names.push_back({id, id == 1 ? std::string(16, 'W') : fmt::format("{}#{}", std::string(16, 'W'), id)});
        t.press(43, SDLK_TAB);
        t.step();
        t.step();
        ASSERT_TRUE(t.w.resource<play::PlayersTab>().open);
        std::size_t rows = 0;
        for (Entity row : t.w.storage<players_tab::TabRow>()->entities()) {
            ++rows;
            const std::uint32_t id = t.w.get<players_tab::TabRow>(row)->id;
            const auto cells = t.w.children(row);
            // The labels are the first child of the row's parent, so each column is measured
            // against its own label line and not that of its neighbour.
            const auto labels = t.w.children(t.w.children(t.w.parent(row))[0]);
            ASSERT_EQ(cells.size(), 5u);
            ASSERT_EQ(labels.size(), 4u);
            const auto [rmin, rmax] = box(t.w, row);
            for (std::size_t i = 0; i < 3; ++i) {
                // A row has one more child in front than the label line, so cell i + 2 belongs
                // under label i + 1: the distance, cell 2, under label 1. Adding a cell or a label
                // shifts these indices, which the two size checks above catch.
                EXPECT_NEAR(box(t.w, cells[i + 2]).first.x, box(t.w, labels[i + 1]).first.x, 0.5f)
                    << "player " << id << ": cell " << i << " is not under its label";
            }
            EXPECT_LE(box(t.w, cells[4]).second.x, rmax.x + 0.5f) << "player " << id << ": teleport cell past the row";
            if (id != 1) continue;
            // The own row: its "you" tag stands in the name cell, before the distance.
            const auto name_cell = t.w.children(cells[1]);
            ASSERT_EQ(name_cell.size(), 2u);
            const auto [ymin, ymax] = box(t.w, name_cell[1]);
            EXPECT_GE(ymin.x, box(t.w, cells[1]).first.x - 0.5f);
            EXPECT_LE(ymax.x, box(t.w, cells[2]).first.x + 0.5f) << "the you tag is drawn over the distance";
        }
        // Makes sure every player has a row, so the checks inside the loop cannot pass because
        // rows were left out.
        EXPECT_EQ(rows, players);
    }
}

TEST(PlayersTab, OpeningAndClosingTheTabCueTheirSounds) {
    OverlayApp t;
    ASSERT_TRUE(t.settle());
    // The reader remembers how far it has read, so each drain() returns just the cues sent since
    // the one before. It must live across the whole test.
    engine::MessageReader<ui::UiCue> cues;
    auto drain = [&] {
        std::vector<std::uint8_t> out;
        for (const ui::UiCue& c : cues.read(t.w.resource<engine::Messages<ui::UiCue>>())) out.push_back(c.value);
        return out;
    };
    EXPECT_EQ(drain(), std::vector<std::uint8_t>{}) << "no cue while the tab stays closed";
    t.press(43, SDLK_TAB);
    t.step();
    // Opening takes two frames here and must still cue once: 1 for the opening, and 2 for the
    // closing below. A cue repeated in each frame the tab is open would make the list longer.
    EXPECT_EQ(drain(), std::vector<std::uint8_t>{1});
    t.release(43, SDLK_TAB);
    t.step();
    EXPECT_EQ(drain(), std::vector<std::uint8_t>{2});
}

TEST(PlayersTab, TabOverThePaletteClosesItAndTakesItsCursorLock) {
    OverlayApp t;
    ASSERT_TRUE(t.settle());
    t.w.insert_resource(ui_toolkit::CursorGrab{ui_toolkit::CursorGrab::Mode::Locked, false});
    t.key(8, SDLK_e);
    // The palette notes that it took the cursor from a locked state. That note has to pass to the
    // tab, which opens when the cursor is already free and could not learn it from the cursor
    // itself.
    ASSERT_TRUE(t.w.resource<palette::Palette>().restore_cursor_lock);
    t.press(43, SDLK_TAB);
    // Read right after the single frame of the press: the palette must close and the tab open
    // together, with no frame in which both or neither are there.
    EXPECT_TRUE(t.w.resource<ui::Overlays>().kinds.empty());
    EXPECT_TRUE(t.w.resource<play::PlayersTab>().open);
    t.release(43, SDLK_TAB);
    EXPECT_EQ(t.w.resource<ui_toolkit::CursorGrab>().mode, ui_toolkit::CursorGrab::Mode::Locked);
    // The chat line open: Tab does nothing.
    t.w.resource_mut<hud::chat::ChatInput>().text = "";
    t.press(43, SDLK_TAB);
    EXPECT_FALSE(t.w.resource<play::PlayersTab>().open);
}

// The tab closes the palette under a hovered tile: the digits go back to choosing slots at once,
// and the tile's item is not written into one on the next frame.
TEST(PlayersTab, TabOverAHoveredTileLeavesTheDigitsChoosingSlots) {
    OverlayApp t;
    ASSERT_TRUE(t.open_palette_with_hotbar());
    t.w.send(ui_toolkit::CursorMoved{t.w.get<ui_toolkit::UiGlobalTransform>(t.by_id("torch"))->translation, {0, 0}});
    t.step();
    t.step();
    // Confirms that the pointer really put the torch under the hover; without it, the slots would
    // stay unchanged below whatever the tab did.
    ASSERT_EQ(t.w.resource<palette::Palette>().hovered, std::optional<hud::hotbar::HotbarItem>(edit::Set{voxel_core::blocks::TORCH}));
    const Hotbar before = t.w.resource<Hotbar>();
    t.press(43, SDLK_TAB);
    ASSERT_TRUE(t.w.resource<play::PlayersTab>().open);
    EXPECT_FALSE(t.w.resource<palette::Palette>().hovered);
    t.press(32, '3');
    // The digit 3 selects index 2, as slots count from zero. Comparing all slots with the copy
    // taken before shows that the key chose a slot and did not store the torch.
    EXPECT_EQ(t.w.resource<Hotbar>().selected, 2u);
    EXPECT_EQ(t.w.resource<Hotbar>().slots, before.slots);
}

TEST(TeleportRequests, OnlyTheServersLineAboutAKnownPlayerIsPendingForAMinute) {
    OverlayApp t;
    ASSERT_TRUE(t.settle());
    t.w.resource_mut<game::mirror::PlayerNames>().players = {{1, "alice"}, {2, "bob"}, {3, "carol"}};
    // Puts a line straight into the chat log, where a sender of 0 stands for the server and any
    // other number for that player. The clock moves first, so each line gets a later time than the
    // one before it.
    const auto line = [&](std::string text, std::uint32_t from) {
        t.step(0.01);
        t.w.resource_mut<game::mirror::ChatLog>().lines.push_back({std::move(text), t.w.resource<engine::RealTime>().elapsed, from});
        t.step();
    };
    const auto pending = [&]() -> std::optional<std::uint32_t> {
        // Hands out only the id, copied, so a result stays usable after later frames replace or
        // clear the request.
        const auto& r = t.w.resource<players_tab::Incoming>().request;
        return r ? std::optional(r->id) : std::nullopt;
    };
    t.step();
    line("bob wants to teleport to you: /tpaccept or /tpdeny", 2);  // a player typed it
    EXPECT_FALSE(pending());
    line("dave wants to teleport to you: /tpaccept or /tpdeny", 0);  // nobody of that name
    EXPECT_FALSE(pending());
    line("bob wants to teleport to you: /tpaccept or /tpdeny", 0);
    EXPECT_EQ(pending(), 2u);
    line("carol wants to teleport to you: /tpaccept or /tpdeny", 0);  // a newer one replaces it
    EXPECT_EQ(pending(), 3u);
    t.step(59.9);
    EXPECT_EQ(pending(), 3u);
    // 59.9 and 0.2 seconds together pass the minute by a tenth. Carol's request counts from her
    // own line; bob's earlier one does not shorten it.
    t.step(0.2);
    EXPECT_FALSE(pending());
    // Typing "/tpdeny" answers, as the Decline button does.
    line("bob wants to teleport to you: /tpaccept or /tpdeny", 0);
    ASSERT_EQ(pending(), 2u);
    t.w.send(game::protocol::chat::ChatSend{"/tpdeny"});
    t.step();
    EXPECT_FALSE(pending());
    // Accept in an open tab sends "/tpaccept".
    line("bob wants to teleport to you: /tpaccept or /tpdeny", 0);
    t.press(43, SDLK_TAB);
    t.step();
    // The answer buttons differ only in the value of their component, so Accept is looked up by
    // that and not by its place in the storage.
    Entity accept = Entity::none();
    for (Entity e : t.w.storage<players_tab::Answer>()->entities())
        if (t.w.get<players_tab::Answer>(e)->value == players_tab::Answer::Accept) accept = e;
    ASSERT_FALSE(accept.is_none());
    t.w.send(ui_toolkit::Activate{accept});
    t.step();
    t.step();
    EXPECT_FALSE(pending());
}

// Keys pressed over one another in any order, two in one frame, Tab and the inspect key held
// across the others, the focus lost between: after every frame the open overlays, what is drawn
// and the cursor agree.
TEST(OverlayCrossing, AnyKeyOrderKeepsTheOverlaysTheirPanelsAndTheCursorInStep) {
    OverlayApp t;
    // Chained so that a loss of focus is recorded before the cursor is decided on in the same
    // frame. The other way round, the cursor would lag one frame behind the window.
    t.app.add_systems(engine::Update, engine::chain(engine::system("client::play::track_window_focus", play::track_window_focus),
                                                    engine::system("client::play::update_cursor_grab", play::update_cursor_grab)));
    t.app.add_systems(engine::Update, engine::system("client::play::toggle_stats_text", play::toggle_stats_text));
    t.w.init_resource<game::mirror::ClientNetStats>();
    // The order is given by system names: the chat keys run after the HUD has taken over the chat
    // text and before it moves the focus to the field. Renaming either system has to be followed
    // here.
    t.app.add_systems(engine::PostUpdate, engine::system("client::play::chat_input_keys", play::ChatInputKeys{})
                                              .after("client::hud::sync_chat_input_text")
                                              .before("client::hud::focus_chat_input"));
    t.app.add_message<game::protocol::AdminCmd>();
    t.app.init_resource<game::client_net::InputSource>();
    t.app.add_plugin(admin::AdminPanelPlugin{});
    engine::Commands c = t.w.commands();
    (void)admin::spawn_admin_panel(c, std::nullopt, false);
    t.w.apply_commands();
    // No real window reports its focus in a headless app, so it is set by hand before the first
    // frames run.
    t.w.insert_resource(play::WindowFocus{true});
    t.w.insert_resource(ui_toolkit::CursorGrab{ui_toolkit::CursorGrab::Mode::Locked, false});
    ASSERT_TRUE(t.settle());
    struct Key {
        std::int32_t scancode, keycode;
        bool hold;
    };
    // The order matters: the check that the tab is closed while its key is up reads held[3], the
    // place of Tab in this list. New keys belong at the end. The two marked as held go down on one
    // pick and up on a later one.
    const std::vector<Key> keys = {{41, SDLK_ESCAPE, false}, {58, SDLK_F1, false}, {8, SDLK_e, false},
                                   {43, SDLK_TAB, true},     {25, SDLK_v, false},  {6, SDLK_c, true},
                                   {60, SDLK_F3, false},     {23, SDLK_t, false},  {59, SDLK_F2, false}};
    std::vector<bool> held(keys.size(), false);
    // A model kept beside the app: F3 flips it whatever overlay is open, and the drawn text is
    // compared with it after each step.
    bool stats_on = false;  // what F3 asked for
    const auto passive = [](std::uint8_t k) { return play::overlay_lets_play(k); };
    // The argument only carries the marker's type. It answers whether at least one such entity is
    // really drawn, going by the inherited visibility, so a panel below a hidden parent counts as
    // not shown.
    const auto shown = [&](auto marker) {
        for (Entity e : hud::entities_with<decltype(marker)>(t.w))
            if (t.w.get<ui_toolkit::InheritedVisibility>(e)->visible) return true;
        return false;
    };
    // A fixed seed makes each run walk the same keys, so a failure can be repeated. Plain
    // remainders of the generator's output are used, which give the same walk with any standard
    // library.
    std::mt19937 rng(7);
    std::string path;
    // Only the last 600 characters of the key history go into a failure message, enough to retrace
    // the latest steps without printing the whole walk.
    const auto last_frames = [&] { return path.size() > 600 ? "..." + path.substr(path.size() - 600) : path; };
    std::map<std::string, int> seen;  // how often each overlay was open, so the walk is known to cross them
    for (int step = 0; step < 2000; ++step) {
        // Now and then the window loses focus and gets it back: held keys go up on the loss.
        if (rng() % 16 == 0) {
            path += " | focus lost";
            ++seen["focus"];
            t.w.send(ui_toolkit::WindowFocused{false});
            t.app.update();
            t.step();
            const auto& kinds = t.w.resource<ui::Overlays>().kinds;
            const bool photo_top = !kinds.empty() && kinds.back() == pause::KIND_PHOTO;
            // With photo mode on top the cursor may stay held; in all other states a window
            // without focus must have let it go.
            ASSERT_TRUE(photo_top || t.w.resource<ui_toolkit::CursorGrab>().mode == ui_toolkit::CursorGrab::Mode::None) << last_frames();
            ASSERT_FALSE(t.w.resource<play::PlayersTab>().open) << last_frames();
            // The key ups are lost with the focus, so the test's own record is cleared as well.
            // Otherwise the next pick of Tab would send an up for a key the app already counts as
            // released.
            std::fill(held.begin(), held.end(), false);
            t.w.send(ui_toolkit::WindowFocused{true});
            t.app.update();
        }
        // One or two keys this frame; a held key goes down or up, the others are tapped.
        const std::size_t n = rng() % 4 == 0 ? 2 : 1;
        std::vector<std::size_t> picked;
        // A second pick equal to the first is dropped, so a step meant for two keys may carry one.
        // The same held key twice in one frame would go down and up again at once.
        for (std::size_t i = 0; i < n; ++i)
            if (const std::size_t k = rng() % keys.size(); std::find(picked.begin(), picked.end(), k) == picked.end())
                picked.push_back(k);
        path += " |";
        for (std::size_t i : picked) {
            const Key& k = keys[i];
            // A tapped key always goes down here and comes up a frame later; a held key changes to
            // the opposite of what held says.
            const bool down = !k.hold || !held[i];
            t.w.send(ui_toolkit::KeyboardInput{k.scancode, k.keycode, down, false, 0});
            if (k.hold) held[i] = down;
            if (k.keycode == SDLK_F3) stats_on = !stats_on;
            path += fmt::format(" {}{}", SDL_GetKeyName(k.keycode), k.hold ? (down ? "v" : "^") : "");
        }
        t.app.update();
        for (std::size_t i : picked)
            if (!keys[i].hold) t.w.send(ui_toolkit::KeyboardInput{keys[i].scancode, keys[i].keycode, false, false, 0});
        t.app.update();
        t.step();
        SCOPED_TRACE(last_frames());
        const auto& kinds = t.w.resource<ui::Overlays>().kinds;
        const auto holds = [&](std::uint8_t k) { return std::count(kinds.begin(), kinds.end(), k); };
        for (std::uint8_t k : kinds) ASSERT_EQ(holds(k), 1) << "kind " << int(k) << " twice";
        // Overlays that let play go on do not block. One that stops play is enough, and with no
        // overlay open nothing blocks.
        const bool blocking = !std::all_of(kinds.begin(), kinds.end(), passive);
        const bool photo = holds(pause::KIND_PHOTO) == 1;
        // Each overlay's root must be drawn exactly when its kind is in the list, which catches a
        // panel left on screen after closing as well as one that never appeared. Photo mode hides
        // them all without taking them off the list, so it is part of each comparison.
        ASSERT_EQ(shown(palette::PaletteRoot{}), holds(palette::KIND_PALETTE) == 1 && !photo);
        ASSERT_EQ(shown(pause::PauseRoot{}), holds(pause::KIND_PAUSE) == 1 && !photo);
        ASSERT_EQ(t.w.get<ui_toolkit::InheritedVisibility>(t.root)->visible, !photo);
        ASSERT_EQ(shown(hud::stats::StatsText{}), stats_on && !photo);
        const bool tab = t.w.resource<play::PlayersTab>().open;
        const bool chat = play::chat_open(t.w);
        const bool admin = play::admin_open(t.w);
        if (admin) ++seen["admin"];
        ASSERT_EQ(shown(admin::AdminPanelNode{}), admin && !photo);
        ASSERT_FALSE(admin && (tab || chat || holds(8) == 1)) << "admin panel open beside the tab, chat or card";
        for (std::uint8_t k : kinds) ++seen[std::to_string(k)];
        if (tab) ++seen["tab"];
        if (chat) ++seen["chat"];
        if (kinds.size() >= 2) ++seen["two or more"];
        ASSERT_FALSE(tab && blocking) << "players tab open over a blocking overlay";
        ASSERT_FALSE(chat && (tab || holds(8) == 1 || blocking)) << "chat line open over another overlay";
        // This holds in one direction only: Tab may be down with the tab closed, for instance when
        // another overlay kept it from opening.
        ASSERT_FALSE(tab && !held[3]) << "players tab open with Tab up";
        ASSERT_FALSE(holds(8) == 1 && blocking) << "inspect card over a blocking overlay";
        const bool locked = t.w.resource<ui_toolkit::CursorGrab>().mode != ui_toolkit::CursorGrab::Mode::None;
        const bool photo_top = !kinds.empty() && kinds.back() == pause::KIND_PHOTO;
        ASSERT_FALSE(locked && !photo_top && (blocking || tab || chat || admin)) << "cursor held while the UI takes input";
        // The cursor comes back by a click while nothing takes it.
        if (!locked && !blocking && !tab && !chat && !admin) {
            // Takes the cursor back after it was let go, so later steps start from a held cursor
            // again and the check above keeps something to catch.
            t.w.send(ui_toolkit::MouseButtonInput{ui_toolkit::MouseButton::Left, true});
            t.app.update();
            t.w.send(ui_toolkit::MouseButtonInput{ui_toolkit::MouseButton::Left, false});
            t.app.update();
        }
    }
    // Each state must have come up at least five times, or the walk would have passed without
    // testing it. A name never seen reads as 0 and fails. A change to the keys, the seed or the
    // odds can bring a count below the limit.
    for (const char* k : {"3", "4", "6", "8", "9", "tab", "chat", "admin", "two or more", "focus"}) EXPECT_GE(seen[k], 5) << k;
}

}  // namespace
}  // namespace client::palette_tab_test
