/*
 * Takes the client out of a local world one step at a time, so that frames keep running while it
 * waits. begin_quit inserts Quitting, and each run of quit_world then takes that resource out,
 * acts on the stage it holds and puts it back with the stage that follows. In play with a window,
 * the path goes through hiding the interface, the picture and its thumbnail; otherwise it starts
 * at the stopping of the server. Both end in await_exit, which prints the timings and relaunches
 * or exits. The time stamps that the steps leave on LocalServer feed the play time and the timing
 * line.
 */
#include "client/singleplayer/quit.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "client/app/quit_marker.hpp"
#include "client/app/window.hpp"
#include "client/app/window_images.hpp"
#include "client/shell/flow_types.hpp"
#include "client/singleplayer/store.hpp"
#include "client/singleplayer/thumbs.hpp"
#include "client/ui/fonts.hpp"
#include "client/ui/kit.hpp"
#include "client/ui/shell_types.hpp"
#include "engine/hierarchy.hpp"
#include "engine/log.hpp"
#include "engine/state.hpp"
#include "game/client_net_plugin.hpp"
#include "platform/paths.hpp"
#include "ui_toolkit/style/style.hpp"

namespace client::singleplayer {
namespace fs = std::filesystem;
using engine::World;

namespace {

// -1 stands for a moment that never came, which keeps it apart from a real 0. Moments in the wrong
// order give 0, and fractions are cut off: 1.9996 s reads 1999.
std::int64_t ms_between(const std::optional<Clock::time_point>& from, const std::optional<Clock::time_point>& to) {
    if (!from || !to) return -1;
    if (*to < *from) return 0;
    return std::chrono::duration_cast<std::chrono::milliseconds>(*to - *from).count();
}

bool playing(const World& w) {
    const auto* s = w.get_resource<engine::State<shell::Screen>>();
    return s && s->current == shell::Screen::Playing;
}

// Hides every visible root node of the interface for the picture, and every node below one
// that is set visible on its own: such a node shows through its hidden root (the F3 statistics do).
std::vector<engine::Entity> hide_interface(World& w) {
    // A node with a parent counts only when set Visible itself, as the others follow their root; a
    // root counts unless it is already Hidden. Nodes hidden beforehand stay out of the list, so
    // show_interface cannot reveal them.
    std::vector<engine::Entity> hidden;
    w.each<const ui_toolkit::Node>([&](engine::Entity e, const ui_toolkit::Node&) {
        const auto* vis = w.get<ui_toolkit::VisibilityC>(e);
        const auto mode = vis ? vis->value : ui_toolkit::Visibility::Inherited;
        if (w.get<engine::ChildOf>(e) ? mode != ui_toolkit::Visibility::Visible : mode == ui_toolkit::Visibility::Hidden) return;
        hidden.push_back(e);
    });
    for (const engine::Entity e : hidden) w.commands().entity(e).insert(ui_toolkit::VisibilityC{ui_toolkit::Visibility::Hidden});
    w.apply_commands();
    return hidden;
}

// Must get the list that hide_interface returned. A root goes back to Inherited even if it was set
// Visible, since without a parent both show it. The list is emptied at the end, so a second call
// changes nothing.
void show_interface(World& w, std::vector<engine::Entity>& hidden) {
    // Only nodes set visible on their own were hidden below a root; they get that back.
    for (const engine::Entity e : hidden) {
        // Frames pass between hiding and showing, and a node may have been despawned in them.
        if (!w.is_alive(e) || !w.get<ui_toolkit::VisibilityC>(e)) continue;
        const auto mode = w.get<engine::ChildOf>(e) ? ui_toolkit::Visibility::Visible : ui_toolkit::Visibility::Inherited;
        w.commands().entity(e).insert(ui_toolkit::VisibilityC{mode});
    }
    w.apply_commands();
    hidden.clear();
}

// A full-window root centres the dialog and lies above the rest through its z-index. Without the
// fonts there is no notice, and the quit goes on.
void show_saving_notice(World& w) {
    const auto* fonts = w.get_resource<ui::UiFonts>();
    if (!fonts) return;
    ui_toolkit::Node n;
    n.width = ui_toolkit::Val::percent(100);
    n.height = ui_toolkit::Val::percent(100);
    n.position_type = ui_toolkit::PositionType::Absolute;
    n.justify_content = ui_toolkit::JustifyContent::Center;
    n.align_items = ui_toolkit::AlignItems::Center;
    engine::Commands c = w.commands();
    const engine::Entity root = ui::spawn_node({c, engine::Entity::none()}, n);
    c.entity(root).insert(ui_toolkit::GlobalZIndex{200});
    ui::dialog({c, root}, *fonts, "sp.saving", "Saving world\xE2\x80\xA6", "The world is saved before the game leaves it.", {});
    w.apply_commands();
}

// The play time is written before the server is told to stop, and a failed write is only logged:
// it must not keep the world from being saved. Without a server the next stage finds nothing to
// wait for and finishes at once.
QuitStage stop_server(World& w) {
    auto* server = w.get_resource_mut<LocalServer>();
    const Clock::time_point now = Clock::now();
    if (!server) return QuitAwaitExit{now};
    const std::uint64_t played = seconds_played(*server, now);
    if (auto updated = update_world_record(server->folder, played); !updated)
        engine::log::warn(SP_LOG, "{}: {}", server->folder.string(), updated.error().message);
    server->close_stdin();
    // Ends the quit_ms figure and starts saved_ms, so it belongs right after the closing of stdin.
    server->stdin_closed_at = Clock::now();
    if (auto* net = w.get_resource_mut<game::net::NetClient>(); net && net->transport) net->transport->disconnect();
    show_saving_notice(w);
    // The clock is read afresh, so the time spent on the record and the notice does not come off
    // the server's 30 s.
    return QuitAwaitExit{Clock::now()};
}

// Returns the stage unchanged, with its first time stamp, while the server still runs within the
// limit. After that everything below happens once.
QuitStage await_exit(World& w, const QuitAwaitExit& stage, QuitTarget target) {
    auto* server = w.get_resource_mut<LocalServer>();
    bool killed = false;
    // A server that stops by itself with a failure has reported its final save as failed (a full
    // disk, a read-only folder): the run must not end as if the world were saved.
    bool unsaved = false;
    if (server) {
        const auto status = server->poll_exit();
        if (!status && Clock::now() - stage.since < STOP_LIMIT) return stage;
        if (!status) {
            server->reap();
            killed = true;
            engine::log::warn(SP_LOG, "the world server did not stop within 30 s and was killed");
        } else if (!status->success()) {
            unsaved = true;
            engine::log::warn(SP_LOG, "the world server ended with {}: the world may not be saved (see {})",
                              exit_status_text(*status), (server->folder / "server.log").string());
        }
        // Stamped after a kill too, so saved_ms then shows the wait of about 30000 rather than -1.
        server->saved_at = Clock::now();
    }
    // Without the server record the figures it holds are unknown, and each reads -1.
    const std::string line = server ? timing_line(*server) : "singleplayer: spawn_ms=-1 listening_ms=-1 welcome_ms=-1 loaded_ms=-1 quit_ms=-1 saved_ms=-1";
    // The logger gets the tag as its own argument, so the tag, the colon and the space are cut
    // from the front of the line. Standard output gets the line whole.
    engine::log::info(SP_LOG, "{}", std::string_view(line).substr(SP_LOG.size() + 2));
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
    if (killed) w.send(ui::Toast{"The world server did not stop in time; recent changes may be lost", ui::ToastKind::Warning});
    switch (target) {
        // A script that runs the client can tell from status 1 that the world may not be saved.
        case QuitTarget::Exit: w.send(killed || unsaved ? engine::AppExit::error(1) : engine::AppExit::success()); break;
        case QuitTarget::Reopen:
            leave_for(w, shell::RelaunchSingleplayer{server ? server->folder : fs::path(), true});
            break;
        case QuitTarget::Menu: {
            shell::RelaunchMenu menu{"worlds", std::nullopt};
            // The notice travels with the relaunch, because this client's own interface goes away
            // with it.
            if (killed || unsaved) menu.notice = "The last session may not have been saved";
            leave_for(w, menu);
            break;
        }
    }
    // No branch of quit_world matches this stage, so the line, the toast and the relaunch are not
    // repeated in frames that still run.
    return QuitDone{};
}

}  // namespace

// Counts up to the moment the quit was asked for, so waiting for the picture is not play time.
// Loaded at 10 s and quit at 75.9 s gives 65. A load that finished after the quit was asked for
// gives 0.
std::uint64_t seconds_played(const LocalServer& s, Clock::time_point now) {
    if (!s.loaded_at) return 0;
    const Clock::time_point end = s.quit_at.value_or(now);
    if (*s.loaded_at > end) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(end - *s.loaded_at).count());
}

