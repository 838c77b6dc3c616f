#include "client/pause/actions.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "client/agent_bridge/quit.hpp"
#include "client/hud/set_if_changed.hpp"
#include "client/pause/pause.hpp"
#include "client/pause/view.hpp"
#include "client/shell/flow_types.hpp"
#include "client/shell/relaunch.hpp"
#include "client/singleplayer/local_server.hpp"
#include "client/singleplayer/quit.hpp"
#include "client/ui/kit.hpp"
#include "client/ui/shell_types.hpp"
#include "client/ui/toast.hpp"
#include "engine/log.hpp"
#include "ui_toolkit/input.hpp"
#include "ui_toolkit/interaction.hpp"

namespace client::pause {

using engine::Entity;
using engine::World;

namespace {

void add_kind(World& w, std::uint8_t kind) {
    auto& kinds = w.resource_mut<ui::Overlays>().kinds;
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.push_back(kind);
}

using Action = void (*)(World&);

constexpr std::array<std::pair<std::string_view, Action>, 6> ACTIONS{{
    {"pause.resume", pause_resume},
    {"pause.settings", pause_open_settings},
    {"pause.photo", pause_enter_photo},
    {"pause.quit", pause_quit},
    {"pause.seed.copy", pause_copy_seed},
    {"pause.invite", pause_invite},
}};

}  // namespace

void on_pause_activate(World& w) {
    // A slow frame can carry clicks on two of the menu's entries: the first closes the menu or
    // opens something over it, so the later ones, aimed at the menu as it stood, do nothing (Resume
    // and then the settings page opened the page over the game, the world resumed beneath it).
    // Copying the seed, or the address a world is open under, leaves the menu as it was.
    const auto* card = w.get_resource<WorldCard>();
    const bool invite_copies = card && card->address;
    bool taken = false;
    for (const ui_toolkit::Activate& a : w.read<ui_toolkit::Activate>()) {
        if (!w.is_alive(a.entity)) continue;
        const auto* id = w.get<ui::UiId>(a.entity);
        const bool entry = id && std::any_of(ACTIONS.begin(), ACTIONS.end(), [&](const auto& e) { return e.first == id->text; });
        const bool copies = id && (id->text == "pause.seed.copy" || (id->text == "pause.invite" && invite_copies));
        const bool takes = entry && !copies;
        if (entry && taken) continue;
        pause_activate(w, a.entity);
        taken = taken || takes;
    }
}

void pause_activate(World& w, Entity activated) {
    const auto* id = w.get<ui::UiId>(activated);
    if (!id) return;
    if (id->text == "pause.invite.ok" || id->text == "pause.invite.cancel") {
        close_dialog_above(w, activated);
        if (id->text == "pause.invite.ok") w.queue([](World& world) { pause_open_lan(world); });
        return;
    }
    // A slow frame can carry the Escape that closed the menu (handled earlier in the frame) and a
    // click on one of its entries: an entry of a closed menu does nothing, or the settings page
    // would open over the game without the menu, the world resumed beneath it.
    const auto* overlays = w.get_resource<ui::Overlays>();
    if (!overlays || std::find(overlays->kinds.begin(), overlays->kinds.end(), KIND_PAUSE) == overlays->kinds.end()) return;
    for (const auto& [name, action] : ACTIONS)
        if (id->text == name) w.queue([a = action](World& world) { a(world); });
}

void pause_resume(World& w) {
    std::erase(w.resource_mut<ui::Overlays>().kinds, KIND_PAUSE);
    // The game window is the one that had the click.
    w.resource_mut<ui_toolkit::CursorGrab>() = ui_toolkit::CursorGrab{ui_toolkit::CursorGrab::Mode::Locked, false};
}

void pause_open_settings(World& w) { add_kind(w, KIND_SETTINGS); }

void pause_enter_photo(World& w) { add_kind(w, KIND_PHOTO); }

void pause_copy_seed(World& w) {
    const auto* card = w.get_resource<WorldCard>();
    if (!card || !card->seed) return;
    ui::copy_to_clipboard(w, fmt::format("{}", *card->seed));
}

void pause_quit(World& w) {
    agent_bridge::release_agent_control(w);
    if (w.has_resource<singleplayer::LocalServer>()) {
        singleplayer::begin_quit(w, singleplayer::QuitTarget::Menu);
        return;
    }
    // Two presses in one frame queue two of these: the second would start another client.
    if (w.has_resource<shell::LeavingGame>()) return;
    w.insert_resource(shell::LeavingGame{});
    // A relaunch that cannot start says why; the player stays in the game, leaving.
    if (!shell::relaunch_client(w, shell::RelaunchMenu{"servers", std::nullopt}))
        engine::log::warn("pause", "the client could not start again; close the window to leave");
}

void pause_invite(World& w) {
    const auto* card = w.get_resource<WorldCard>();
    if (!card) return;
    if (card->address) {
        ui::copy_to_clipboard(w, card->address->to_string());
        return;
    }
    if (!card->local || hud::any_added<ui::DialogRoot>(w)) return;
    if (const auto* s = w.storage<ui::DialogRoot>(); s && !s->entities().empty()) return;
    const auto roots = hud::entities_with<PauseRoot>(w);
    const auto* fonts = w.get_resource<ui::UiFonts>();
    if (roots.empty() || !fonts) return;
    engine::Commands c = w.commands();
    static constexpr std::array<ui::DialogButton, 2> BUTTONS{{{"pause.invite.cancel", ui::Look::Warning, "Cancel"},
                                                              {"pause.invite.ok", ui::Look::Primary, "Open to LAN"}}};
    ui::dialog({c, roots.front()}, *fonts, "pause.invite.dialog", "Invite friends", INVITE_BODY, BUTTONS);
    w.apply_commands();
}

void pause_open_lan(World& w) { singleplayer::begin_quit(w, singleplayer::QuitTarget::Reopen); }

void close_dialog_above(World& w, Entity node) {
    for (Entity at = w.parent(node); !at.is_none(); at = w.parent(at)) {
        if (!w.has<ui::DialogRoot>(at)) continue;
        w.commands().despawn(at);
        return;
    }
}

}  // namespace client::pause
