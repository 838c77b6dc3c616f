/*
 * Runs the client's side of an update from the menu. ReadUpdateConfig decides whether updates are
 * on and, if so, starts the updater and inserts UpdateState and UpdaterLink, whose presence
 * switches on the systems that run each frame. A press either asks the updater for a download or
 * inserts a Guard, which polls until no other copy of the game runs and then leads to
 * restart_into_update. States set here go through the updater's shared state and come back by way
 * of UpdateStateCopy, so the card has a single source.
 */
#include "client/frontend/update_systems.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/utf8.hpp"
#include "client/frontend/update_card.hpp"
#include "client/frontend/update_report.hpp"
#include "client/shell/flow_types.hpp"
#include "client/shell/relaunch.hpp"
#include "client/ui/kit.hpp"
#include "engine/conditions.hpp"
#include "engine/log.hpp"
#include "engine/stages.hpp"
#include "engine/state.hpp"
#include "engine/time.hpp"
#include "platform/fd.hpp"
#include "platform/paths.hpp"
#include "platform/resources.hpp"
#include "ui_toolkit/interaction.hpp"
#include "updater/feed.hpp"

namespace client::frontend {
namespace {

// The least time between two process checks while a Guard exists.
constexpr double POLL_SECONDS = 0.5;
// After this long the wait ends in a Busy failure, which a new press can retry.
constexpr double WAIT_LIMIT_SECONDS = 30.0;

double now_secs(engine::World& w) {
    const auto* clock = w.get_resource<engine::RealTime>();
    return clock ? clock->elapsed_secs() : 0.0;
}

// ReadUpdateConfig inserts UpdateState together with the link, so systems under this condition
// read UpdateState without checking for it.
bool update_flow_runs(engine::World& w) {
    if (!w.has_resource<UpdaterLink>()) return false;
    const auto* s = w.get_resource<engine::State<shell::Screen>>();
    return s && s->current == shell::Screen::Menu;
}

bool guard_waits(engine::World& w) { return w.has_resource<Guard>(); }

// Sets the updater's shared state; the copy follows on its next generation.
void publish(engine::World& w, UpdateState state) {
    updater::publish_state(*w.resource<UpdaterLink>().handle.shared, std::move(state));
}

}  // namespace

std::string source_debug(const updater::SourceLocation& source) {
    if (const auto* s = std::get_if<updater::HttpsSource>(&source)) return "Https(" + updater::quoted(s->url) + ")";
    if (const auto* s = std::get_if<updater::HttpSource>(&source)) return "Loopback(" + updater::quoted(s->url) + ")";
    return "Folder(" + updater::quoted(std::get<updater::FolderSource>(source).folder.string()) + ")";
}

// The first check that fails decides the text. An automated run is turned away unless a test hook
// is set, since the hooks are there to drive updates in such runs.
UpdateConfig check_update_config(const std::optional<updater::InstallInfo>& install, bool automated,
                                 const UpdateHooks& hooks, const updater::SourceEnvironment& env) {
    if (!install) return std::string("not installed");
    if (automated && !hooks.report && !hooks.auto_press) return std::string("automated run");
    const auto path = install->app_folder / updater::UPDATE_CONFIG;
    auto text = platform::read_file(path, 1 << 20);
    // A file that can't be read or is not UTF-8 is reported in the same format as a refusal from
    // the parser.
    const auto off = [](std::string message) {
        return updater::format_config_refusal({updater::ConfigRefusal::Kind::Off, std::move(message)});
    };
    if (!text) return off(fmt::format("{}: {}", path.string(), platform::read_failure_reason(text.error(), path)));
    if (!base::utf8_valid(*text)) return off(fmt::format("{}: stream did not contain valid UTF-8", path.string()));
    auto read = updater::read_update_config(*text, env);
    if (const auto* refusal = std::get_if<updater::ConfigRefusal>(&read)) return updater::format_config_refusal(*refusal);
    return std::get<updater::SourceLocation>(read);
}

// Only hooks that are set are passed on. The report path is joined to its flag with "=", while
// --exit-after and its number are two separate arguments.
std::vector<std::string> update_relaunch_args(const UpdateHooks& hooks, bool automated) {
    std::vector<std::string> args;
    if (hooks.report) args.push_back("--update-report=" + hooks.report->string());
    if (hooks.auto_press) args.push_back("--update-auto");
    if (automated) args.insert(args.end(), {"--exit-after", "30"});
    return args;
}

void ReadUpdateConfig::operator()(engine::World& w) {
    if (w.has_resource<UpdateState>()) done_ = true;
    // Marked done before the checks run, so a refusal also holds for the rest of the process and
    // coming back to the menu does not check again.
    if (std::exchange(done_, true)) return;
    const auto* launch = w.get_resource<shell::LaunchOptions>();
    const bool automated = launch && launch->automated;
    const UpdateHooks hooks = w.has_resource<UpdateHooks>() ? w.resource<UpdateHooks>() : UpdateHooks{};
    std::optional<updater::InstallInfo> install;
    // If the program's own path can't be found, `install` stays empty and the result is "not
    // installed".
    if (auto exe = platform::executable_path()) install = updater::locate_install(*exe);
    const UpdateConfig config = check_update_config(install, automated, hooks, updater::SourceEnvironment::from_process());
    if (const auto* reason = std::get_if<std::string>(&config)) {
        engine::log::info("update", "disabled ({})", *reason);
        return;
    }
    const auto& source = std::get<updater::SourceLocation>(config);
    // `install` has a value here, since check_update_config returns a reason when it is empty.
    engine::log::info("update", "checking {} (installed {})", source_debug(source), install->version);
    updater::UpdaterHandle handle = updater::spawn_updater(install->root, source);
    auto [generation, first] = updater::next_state_after(*handle.shared, std::nullopt);
    w.insert_resource(std::move(first));
    w.insert_resource(UpdateStateGeneration{generation});
    const std::filesystem::path folder = install->app_folder;
    const std::uint32_t pid = platform::process_id();
    // The folder and the process id are captured by value because the link keeps this function
    // long after the locals are gone.
    w.insert_resource(UpdaterLink{std::move(handle), update_relaunch_args(hooks, automated), std::nullopt,
                                  [folder, pid] { return updater::find_game_processes(folder, pid); }});
}

// Several presses in one frame count as one, and presses during a running wait are dropped.
void handle_update_press(engine::World& w) {
    bool pressed = false;
    for ([[maybe_unused]] const UpdatePress& p : w.read<UpdatePress>()) pressed = true;
    if (!pressed || w.has_resource<Guard>()) return;
    auto& link = w.resource_mut<UpdaterLink>();
    // The last request has had no answer yet: one made at generation 7 blocks further presses
    // until the updater reaches 8.
    if (link.restart_mark && *link.restart_mark == link.generation()) return;
    const UpdateState& s = w.resource<UpdateState>();
    const auto download = [&] {
        // Marked before sending. The updater may publish a new state at once, and a mark taken
        // after that would match the new generation and block the next press.
        link.restart_mark = link.generation();
        (void)link.handle.commands.send(updater::StartDownload{});  // a gone thread takes nothing more
    };
    const auto guard = [&] {
        const double now = now_secs(w);
        // The Guard keeps its own copy of the release, as UpdateState may be replaced during the
        // wait. With `next_poll` set to now, the first check comes on the next run of
        // wait_for_game_processes.
        w.insert_resource(Guard{*s.release, now, now});
    };
    switch (s.kind) {
        case UpdateKind::Available: download(); break;
        case UpdateKind::Ready: guard(); break;
        case UpdateKind::Failed:
            // Only a failed download is fetched again. After a failed apply or a wait that ran
            // out, the release is already there, so the press goes back to waiting.
            if (s.stage == updater::FailStage::Download) download();
            else if ((s.stage == updater::FailStage::Apply || s.stage == updater::FailStage::Busy) && s.release) guard();
            break;
        default: break;
    }
}

void wait_for_game_processes(engine::World& w) {
    const double now = now_secs(w);
    Guard& g = w.resource_mut<Guard>();
    if (now < g.next_poll) return;
    g.next_poll = now + POLL_SECONDS;
    const std::vector<updater::GameProcess> others = w.resource<UpdaterLink>().process_check();
    engine::Commands c = w.commands();
    // Tested before the time limit, so a process that ends just in time still leads to the
    // restart.
    if (others.empty()) {
        c.remove_resource<Guard>();
        w.queue([](engine::World& world) { restart_into_update(world); });
        return;
    }
    // With a wait begun at 100.0 s, the first poll at or after 130.0 s gives up.
    if (now - g.since >= WAIT_LIMIT_SECONDS) {
        // Copied out first, because `g` refers into the resource that is about to be removed.
        Release release = g.release;
        c.remove_resource<Guard>();
        publish(w, UpdateState::failed("a game process is still running", std::move(release), updater::FailStage::Busy));
        return;
    }
    const bool other_window = !updater::lists_server(others);
    const UpdateState& s = w.resource<UpdateState>();
    // Published only when something differs, so that repeated polls with the same result do not
    // set the state anew.
    if (s.kind != UpdateKind::Waiting || s.other_window != other_window) publish(w, UpdateState::waiting(g.release, other_window));
}

void restart_into_update(engine::World& w) {
    auto* link = w.get_resource_mut<UpdaterLink>();
    if (!link) return;
    // Read before the command goes out, so an answer that comes at once leaves the mark behind the
    // current generation and later presses get through.
    const std::uint32_t generation = link->generation();
    const std::optional<shell::RelaunchWindow> placement = shell::save_relaunch_placement(w);
    const auto* launch = w.get_resource<shell::LaunchOptions>();
    const std::vector<std::string> args = shell::relaunch_args(shell::RelaunchMenu{}, placement, launch ? launch->data_dir : std::nullopt,
                                                               launch ? launch->settings : std::nullopt);
    engine::log::info("update", "restart with {}", fmt::join(args, " "));
    std::vector<std::string> full = args;
    full.insert(full.end(), link->hook_args.begin(), link->hook_args.end());
    (void)link->handle.commands.send(updater::ApplyAndRestart{std::move(full)});  // a gone thread takes nothing more
    link->restart_mark = generation;
}

// Waits out the frame in which the state changed, then looks for the enabled button. If there is
// none, the flag stays unset and the next frame tries again. Each flag is set once and never
// cleared, so a second Available state is not pressed.
void AutoPressUpdate::operator()(engine::World& w) {
    const auto* hooks = w.get_resource<UpdateHooks>();
    if (!hooks || !hooks->auto_press || w.resource_changed<UpdateState>()) return;
    const UpdateState& s = w.resource<UpdateState>();
    bool* flag = nullptr;
    std::string_view label;
    if (s.kind == UpdateKind::Available && !pressed_available_) flag = &pressed_available_, label = "Update";
    else if (s.kind == UpdateKind::Ready && !pressed_ready_) flag = &pressed_ready_, label = "Restart to update";
    else return;
    engine::Entity target = engine::Entity::none();
    w.each<const ui::UiId>([&](engine::Entity e, const ui::UiId& id) {
        if (target.is_none() && id.text == "update.button" && !w.has<ui_toolkit::InteractionDisabled>(e)) target = e;
    });
    if (target.is_none()) return;
    engine::log::info("update", "--update-auto presses update.button ({})", label);
    w.send(ui_toolkit::Activate{target});
    *flag = true;
}

void UpdatePlugin::build(engine::App& app) const {
    using engine::system;
    engine::World& w = app.world();
    // Hooks inserted before the plugin is built are kept.
    if (!w.has_resource<UpdateHooks>()) app.insert_resource(UpdateHooks{});
    app.add_systems(engine::Startup, system("client::frontend::start_update_report", start_update_report));
    app.add_systems(engine::on_enter(shell::Screen::Menu), system("client::frontend::read_update_config", ReadUpdateConfig{}));
    // The order matters: a state the wait publishes is copied in the same frame, a press is judged
    // against that fresh copy, and the card is updated last.
    app.add_systems(engine::Update,
                    engine::chain(system("client::frontend::wait_for_game_processes", wait_for_game_processes).run_if(guard_waits),
                                  system("client::frontend::sync_update_state", UpdateStateCopy{}),
                                  system("client::frontend::handle_update_press", handle_update_press))
                        .run_if(update_flow_runs)
                        .before("client::frontend::update_card"));
    app.add_systems(engine::PostUpdate, engine::chain(system("client::frontend::report_state_changes", ReportStateChanges{}),
                                                      system("client::frontend::auto_press_update", AutoPressUpdate{}))
                                            .run_if(update_flow_runs));
    // Runs in the last stage, so it sees exit requests sent earlier in the same frame.
    app.add_systems(engine::Last, system("client::frontend::report_exit", ReportExit{}));
}

}  // namespace client::frontend
