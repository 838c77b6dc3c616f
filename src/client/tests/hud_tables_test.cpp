// The HUD's pure rules: the catalogue and the "hotbar" section, slot
// selection, the compass, the day clock and the chat line's fade.
#include <gtest/gtest.h>
#include <unicode/locid.h>

#include "base/json/reader.hpp"
#include "client/hud/chat.hpp"
#include "client/hud/clock.hpp"
#include "client/hud/compass.hpp"
#include "client/hud/hotbar.hpp"
#include "client/hud/slowdown.hpp"
#include "client/hud/tree.hpp"
#include "client/visuals/sun.hpp"
#include "game/client_net/edit_road.hpp"
#include "game/mirror/client_world.hpp"

namespace client::hud::hud_tables_test {
namespace {

namespace edit = game::protocol::edit;
using hotbar::HotbarItem;

// Flattens a bar to its palette ids, so a whole bar is checked with one vector comparison and a
// mismatch prints readable names.
std::vector<std::string> ids(const std::array<HotbarItem, hotbar::SLOTS>& slots) {
    std::vector<std::string> out;
    for (const auto& s : slots) out.push_back(hotbar::palette_item_id(s));
    return out;
}

// Text that does not parse is recorded as a failure with the text itself, and the caller goes on
// with an empty object instead of dereferencing a missing value.
base::json::Value doc(std::string_view text) {
    auto v = base::json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : base::json::Value::object();
}

TEST(HudHotbar, CatalogueHasTheFortyEightRowsInOrder) {
    const auto rows = hotbar::hotbar_catalog();
    // ASSERT, not EXPECT: the fixed indices below, up to rows[47], are only valid when the row
    // count is right.
    ASSERT_EQ(rows.size(), hotbar::CATALOG_ROWS);
    EXPECT_EQ(hotbar::palette_item_id(rows[0].item), "stone");
    EXPECT_EQ(hotbar::palette_item_id(rows[39].item), "birch_log");
    const std::vector<std::string> tail = {"tool:igniter", "tool:cannon", "tool:wreck", "water",
                                           "object:crate", "object:table", "object:doorway", "object:door"};
    // The eight tail ids fill rows 40 to 47, so this loop pins the end of the catalogue, order
    // included.
    for (std::size_t i = 0; i < tail.size(); ++i) EXPECT_EQ(hotbar::palette_item_id(rows[40 + i].item), tail[i]);
    // Lookup by id is exact: a capital letter or a leading space makes it fail. "?" is what an
    // unknown item prints as its id, so it must not read back as an item.
    for (const char* absent : {"air", "fire", "tnt_lit", "coal_ore", "diamond_ore", "?", "Stone", " stone"})
        EXPECT_FALSE(hotbar::palette_item(absent)) << absent;
    // The row index is one less than the block kind here: row 14 is the block that edit::Set{15}
    // places.
    EXPECT_EQ(rows[14].category, hotbar::PaletteCategory::Building);  // stone_bricks
    EXPECT_EQ(hotbar::item_title(HotbarItem{edit::Set{15}}), "Stone bricks");
    EXPECT_EQ(hotbar::item_label(HotbarItem{edit::Set{15}}), "stone bricks");
    EXPECT_EQ(hotbar::item_title(HotbarItem{edit::Wreck{}}), "Wrecking ball");
    EXPECT_EQ(hotbar::item_title(HotbarItem{edit::Object{edit::Place{1, 0}}}), "Walk-under table");
    // Numbers outside the tables still get a text: Place{7, 0} has no object name, and Set{48}
    // below has no block name and gives "?" as both label and id.
    EXPECT_EQ(hotbar::item_label(HotbarItem{edit::Object{edit::Place{7, 0}}}), "Unknown object");
    EXPECT_EQ(hotbar::item_label(HotbarItem{edit::Object{edit::Remove{3}}}), "world object");
    EXPECT_EQ(hotbar::item_label(HotbarItem{edit::Set{48}}), "?");
    EXPECT_EQ(hotbar::palette_item_id(HotbarItem{edit::Set{48}}), "?");
    // The two items differ only in the second field of Place, 2 against 0, and that must not count
    // as a different picture.
    EXPECT_TRUE(hotbar::same_picture(HotbarItem{edit::Object{edit::Place{2, 2}}},
                                     HotbarItem{edit::Object{edit::Place{2, 0}}}));
}

// ICU's default locale comes from the environment (LC_ALL, LANG); the titles do not follow it.
TEST(HudHotbar, TitlesAreTheSameUnderATurkicDefaultLocale) {
    // The default locale is shared by the whole process, so it is saved here and put back at the
    // end for the tests that run afterwards.
    const icu::Locale before = icu::Locale::getDefault();
    for (const char* name : {"tr_TR", "az_AZ"}) {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(name), status);
        ASSERT_TRUE(U_SUCCESS(status)) << name;
        // Turkish and Azeri casing turns a small i into a dotted capital İ. "Igniter" and "Ice"
        // both start with that letter, so a title cased by the default locale would differ here.
        EXPECT_EQ(hotbar::item_title(HotbarItem{edit::Ignite{}}), "Igniter") << name;
        EXPECT_EQ(hotbar::item_title(HotbarItem{edit::Set{12}}), "Ice") << name;
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(before, status);
    EXPECT_TRUE(U_SUCCESS(status));
}

// The palette offers exactly the kinds the edit check lets through to the server.
TEST(HudHotbar, CatalogueBlocksAreTheKindsTheEditCheckSends) {
    // Kept in catalogue order. The comparison at the end is against kinds collected in rising
    // order, so the catalogue must also list its blocks by rising kind, without gaps or repeats
    // against the check.
    std::vector<std::uint16_t> offered;
    for (const hotbar::CatalogRow& row : hotbar::hotbar_catalog())
        if (const auto* set = std::get_if<edit::Set>(&row.item)) offered.push_back(set->kind);
    engine::World world;
    world.insert_resource(game::mirror::ClientWorld{});
    std::vector<std::uint16_t> sent;
    // The counter is 32 bits wide because a 16-bit one would wrap from 0xFFFF to 0 and the loop
    // would not end. Kind 0 is left out of the sweep.
    for (std::uint32_t id = 1; id <= 0xFFFF; ++id) {
        const auto kind = static_cast<std::uint16_t>(id);
        // Only a rejection for the kind itself counts. An edit turned down for another reason
        // still shows that its kind is accepted, so the nearly empty world does not matter.
        if (game::client_net::check_block_edit(world, {0, 0, 0}, edit::Set{kind}, {}) !=
            game::client_net::EditRejectReason::Id)
            sent.push_back(kind);
    }
    EXPECT_EQ(offered, sent);
}

TEST(HudHotbar, SectionFallsBackPerSlot) {
    const std::vector<std::string> defaults = {"stone", "dirt", "grass", "sand", "gravel",
                                               "planks", "bricks", "cobblestone", "log"};
    // A missing section and one that is not an array both give the nine default slots.
    EXPECT_EQ(ids(hotbar::read_hotbar_section(doc("{}"))), defaults);
    EXPECT_EQ(ids(hotbar::read_hotbar_section(doc(R"({"hotbar": "stone"})"))), defaults);
    // Slots 0 and 3 take their written items. The number 5 and the unlisted "diamond_ore" fall
    // back to the default of their own position, dirt and grass, and the slots past the end of the
    // short array keep their defaults too.
    auto mixed = defaults;
    mixed[0] = "tool:cannon";
    mixed[3] = "water";
    std::vector<std::string> notes;
    EXPECT_EQ(ids(hotbar::read_hotbar_section(doc(R"({"hotbar": ["tool:cannon", 5, "diamond_ore", "water"]})"), &notes)),
              mixed);
    // Each slot not taken is named with the item used instead.
    EXPECT_EQ(notes, (std::vector<std::string>{"settings: hotbar slot 2 5 is not a placeable item; dirt used",
                                               R"(settings: hotbar slot 3 "diamond_ore" is not a placeable item; grass used)"}));
    // Ten entries for nine slots: the first nine are read as usual and the tenth, "tnt", has no
    // effect.
    auto bricks = defaults;
    bricks[0] = "stone_bricks";
    EXPECT_EQ(ids(hotbar::read_hotbar_section(
                  doc(R"({"hotbar": ["stone_bricks","dirt","grass","sand","gravel","planks","bricks","cobblestone","log","tnt"]})"))),
              bricks);
    // Written and read back.
    base::json::Value d = base::json::Value::object();
    d.set("hotbar", hotbar::hotbar_section(hotbar::read_hotbar_section(doc(R"({"hotbar": ["tool:cannon"]})"))));
    // Emptied first, since the notes of the mixed section above would otherwise still be in it.
    notes.clear();
    EXPECT_EQ(ids(hotbar::read_hotbar_section(d, &notes))[0], "tool:cannon");
    // gtest evaluates the streamed part only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(notes.empty()) << notes.front();
}

TEST(HudHotbar, WheelAndDigitsSelect) {
    using Keys = ui_toolkit::ButtonInput<ui_toolkit::KeyCode>;
    const auto press = [](std::initializer_list<char> digits) {
        Keys k;
        for (char d : digits) k.press(ui_toolkit::KeyCode{d});
        return k;
    };
    struct Case {
        std::size_t from;
        std::int32_t wheel;
        std::initializer_list<char> digits;
        std::size_t selected;
    };
    // The wheel steps round the nine slots in both directions: 0 - 10 is -10, which is 8 modulo 9,
    // and 4 + 9 comes back to 4. Digit 3 selects index 2. With 2 and 5 both pressed the lower one
    // wins, and a digit overrides the wheel, so wheel 3 with digit 7 gives 6.
    const Case cases[] = {{0, -1, {}, 8}, {8, 1, {}, 0}, {0, -10, {}, 8}, {4, 9, {}, 4}, {0, 0, {'3'}, 2},
                          {0, 0, {'2', '5'}, 1}, {0, 3, {'7'}, 6}};
    for (const Case& c : cases) {
        hotbar::Hotbar bar;
        bar.selected = c.from;
        EXPECT_EQ(hotbar::select_hotbar_slot(press(c.digits), c.wheel, std::nullopt, bar).selected, c.selected)
            << c.from << " " << c.wheel;
    }
    hotbar::Hotbar bar;
    const auto igniter = hotbar::palette_item("tool:igniter");
    // With an item passed in, the digit assigns instead of selecting: the igniter goes into index
    // 2 while the selection stays at 0.
    const auto after = hotbar::select_hotbar_slot(press({'3'}), 0, igniter, bar);
    EXPECT_EQ(after.selected, 0u);
    EXPECT_EQ(hotbar::palette_item_id(after.slots[2]), "tool:igniter");
    // The numeric pad's digits are not the top row's.
    Keys pad;
    pad.press(ui_toolkit::KeyCode{0x40000059});
    EXPECT_EQ(hotbar::select_hotbar_slot(pad, 0, std::nullopt, bar).selected, 0u);
}

TEST(HudCompass, NorthAndAlmostNorth) {
    // Offsets from the centre at heading 0. The ticks stand 15° apart at 5 px per degree, so -45°
    // lies at -225 px.
    const std::array<float, 7> xs = {-225, -150, -75, 0, 75, 150, 225};
    for (std::uint32_t k = 0; k < 7; ++k) {
        const auto t = compass::tick_place(0.0f, k);
        EXPECT_FLOAT_EQ(t.left, xs[k] + 299.5f) << k;
        // These ticks fall on -45°, 0° and 45°, where a direction label stands, so they are drawn
        // with alpha 0.
        const bool label_there = k == 0 || k == 3 || k == 6;
        EXPECT_EQ(t.alpha == 0.0f, label_there) << k;
    }
    EXPECT_FLOAT_EQ(compass::tick_place(0.0f, 1).alpha, 0.45f);  // 150 px: inside the full band
    // Heading 10 puts the tick at -30° 40° to the left, which is 200 px. That leaves 10 of 16 fade
    // steps on the tick's full alpha of 0.45.
    EXPECT_FLOAT_EQ(compass::tick_place(10.0f, 0).alpha, 0.45f * 10.0f / 16.0f);  // -30°: 200 px off centre

    const auto n = compass::label_place(0.0f, true, 0);
    EXPECT_EQ(n.angle, 0);
    EXPECT_TRUE(n.north);
    EXPECT_FLOAT_EQ(n.alpha, 1.0f);
    EXPECT_EQ(compass::direction_name(n.angle), "N");
    // East is 90° away, 450 px at this scale, so the label is still placed but fully faded.
    const auto e = compass::label_place(0.0f, true, 1);
    EXPECT_EQ(e.angle, 90);
    EXPECT_FLOAT_EQ(e.alpha, 0.0f);
    // Passing false asks for the diagonal labels. At 225 px the fade has 4 of 16 steps left, a
    // quarter, and the expected 0.2 is that quarter of a full alpha of 0.8.
    const auto nw = compass::label_place(0.0f, false, 0);
    const auto ne = compass::label_place(0.0f, false, 1);
    EXPECT_EQ(compass::direction_name(nw.angle), "NW");
    EXPECT_EQ(compass::direction_name(ne.angle), "NE");
    EXPECT_FLOAT_EQ(nw.alpha, 0.2f);
    EXPECT_FLOAT_EQ(ne.left, 225.0f + 280.0f);
    EXPECT_EQ(compass::readout_text(0.0f), "0\u00B0");
    // The readout rounds to whole degrees and then wraps: 359.7 becomes 360 and shows as 0, while
    // 359.4 stays 359.
    EXPECT_EQ(compass::readout_text(359.7f), "0\u00B0");
    EXPECT_EQ(compass::readout_text(359.4f), "359\u00B0");
    const auto n2 = compass::label_place(359.7f, true, 0);
    // The label's angle is not wrapped: just short of a full turn, north is 360, which keeps it
    // 0.3° from the heading instead of a whole circle away. It must still count as north.
    EXPECT_EQ(n2.angle, 360);
    EXPECT_TRUE(n2.north);
    EXPECT_EQ(compass::fade_steps(156.0f), 16);
    EXPECT_EQ(compass::fade_steps(225.0f), 4);
    EXPECT_EQ(compass::fade_steps(260.0f), 0);
    // The distance counts without its sign, and the steps stop at 0 instead of going negative.
    EXPECT_EQ(compass::fade_steps(-300.0f), 0);
    // Looking east: +x.
    EXPECT_NEAR(compass::heading_of(glm::angleAxis(glm::radians(-90.0f), glm::vec3(0, 1, 0))), 90.0f, 1e-3f);
    // glm::quat takes w first, so this is the identity rotation, and the unrotated view is heading
    // 0.
    EXPECT_NEAR(compass::heading_of(glm::quat(1, 0, 0, 0)), 0.0f, 1e-6f);
}

TEST(HudClock, Readings) {
    struct Case {
        float fraction, day_length;
        const char* text;
    };
    // A 1440 s day reads linearly: 0.05 of 24 h is 01:12. In a 3600 s day 06:00 falls at 0.1 and
    // 18:00 at 0.9, with even steps between: 0.25 gives 6 + 12 * 0.15 / 0.8 = 8.25 h, or 08:15.
    // Night readings mirror each other: 03:33 and 20:27 add up to 24 h. 0.9999 rounds up to
    // midnight and shows 00:00, and a day length of 0 reads linearly.
    const Case cases[] = {{0.25f, 1440.0f, "06:00"}, {0.05f, 1440.0f, "01:12"}, {0.05f, 3600.0f, "03:33"},
                          {0.076f, 3600.0f, "05:24"}, {0.1f, 3600.0f, "06:00"},  {0.25f, 3600.0f, "08:15"},
                          {0.9f, 3600.0f, "18:00"},   {0.95f, 3600.0f, "20:27"}, {0.05f, 20000.0f, "06:24"},
                          {0.5f, 20000.0f, "12:00"},  {0.9999f, 1440.0f, "00:00"}, {0.3f, 0.0f, "07:12"}};
    for (const Case& c : cases)
        EXPECT_EQ(pill::clock_text(pill::clock_time(c.fraction, c.day_length)), c.text)
            << c.fraction << " / " << c.day_length;
    // A paused clock keeps its stored fraction however far the tick has moved on.
    const game::mirror::DayClock paused{0, 100, 0.5f, 3600.0f, true};
    EXPECT_FLOAT_EQ(pill::daylight_now(paused, 1.0e9), 0.5f);
    const game::mirror::DayClock running{0, 0, 0.0f, 1000.0f, false};
    // At 32 ticks a second this is 250 s of a 1000 s day.
    EXPECT_NEAR(pill::daylight_now(running, 32.0 * 250.0), 0.25f, 1e-6f);  // a quarter of a linear day
}

// The server's 32-bit tick goes round after some 1550 days of play: the clock's anchor and the
// client's estimate of the server tick may then stand on either side of the wrap.
TEST(HudClock, TheTimeOfDayHoldsAcrossTheServerTicksWrap) {
    constexpr double WRAP = 4294967296.0;
    constexpr double QUARTER = 1200.0 * 32.0 / 4.0;  // a quarter of a 1200 s day in ticks
    struct Case {
        const char* name;
        std::uint32_t anchor;
        double now_tick;
        float want;
    };
    // QUARTER is 9600 ticks, so most rows move the anchor's 0.25 on to 0.5. In the second, 2^32 -
    // 4294957696 is exactly 9600. In the fourth the distance must come out as -9600, not as almost
    // 2^32 ticks forward, which takes 0.25 back to 0.
    const Case cases[] = {
        {"no wrap", 1000, 1000.0 + QUARTER, 0.5f},
        {"anchor before the wrap, estimate restarted after it", 4294957696u, 0.0, 0.5f},
        {"anchor after the wrap, estimate still past 2^32", 100, WRAP + 100.0 + QUARTER, 0.5f},
        {"estimate a quarter behind an anchor across the wrap", 4800, WRAP - 4800.0, 0.0f},
        {"last tick before the wrap", 4294967295u, WRAP - 1.0 + QUARTER, 0.5f},
    };
    for (const Case& c : cases) {
        // 1200 s days read linearly: the HUD's reading is the day fraction itself.
        const game::mirror::DayClock clock{0, c.anchor, 0.25f, 1200.0f, false};
        // The HUD's clock and the sun compute the time separately, so both are held to the same
        // value.
        EXPECT_NEAR(pill::daylight_now(clock, c.now_tick), c.want, 1e-5f) << c.name;
        EXPECT_NEAR(visuals::day_fraction_now(clock, c.now_tick), c.want, 1e-5f) << c.name;
    }
}

TEST(HudChat, FadeSendersAndFilter) {
    using std::chrono::milliseconds;
    // A line stays opaque for 10 s and then fades evenly over one second. With the second argument
    // true it does not fade, even after a minute.
    EXPECT_FLOAT_EQ(chat::line_alpha(milliseconds(10000), false), 1.0f);
    EXPECT_FLOAT_EQ(chat::line_alpha(milliseconds(10500), false), 0.5f);
    EXPECT_FLOAT_EQ(chat::line_alpha(milliseconds(11000), false), 0.0f);
    EXPECT_FLOAT_EQ(chat::line_alpha(milliseconds(60000), true), 1.0f);
    game::mirror::PlayerNames names;
    names.players.push_back({7, "ada"});
    EXPECT_EQ(chat::sender_name(7, names), "ada");
    // An id without a listed name is shown as its number. Ids 0 and 0xFFFFFFFF give no sender at
    // all.
    EXPECT_EQ(chat::sender_name(42, names), "#42");
    EXPECT_EQ(chat::sender_name(0, names), std::nullopt);
    EXPECT_EQ(chat::sender_name(0xFFFFFFFFu, names), std::nullopt);
    // Control characters are refused, including DEL and the range up to U+009F. U+00A0, directly
    // after that range, is allowed, as are characters beyond 16 bits.
    for (char32_t c : {U'\t', U'\n', U'\u0085', U'\u007F', U'\u009F'}) EXPECT_FALSE(chat_char_allowed(c));
    for (char32_t c : {U' ', U'a', U'\u00A0', U'\U0001F600'}) EXPECT_TRUE(chat_char_allowed(c));
    // The text is enclosed in a first-strong isolate and its closing mark, so right-to-left text
    // inside cannot reorder what stands around it. Line and paragraph separators become spaces;
    // their neighbour U+2027 is left alone.
    EXPECT_EQ(chat::isolated("abc"), "\u2068abc\u2069");
    EXPECT_EQ(chat::isolated("a\u2028b\u2029c\u2027"), "\u2068a b c\u2027\u2069");
}

TEST(HudSlowdown, Sequences) {
    using std::chrono::milliseconds;
    using Notice = std::optional<std::pair<std::uint8_t, std::uint8_t>>;
    // Names follow the bits from the lowest up: bits 0 and 2 give Water and Fire. Bits 6 and 7
    // have no name and add nothing.
    EXPECT_EQ(slowdown::slow_names(0b000101), "Water, Fire");
    EXPECT_EQ(slowdown::slow_names(0xC0), "");
    EXPECT_EQ(slowdown::slow_names(0x3F), "Water, River, Fire, TNT, Collapse, Debris");
    {
        slowdown::BannerState b;
        // A speed above 100 is stored as 100. The first notice counts as a change even though
        // nothing is shown for it.
        EXPECT_TRUE(b.take(Notice{{250, 0}}, milliseconds(0)));
        EXPECT_EQ(b.speed, 100);
        EXPECT_FALSE(b.visible(milliseconds(0)));
    }
    {
        slowdown::BannerState b;
        EXPECT_TRUE(b.take(Notice{{96, 0}}, milliseconds(0)));
        EXPECT_FALSE(b.visible(milliseconds(0))) << "96 first: hidden at once";
    }
    {
        slowdown::BannerState b;
        // 0xC5 is 11000101 in binary; the two top bits are dropped before storing. That is why
        // 0x05 at the same speed counts as a repeat below.
        EXPECT_TRUE(b.take(Notice{{80, 0xC5}}, milliseconds(9000)));
        EXPECT_EQ(b.slow_set, 0b000101);
        EXPECT_TRUE(b.visible(milliseconds(9000)));
        EXPECT_FALSE(b.take(Notice{{80, 0x05}}, milliseconds(9500))) << "a repeat rewrites nothing";
        // Recovery after a slow spell keeps the banner for 2000 ms more, from 10500 up to but not
        // including 12500.
        EXPECT_TRUE(b.take(Notice{{96, 0}}, milliseconds(10500)));
        EXPECT_TRUE(b.visible(milliseconds(12499)));
        EXPECT_FALSE(b.visible(milliseconds(12500)));
        // An empty notice changes nothing.
        EXPECT_FALSE(b.take(Notice{}, milliseconds(12600)));
        // A second notice at full speed starts no new hold.
        EXPECT_TRUE(b.take(Notice{{99, 0}}, milliseconds(13000)));
        EXPECT_FALSE(b.visible(milliseconds(13000)));
    }
}

}  // namespace
}  // namespace client::hud::hud_tables_test
