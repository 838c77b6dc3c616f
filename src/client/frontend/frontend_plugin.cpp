/*
 * Chooses how much of the front end a launch gets and wires it into the app. add_front_end decides
 * between the whole front end, a bare name prompt and nothing at all. FrontendPlugin::build then
 * lays down the resources, the startup systems and one ordered Update chain, in which the menu is
 * built before its buttons, footer and key art are handled. The wanted start page travels as a
 * resource from build to BuildMenuOnce, which opens it over the finished menu.
 */
#include "client/frontend/frontend_plugin.hpp"

#include "client/frontend/key_art.hpp"
#include "client/frontend/lookups.hpp"
#include "client/frontend/main_menu.hpp"
#include "client/frontend/name_dialog.hpp"
#include "client/frontend/servers_screen.hpp"
#include "client/frontend/settings_screen.hpp"
#include "client/frontend/update_card.hpp"
#include "client/frontend/update_systems.hpp"
#include "client/shell/flow_types.hpp"
#include "client/shell/shell_plugin.hpp"
#include "client/ui/fonts.hpp"
#include "client/ui/motion.hpp"
#include "client/ui/shell_types.hpp"
#include "client/ui/upkeep.hpp"
#include "engine/conditions.hpp"
#include "engine/fatal.hpp"
#include "engine/stages.hpp"
#include "engine/state.hpp"

namespace client::frontend {
namespace {

// The menu comes up once the fonts are there; then the start page opens.
class BuildMenuOnce {
public:
    void operator()(engine::World& w) {
        // The flag is set before the work, so each later run ends here. The run conditions sit
        // outside this call: until the fonts are ready and the menu state is on, the flag stays
        // unset and the one build is still to come.
        if (std::exchange(built_, true)) return;
        build_menu_at_start(w);
        // The menu is spawned by the queue: the page opened below must find it to close it, or
        // it stays under the page and Back builds a second one over it.
        w.apply_commands();
        const auto* start = w.get_resource<StartPage>();
        // The worlds panel opens itself at start when it is the page.
        if (!start || !start->page) return;
        if (*start->page == PAGE_SERVERS) shell::open_screen(w, "servers");
        if (*start->page == PAGE_SETTINGS) shell::open_screen(w, "settings");
    }

private:
    bool built_ = false;
};

void insert_resolver(engine::World& w) { w.insert_resource(HostResolver{}); }

// A missing Motion resource counts as full motion, so the dust and the glow stand still only when
// another setting has been stored.
bool moving(engine::World& w) {
    const auto* m = w.get_resource<ui::Motion>();
    return !m || *m == ui::Motion::Full;
}

}  // namespace

void FrontendPlugin::build(engine::App& app) const {
    using engine::system;
    add_name_dialog_plugin(app);
    engine::World& w = app.world();
    // A name setting put in before this plugin wins over player_name.
    if (!w.has_resource<shell::NameSetting>()) app.insert_resource(shell::NameSetting{player_name});
    app.insert_resource(start);
    w.init_resource<MenuHints>();

    app.add_systems(engine::Startup, engine::chain(system("client::frontend::insert_resolver", insert_resolver),
                                                   system("client::frontend::load_key_art", load_key_art),
                                                   system("client::frontend::prompt_name_at_start", prompt_name_at_start)));
    app.add_systems(engine::Update,
                    engine::chain(system("client::frontend::build_main_menu", BuildMenuOnce{})
                                      .run_if(engine::resource_exists<ui::FontsReady>())
                                      .run_if(engine::in_state(shell::Screen::Menu)),
                                  system("client::frontend::on_menu_button", on_menu_button),
                                  system("client::frontend::sync_footer_name", sync_footer_name)
                                      .run_if(engine::resource_changed<shell::NameSetting>()),
                                  system("client::frontend::apply_menu_hints", apply_menu_hints),
                                  system("client::frontend::show_key_art", show_key_art),
                                  system("client::frontend::fit_key_art", fit_key_art),
                                  system("client::frontend::fit_side_card", fit_side_card),
                                  system("client::frontend::drift_dust", drift_dust).run_if(moving),
                                  system("client::frontend::pulse_sun_glow", pulse_sun_glow).run_if(moving))
                        .in_set(ui::UI_SET)
                        .after("ui_toolkit::apply_text_edits"));
    app.add_systems(engine::on_exit(shell::Screen::Menu), system("client::frontend::close_menu_on_exit", close_menu_on_exit));
    app.add_plugin(ServersPlugin{});
    // Another plugin may have brought the settings screen already, so it is looked up by name
    // before it is added.
    if (!app.is_added(SettingsScreenPlugin{}.name())) app.add_plugin(SettingsScreenPlugin{});
    add_update_card(app);
    app.add_plugin(UpdatePlugin{});
}

void add_front_end(engine::App& app, StartPage start, std::optional<std::string> player_name,
                   std::optional<game::net::SocketAddr> connect) {
    // With server and name both known nothing is added, and the flow check below is skipped too.
    // Past this line a given server means the name is missing, which is why the prompt is handed
    // the address alone. Without a server the whole front end comes, named or not.
    if (connect && player_name) return;
    // The screens stand in the shell's interface and its screen flow.
    if (!app.is_added(shell::FlowPlugin{}.name())) engine::fatal("client::frontend: add the shell's FlowPlugin before it");
    if (!connect) app.add_plugin(FrontendPlugin{std::move(start), std::move(player_name)});
    else app.add_plugin(NamePromptPlugin{connect});
}

}  // namespace client::frontend
