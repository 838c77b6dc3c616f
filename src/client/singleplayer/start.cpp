#include "client/singleplayer/start.hpp"

#include <fmt/format.h>

#include <variant>

#include "base/utf8.hpp"
#include "client/agent_bridge/pairing.hpp"
#include "client/shell/flow.hpp"
#include "client/shell/flow_types.hpp"
#include "client/shell/paths.hpp"
#include "client/singleplayer/local_server.hpp"
#include "client/singleplayer/quit.hpp"
#include "client/singleplayer/store.hpp"
#include "client/ui/fonts.hpp"
#include "client/ui/kit.hpp"
#include "client/ui/shell_types.hpp"
#include "engine/app.hpp"
#include "engine/log.hpp"
#include "engine/state.hpp"
#include "game/mirror/session.hpp"
#include "platform/paths.hpp"

namespace client::singleplayer {
namespace fs = std::filesystem;
using engine::World;

namespace {

bool automated(const World& w) {
    const auto* launch = w.get_resource<shell::LaunchOptions>();
    return launch && launch->automated;
}

// The server program sits beside the client program.
fs::path server_program(const World& w) {
    fs::path client;
    if (const auto* launch = w.get_resource<shell::LaunchOptions>(); launch && launch->program) {
        client = *launch->program;
    } else if (auto self = platform::executable_path()) {
        client = *self;
    }
    return client.parent_path() / "server";
}

void request_loading(World& w) {
    auto* next = w.get_resource_mut<engine::NextState<shell::Screen>>();
    const auto* now = w.get_resource<engine::State<shell::Screen>>();
    if (!next || !now) return;
    if (now->current != shell::Screen::Loading && !next->pending) next->set(shell::Screen::Loading);
}

// Past its address line the child is still watched: a server killed or crashed under the game
// would otherwise be learnt only when the connection times out, with the screen standing still
// meanwhile. A quit under way waits for the end itself.
void watch_server_end(World& w, LocalServer& server) {
    if (server.end_reported || w.has_resource<Quitting>()) return;
    const auto status = server.poll_exit();
    if (!status) return;
    server.end_reported = true;
    const std::string tail = server_log_tail(server.log_path);
    // The connection's own loss follows; it is this end's, and raises no second dialog.
    w.insert_resource(shell::LeavingGame{});
    const auto* screen = w.get_resource<engine::State<shell::Screen>>();
    if (!screen || screen->current != shell::Screen::Playing) {
        const std::string reason =
            fmt::format("the world server stopped ({}) while the world was loading.\n{}", exit_status_text(*status), tail);
        w.commands().remove_resource<LocalServer>();
        w.queue([reason](World& world) { fail_singleplayer(world, reason); });
        return;
    }
    // The client's own record of the visit is kept: the relaunch that follows skips the quit.
    if (auto updated = update_world_record(server.folder, seconds_played(server, Clock::now())); !updated)
        engine::log::warn(SP_LOG, "{}: {}", server.folder.string(), updated.error().message);
    const std::string reason = fmt::format("the world server stopped ({}).\n{}", exit_status_text(*status), tail);
    engine::log::error(SP_LOG, "{}", reason);
    if (automated(w)) {
        w.send(engine::AppExit::error(1));
        return;
    }
    w.insert_resource(ServerEnded{reason});
}

}  // namespace

fs::path run_worlds_folder(const std::optional<fs::path>& data_dir) {
    if (data_dir) return *data_dir / "worlds";
    return shell::data_paths().worlds;
}

base::Result<fs::path> resolve_singleplayer_world(const fs::path& worlds, std::string_view arg,
                                                  std::optional<std::uint64_t> seed) {
    std::error_code ec;
    const fs::path as_path(arg);
    if (is_world_folder(as_path)) return as_path;
    // A world's name before a folder that holds no world: a world named as some folder where the
    // client starts (build, test) is still the one played.
    if (base::utf8_valid(arg)) {
        for (const WorldSummary& w : list_worlds(worlds))
            if (w.name == arg) return w.folder;
    }
    // Any other folder is taken as meant and refused at the start as no world.
    if (fs::is_directory(as_path, ec)) return as_path;
    // Only a folder comes as bytes that need not be text; a name is shown and stored as text.
    if (!base::utf8_valid(arg))
        return base::fail(base::ErrorKind::InvalidArgument, "no such folder, and a world name must be UTF-8 text");
    return create_world(worlds, arg, seed ? *seed : random_seed());
}

void start_local_server(World& w, const fs::path& folder, bool lan) {
    const auto summary = read_world_summary(folder);
    if (!summary) return fail_singleplayer(w, fmt::format("{} is not a world folder", folder.string()));
    // Held until the log is emptied, so no other start's server can take the world meanwhile.
    std::optional<WorldClaim> claim = claim_world_folder(folder);
    if (!claim) return fail_singleplayer(w, "the world is still saving; try again in a moment");

    LocalServerLaunch launch;
    std::error_code ec;
    const bool exists = fs::is_regular_file(folder / "level.json", ec);
    if (!exists) launch.seed = summary->seed ? *summary->seed : random_seed();
    launch.program = server_program(w);
    launch.folder = folder;
    launch.world_name = summary->name;
    launch.lan = lan;
    if (lan) launch.lan_port = pick_lan_port();
    if (automated(w)) launch.metrics = folder / "server-metrics.json";
    if (const auto* pairing = w.get_resource<agent_bridge::LocalServerPairing>()) {
        launch.devtools = std::pair{pairing->devtools_name, pairing->pairing_id};
    }
    if (const auto* rule = w.get_resource<CreatureRule>()) launch.creatures = *rule;

    if (!fs::exists(launch.program, ec))
        return fail_singleplayer(w, fmt::format("{} is missing next to the game", launch.program.string()));
    auto server = launch_server_process(launch, std::move(*claim));
    if (!server) {
        return fail_singleplayer(w, fmt::format("cannot start {}: {}", launch.program.string(), server.error().message));
    }
    w.remove_resource<CreatureRule>();
    engine::log::info(LOCAL_SERVER_LOG, "pid {} on {}", server->child.pid(), folder.string());
    w.insert_resource(LocalStart{std::nullopt, summary->seed.value_or(launch.seed.value_or(0)), server->started});
    w.insert_resource(std::move(*server));
    request_loading(w);
}

void fail_singleplayer(World& w, std::string_view reason) {
    engine::log::error(SP_LOG, "{}", reason);
    if (automated(w)) {
        w.send(engine::AppExit::error(1));
        return;
    }
    const auto* screen = w.get_resource<engine::State<shell::Screen>>();
    if (screen && screen->current == shell::Screen::Menu && w.has_resource<engine::Messages<ui::Toast>>()) {
        w.send(ui::Toast{fmt::format("Could not start the world: {}", reason), ui::ToastKind::Error});
        return;
    }
    w.insert_resource(StartFailed{std::string(reason)});
}

void watch_local_server(World& w) {
    auto* server = w.get_resource_mut<LocalServer>();
    if (!server) return;
    if (server->connect_issued) return watch_server_end(w, *server);
    const PollResult polled = poll_local_server(*server, Clock::now());
    if (std::holds_alternative<PollPending>(polled)) return;
    if (const auto* ready = std::get_if<PollReady>(&polled)) {
        server->connect_issued = true;
        if (auto* start = w.get_resource_mut<LocalStart>()) start->listening_at = server->listening_at;
        // The menu's name follows its Change name; a run without the menu has the chosen one.
        const auto* setting = w.get_resource<shell::NameSetting>();
        const auto* chosen = w.get_resource<game::mirror::ChosenName>();
        std::string name = "Player";
        if (setting && setting->name && !setting->name->empty()) name = *setting->name;
        else if (chosen && !chosen->name.empty()) name = chosen->name;
        const game::net::SocketAddr address = ready->address;
        w.queue([address, name](World& world) {
            if (auto failed = shell::connect_local_world(world, address, name)) fail_singleplayer(world, *failed);
        });
        return;
    }
    server->reap();
    const std::string reason = std::get<PollFailed>(polled).reason + ".\n" + server_log_tail(server->log_path);
    w.commands().remove_resource<LocalServer>();
    w.queue([reason](World& world) { fail_singleplayer(world, reason); });
}

void show_start_failure(World& w) {
    const auto* failed = w.get_resource<StartFailed>();
    const auto* fonts = w.get_resource<ui::UiFonts>();
    if (!failed || !fonts) return;
    engine::Commands c = w.commands();
    ui::message_dialog(c, *fonts, "sp.failed", "Could not start the world", failed->reason, 0);
    w.commands().remove_resource<StartFailed>();
}

void show_server_end(World& w) {
    const auto* ended = w.get_resource<ServerEnded>();
    const auto* fonts = w.get_resource<ui::UiFonts>();
    if (!ended || !fonts) return;
    // A connection loss seen first has its dialog up already; that one leads back as well.
    if (!w.has_resource<ui::LostDialog>()) {
        engine::Commands c = w.commands();
        ui::message_dialog(c, *fonts, "lost.dialog", "Connection lost",
                           "The connection to the server was lost.\n" + ended->reason, 0);
    }
    w.commands().remove_resource<ServerEnded>();
}

void mark_welcome(World& w) {
    auto* server = w.get_resource_mut<LocalServer>();
    if (server && !server->welcome_at && w.has_resource<game::mirror::ServerWelcome>()) server->welcome_at = Clock::now();
}

void mark_loaded(World& w) {
    if (auto* server = w.get_resource_mut<LocalServer>(); server && !server->loaded_at) server->loaded_at = Clock::now();
}

}  // namespace client::singleplayer
