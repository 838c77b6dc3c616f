/*
 * Holds the rectangles each UI scene is expected to show and turns an audit's report into a single
 * verdict. A lookup by scene name returns either a table of the scene's own or a family's base
 * list merged with the rows tagged for that scene. The result can be converted to the audit's
 * anchor format, and the report that comes back is reduced to its first failure or to nothing. The
 * tables are compile-time constants; the only outside input to a lookup is a pair of environment
 * variables, read for the update scenes.
 */
#include "client/scene_harness/ui_layout.hpp"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <span>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"

namespace client::scene_harness {
namespace {

// A row of a family's additions, used only when its scene equals the one asked for. A node wanted
// by two scenes is listed twice, as menu.whats_new is for ui-menu and ui-name.
struct SceneNode {
    std::string_view scene;
    ExpectedNode node;
};

// The tiles fix slot 2 as the selected one. Normal tiles are 52 wide with gaps of 8, so slot 2
// starts at 688 + 2 x 60 = 808; it is 64 wide, and slot 8 follows at 808 + 64 + 8 + 5 x 60 = 1180.
// Both sizes share the centre line y 1003 (977 + 26 and 971 + 32). Selecting another slot in the
// fixture would move these rows.
constexpr ExpectedNode HUD_BASE[] = {
    {"hud.compass", 700.0f, 20.0f, 520.0f, 54.9f},
    {"hud.pill", 1613.0f, 36.0f, 259.0f, 40.0f},
    {"hud.chat", 48.0f, 835.5f, 380.0f, 104.5f},
    {"hud.hotbar", 679.0f, 962.0f, 562.0f, 82.0f},
    {"hud.tile.0", 688.0f, 977.0f, 52.0f, 52.0f},
    {"hud.tile.2", 808.0f, 971.0f, 64.0f, 64.0f},
    {"hud.tile.8", 1180.0f, 977.0f, 52.0f, 52.0f},
    {"hud.hints", 1419.0f, 992.0f, 453.0f, 44.0f},
    {"hud.crosshair", 955.0f, 535.0f, 10.0f, 10.0f},
};
// HUD additions: scene, node.
constexpr SceneNode HUD_ADDITIONS[] = {
    {"ui-hud-chat", {"hud.chat", 48.0f, 779.5f, 380.0f, 160.5f}},
    {"ui-hud-chat", {"hud.chat.input", 67.0f, 877.0f, 342.0f, 48.0f}},
    {"ui-hud-stress", {"hud.support", 620.0f, 84.0f, 680.0f, 32.0f}},
    {"ui-slowdown", {"hud.slowdown", 815.0f, 84.0f, 290.0f, 32.0f}},
    {"ui-hud-inspect", {"hud.inspect", 1170.0f, 404.0f, 330.0f, 276.1f}},
    {"ui-hud-inspect", {"hud.inspect.name", 1191.0f, 423.0f, 65.0f, 28.6f}},
    {"ui-hud-inspect", {"hud.inspect.marker", 940.0f, 458.0f, 46.8f, 16.9f}},
};
// Five buttons of 60 with four gaps of 12 make the nav's height: 300 + 48 = 348. In the additions
// the what's-new card keeps its lower edge at y 1016 and grows upwards, 768 + 248 for the notes
// and 671 + 345 for an update.
constexpr ExpectedNode MENU_BASE[] = {
    {"menu.art", 0.0f, 0.0f, 1920.0f, 1080.0f},
    {"menu.scrim", 0.0f, 0.0f, 418.0f, 1080.0f},
    {"menu.title", 96.0f, 110.0f, 640.0f, 98.0f},
    {"menu.nav", 96.0f, 412.5f, 380.0f, 348.0f},
    {"menu.singleplayer", 96.0f, 412.5f, 380.0f, 60.0f},
    {"menu.multiplayer", 96.0f, 484.5f, 380.0f, 60.0f},
    {"menu.challenges", 96.0f, 556.5f, 380.0f, 60.0f},
    {"menu.settings", 96.0f, 628.5f, 380.0f, 60.0f},
    {"menu.quit", 96.0f, 700.5f, 380.0f, 60.0f},
    {"menu.footer", 96.0f, 965.0f, 380.0f, 43.0f},
};
// Menu additions: scene, node.
constexpr SceneNode MENU_ADDITIONS[] = {
    {"ui-menu", {"menu.whats_new", 1436.0f, 768.0f, 420.0f, 248.0f}},
    {"ui-name", {"menu.whats_new", 1436.0f, 768.0f, 420.0f, 248.0f}},
    {"ui-name", {"name.dialog", 700.0f, 419.8f, 520.0f, 240.4f}},
    {"ui-name", {"name.field", 725.0f, 490.4f, 470.0f, 48.0f}},
    {"ui-update", {"menu.whats_new", 1436.0f, 671.0f, 420.0f, 345.0f}},
    {"ui-update-progress", {"menu.whats_new", 1436.0f, 671.0f, 420.0f, 345.0f}},
    {"ui-update", {"update.button", 1461.0f, 937.0f, 370.0f, 56.0f}},
    {"ui-update-progress", {"update.progress", 1461.0f, 977.5f, 370.0f, 8.0f}},
};
// Rows repeat every 142 pixels, 136 of row and 6 of gap, so row 3 in the additions stands at
// 192.55 + 3 x 142 = 618.55. Only row 0 is in the base, since the create scene shares this list
// without naming the others.
constexpr ExpectedNode WORLDS_BASE[] = {
    {"worlds.art", 0.0f, 0.0f, 1920.0f, 1080.0f},
    {"worlds.back", 96.0f, 77.775f, 102.75f, 48.0f},
    {"worlds.glass", 96.0f, 175.55f, 900.0f, 840.45f},
    {"worlds.list", 113.0f, 192.55f, 866.0f, 806.45f},
    {"worlds.row.0", 113.0f, 192.55f, 866.0f, 136.0f},
};
// Worlds additions: scene, node.
constexpr SceneNode WORLDS_ADDITIONS[] = {
    {"ui-worlds", {"worlds.row.1", 113.0f, 334.55f, 866.0f, 136.0f}},
    {"ui-worlds", {"worlds.row.3", 113.0f, 618.55f, 866.0f, 136.0f}},
    {"ui-worlds", {"worlds.panel", 1028.0f, 175.55f, 796.0f, 840.45f}},
    {"ui-worlds", {"worlds.preview", 1053.0f, 200.55f, 746.0f, 400.0f}},
    {"ui-worlds", {"worlds.about", 1053.0f, 620.55f, 746.0f, 104.52f}},
    {"ui-worlds", {"worlds.play", 1053.0f, 855.0f, 547.04f, 60.0f}},
    {"ui-worlds", {"worlds.edit", 1612.04f, 855.0f, 77.43f, 60.0f}},
    {"ui-worlds", {"worlds.delete", 1701.47f, 855.0f, 97.53f, 60.0f}},
    {"ui-worlds", {"worlds.create", 1053.0f, 935.0f, 746.0f, 56.0f}},
    {"ui-create", {"create.form", 1029.0f, 176.55f, 794.0f, 838.45f}},
    {"ui-create", {"create.name", 1061.0f, 308.42f, 730.0f, 52.0f}},
    {"ui-create", {"create.seed", 1061.0f, 409.92f, 730.0f, 52.0f}},
    {"ui-create", {"create.creative", 1061.0f, 511.42f, 359.0f, 105.7f}},
    {"ui-create", {"create.survival", 1432.0f, 511.42f, 359.0f, 105.7f}},
    {"ui-create", {"create.play", 1061.0f, 927.0f, 189.02f, 56.0f}},
    {"ui-create", {"create.cancel", 1262.02f, 927.0f, 106.77f, 56.0f}},
};
// Only what both settings pages show is here; each page adds its own tab and content rows. Tabs
// are 56 apart from y 184.552, which puts audio second at 240.552 and gameplay fourth at 352.552.
constexpr ExpectedNode SETTINGS_BASE[] = {
    {"settings.art", 0.0f, 0.0f, 1920.0f, 1080.0f},
    {"settings.back", 96.0f, 77.776f, 102.75f, 48.0f},
    {"settings.nav", 96.0f, 171.552f, 260.0f, 844.448f},
};
// Settings additions: scene, node.
constexpr SceneNode SETTINGS_ADDITIONS[] = {
    {"ui-settings", {"settings.tab.graphics", 109.0f, 184.552f, 234.0f, 52.0f}},
    {"ui-settings", {"settings.tab.gameplay", 109.0f, 352.552f, 234.0f, 52.0f}},
    {"ui-settings", {"settings.content", 388.0f, 171.552f, 1436.0f, 844.448f}},
    {"ui-settings", {"settings.presets", 421.0f, 259.476f, 1370.0f, 166.376f}},
    {"ui-settings", {"settings.preset.low", 421.0f, 259.476f, 446.0f, 166.376f}},
    {"ui-settings", {"settings.preset.medium", 883.0f, 259.476f, 446.0f, 166.376f}},
    {"ui-settings", {"settings.preset.high", 1345.0f, 259.476f, 446.0f, 166.376f}},
    {"ui-settings", {"settings.view", 421.0f, 516.35205f, 1370.0f, 188.1f}},
    {"ui-settings", {"settings.radius", 421.0f, 550.452f, 653.0f, 24.0f}},
    {"ui-settings", {"settings.horizon", 1587.0f, 516.35205f, 204.0f, 44.0f}},
    {"ui-settings", {"settings.foliage", 722.0f, 602.452f, 352.0f, 44.0f}},
    {"ui-settings", {"settings.waves", 1022.0f, 672.452f, 52.0f, 32.0f}},
    {"ui-settings", {"settings.apply", 421.0f, 927.0f, 118.0f, 56.0f}},
    {"ui-settings", {"settings.reset", 551.0f, 927.0f, 179.0f, 56.0f}},
    {"ui-settings-audio", {"settings.tab.audio", 109.0f, 240.552f, 234.0f, 52.0f}},
    {"ui-settings-audio", {"settings.content", 388.0f, 171.552f, 1436.0f, 844.448f}},
    {"ui-settings-audio", {"settings.audio", 421.0f, 204.552f, 1370.0f, 423.0f}},
    {"ui-settings-audio", {"settings.audio.master", 421.0f, 239.552f, 1370.0f, 24.0f}},
    {"ui-settings-audio", {"settings.audio.grid", 421.0f, 322.552f, 1370.0f, 305.0f}},
    {"ui-settings-audio", {"music", 421.0f, 655.552f, 1370.0f, 90.0f}},
    {"ui-settings-audio", {"music.volume", 421.0f, 719.552f, 653.0f, 24.0f}},
    {"ui-settings-audio", {"music.frequency", 1355.0f, 684.552f, 436.0f, 44.0f}},
};
// Title, a gap of 28 and the nav form one block centred on y 540: 119.544 + 28 + 348 = 495.544,
// half of which above 540 gives the title's 292.228. Adding or removing a button therefore moves
// every row of the block, the title included.
constexpr ExpectedNode UI_PAUSE_SP[] = {
    {"pause.title", 160.0f, 292.228f, 420.0f, 119.544f},
    {"pause.nav", 160.0f, 439.772f, 420.0f, 348.0f},
    {"pause.resume", 160.0f, 439.772f, 420.0f, 60.0f},
    {"pause.invite", 160.0f, 511.772f, 420.0f, 60.0f},
    {"pause.photo", 160.0f, 583.772f, 420.0f, 60.0f},
    {"pause.settings", 160.0f, 655.772f, 420.0f, 60.0f},
    {"pause.quit", 160.0f, 727.772f, 420.0f, 60.0f},
    {"pause.photo.key", 526.4f, 601.772f, 29.6f, 24.0f},
    {"pause.card", 1240.0f, 403.3f, 520.0f, 273.4f},
};
// With no invite button the nav is 4 x 60 + 3 x 12 = 276 high, 72 less than in single player, so
// the centred block starts 36 lower, at 328.228. Settings also comes before photo here, the
// reverse of the single-player order.
constexpr ExpectedNode UI_PAUSE_MP[] = {
    {"pause.title", 160.0f, 328.228f, 420.0f, 119.544f},
    {"pause.nav", 160.0f, 475.772f, 420.0f, 276.0f},
    {"pause.resume", 160.0f, 475.772f, 420.0f, 60.0f},
    {"pause.settings", 160.0f, 547.772f, 420.0f, 60.0f},
    {"pause.photo", 160.0f, 619.772f, 420.0f, 60.0f},
    {"pause.quit", 160.0f, 691.772f, 420.0f, 60.0f},
    {"pause.photo.key", 526.4f, 637.772f, 29.6f, 24.0f},
    {"pause.card", 1240.0f, 403.3f, 520.0f, 273.4f},
};
// The bar is 32 segments with 31 gaps of 6: (1760 - 186) / 32 = 49.1875. The last one starts at 80
// + 31 x 55.1875 = 1790.8125 and ends on the bar's right edge, so checking the first and last
// covers the spacing of all.
constexpr ExpectedNode UI_LOADING[] = {
    {"loading.art", 0.0f, 0.0f, 1920.0f, 1080.0f},
    {"loading.cancel", 1700.0f, 64.0f, 140.0f, 48.0f},
    {"loading.stages", 80.0f, 642.0f, 560.0f, 266.0f},
    {"loading.tip", 1380.0f, 661.3f, 460.0f, 246.7f},
    {"loading.segments", 80.0f, 994.0f, 1760.0f, 14.0f},
    {"loading.seg.0", 80.0f, 994.0f, 49.1875f, 14.0f},
    {"loading.seg.31", 1790.8125f, 994.0f, 49.1875f, 14.0f},
};
// Rows touch each other, with no gap: the column heads end at 342.052 + 42.2 = 384.252, where row
// 0 begins, and row 3 is 3 x 85.5 = 256.5 further down.
constexpr ExpectedNode UI_SERVERS[] = {
    {"servers.art", 0.0f, 0.0f, 1920.0f, 1080.0f},
    {"servers.back", 96.0f, 77.776f, 102.75f, 48.0f},
    {"servers.bar", 96.0f, 171.552f, 1728.0f, 125.5f},
    {"servers.address", 121.0f, 220.052f, 1573.0f, 56.0f},
    {"servers.join_address", 1706.0f, 220.052f, 93.0f, 56.0f},
    {"servers.glass", 96.0f, 329.052f, 1728.0f, 686.948f},
    {"servers.columns", 113.0f, 342.052f, 1694.0f, 42.2f},
    {"servers.row.0", 113.0f, 384.252f, 1694.0f, 85.5f},
    {"servers.row.1", 113.0f, 469.752f, 1694.0f, 85.5f},
    {"servers.row.3", 113.0f, 640.752f, 1694.0f, 85.5f},
    {"servers.join", 117.0f, 943.0f, 158.0f, 56.0f},
    {"servers.add", 287.0f, 943.0f, 135.9f, 56.0f},
    {"servers.edit", 434.9f, 943.0f, 81.43f, 56.0f},
    {"servers.refresh", 1691.6f, 943.0f, 111.4f, 56.0f},
};
// The tiles carry bare item names as ids, without the palette prefix. Eight tiles of 122.625 with
// seven gaps of 12 take 1065 pixels, from x 229 to 1294, where the search field ends too. The rows
// for planks and bricks hold only while the Building category is chosen and these two lead it.
constexpr ExpectedNode UI_PALETTE[] = {
    {"palette.panel", 200.0f, 90.0f, 1520.0f, 760.0f},
    {"palette.search", 344.0f, 119.0f, 950.0f, 48.0f},
    {"palette.pill.all", 229.0f, 185.0f, 59.0f, 44.0f},
    {"palette.pill.building", 296.0f, 185.0f, 100.0f, 44.0f},
    {"planks", 229.0f, 247.0f, 122.625f, 122.625f},
    {"bricks", 363.625f, 247.0f, 122.625f, 122.625f},
    {"palette.detail", 1322.0f, 119.0f, 369.0f, 702.0f},
    {"palette.preview", 1351.0f, 119.0f, 340.0f, 240.0f},
    {"palette.hint", 1351.0f, 779.0f, 340.0f, 42.0f},
};
// Two columns of 347 with 16 between them fill the header's 710. For 64 players each column has 32
// rows of 24, ending at 225 + 768 = 993, and the footer follows 14 lower at 1007; fewer players
// would give other numbers.
constexpr ExpectedNode UI_PLAYERS[] = {
    {"players.panel", 580.0f, 120.0f, 760.0f, 931.0f},
    {"players.header", 605.0f, 145.0f, 710.0f, 45.0f},
    {"players.labels", 605.0f, 204.0f, 347.0f, 17.0f},
    {"players.row.0", 605.0f, 225.0f, 347.0f, 24.0f},
    {"players.row.1", 605.0f, 249.0f, 347.0f, 24.0f},
    {"players.tp.1", 846.0f, 251.0f, 100.0f, 20.0f},
    {"players.col2.tp.0", 1209.0f, 227.0f, 100.0f, 20.0f},
    {"players.footer", 605.0f, 1007.0f, 710.0f, 19.0f},
};
// The panel is centred on y 540 (212 + 656 / 2), so a section added or removed shifts each row in
// it, not just those below.
constexpr ExpectedNode UI_ADMIN[] = {
    // The night-vision section (heading, button row, note) stands between the time note and the hint.
    {"admin.panel", 1428.0f, 212.0f, 460.0f, 656.0f},
    {"admin.title", 1453.0f, 237.0f, 410.0f, 36.0f},
    {"admin.flight", 1453.0f, 285.0f, 410.0f, 24.0f},
    {"admin.slider", 1453.0f, 405.0f, 410.0f, 24.0f},
    {"admin.time", 1453.0f, 471.0f, 410.0f, 24.0f},
    {"admin.presets", 1453.0f, 537.0f, 410.0f, 36.0f},
    {"admin.lengths", 1453.0f, 633.0f, 410.0f, 36.0f},
    {"admin.hint", 1453.0f, 825.0f, 410.0f, 18.0f},
};
// A sample of the kit's widgets, chosen so that the first and last of a row pin its spacing:
// choices a and e are 400 apart, four steps of 100, and cards b and e share x 1500, one row apart.
constexpr ExpectedNode UI_KIT[] = {
    {"kit.icons", 48.0f, 48.0f, 704.0f, 64.0f},
    {"kit.buttons", 48.0f, 240.0f, 600.0f, 364.0f},
    {"kit.primary", 72.0f, 304.0f, 132.0f, 56.0f},
    {"kit.primary.disabled", 492.0f, 304.0f, 132.0f, 56.0f},
    {"kit.secondary.disabled", 492.0f, 372.0f, 132.0f, 56.0f},
    {"kit.danger", 72.0f, 440.0f, 132.0f, 56.0f},
    {"kit.danger.hover", 212.0f, 440.0f, 132.0f, 56.0f},
    {"kit.warning.disabled", 492.0f, 508.0f, 132.0f, 56.0f},
    {"kit.controls", 696.0f, 240.0f, 560.0f, 364.0f},
    {"kit.field", 720.0f, 304.0f, 512.0f, 48.0f},
    {"kit.slider", 720.0f, 364.0f, 512.0f, 24.0f},
    {"kit.toggle.on", 720.0f, 400.0f, 52.0f, 32.0f},
    {"kit.toggle.off", 788.0f, 400.0f, 52.0f, 32.0f},
    {"kit.toggle.pressed", 924.0f, 400.0f, 52.0f, 32.0f},
    {"kit.field.focused", 894.0f, 496.0f, 162.0f, 48.0f},
    {"kit.slider.disabled", 720.0f, 556.0f, 512.0f, 24.0f},
    {"kit.choices", 1304.0f, 240.0f, 568.0f, 364.0f},
    {"kit.choice", 1328.0f, 304.0f, 504.0f, 52.0f},
    {"kit.choice.a", 1332.0f, 308.0f, 96.0f, 44.0f},
    {"kit.choice.e", 1732.0f, 308.0f, 96.0f, 44.0f},
    {"kit.tabs.a", 1328.0f, 368.0f, 96.0f, 40.0f},
    {"kit.tabs.e", 1744.0f, 368.0f, 96.0f, 40.0f},
    {"kit.cards.b", 1500.0f, 420.0f, 160.0f, 64.0f},
    {"kit.cards.e", 1500.0f, 496.0f, 160.0f, 64.0f},
    {"kit.list", 48.0f, 628.0f, 600.0f, 400.0f},
    {"kit.scroll", 72.0f, 692.0f, 552.0f, 312.0f},
    {"kit.row.0", 72.0f, 692.0f, 552.0f, 48.0f},
    {"kit.row.1", 72.0f, 744.0f, 552.0f, 48.0f},
    {"kit.dialog", 1024.0f, 708.0f, 520.0f, 240.0f},
    {"kit.dialog.ok", 1359.0f, 867.0f, 160.0f, 56.0f},
};

// A scene whose whole list stands alone, with no base to merge. The span views one of the constant
// arrays above, so it stays valid for the whole run.
struct OwnTable {
    std::string_view scene;
    std::span<const ExpectedNode> nodes;
};
constexpr OwnTable OWN_TABLES[] = {
    {"ui-kit", UI_KIT},         {"ui-pause-sp", UI_PAUSE_SP}, {"ui-pause-mp", UI_PAUSE_MP}, {"ui-loading", UI_LOADING},
    {"ui-servers", UI_SERVERS}, {"ui-palette", UI_PALETTE},   {"ui-players", UI_PLAYERS},   {"ui-admin", UI_ADMIN},
};

// Scenes that share a base list. The scene names sit in an array that lives only as long as the
// Family object first built with it, so a copy kept beyond that object would view names that are
// gone.
struct Family {
    std::span<const ExpectedNode> base;
    std::span<const SceneNode> additions;
    std::initializer_list<std::string_view> scenes;
};

bool env_is_one(const char* name) {
    const char* v = std::getenv(name);
    // The null test comes first because a string_view cannot be built from a null pointer. An
    // unset variable, an empty one, "true" and "01" all count as off.
    return v != nullptr && std::string_view(v) == "1";
}

// The base, each of the scene's additions replacing the base row of its id or following it.
std::vector<ExpectedNode> compose(std::span<const ExpectedNode> base, std::span<const SceneNode> additions,
                                  std::string_view scene) {
    std::vector<ExpectedNode> out(base.begin(), base.end());
    for (const SceneNode& a : additions) {
        if (a.scene != scene) continue;
        // The search covers rows already appended as well, so a later addition with a repeated id
        // overwrites the earlier one and the ids stay unique. For ui-hud-chat, hud.chat is
        // replaced in place as the third row and hud.chat.input goes to the end, turning nine rows
        // into ten.
        const auto same = std::find_if(out.begin(), out.end(), [&](const ExpectedNode& n) { return n.id == a.node.id; });
        if (same != out.end()) {
            *same = a.node;
        } else {
            out.push_back(a.node);
        }
    }
    return out;
}

}  // namespace

// Tries the scene's own table, then the two update scenes, then the families, and returns a fresh
// copy that the caller may change. A family scene without additions, such as ui-hud, gets the bare
// base; a name found nowhere gives nullopt, which is different from an empty list.
std::optional<std::vector<ExpectedNode>> expected_ui_layout(std::string_view scene) {
    for (const OwnTable& t : OWN_TABLES)
        if (t.scene == scene) return std::vector<ExpectedNode>(t.nodes.begin(), t.nodes.end());
    if (scene == "ui-update" || scene == "ui-update-progress") {
        // The edge and notes releases carry other texts, so the rows measured for the usual card
        // are left out and the ten menu rows alone are compared.
        if (env_is_one("TZINT_UPDATE_EDGE") || env_is_one("TZINT_UPDATE_NOTES"))
            return std::vector<ExpectedNode>(std::begin(MENU_BASE), std::end(MENU_BASE));
        return compose(MENU_BASE, MENU_ADDITIONS, scene);
    }
    const Family families[] = {
        {HUD_BASE, HUD_ADDITIONS, {"ui-hud", "ui-hud-stress", "ui-slowdown", "ui-hud-inspect", "ui-hud-chat"}},
        {MENU_BASE, MENU_ADDITIONS, {"ui-menu", "ui-name"}},
        {WORLDS_BASE, WORLDS_ADDITIONS, {"ui-worlds", "ui-create"}},
        {SETTINGS_BASE, SETTINGS_ADDITIONS, {"ui-settings", "ui-settings-audio"}},
    };
    for (const Family& f : families)
        for (std::string_view s : f.scenes)
            if (s == scene) return compose(f.base, f.additions, scene);
    return std::nullopt;
}

// Builds the full list just to see whether there is one. The environment variables change the rows
// of a scene but never whether it has any, so the answer depends on the name alone.
bool is_ui_scene(std::string_view scene) { return expected_ui_layout(scene).has_value(); }

std::vector<ui::AnchorSpec> anchor_specs(const std::vector<ExpectedNode>& nodes) {
    std::vector<ui::AnchorSpec> out;
    out.reserve(nodes.size());
    for (const ExpectedNode& n : nodes) out.push_back({n.id, n.x, n.y, n.width, n.height});
    return out;
}

// Reports one failure at a time, in a fixed order, so a misplaced anchor hides any text problem
// behind it. A report with no anchors and empty lists passes.
std::optional<std::string> ui_layout_issues(const ui::LayoutReport& report) {
    for (const base::json::Value& anchor : report.anchors) {
        const auto* obj = anchor.as_object();
        const base::json::Value* ok = nullptr;
        const base::json::Value* id = nullptr;
        if (obj) {
            for (const auto& [key, value] : *obj) {
                if (key == "ok") ok = &value;
                if (key == "id") id = &value;
            }
        }
        // An anchor passes only with an "ok" that is the boolean true. A missing key, another type
        // or an entry that is no object counts as a failure.
        if (ok && ok->as_bool().value_or(false)) continue;
        // The id is shown as JSON text, so a string keeps its quotes: a failed hud.pill reads
        // anchor "hud.pill". Without an id the word is null. Trailing blanks and line ends are cut
        // to keep the message on one line.
        std::string shown = id ? base::json::to_json_text(*id) : std::string("null");
        while (!shown.empty() && (shown.back() == '\n' || shown.back() == ' ')) shown.pop_back();
        return "anchor " + shown;
    }
    const std::pair<std::string_view, const std::vector<std::string>*> lists[] = {
        {"overflow", &report.overflow}, {"overlap", &report.overlap},  {"outside", &report.outside},
        {"contrast", &report.contrast}, {"small text", &report.small},
    };
    for (const auto& [word, list] : lists)
        if (!list->empty()) return std::string(word) + " " + list->front();
    if (report.tofu != 0) return "tofu " + std::to_string(report.tofu);
    return std::nullopt;
}

float ui_scale_for_height(std::uint32_t height) {
    // A height of 1080 gives 1, 720 gives about 0.667 and 2160 gives 2. The bounds take over below
    // 540 and above 3240, so 4320 gives 3 rather than 4, and 0 gives 0.5.
    return std::clamp(static_cast<float>(height) / 1080.0f, 0.5f, 3.0f);
}

}  // namespace client::scene_harness
