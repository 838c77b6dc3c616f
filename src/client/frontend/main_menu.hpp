#pragma once
// The main menu: the key art under a scrim, the title, the entries, the
// footer with the player's name and the build line, and the what's-new card.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/ui/fonts.hpp"
#include "engine/commands.hpp"
#include "engine/world.hpp"
#include "game/protocol/messages.hpp"
#include "ui_toolkit/style/style.hpp"

namespace client::frontend {

// The build's own protocol revision, so the two never drift apart.
inline constexpr std::uint32_t BUILD_PROTOCOL = game::protocol::PROTOCOL_REVISION;

struct FooterName {};
// Marker of the side card.
struct Card {};
// Marker of the warm glow over the key art's sun.
struct SunGlow {};
struct Dust {
    float speed = 12.0f;   // px a second
    float offset = 0.0f;   // start within the 240 px cycle, 0..1
};

struct Notes {
    std::string title;
    std::vector<std::string> bullets;
};
// The built-in what's-new text; none (with a warning) when it does not read.
std::optional<Notes> read_whats_new(std::string_view text);
std::optional<Notes> read_whats_new();

// The side card's text builders: a line in capitals (mono, letter-spaced), and a notes block of
// an optional title over bullet rows.
void spawn_caps_line(engine::Commands& c, engine::Entity parent, const ui::UiFonts& fonts, std::string_view words,
                     ui_toolkit::Color colour);
void spawn_notes_block(engine::Commands& c, engine::Entity parent, const ui::UiFonts& fonts,
                       const std::optional<std::string>& title, const std::vector<std::string>& bullets, float title_size,
                       float title_line);

// "1 server", "0 worlds", "5 servers".
std::string count_hint(std::size_t n, std::string_view noun);

struct MenuContent {
    std::optional<std::string> name;
    // The side card's notes; none: the built-in what's-new text.
    std::optional<Notes> notes;
};
engine::Entity spawn_main_menu(engine::Commands& commands, const ui::UiFonts& fonts, const MenuContent& content);
// The menu from the world's state: the player's name.
engine::Entity show_main_menu(engine::World& world);

// Dust motes: the drift and its fade for a mote at t seconds.
struct DustPlace {
    float x = 0.0f, y = 0.0f, alpha = 0.0f;
};
DustPlace dust_place(const Dust& dust, double t);
// The glow over the sun with its core at this alpha: a circle of 640 px about 98 % across and
// 29.5 % down the key art, core to rim by 220 px, the rim gone by 640 px.
ui_toolkit::BackgroundGradient sun_glow(float core_alpha);
// The glow's breath: its core's alpha at t seconds, 0.20 to 0.50 over 6 s.
float sun_glow_alpha(double t);

// Systems.
void build_menu_at_start(engine::World& world);
void close_menu_on_exit(engine::World& world);
void sync_footer_name(engine::World& world);
void on_menu_button(engine::World& world);
void apply_menu_hints(engine::World& world);
void drift_dust(engine::World& world);
void pulse_sun_glow(engine::World& world);
// The side card narrows where its defined width would reach over the entries (a 4:3 or 5:4 window
// at a large interface scale), its texts wrapping and the card growing upwards.
void fit_side_card(engine::World& world);
void prompt_name_at_start(engine::World& world);

}  // namespace client::frontend
