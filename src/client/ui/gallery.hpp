#pragma once
// The kit gallery: every builder, pinned and disabled states, a dialog, the
// toast card and the thirteen icons on one screen laid out for 1920 x 1080
// logical pixels; the UI checks and the capture draw it.
#include "client/ui/fonts.hpp"
#include "client/ui/icons.hpp"
#include "client/ui/kit.hpp"

namespace client::ui {

// A line in Latin, Arabic, Japanese and emoji, for the glyph checks.
inline constexpr std::string_view GALLERY_SCRIPTS = "Latin \u0627\u0644\u0639\u0631\u0628\u064A\u0629 \u65E5\u672C\u8A9E \U0001F600";

engine::Entity spawn_kit_gallery(engine::Commands& commands, const UiFonts& fonts, const IconSet& icons);

}  // namespace client::ui
