#pragma once
// The pause menu on screen: its tree under each HUD root while the menu is
// open, the world card, the live texts, and hiding it under the settings page.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/pause/pause.hpp"
#include "client/ui/fonts.hpp"
#include "client/ui/kit.hpp"
#include "engine/world.hpp"

namespace client::pause {

struct PauseRoot {};
struct HasPause {};
// A text the live update writes; the kinds are the SLOT_* values.
struct Slot {
    std::uint8_t kind = 0;
};

enum SlotKind : std::uint8_t {
    SLOT_TITLE = 0, SLOT_SUBTITLE = 1, SLOT_INVITE = 2, SLOT_QUIT = 3, SLOT_NAME = 4, SLOT_SEED = 5,
    SLOT_TERRAIN = 6, SLOT_MODE = 7, SLOT_PLAY_TIME = 8, SLOT_PLAYERS = 9, SLOT_PING = 10,
};

// The values the slot texts are made of.
struct SlotValues {
    std::size_t players = 0;
    std::uint64_t minutes = 0;
    std::optional<std::uint16_t> round_trip_ms;
    bool frozen = false;  // local, and fewer than two players
};
std::string slot_text(std::uint8_t kind, const WorldCard& card, const SlotValues& values);
std::string play_time_text(std::uint64_t minutes);
// Seconds to whole milliseconds, clamped to 0..65535.
std::uint16_t round_trip_ms(double seconds);

// The card from the local world's record and server, or from the joined server's welcome.
WorldCard world_card_info(const engine::World& world);

// The small capitals caption at the top of the card.
engine::Entity section_label(ui::Parent parent, const ui::UiFonts& fonts, std::string_view text);

void build_world_card(engine::World& world);
void spawn_pause_menu(engine::World& world);
void show_pause_root(engine::World& world);
void tag_quit_label(engine::World& world, engine::Entity button);

class UpdatePauseSlots {
public:
    void operator()(engine::World& world);

private:
    struct Cache {
        std::uint64_t minutes = 0;
        std::size_t players = 0;
        std::optional<std::uint16_t> round_trip;
        bool frozen = false;
    };
    std::optional<Cache> cache_;
};

}  // namespace client::pause
