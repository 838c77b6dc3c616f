#pragma once
// What the UI has open over the game, as the play systems ask it: the shell's
// open overlays, the HUD's chat line, the admin panel and the players tab. The
// players tab's plugin owns the last.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/admin/panel.hpp"
#include "client/hud/hud_plugin.hpp"
#include "client/ui/panels.hpp"
#include "client/ui/shell_types.hpp"
#include "engine/world.hpp"

namespace client::play {

enum class OverlayKind : std::uint8_t {
    Palette = 3, Pause = 4, Settings = 5, Photo = 6, Dialog = 7, Inspect = 8, Passive = 9,
};

// The shell's open overlay kinds, in opening order, the last on top.
using ui::Overlays;

inline bool overlay_holds(const Overlays& o, OverlayKind k) {
    return std::find(o.kinds.begin(), o.kinds.end(), static_cast<std::uint8_t>(k)) != o.kinds.end();
}
inline std::optional<std::uint8_t> overlay_top(const Overlays& o) {
    return o.kinds.empty() ? std::nullopt : std::optional(o.kinds.back());
}

using hud::chat::ChatInput;

using admin::AdminPanel;

using ui::PlayersTab;

// Kinds 8 and 9 leave play running; any other open overlay takes the keys.
inline bool overlay_lets_play(std::uint8_t kind) { return (kind & ~1u) == 8; }

inline bool overlays_take_input(const engine::World& w) {
    const auto* o = w.get_resource<Overlays>();
    return o && std::any_of(o->kinds.begin(), o->kinds.end(), [](std::uint8_t k) { return !overlay_lets_play(k); });
}
inline bool chat_open(const engine::World& w) {
    const auto* c = w.get_resource<ChatInput>();
    return c && c->open();
}
inline bool admin_open(const engine::World& w) {
    const auto* a = w.get_resource<AdminPanel>();
    return a && a->open;
}
inline bool players_tab_open(const engine::World& w) {
    const auto* p = w.get_resource<PlayersTab>();
    return p && p->open;
}

}  // namespace client::play
