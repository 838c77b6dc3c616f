/*
 * Wires the in-game HUD into the app: it fills in missing resources, schedules the systems and
 * builds the trees under the HUD roots. A root arrives marked Unbuilt; build_hud spawns its tree
 * once the fonts are ready and takes the mark away, and the rest of the HUD's Update group runs
 * after it. hidden_now is the shared test behind root visibility, the playing() condition and
 * screen_playing. Systems in PostUpdate that move or fill UI nodes are ordered before layout, and
 * the hotbar is restored in Startup and saved in Last.
 */
#include "client/hud/hud_plugin.hpp"

#include "client/hud/chat.hpp"
#include "client/hud/clock.hpp"
#include "client/hud/compass.hpp"
#include "client/hud/connection_notice.hpp"
#include "client/hud/glider.hpp"
#include "client/hud/hotbar_hud.hpp"
#include "client/hud/inspect.hpp"
#include "client/hud/inspect_light.hpp"
#include "client/hud/placement.hpp"
#include "client/hud/set_if_changed.hpp"
#include "client/hud/slowdown.hpp"
#include "client/hud/spring_boots.hpp"
#include "client/hud/support_span.hpp"
#include "client/hud/support_view.hpp"
#include "client/hud/teleport_notice.hpp"
#include "client/hud/tree.hpp"
#include "client/order/frame_order.hpp"
#include "client/shell/flow_types.hpp"
#include "client/ui/fonts.hpp"
#include "client/ui/kit.hpp"
#include "client/ui/panels.hpp"
#include "client/ui/shell_types.hpp"
#include "client/ui/upkeep.hpp"
#include "engine/conditions.hpp"
#include "engine/log.hpp"
#include "engine/state.hpp"
#include "game/mirror/client_world.hpp"
#include "game/mirror/session.hpp"
#include "game/protocol/world_msg.hpp"
#include "ui_toolkit/style/style.hpp"
#include "ui_toolkit/ui_layout.hpp"

