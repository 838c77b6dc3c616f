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

// The full alphas of a toast card's background, border and texts, which the
// shell's expiry scales down over the card's last moments.
struct ToastFade {
    float background = 1.0f;
    float border = 1.0f;
    float text = 1.0f;
};

engine::Entity toast_card(Parent p, const UiFonts& fonts, std::string_view text, ToastKind kind);

// The motion mode (Off when absent) and this frame's wall-clock step.
std::pair<Motion, engine::Duration> motion_step(const engine::World& world);

}  // namespace client::ui
