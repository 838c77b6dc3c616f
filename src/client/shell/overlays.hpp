#pragma once
// The overlay stack behind Escape: Escape closes the top dialog, else the
// most recent overlay, else opens the pause menu in play.
#include <cstdint>

#include "engine/world.hpp"

namespace client::shell {

inline constexpr std::uint8_t OVERLAY_PAUSE = 4;
inline constexpr std::uint8_t OVERLAY_DIALOG = 7;
inline constexpr std::uint8_t OVERLAY_INSPECT = 8;
inline constexpr std::uint8_t OVERLAY_SUPPORT = 9;

void close_overlay_on_escape(engine::World& world);
// Keeps kind 7 in the list exactly while a DialogRoot exists.
void sync_dialog_overlay(engine::World& world);

}  // namespace client::shell
