#pragma once
// The mark photo mode leaves on the interface nodes it hides. It sits with the HUD's markers so
// that the HUD's own toggles (F3's statistics) can see what photo mode holds aside without the
// HUD reaching into the pause screens, which build on it.
#include "ui_toolkit/style/style.hpp"

namespace client::hud {

// On a UI node photo mode hid: the visibility to give back.
struct PhotoHidden {
    ui_toolkit::Visibility before = ui_toolkit::Visibility::Inherited;
};

}  // namespace client::hud
