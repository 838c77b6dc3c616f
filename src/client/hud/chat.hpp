#pragma once
// The chat panel: eight lines that stay for 10 s and fade over 1 s, the card
// that fades with them, and the input row that follows ChatInput.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/world.hpp"
#include "game/mirror/session.hpp"

namespace client::hud::chat {

// 1 up to 10 s of age, falling to 0 at 11 s; 1 while the input is open.
float line_alpha(std::chrono::nanoseconds age, bool input_open);
// None for no sender (0 or 0xFFFFFFFF); "#id" for an id not listed.
std::optional<std::string> sender_name(std::uint32_t from, const game::mirror::PlayerNames& names);
// Each part in its own bidi isolate, so an override inside one cannot
// reorder the other; line and paragraph separators become spaces, so a
// line keeps to its own row.
std::string isolated(std::string_view text);

void update_chat_panel(engine::World& w);
void sync_chat_input_text(engine::World& w);
void focus_chat_input(engine::World& w);

}  // namespace client::hud::chat
