#pragma once
// The block palette's record, which the hotbar keys read too: a digit pressed
// over a hovered palette tile puts that tile's item into the slot.
#include <optional>
#include <string>

#include "client/hud/hotbar.hpp"

namespace client::hud::hotbar {

// Resource.
struct Palette {
    std::string search;  // lower-cased
    std::optional<HotbarItem> hovered;
    bool restore_cursor_lock = false;  // the cursor was grabbed when the palette opened
    std::optional<PaletteCategory> category;  // none: every category
};

}  // namespace client::hud::hotbar
