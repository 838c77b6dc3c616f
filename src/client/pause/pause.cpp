/*
 * Keeps the pause menu's overlay state, the local world server and the settings page in step,
 * frame by frame. The list of kinds in Overlays is the shared input: a request adds the pause kind
 * to it, and later steps read it to decide what to send, show or hide. Whether the server was last
 * taken to be paused is kept in PauseState, so a line goes out on a change and not on each frame.
 * The plugin chains these steps with the menu's button, photo and view systems, after the shell
 * has handled Escape.
 */
#include "client/pause/pause.hpp"

#include <algorithm>

#include "client/frontend/settings_screen.hpp"
#include "client/hud/hotbar.hpp"
#include "client/hud/hud_plugin.hpp"
#include "client/hud/set_if_changed.hpp"
#include "client/pause/actions.hpp"
#include "client/pause/photo.hpp"
#include "client/pause/view.hpp"
#include "client/palette/palette.hpp"
#include "client/players_tab/players_tab.hpp"
#include "client/play/overlays.hpp"
#include "client/shell/flow_types.hpp"
#include "client/singleplayer/local_server.hpp"
#include "client/ui/fonts.hpp"
#include "client/ui/kit.hpp"
#include "client/ui/shell_types.hpp"
#include "client/ui/upkeep.hpp"
#include "engine/conditions.hpp"
#include "engine/state.hpp"
#include "game/mirror/session.hpp"

