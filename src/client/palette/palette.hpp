#pragma once
// The block palette, as the program adds it after the play layer:
//
//   app.add_plugin(client::palette::PalettePlugin{});
//
// E opens it over the game (overlay kind 3): 48 tiles in catalogue order with a
// search field, five category pills and a detail card. A click on a tile puts
// its item into the selected hotbar slot; a digit over a tile into that slot.
// The panel is built once per HUD root, then shown and hidden.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/hud/hotbar.hpp"
#include "client/hud/palette_state.hpp"
#include "engine/app.hpp"

namespace client::palette {

using hud::hotbar::HotbarItem;
using hud::hotbar::Palette;
using hud::hotbar::PaletteCategory;

inline constexpr std::uint8_t KIND_PALETTE = 3;
inline constexpr std::size_t SEARCH_CAP = 32;
inline constexpr std::string_view HINT = "Click to hold it. Hover and press 1 to 9 to put it on the hotbar.";
inline constexpr std::string_view PLACEHOLDER = "Search blocks, objects and tools";

struct PaletteRoot {};
struct HasPalette {};
struct PaletteTile {
    std::string key;  // the lower-cased title the search matches
    HotbarItem item;
    PaletteCategory category = PaletteCategory::Building;
};
struct PalettePill {
    std::optional<PaletteCategory> category;
};
struct SearchText {};
struct Placeholder {};
struct Thumb {};
struct DetailArt {};
// Which line of the detail card the text shows.
struct Detail {
    enum class Kind : std::uint8_t { Title, Description, Label, Value };
    Kind kind = Kind::Title;
    std::uint8_t row = 0;
};
inline constexpr std::size_t DETAIL_ROWS = 4;

struct PillRow {
    std::string_view text;
    std::optional<PaletteCategory> category;
    std::string_view id;
};
inline constexpr PillRow PILLS[] = {
    {"All", std::nullopt, "palette.pill.all"},
    {"Building", PaletteCategory::Building, "palette.pill.building"},
    {"Stone", PaletteCategory::Stone, "palette.pill.stone"},
    {"Natural", PaletteCategory::Natural, "palette.pill.natural"},
    {"Tools", PaletteCategory::Tools, "palette.pill.tools"},
};

// The detail card of an item.
struct DetailRow {
    std::string label;
    std::string value;
};
struct ItemDetail {
    std::string title;
    std::string description;
    std::vector<DetailRow> rows;
};
ItemDetail item_detail(const HotbarItem& item);

// A typed character the search field takes: printable, and no ASCII digit.
bool search_accepts(char32_t c);
// A-Z by hand, the rest from U+00C0 on by the full Unicode mapping.
std::string search_lower(std::string_view text);
// Shown with this query and category.
bool tile_shown(const PaletteTile& tile, std::string_view query, const std::optional<PaletteCategory>& category);

struct PalettePlugin {
    std::string_view name() const { return "client::palette::PalettePlugin"; }
    void build(engine::App& app) const;
};

void toggle_palette(engine::World& world);
void build_palette_panel(engine::World& world);
void sync_palette_visibility(engine::World& world);
void track_palette_hover(engine::World& world);
void mark_held_tiles(engine::World& world);
void update_tile_thumbs(engine::World& world);
void on_palette_activate(engine::World& world);
void apply_palette_search(engine::World& world);

class ShowItemDetail {
public:
    void operator()(engine::World& world);

private:
    std::optional<HotbarItem> shown_;
};

}  // namespace client::palette
