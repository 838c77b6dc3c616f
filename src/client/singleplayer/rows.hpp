#pragma once
// The worlds list as a small pool of row slots: at most 14 buttons placed absolutely inside a
// container as tall as the whole list, each given the world that falls on it as the list
// scrolls, so a folder of hundreds of worlds costs no more nodes than a screenful.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/entity.hpp"
#include "engine/world.hpp"

namespace client::singleplayer {

inline constexpr float ROW_H = 136.0f;
inline constexpr float ROW_PITCH = 142.0f;  // the row and the 6 px gap below it
inline constexpr std::size_t MAX_SLOTS = 14;
inline constexpr std::uint32_t STAGGERED_SLOTS = 10;  // slots that come in with the entrance
inline constexpr float UNSIZED_LIST_H = 806.45f;  // the list's height before its first layout

// Component of a slot button: its number in the pool.
struct Slot {
    std::uint32_t number = 0;
};

struct SlotRecord {
    bool shown = false;
    std::uint64_t index = 0;  // the world last shown or hidden for
    engine::Entity button, picture, name, subtitle, time;
};

// What the slots showed at the last complete refresh.
struct RowsCache {
    bool valid = false;
    std::optional<std::size_t> selected;
    std::size_t first = 0, count = 0, slots = 0;
    std::uint64_t list_generation = 0, thumbs_generation = 0;
};

// The slots a list of `count` worlds wants in a view `visible_h` tall.
std::size_t wanted_slots(float visible_h, std::size_t count);
// The first world given a slot at this scroll offset: one row of overscan above the view, and
// never so far down that the last world is left without a slot.
std::size_t first_world(float scroll_y, std::size_t count, std::size_t slots);
// The world slot i shows: world w always lands on slot w mod c.
std::size_t slot_world(std::size_t slot, std::size_t first, std::size_t slots);
// n x 142 - 6 px, 0 for none.
float rows_height(std::size_t count);
// The greatest scroll offset of the list.
float max_scroll(std::size_t count, float visible_h);

// The list's visible height in logical pixels, or the stand-in before its first layout.
float list_height(const engine::World& world, engine::Entity list);

// System: spawns, fills, places and hides the slots.
void sync_world_rows(engine::World& world);
// System: the mouse wheel over an open panel scrolls the list.
void scroll_world_list(engine::World& world);

}  // namespace client::singleplayer
