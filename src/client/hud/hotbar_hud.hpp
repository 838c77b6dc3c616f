#pragma once
// The hotbar's systems: the tiles and the name line, the key-hint pill, the
// slot click, and the "hotbar" section's restore and save.
#include <array>
#include <cstddef>
#include <optional>

#include "client/hud/hotbar.hpp"
#include "engine/world.hpp"

namespace client::shell {
struct ItemThumbs;
}

namespace client::hud::hotbar {

// The slots as settings.json held them when last read or written.
struct StoredHotbar {
    std::array<HotbarItem, SLOTS> slots = default_hotbar();
};

// The picture of an item in the thumbnail table; none without one.
std::optional<std::uint32_t> item_thumbnail(const shell::ItemThumbs* thumbs, const HotbarItem& item);

void update_hotbar_hud(engine::World& w);
void show_key_hints(engine::World& w);
// The key-hint pill's place: its own beside the hotbar where there is room, else above it.
void place_key_hints(engine::World& w);
// The highest a card the key-hint pill stands over may grow, in logical pixels from the window's
// top: room for the pill between the card and the status pill. None where the pill is hidden or
// stands clear of the card.
std::optional<float> top_under_key_hints(const engine::World& w, engine::Entity card);
void restore_hotbar(engine::World& w);
void save_hotbar(engine::World& w);

struct HotbarSlotCue {
    std::optional<std::size_t> last;
    void operator()(engine::World& w);
};

}  // namespace client::hud::hotbar
