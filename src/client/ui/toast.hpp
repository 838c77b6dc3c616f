#pragma once
// Clipboard copy with its toast, the toast card, and the motion step.
#include <string>
#include <utility>

#include "client/ui/fonts.hpp"
#include "client/ui/kit.hpp"
#include "client/ui/shell_types.hpp"
#include "engine/time.hpp"

namespace client::ui {

// Sends "Copied to the clipboard" (Info) or "Could not copy to the clipboard" (Warning).
void copy_to_clipboard(engine::World& world, std::string text);

engine::Entity toast_card(Parent p, const UiFonts& fonts, std::string_view text, ToastKind kind);

// The motion mode (Off when absent) and this frame's wall-clock step.
std::pair<Motion, engine::Duration> motion_step(const engine::World& world);

}  // namespace client::ui