namespace client::pause {

using engine::World;

namespace {

// A HUD root hidden while the settings page is open over the game.
struct HudUnderSettings {};

using hud::hud_built;
using hud::screen_playing;

}  // namespace

// A pure decision, with no world access, so each case can be checked by its arguments. Alone in a
// local world, opening the menu gives Pause and true, the next frame gives None and true, and
// closing gives Resume and false.
PauseStep pause_step(bool local_server, bool menu_open, std::size_t names, bool paused) {
    if (!local_server) return {PauseLine::None, paused};
    // A second name drops the flag without a line. With the menu still open and the count back
    // from 2 to 1, the flag is false, so the case below sends a new Pause.
    if (menu_open && names >= 2) return {PauseLine::None, false};
    if (menu_open) return {paused ? PauseLine::None : PauseLine::Pause, true};
    // With the menu closed the number of names no longer matters, and a resume is due only if the
    // flag is still set.
    return {paused ? PauseLine::Resume : PauseLine::None, false};
}

// A request that cannot be met yet is left in place, since each early return comes before the
// removal; it is tried again on a later frame, for instance once the HUD is built.
void open_pause_on_request(World& w) {
    const auto* request = w.get_resource<ui::UiOpenRequest>();
    if (!request || *request != ui::UiOpenRequest::Pause || !w.has_resource<ui::Overlays>()) return;
    if (!screen_playing(w) || w.has_resource<shell::LeavingGame>() || play::admin_open(w) || !hud_built(w)) return;
    w.commands().remove_resource<ui::UiOpenRequest>();
    auto& kinds = w.resource_mut<ui::Overlays>().kinds;
    // The kind may be listed already, by Escape or an earlier request, and a second entry would
    // leave the menu open after one was taken off.
    if (std::find(kinds.begin(), kinds.end(), KIND_PAUSE) == kinds.end()) kinds.push_back(KIND_PAUSE);
}

// Without a local server nothing is sent and PauseState is left alone. A missing PlayerNames
// resource counts as zero names, which pauses just as one name does.
void send_pause_lines(World& w) {
    auto* server = w.get_resource<singleplayer::LocalServer>();
    if (!server) return;
    const auto& kinds = w.resource<ui::Overlays>().kinds;
    const bool open = std::find(kinds.begin(), kinds.end(), KIND_PAUSE) != kinds.end();
    const auto* names = w.get_resource<game::mirror::PlayerNames>();
    const bool paused = w.resource<PauseState>().paused;
    const PauseStep step = pause_step(true, open, names ? names->players.size() : 0, paused);
    // Steady frames stop here. A step that only clears the flag, as when a second player joins,
    // has no line but must still reach the write at the end.
    if (step.paused == paused && step.line == PauseLine::None) return;
    if (step.line != PauseLine::None) w.resource_mut<singleplayer::LocalServer>().send_line(step.line == PauseLine::Pause ? "pause\n" : "resume\n");
    w.resource_mut<PauseState>().paused = step.paused;
}

// Runs on each frame with the wanted state rather than on a change, so a HUD root that appears or
// is shown again while the page is open is hidden on the next pass.
void sync_settings_page(World& w) {
    const auto& kinds = w.resource<ui::Overlays>().kinds;
    const bool wanted = std::find(kinds.begin(), kinds.end(), KIND_SETTINGS) != kinds.end();
    if (wanted) frontend::open_settings_over_pause(w);
    else frontend::close_settings_over_pause(w);
    // The page's see-through body would show the HUD as if it lay over the page (the hotbar
    // across its panels in a small window), so the HUD is hidden while the page is open; only
    // the roots hidden here are shown again.
    for (engine::Entity root : hud::entities_with<ui::HudRoot>(w)) {
        const auto* v = w.get<ui_toolkit::VisibilityC>(root);
        // A root without the component has not been hidden, so it counts as shown.
        const bool shown = !v || v->value != ui_toolkit::Visibility::Hidden;
        if (wanted && shown) {
            hud::set_visibility(w, root, ui_toolkit::Visibility::Hidden);
            // The marker tells this hiding from one made elsewhere: a root that was already Hidden
            // gets no marker and so stays hidden when the page closes.
            w.insert(root, HudUnderSettings{});
        } else if (!wanted && w.has<HudUnderSettings>(root)) {
            (void)w.remove<HudUnderSettings>(root);
            // The marker stores no earlier value, so the root goes back to Inherited whatever it
            // was set to before.
            hud::set_visibility(w, root, ui_toolkit::Visibility::Inherited);
        }
    }
}

void PausePlugin::build(engine::App& app) const {
    using engine::system;
    // Each of these plugins may have been added by someone else before, so it is looked up by name
    // first.
    if (!app.is_added(FreeCameraPlugin{}.name())) app.add_plugin(FreeCameraPlugin{});
    // The palette and the players tab are the pause menu's neighbours over the game.
    if (!app.is_added(palette::PalettePlugin{}.name())) app.add_plugin(palette::PalettePlugin{});
    if (!app.is_added(players_tab::PlayersTabPlugin{}.name())) app.add_plugin(players_tab::PlayersTabPlugin{});
    // The settings page opens over the menu as overlay kind 5.
    if (!app.is_added(frontend::SettingsScreenPlugin{}.name())) app.add_plugin(frontend::SettingsScreenPlugin{});
    if (!app.world().has_resource<PauseState>()) app.insert_resource(PauseState{});
    // The order lets a change take effect in the same frame: Escape and requests alter the overlay
    // list before the server line is chosen, and the F1 toggle comes before the photo mode that
    // acts on it. Without a Hotbar resource the whole chain is skipped.
    app.add_systems(engine::Update,
                    engine::chain(system("client::pause::on_pause_activate", on_pause_activate),
                                  system("client::pause::open_pause_on_request", open_pause_on_request),
                                  system("client::pause::toggle_photo_mode", toggle_photo_mode)
                                      .run_if([](World& w) { return screen_playing(w); }),
                                  system("client::pause::build_world_card", build_world_card)
                                      .run_if([](World& w) { return !w.has_resource<WorldCard>(); }),
                                  system("client::pause::send_pause_lines", send_pause_lines),
                                  system("client::pause::run_photo_mode", RunPhotoMode{}),
                                  system("client::pause::spawn_pause_menu", spawn_pause_menu)
                                      .run_if(engine::resource_exists<ui::FontsReady>()),
                                  system("client::pause::show_pause_root", show_pause_root),
                                  system("client::pause::update_pause_slots", UpdatePauseSlots{}),
                                  system("client::pause::sync_settings_page", sync_settings_page)
                                      .run_if(engine::resource_exists<ui::FontsReady>()))
                        .in_set(ui::UI_SET)
                        .after("client::shell::close_overlay_on_escape")
                        .run_if(engine::resource_exists<hud::hotbar::Hotbar>()));
}

}  // namespace client::pause
