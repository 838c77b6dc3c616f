/*
 * Wires the client's interface, its start-up flow and its connection watch into the engine app, as
 * plugins whose build steps only register resources, messages and systems; the work itself happens
 * later, when the schedules run. The interface plugin comes first, because the flow plugin stops
 * the app if it is absent. Systems share state through resources in the world and pass events as
 * messages, and the order between them within a frame comes from the sets, chains and before/after
 * constraints given here, not from the order of the calls.
 */
#include "client/shell/shell_plugin.hpp"

#include "client/shell/flow.hpp"
#include "client/shell/item_thumbnails.hpp"
#include "client/shell/overlays.hpp"
#include "client/shell/paths_report.hpp"
#include "client/shell/toasts.hpp"
#include "client/spans/frame_spans.hpp"
#include "client/ui/fonts.hpp"
#include "client/ui/icons.hpp"
#include "client/ui/motion.hpp"
#include "client/ui/shell_types.hpp"
#include "client/ui/upkeep.hpp"
#include "engine/conditions.hpp"
#include "ui_toolkit/plugin.hpp"
#include "ui_toolkit/style/style.hpp"
#include "ui_toolkit/text/text_components.hpp"
#include "ui_toolkit/ui_layout.hpp"

namespace client::shell {

namespace {

// Inserts a resource only when the world has none of that type, so a value put in before the
// plugin is built wins and the one passed here is dropped. A plain insert in its place would lose
// such an earlier setting.
template <typename T>
void make_present(engine::App& app, T value = T{}) {
    if (!app.world().has_resource<T>()) app.insert_resource(std::move(value));
}

}  // namespace

void UiPlugin::build(engine::App& app) const {
    using engine::system;
    // The toolkit (layout, text, input, drawing) under the interface; added
    // here unless the assembly added it first.
    if (!app.is_added(ui_toolkit::UiToolkitPlugin{}.name())) app.add_plugin(ui_toolkit::UiToolkitPlugin{});

    make_present<ui::AtlasStats>(app);
    app.add_systems(engine::Startup, system("client::ui::load_ui_fonts", ui::load_ui_fonts));
    app.add_systems(engine::Update, system("client::ui::rebuild_font_collection", ui::rebuild_font_collection));
    // Waits for the layout to finish, and is skipped while either toolkit resource is absent, so
    // an app without text or image support can still add this plugin.
    app.add_systems(engine::PostUpdate, system("client::ui::cap_font_atlases", ui::cap_font_atlases)
                                            .after(ui_toolkit::LAYOUT_FINISH)
                                            .run_if(engine::resource_exists<ui_toolkit::TextContext>())
                                            .run_if(engine::resource_exists<ui_toolkit::UiImages>()));
    app.add_message<ui::UiCue>();
    // The same set is configured once for each schedule, since systems join it in both Update and
    // PostUpdate.
    app.configure_sets(engine::Update, engine::sets(ui::UI_SET));
    app.configure_sets(engine::PostUpdate, engine::sets(ui::UI_SET));

    make_present<ui::UiClock>(app);
    // Where take_ui_time leaves each frame's interface time for the frame trace.
    make_present<spans::FrameSpans>(app);
    app.add_systems(engine::PreStartup, system("client::ui::wrap_ui_span", ui::wrap_ui_span));
    // Placed after the set so that the widget upkeep, which runs inside it in PostUpdate, has
    // finished before the time is taken.
    app.add_systems(engine::PostUpdate, system("client::ui::take_ui_time", ui::take_ui_time).after(ui::UI_SET));
    app.add_systems(engine::Startup, system("client::ui::bake_icons", ui::bake_icons));

    make_present<ui::Overlays>(app);
    // Chained so that the cue step sees the overlays as the Escape and dialog steps left them in
    // the same frame.
    app.add_systems(engine::Update, engine::chain(system("client::shell::close_overlay_on_escape", close_overlay_on_escape),
                                                  system("client::shell::sync_dialog_overlay", sync_dialog_overlay),
                                                  system("client::ui::cue_overlays", ui::cue_overlays))
                                        .in_set(ui::UI_SET));
    // The block palette, the pause menu and the settings screen add their
    // plugins here as they are built: PalettePlugin, PausePlugin, SettingsScreenPlugin.

    make_present<ui::UserScale>(app);
    make_present<ui_toolkit::UiScale>(app);
    // Runs in PreUpdate, so the Update systems and the PostUpdate layout of the same frame work
    // with the scale fitted here.
    app.add_systems(engine::PreUpdate, system("client::ui::fit_ui_scale", ui::fit_ui_scale));

    // Nothing in this plugin inserts the resource tested here, so the system stays idle until
    // other code provides it.
    app.add_systems(engine::Update, system("client::shell::render_item_thumbnails", render_item_thumbnails)
                                        .run_if(engine::resource_exists<AlbedoThumbs>()));
    app.add_systems(engine::Update, system("client::shell::finish_pictures", finish_pictures)
                                        .run_if(engine::resource_exists<PendingPictures>()));

    app.add_message<ui::Toast>();
    make_present<Toasts>(app);
    app.add_systems(engine::Update, engine::chain(system("client::shell::show_toasts", show_toasts),
                                                  system("client::shell::expire_toasts", expire_toasts))
                                        .in_set(ui::UI_SET));

    // Off is only the fallback: a Motion resource that is already present keeps its value.
    make_present<ui::Motion>(app, ui::Motion::Off);
    // Upkeep comes before the layout is computed, so what it changes on a widget is laid out in
    // the same frame, not one frame late.
    app.add_systems(engine::PostUpdate,
                    ui::widget_upkeep_systems().in_set(ui::UI_SET).before(ui_toolkit::LAYOUT_COMPUTE));
    // Inserts stop at a field's limit before the text-editing step; what other edits bring past
    // it is clamped after.
    app.add_systems(engine::Update, system("client::ui::cap_field_inserts", ui::cap_field_inserts)
                                        .after("ui_toolkit::queue_text_edits")
                                        .before("ui_toolkit::apply_text_edits"));
    app.add_systems(engine::Update, system("client::ui::enforce_field_caps", ui::enforce_field_caps)
                                        .after("ui_toolkit::apply_text_edits")
                                        .in_set(ui::UI_SET));
    app.add_systems(engine::Update, system("client::ui::style_caret", ui::style_caret)
                                        .before("ui_toolkit::blink_carets")
                                        .in_set(ui::UI_SET));
}

void PathsPlugin::build(engine::App& app) const {
    app.add_systems(engine::Startup, engine::system("client::shell::report_paths", report_paths));
}

void FlowPlugin::build(engine::App& app) const {
    using engine::system;
    // The lost dialog, its button and the toasts live in the interface.
    if (!app.is_added(UiPlugin{}.name())) engine::fatal("client::shell::FlowPlugin: add UiPlugin before it");
    app.init_state(start);
    // The local server's plugin is added by the single-player plugin, right after this one.
    app.add_plugin(PathsPlugin{});
    // Inserted without the presence check used for the interface's resources: the value held by
    // the plugin is the one that counts.
    app.insert_resource(launch);
    app.add_message<ConnectionLost>();
    // The menu camera, and which camera draws: in the window's frame, so the switch is seen
    // on the frame of the change.
    app.add_systems(engine::Startup, system("client::shell::spawn_menu_camera", spawn_menu_camera));
    app.add_systems(engine::PostUpdate, engine::group(system("client::shell::switch_cameras", switch_cameras),
                                                      system("client::shell::stash_atmosphere", stash_atmosphere)));
    // The run condition belongs to the last system alone; the three for the lost connection run
    // whether or not a SettingsFile resource exists.
    app.add_systems(engine::Update,
                    engine::group(system("client::shell::show_connection_lost", ShowConnectionLost{}),
                                  system("client::shell::watch_lost_dialog", watch_lost_dialog),
                                  system("client::shell::on_lost_back", on_lost_back),
                                  system("client::shell::warn_unreadable_settings", WarnUnreadableSettings{})
                                      .run_if(engine::resource_exists<SettingsFile>())));
}

void ConnectionWatchPlugin::build(engine::App& app) const {
    // The flow plugin registers this message too, so neither plugin relies on the other having
    // been added. This one does not ask for the interface either.
    app.add_message<ConnectionLost>();
    app.add_systems(engine::Update, engine::system("client::shell::watch_connection", WatchConnection{}));
}

}  // namespace client::shell