// After the spawn time, each figure runs from the stamp before it, not from the start. A quit
// during loading gives loaded_ms=-1, while quit_ms and saved_ms still hold real values.
std::string timing_line(const LocalServer& s) {
    const auto spawn_ms = std::chrono::duration_cast<std::chrono::milliseconds>(s.spawn_time).count();
    return fmt::format("singleplayer: spawn_ms={} listening_ms={} welcome_ms={} loaded_ms={} quit_ms={} saved_ms={}",
                       spawn_ms > 0 ? spawn_ms : 0, ms_between(s.started, s.listening_at),
                       ms_between(s.listening_at, s.welcome_at), ms_between(s.welcome_at, s.loaded_at),
                       ms_between(s.quit_at, s.stdin_closed_at), ms_between(s.stdin_closed_at, s.saved_at));
}

// A second call changes neither the target nor quit_at, so the first request wins and callers may
// repeat it every frame.
void begin_quit(World& w, QuitTarget target) {
    if (w.has_resource<Quitting>()) return;
    auto* server = w.get_resource_mut<LocalServer>();
    if (!server) return;
    server->quit_at = Clock::now();
    w.insert_resource(shell::LeavingGame{});
    Quitting q;
    q.target = target;
    w.insert_resource(std::move(q));
    app::mark_quit_requested(w);
}

