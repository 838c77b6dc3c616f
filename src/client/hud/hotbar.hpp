#pragma once
// The hotbar: the item a slot holds (the wire's edit value), the one catalogue
// of placeable items, their names, the nine slots with their selection, and
// the "hotbar" section of settings.json.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "game/protocol/messages.hpp"
#include "ui_toolkit/input.hpp"

namespace client::hud::hotbar {

using HotbarItem = game::protocol::EditOp;

enum class PaletteCategory : std::uint8_t { Building = 0, Stone = 1, Natural = 2, Tools = 3 };

struct CatalogRow {
    HotbarItem item;
    PaletteCategory category = PaletteCategory::Building;
};

inline constexpr std::size_t SLOTS = 9;
inline constexpr std::size_t CATALOG_ROWS = 48;

// Built once, read-only afterwards.
std::span<const CatalogRow> hotbar_catalog();
std::array<HotbarItem, SLOTS> default_hotbar();

std::string item_label(const HotbarItem& item);
std::string item_title(const HotbarItem& item);
// "?" for what cannot be named.
std::string palette_item_id(const HotbarItem& item);
// The catalogue item of that exact name.
std::optional<HotbarItem> palette_item(std::string_view name);

// Objects are looked up by kind: a placed rotation finds the kind's row.
bool same_picture(const HotbarItem& a, const HotbarItem& b);

struct Hotbar {
    std::array<HotbarItem, SLOTS> slots = default_hotbar();
    std::size_t selected = 0;
    friend bool operator==(const Hotbar&, const Hotbar&) = default;
};

// This frame's wheel steps and digit keys (top row, SDL keycodes '1'..'9'); a
// digit with a palette hover writes the hovered item into that slot.
Hotbar select_hotbar_slot(const ui_toolkit::ButtonInput<ui_toolkit::KeyCode>& keys, std::int32_t wheel_steps,
                          const std::optional<HotbarItem>& hovered, Hotbar hotbar);

// The slots the document stores, defaults for whatever is missing or unknown. With `notes`, each
// stored slot that is not taken adds its warning.
std::array<HotbarItem, SLOTS> read_hotbar_section(const base::json::Value& doc, std::vector<std::string>* notes = nullptr);
base::json::Value hotbar_section(const std::array<HotbarItem, SLOTS>& slots);

}  // namespace client::hud::hotbar