namespace client::hud {

namespace {

using shell::Screen;
using ScreenState = engine::State<Screen>;
namespace world_msg = game::protocol::world_msg;

// Keeps a value that was inserted before the plugin was built, such as KeyHints from the settings,
// and adds the default otherwise. Systems can then take the resource without testing for it.
template <typename T>
void make_present(engine::App& app, T value = T{}) {
    if (!app.world().has_resource<T>()) app.insert_resource(std::move(value));
}

// A world without a screen state counts as not hidden, so a harness with no screens still shows
// the HUD.
bool hidden_now(const engine::World& w) {
    const auto* s = w.get_resource<ScreenState>();
    return s && s->current != Screen::Playing;
}

// Gives each waiting HUD root its tree. Without UiFonts it logs and leaves the roots marked
// Unbuilt, so a later run can still build them.
void build_hud(engine::World& w) {
    const auto* fonts = w.get_resource<ui::UiFonts>();
    if (!fonts) {
        engine::log::error("client::hud", "build_hud: the resource UiFonts is missing");
        return;
    }
    const auto roots = entities_with<ui::Unbuilt>(w);
    if (roots.empty()) return;
    // The visibility is settled at build time because show_hud_while_playing runs just when the
    // screen state changes. A root built while a menu is up would otherwise have nothing to hide
    // it until the next change.
    const ui_toolkit::Visibility visibility =
        hidden_now(w) ? ui_toolkit::Visibility::Hidden : ui_toolkit::Visibility::Inherited;
    engine::Commands commands = w.commands();
    for (engine::Entity root : roots) {
        // Unbuilt may sit on entities that are not HUD roots; those keep their mark.
        if (!w.has<ui::HudRoot>(root)) continue;
        // Taking the mark off is what stops the next run from spawning a second tree under the
        // same root.
        commands.entity(root).remove<ui::Unbuilt>();
        commands.entity(root).insert(ui_toolkit::VisibilityC{visibility});
        spawn_hud(*fonts, commands, root);
    }
}

// Applies the current screen to the HUD roots, built or not. Scheduled under screen_changed, so it
// costs nothing on frames where the screen stays the same.
void show_hud_while_playing(engine::World& w) {
    if (!w.has_resource<ScreenState>()) {
        engine::log::error("client::hud", "show_hud_while_playing: the resource State<Screen> is missing");
        return;
    }
    const ui_toolkit::Visibility visibility =
        hidden_now(w) ? ui_toolkit::Visibility::Hidden : ui_toolkit::Visibility::Inherited;
    for (engine::Entity root : entities_with<ui::HudRoot>(w)) set_visibility(w, root, visibility);
}

// No screen state, or the screen is Playing.
engine::ConditionFn playing() {
    return [](engine::World& w) { return !hidden_now(w); };
}

// Tests that the state exists before asking whether it changed. Without a screen state the
// condition is false, and the roots keep the Inherited visibility build_hud gave them.
engine::ConditionFn screen_changed() {
    return [](engine::World& w) { return w.has_resource<ScreenState>() && w.resource_changed<ScreenState>(); };
}

}  // namespace

bool screen_playing(const engine::World& w) { return !hidden_now(w); }

// One root with children is enough; a root still waiting for the fonts has none and does not
// count.
bool hud_built(const engine::World& w) {
    for (engine::Entity root : entities_with<ui::HudRoot>(w))
        if (!w.children(root).empty()) return true;
    return false;
}

// A missing resource reads as closed, here and in players_tab_open, so callers need no test of
// their own.
bool admin_panel_open(const engine::World& w) {
    const auto* a = w.get_resource<ui::AdminPanel>();
    return a && a->open;
}

bool players_tab_open(const engine::World& w) {
    const auto* p = w.get_resource<ui::PlayersTab>();
    return p && p->open;
}

// Resources go in through make_present before the systems that use them are added. Conditions
// guard systems whose input belongs to other layers, so the HUD can also run in an app without
// settings, overlays or world messages.
void HudPlugin::build(engine::App& app) const {
    using engine::system;
    app.add_plugin(spring_boots::SpringBootsPlugin{});
    app.add_plugin(glider::GliderHudPlugin{});
    make_present<hotbar::Hotbar>(app);
    make_present<hotbar::StoredHotbar>(app);
    make_present<chat::ChatInput>(app);
    make_present<game::mirror::ChatLog>(app);
    make_present<game::mirror::PlayerNames>(app);
    app.add_systems(engine::Startup, system("client::hud::restore_hotbar", hotbar::restore_hotbar));
    // Runs in Last so that slot changes made during the frame's Update are there to be saved;
    // without a settings file there is nowhere to save them.
    app.add_systems(engine::Last, system("client::hud::save_hotbar", hotbar::save_hotbar)
                                      .run_if(engine::resource_exists<shell::SettingsFile>()));
    // The text is synced before the focus is handled, and both come before layout, so the layout
    // pass works with this frame's chat input.
    app.add_systems(engine::PostUpdate,
                    engine::chain(system("client::hud::sync_chat_input_text", chat::sync_chat_input_text),
                                  system("client::hud::focus_chat_input", chat::focus_chat_input))
                        .before(ui_toolkit::LAYOUT_COMPUTE));
    // The aimed block, written by the game app's aim; the game app runs the wheel and digit
    // keys and use_held_item in its hand-play chain.
    make_present<Target>(app);
    make_present<KeyHints>(app);
    make_present<support_view::SupportView>(app);
    // The reset belongs in First, ahead of the Update systems that open a SupportSpan, such as the
    // inspect ones.
    app.add_systems(engine::First, system("client::hud::reset_support_span", reset_support_span));
    // The chain passes one frame's state along: the toggle first, then the chunk events, the
    // view's update, the dimming and the legend. The toggle needs Playing; dimming and legend
    // carry no condition, so they still run after the player leaves that screen.
    app.add_systems(
        engine::Update,
        engine::chain(system("client::hud::toggle_support_view", support_view::toggle_support_view)
                          .run_if(engine::resource_exists<ui::Overlays>())
                          .run_if(playing()),
                      system("client::hud::collect_support_mesh", support_view::collect_support_mesh)
                          .run_if(engine::resource_exists<engine::Messages<game::mirror::ChunkEvent>>()),
                      system("client::hud::update_support_view", support_view::update_support_view)
                          .run_if(engine::resource_exists<engine::Messages<game::mirror::ChunkEvent>>()),
                      system(std::string(frame_order::DIM_FOR_SUPPORT_VIEW), support_view::dim_for_support_view),
                      // The terrain tint joins here from the support view's drawing, beside the chunk material.
                      system(std::string(frame_order::UPDATE_SUPPORT_LEGEND), support_view::update_support_legend))
            .in_set(ui::UI_SET));
    make_present<inspect::Inspect>(app);
    // The toggle opens or closes the overlay, the probe reads it to choose a target, and the card
    // shows the probe's status, all in one frame. It follows update_support_view because the probe
    // may take its answer from that view's built cube. Off the Playing screen the toggle rests but
    // the probe still runs, so a finished job is collected there too.
    app.add_systems(engine::Update,
                    engine::chain(system("client::hud::toggle_inspect", inspect::toggle_inspect)
                                      .run_if(engine::resource_exists<ui::Overlays>())
                                      .run_if(playing()),
                                  system("client::hud::update_inspect_probe", inspect::update_inspect_probe),
                                  system("client::hud::update_inspect_card", inspect::UpdateInspectCard{}))
                        .in_set(ui::UI_SET)
                        .after("client::hud::update_support_view"));
    // After the play layer's camera moves, so the parts stand by the block as this frame shows it.
    app.add_systems(engine::PostUpdate, system("client::hud::place_inspect_parts", inspect::place_inspect_parts)
                                            .after_if_present(frame_order::FOLLOW_CAMERA)
                                            .before(ui_toolkit::LAYOUT_COMPUTE));
    make_present<inspect::InspectLight>(app);
    // Invalidation goes first so the light update sees this frame's chunk events. The light page
    // and AO systems are named with after_if_present because an app may run the HUD without them.
    app.add_systems(engine::PostUpdate,
                    engine::chain(system("client::hud::invalidate_inspect_light", inspect::invalidate_inspect_light)
                                      .run_if(engine::resource_exists<engine::Messages<game::mirror::ChunkEvent>>()),
                                  system("client::hud::update_inspect_light", inspect::update_inspect_light))
                        .after_if_present(frame_order::BUILD_LIGHT_PAGES)
                        .after_if_present(frame_order::RUN_AO_JOBS)
                        .before(ui_toolkit::LAYOUT_COMPUTE));
    make_present<ViewHeading>(app);
    app.add_message<ui::UiCue>();
    // Waits for FontsReady, so roots spawned earlier stay Unbuilt until then.
    app.add_systems(engine::Update, system("client::hud::build_hud", build_hud)
                                        .in_set(ui::UI_SET)
                                        .run_if(engine::resource_exists<ui::FontsReady>()));
    // The group follows build_hud. The slowdown pill's update and the connection warning read
    // world messages and are skipped where that message type is not registered; the place_ systems
    // have no such condition.
    app.add_systems(engine::Update,
                    engine::group(system("client::hud::show_hud_while_playing", show_hud_while_playing)
                                      .run_if(screen_changed()),
                                  system("client::hud::update_compass", compass::UpdateCompass{}),
                                  system("client::hud::update_status_pill", pill::UpdateStatusPill{}),
                                  system("client::hud::announce_clock_changes", pill::AnnounceClockChanges{}),
                                  system("client::hud::update_hotbar_hud", hotbar::update_hotbar_hud),
                                  system("client::hud::hotbar_slot_cue", hotbar::HotbarSlotCue{}),
                                  system("client::hud::update_chat_panel", chat::update_chat_panel),
                                  system("client::hud::notify_teleport_requests", NotifyTeleportRequests{}),
                                  system("client::hud::show_key_hints", hotbar::show_key_hints),
                                  system("client::hud::place_key_hints", hotbar::place_key_hints),
                                  system("client::hud::update_slowdown_pill", slowdown::UpdateSlowdownPill{})
                                      .run_if(engine::resource_exists<engine::Messages<world_msg::WorldMsg>>()),
                                  system("client::hud::place_slowdown_pill", slowdown::place_slowdown_pill),
                                  system("client::hud::place_status_pill", pill::place_status_pill),
                                  system("client::hud::warn_unstable_connection", WarnUnstableConnection{})
                                      .run_if(engine::resource_exists<engine::Messages<world_msg::WorldMsg>>()))
                        .in_set(ui::UI_SET)
                        .after("client::hud::build_hud"));
}

}  // namespace client::hud
