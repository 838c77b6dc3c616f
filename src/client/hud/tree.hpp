#pragma once
// The HUD's node tree, built once under a HUD root.
#include "client/ui/fonts.hpp"
#include "engine/commands.hpp"
#include "ui_toolkit/style/color.hpp"

namespace client::hud {

inline constexpr ui_toolkit::Color PANEL_FILL = ui_toolkit::Color::srgb_u8(14, 18, 26, 0.78f);
inline constexpr ui_toolkit::Color PILL_FILL = ui_toolkit::Color::srgb_u8(12, 16, 24, 0.62f);
inline constexpr ui_toolkit::Color HAIRLINE = ui_toolkit::Color::srgba(1.0f, 1.0f, 1.0f, 0.2f);
inline constexpr std::size_t CHAT_INPUT_CAP = 256;

// Every HUD element under the root, through the deferred commands.
void spawn_hud(const ui::UiFonts& fonts, engine::Commands& commands, engine::Entity root);

// A 40 × 6 px bar with a left-to-right gradient.
engine::Entity gradient_bar(engine::Commands& commands, engine::Entity parent, ui_toolkit::Color from,
                            ui_toolkit::Color to);

// The chat input refuses C0 and C1 controls and DELETE.
bool chat_char_allowed(char32_t c);

}  // namespace client::hud
