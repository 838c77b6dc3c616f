#include "client/shell/overlays.hpp"

#include <algorithm>
#include <optional>

#include <SDL2/SDL_keycode.h>

#include "client/shell/flow_types.hpp"
#include "client/ui/kit.hpp"
#include "client/ui/panels.hpp"
#include "client/ui/shell_types.hpp"
#include "engine/state.hpp"
#include "ui_toolkit/input.hpp"
#include "ui_toolkit/style/style.hpp"

namespace client::shell {

using engine::Entity;
using engine::World;

namespace {

bool has_kind(const ui::Overlays& o, std::uint8_t kind) {
    return std::find(o.kinds.begin(), o.kinds.end(), kind) != o.kinds.end();
}

bool any_of_component(const World& w, auto tag) {
    using T = decltype(tag);
    const auto* s = w.storage<T>();
    return s && !s->entities().empty();
}

}  // namespace

void close_overlay_on_escape(World& w) {
    const auto* keys = w.get_resource<ui_toolkit::ButtonInput<ui_toolkit::KeyCode>>();
    if (!keys || !keys->just_pressed.contains(ui_toolkit::KeyCode{SDLK_ESCAPE})) return;
    const ui::Overlays& overlays = w.resource<ui::Overlays>();
    if (has_kind(overlays, OVERLAY_DIALOG)) {
        std::optional<std::pair<std::uint32_t, Entity>> top;
        if (const auto* s = w.storage<ui::DialogRoot>())
            for (Entity e : s->entities()) {
                const auto* cn = w.get<ui_toolkit::ComputedNode>(e);
                const std::uint32_t z = cn ? cn->stack_index : 0;
                if (!top || z >= top->first) top = std::pair{z, e};
            }
        if (top) w.commands().despawn(top->second);
        return;
    }
    // An open chat line takes this Escape itself (its keys run later in the frame); opening
    // the pause menu behind it as well would leave the player paused on closing the chat.
    if (const auto* chat = w.get_resource<ui::ChatInput>(); chat && chat->open()) return;
    if (!overlays.kinds.empty()) {
        w.resource_mut<ui::Overlays>().kinds.pop_back();
        return;
    }
    if (w.has_resource<LeavingGame>()) return;
    if (const auto* s = w.get_resource<engine::State<Screen>>(); s && s->current != Screen::Playing) return;
    // The admin panel closes on this Escape itself (its keys run after this system).
    if (const auto* admin = w.get_resource<ui::AdminPanel>(); admin && admin->open) return;
    if (!any_of_component(w, ui::HudRoot{})) return;
    w.resource_mut<ui::Overlays>().kinds.push_back(OVERLAY_PAUSE);
}

void sync_dialog_overlay(World& w) {
    const bool dialogs = any_of_component(w, ui::DialogRoot{});
    const bool listed = has_kind(w.resource<ui::Overlays>(), OVERLAY_DIALOG);
    if (dialogs && !listed) w.resource_mut<ui::Overlays>().kinds.push_back(OVERLAY_DIALOG);
    if (!dialogs && listed) std::erase(w.resource_mut<ui::Overlays>().kinds, OVERLAY_DIALOG);
}

}  // namespace client::shell
