/*
 * Builds the one list of items a slot can hold and derives the rest from it: the default slots,
 * the lookup by id and the settings section. An item goes to disk as its palette_item_id and comes
 * back through palette_item, which compares that same id against the catalogue rows, so the two
 * directions cannot drift apart. Key and wheel input is a plain function from one Hotbar to the
 * next. Nothing here touches the world or the disk; callers do that.
 */
#include "client/hud/hotbar.hpp"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <vector>

#include "base/json/writer.hpp"
#include "game/objects/object_kinds.hpp"
#include "voxel_core/blocks.hpp"

namespace client::hud::hotbar {

namespace edit = game::protocol::edit;

namespace {

// Indexed by object kind, so the order must follow the kinds. These strings are stored in
// settings: after a rename, a slot saved under the old one falls back to its default.
constexpr std::array<std::string_view, 4> OBJECT_IDS = {"object:crate", "object:table", "object:doorway", "object:door"};

// An id not listed here lands in Natural, so a new block needs a case only when it belongs
// elsewhere.
PaletteCategory block_category(std::uint16_t id) {
    switch (id) {
        case 6: case 7: case 13: case 15: case 18: case 19: case 27: case 28: case 30:
            return PaletteCategory::Building;
        case 1: case 8: case 16: case 17: case 31: case 32: case 33: case 40:
            return PaletteCategory::Stone;
        case 22: case 23: case 24:
            return PaletteCategory::Tools;
        default:
            return PaletteCategory::Natural;
    }
}

// Leaves out 0, 25, 26 and 34 to 38; ids 33 and 39 still pass.
bool placeable_block(std::uint16_t id) { return id != 0 && id != 25 && id != 26 && (id < 34 || id > 38); }

// The order is blocks by id, then tools, then objects. It matters beyond display, as
// default_hotbar takes the first rows.
std::vector<CatalogRow> build_catalog() {
    std::vector<CatalogRow> rows;
    for (std::uint16_t id = 0; id < voxel_core::BLOCK_KIND_COUNT; ++id)
        if (placeable_block(id)) rows.push_back({edit::Set{id}, block_category(id)});
    for (HotbarItem tool : {HotbarItem{edit::Ignite{}}, HotbarItem{edit::Cannon{}}, HotbarItem{edit::Wreck{}},
                            HotbarItem{edit::Pour{}}})
        rows.push_back({tool, PaletteCategory::Tools});
    for (std::uint16_t kind = 0; kind < game::objects::OBJECT_KIND_COUNT; ++kind)
        rows.push_back({edit::Object{edit::Place{kind, 0}}, PaletteCategory::Building});
    return rows;
}

// Joins the lambdas into one overload set for std::visit. They name their alternatives instead of
// taking auto, so an alternative added to EditOp stops the build until it is handled here.
template <class... F>
struct Visit : F... {
    using F::operator()...;
};
// clang 16 does not deduce an aggregate's bases from its initialisers yet.
template <class... F>
Visit(F...) -> Visit<F...>;

}  // namespace

std::span<const CatalogRow> hotbar_catalog() {
    // Built on the first call, so a Hotbar made during static initialisation can already use it.
    // The returned span stays valid for the rest of the program.
    static const std::vector<CatalogRow> rows = build_catalog();
    return rows;
}

std::array<HotbarItem, SLOTS> default_hotbar() {
    std::array<HotbarItem, SLOTS> slots;
    // Id 0 is not placeable, so slot 0 starts with block 1. The catalogue must hold at least SLOTS
    // rows.
    for (std::size_t i = 0; i < SLOTS; ++i) slots[i] = hotbar_catalog()[i].item;
    return slots;
}

std::string item_label(const HotbarItem& item) {
    return std::visit(
        Visit{[](const edit::Set& s) -> std::string {
                  const auto* def = voxel_core::block_def(s.kind);
                  if (!def) return "?";
                  std::string name(def->name);
                  for (char& c : name)
                      if (c == '_') c = ' ';
                  return name;
              },
              [](const edit::Pour&) -> std::string { return "water"; },
              [](const edit::Ignite&) -> std::string { return "igniter"; },
              [](const edit::Cannon&) -> std::string { return "cannon"; },
              [](const edit::Wreck&) -> std::string { return "wrecking ball"; },
              [](const edit::Object& o) -> std::string {
                  if (const auto* p = std::get_if<edit::Place>(&o.op)) {
                      // The kind is checked before it indexes the table, since an item need not
                      // come from the catalogue.
                      if (p->kind >= game::objects::OBJECT_KIND_COUNT) return "Unknown object";
                      return std::string(game::objects::object_kinds()[p->kind].name);
                  }
                  return "world object";
              }},
        item);
}

std::string item_title(const HotbarItem& item) {
    const std::string label = item_label(item);
    if (label.empty()) return label;
    // Full upper-casing of the first code point (it may grow into several), by the root rules: the
    // default locale follows the player's environment, and a Turkish one would make "igniter" "İgniter".
    const auto lead = static_cast<unsigned char>(label[0]);
    // The lead byte gives the length of the UTF-8 sequence: 0xC3 is below 0xE0, so two bytes are
    // upper-cased and the rest of the label is appended unchanged.
    const std::size_t first = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    icu::UnicodeString head = icu::UnicodeString::fromUTF8(std::string_view(label).substr(0, first));
    head.toUpper(icu::Locale::getRoot());
    std::string out;
    head.toUTF8String(out);
    if (first < label.size()) out.append(label, first);
    return out;
}

std::string palette_item_id(const HotbarItem& item) {
    return std::visit(Visit{[](const edit::Set& s) -> std::string {
                                const auto* def = voxel_core::block_def(s.kind);
                                return def ? std::string(def->name) : "?";
                            },
                            [](const edit::Pour&) -> std::string { return "water"; },
                            [](const edit::Ignite&) -> std::string { return "tool:igniter"; },
                            [](const edit::Cannon&) -> std::string { return "tool:cannon"; },
                            [](const edit::Wreck&) -> std::string { return "tool:wreck"; },
                            [](const edit::Object& o) -> std::string {
                                const auto* p = std::get_if<edit::Place>(&o.op);
                                // Only the kind goes into the id. An object stored with another
                                // second Place value therefore comes back as the catalogue's, with
                                // 0 there.
                                if (!p || p->kind >= OBJECT_IDS.size()) return "?";
                                return std::string(OBJECT_IDS[p->kind]);
                            }},
                      item);
}

std::optional<HotbarItem> palette_item(std::string_view name) {
    for (const CatalogRow& row : hotbar_catalog())
        if (palette_item_id(row.item) == name) return row.item;
    return std::nullopt;
}

bool same_picture(const HotbarItem& a, const HotbarItem& b) {
    const auto* oa = std::get_if<edit::Object>(&a);
    const auto* ob = std::get_if<edit::Object>(&b);
    if (oa && ob) {
        const auto* pa = std::get_if<edit::Place>(&oa->op);
        const auto* pb = std::get_if<edit::Place>(&ob->op);
        // Place{1, 0} and Place{1, 2} match here; other pairs need full equality.
        if (pa && pb) return pa->kind == pb->kind;
    }
    return a == b;
}

Hotbar select_hotbar_slot(const ui_toolkit::ButtonInput<ui_toolkit::KeyCode>& keys, std::int32_t wheel_steps,
                          const std::optional<HotbarItem>& hovered, Hotbar hotbar) {
    if (wheel_steps != 0) {
        const std::int64_t n = static_cast<std::int64_t>(SLOTS);
        // The remainder of a negative count is negative or zero in C++, so n is added before the
        // last remainder. From slot 0, one step back gives (0 - 1 + 9) % 9 = 8, and ten steps back
        // give the same, as -10 % 9 is -1.
        const std::int64_t s = (static_cast<std::int64_t>(hotbar.selected) + wheel_steps % n + n) % n;
        hotbar.selected = static_cast<std::size_t>(s);
    }
    // Digits come after the wheel, so a plain digit overrides a wheel step of the same frame. With
    // a hovered item the digit only fills its slot and the selection stays. If several digits go
    // down at once, the lowest wins.
    for (std::int32_t digit = 1; digit <= 9; ++digit) {
        if (!keys.just_pressed.contains(ui_toolkit::KeyCode{'0' + digit})) continue;
        const auto slot = static_cast<std::size_t>(digit - 1);
        if (hovered)
            hotbar.slots[slot] = *hovered;
        else
            hotbar.selected = slot;
        break;
    }
    return hotbar;
}

std::array<HotbarItem, SLOTS> read_hotbar_section(const base::json::Value& doc, std::vector<std::string>* notes) {
    std::array<HotbarItem, SLOTS> slots = default_hotbar();
    const base::json::Value* section = doc.find("hotbar");
    const base::json::Array* array = section ? section->as_array() : nullptr;
    if (!array) return slots;
    // A short array leaves the remaining defaults without a note, and entries past the ninth are
    // ignored. A value that is not a string is treated like an unknown name.
    for (std::size_t i = 0; i < SLOTS && i < array->size(); ++i) {
        const std::string* name = (*array)[i].as_string();
        const std::optional<HotbarItem> item = name ? palette_item(*name) : std::nullopt;
        if (item) {
            slots[i] = *item;
        } else if (notes) {
            // Slots are numbered from 1 for the reader, and slots[i] still holds the default that
            // the note names.
            notes->push_back(fmt::format("settings: hotbar slot {} {} is not a placeable item; {} used", i + 1,
                                         base::json::to_json_text((*array)[i], base::json::Style::compact()),
                                         palette_item_id(slots[i])));
        }
    }
    return slots;
}

base::json::Value hotbar_section(const std::array<HotbarItem, SLOTS>& slots) {
    base::json::Value array = base::json::Value::array();
    for (const HotbarItem& item : slots) array.push_back(palette_item_id(item));
    return array;
}

}  // namespace client::hud::hotbar