void quit_world(World& w) {
    // Held outside the world while a stage runs, so the stages can change the world freely without
    // a reference into it going stale. Every path from here must reach the insert at the end, or
    // the quit stops halfway.
    auto taken = w.remove_resource<Quitting>();
    if (!taken) return;
    Quitting& q = *taken;
    const Clock::time_point now = Clock::now();
    if (std::holds_alternative<QuitBegin>(q.stage)) {
        // A world still loading, or a run without a window, has no picture worth keeping or none
        // to take.
        if (!playing(w) || !w.has_resource<app::PrimaryWindow>()) {
            q.stage = QuitStopServer{};
        } else {
            // The picture is asked for in the next run, not in this one, so that the hiding comes
            // a frame before the request.
            q.hidden = hide_interface(w);
            q.stage = QuitCapture{};
        }
    } else if (std::holds_alternative<QuitCapture>(q.stage)) {
        // The callback holds its own share of the slot, so a picture that arrives after the wait
        // was given up still has a valid place to land.
        w.init_resource<app::WindowImageRequests>().pending.push_back(
            [slot = q.shot](World&, renderer::image::Rgba8Image image) {
                const std::lock_guard hold(slot->lock);
                slot->image = std::move(image);
            });
        q.stage = QuitAwaitShot{now, 0};
    } else if (auto* shot = std::get_if<QuitAwaitShot>(&q.stage)) {
        std::optional<renderer::image::Rgba8Image> image;
        {
            const std::lock_guard hold(q.shot->lock);
            // The swap empties the slot and keeps the lock short; the picture is then used without
            // it.
            image.swap(q.shot->image);
        }
        // With frames of 1 s, the second poll comes at the 2 s limit but is one short of
        // SHOT_MIN_POLLS, so the wait lasts until the third.
        ++shot->polls;
        // The picture is read back after its frame: on a machine whose frames outlast the limit
        // it needs a few frames whatever the clock says.
        if (image || (now - shot->since >= SHOT_LIMIT && shot->polls >= SHOT_MIN_POLLS)) {
            // Done whether or not a picture came, and before the server is stopped, so that the
            // saving notice is not shown over an interface left hidden.
            show_interface(w, q.hidden);
            const auto* server = w.get_resource<LocalServer>();
            if (image && server && w.has_resource<engine::TaskPools>()) {
                // The job owns the folder path and the pixels, so the worker thread never reads
                // the world.
                auto job = w.resource_mut<engine::TaskPools>().io.spawn(
                    [folder = server->folder, picture = std::move(*image)]() -> base::Status {
                        return write_world_thumbnail(folder, picture);
                    });
                q.stage = QuitAwaitThumb{std::move(job), now};
            } else {
                engine::log::warn("thumbnail", "no screenshot within 2s");
                q.stage = QuitStopServer{};
            }
        }
    } else if (auto* thumb = std::get_if<QuitAwaitThumb>(&q.stage)) {
        if (auto result = thumb->job.poll()) {
            if (!*result) engine::log::warn("thumbnail", "{}", result->error().message);
            q.stage = QuitStopServer{};
        } else if (now - thumb->since >= THUMB_LIMIT) {
            // The thumbnail is not worth a longer wait: the quit moves on without the job's
            // result.
            thumb->job.detach();
            q.stage = QuitStopServer{};
        }
    } else if (std::holds_alternative<QuitStopServer>(q.stage)) {
        q.stage = stop_server(w);
    } else if (auto* exit = std::get_if<QuitAwaitExit>(&q.stage)) {
        q.stage = await_exit(w, *exit, q.target);
    }
    w.insert_resource(std::move(q));
}

void leave_for(World& w, const shell::RelaunchTarget& target) {
    if (!shell::relaunch_client(w, target)) w.send(engine::AppExit::error(1));
}

// The time runs from the first call, not from construction, and 2 s with 500000000 ns makes 2.5 s.
// If no server exists when it is up, the repeated calls start the quit once there is one.
void QuitAfter::operator()(World& w) {
    const Clock::time_point now = Clock::now();
    if (!start_) start_ = now;
    const auto limit = std::chrono::seconds(duration_.seconds) + std::chrono::nanoseconds(duration_.nanos);
    if (now - *start_ >= limit) begin_quit(w, QuitTarget::Exit);
}

}  // namespace client::singleplayer
