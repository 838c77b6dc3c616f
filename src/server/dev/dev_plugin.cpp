/*
 * Builds the table that maps method names to handlers and schedules the system that runs queued
 * calls. Rows are grouped in constant tables, which method_catalogue flattens into one registry;
 * DevPlugin::build stores that registry as a resource when the app is put together. From then on
 * run_dev_calls drains the bridge's queue in the Last schedule, and count_call tallies calls in
 * the metrics. A handler can be reached by name only through a row in a table that
 * method_catalogue lists.
 */
#include "server/dev/dev_plugin.hpp"

#include "engine/conditions.hpp"
#include "game/devbridge/control.hpp"
#include "server/dev/bridge_stats.hpp"
#include "server/dev/control.hpp"
#include "server/dev/creature_methods.hpp"
#include "server/dev/destruction_methods.hpp"
#include "server/dev/edit_results.hpp"
#include "server/dev/perf.hpp"
#include "server/dev/query.hpp"
#include "server/dev/reach_method.hpp"
#include "server/dev/tool_methods.hpp"
#include "server/dev/world_hash.hpp"
#include "server/metrics/report/record.hpp"
#include "server/persistence/final_save.hpp"
#include "server/runtime/control.hpp"
#include "server/runtime/tick_order.hpp"
#include "server/weather/dev_methods.hpp"
#include "server/weather/sim.hpp"

namespace server::dev {

using game::devbridge::MethodRecord;

namespace {

// The core methods, then one table per owner, in catalogue order. The weather's table is empty
// with the weather off.
constexpr MethodRecord CORE[] = {
    {"bridge.metrics", bridge_stats_report,
     "Recent timings, process marks, counters, <= 32 client rows",
     "{}", false},
    {"game.edit_result", game_edit_result,
     "A player's retained edit outcome; absent history is unknown, never accepted",
     R"({"player_id":1,"sequence":1})", false},
    {"methods", game::devbridge::list_methods,
     "Every method: [{name, doc, example, writes}]",
     "{}", false},
    {"bridge.info", game::devbridge::bridge_info,
     "Identity",
     "{}", false},
    {"bridge.control", game::devbridge::handle_control_request,
     "Control",
     "{}", false},
    {"dev.whoami", dev_whoami,
     "This process: {pid, kind, name, world}",
     "{}", false},
    {"status", server_status,
     "Ticks, pause, clients, chunks and last 10 s tick_ms {p50,p99}",
     "{}", false},
    {"perf.live", perf_live,
     "Dashboard perf since the previous call (M1 §4.2)",
     "{}", false},
    {"game.get_block", game_get_block,
     "{pos} -> {id, name, solid, fluid_level, fluid_mass, loaded}; a chunk that is not loaded reads as generated",
     R"({"pos": [0, 64, 0]})", false},
    {"game.set_block", game_set_block,
     R"({pos, block} -> {queued, apply_tick}: pins the chunk, writes once server_tick >= apply_tick; no player rules; skips debris cells, displaces water; "water" pours a block into air)",
     R"({"pos": [0, 150, 0], "block": "stone"})", true},
    {"game.fill", game_fill,
     R"({min, max, block} -> {queued, apply_tick}: like game.set_block for every cell of the box (<= 32768 cells, <= 64 chunks); block "water" fills its air cells)",
     R"({"min": [0, 150, 0], "max": [2, 152, 2], "block": "planks"})", true},
    {"game.fluid_levels", game_fluid_levels,
     "{min, max} -> {total_mass, wet_cells, active_cells, mean_surface, columns?} (<= 64^3 cells; 4096 = 1 block): surface = y + mass / 4096 of the top wet cell; columns (<= 32x32) rows by z",
     R"({"min": [0, 60, 0], "max": [7, 70, 7]})", false},
    {"game.reach", game_reach,
     "{x, z} -> {id, natural} | {id, s, c0, q, stage, out, coupled, pending, ema, chunks} | {none}: river piece at (x, z)",
     R"({"x": 0, "z": 0})", false},
    {"game.pin", game_pin,
     "{min, max} -> {pinned, loaded}: loads and pins the chunks overlapping the box (<= 64); unpinned chunks with no player near are not resident",
     R"({"min": [0, 32, 0], "max": [40, 100, 40]})", true},
    {"game.describe_region", game_describe_region,
     "{min, max, ascii?} -> {counts{name: n}, water_cells, surface{min_y, max_y}, debris, layers?[{y, rows}], legend} (<= 64^3 cells): rows by z, a glyph per x; '.' is air",
     R"({"min": [0, 60, 0], "max": [7, 70, 7], "ascii": true})", false},
    {"game.teleport", game_teleport,
     "{player_id, pos, yaw?, pitch?} -> {ok}: moves the player's feet to pos, zeroes its velocity and queued inputs; its client snaps without a correction",
     R"({"player_id": 1, "pos": [0.5, 150, 0.5]})", true},
    {"game.players", game_players,
     "[{player_id, pos, spectator, connected_s}]",
     "{}", false},
    {"game.chunk_stats", game_chunk_stats,
     "{resident, edited, pinned, pending, tasks, colliders, fluid_chunks, per_client[{player_id, sent, in_flight}]}",
     "{}", false},
    {"game.metrics", game_metrics,
     "A live server-metrics.json snapshot",
     "{}", false},
    {"game.hash", game_hash,
     "{min?, max?} -> {blocks, fluid, debris, schedule, creatures?, combined} (hex) over the chunks overlapping the box (all without one): edited blocks, wet mass, bodies, pending items, herds (absent and not combined without one); 0 when empty",
     "{}", false},
    {"game.spawn_test_body", game_spawn_test_body,
     "{pos, size, vel?} -> {id}: fills the box pos..pos+size-1 (<= 4096 cells, <= 32 per axis) with stone and spawns it as one debris body at vel m/s (<= 100)",
     R"({"pos": [0, 150, 0], "size": [2, 2, 2], "vel": [1, 0, 0]})", true},
    {"game.debris_near", game_debris_near,
     "{pos, radius} -> [{id, voxels, pos, rot, tilt_deg, state, age_ticks, speed, min_cell_y}] by id: bodies whose centre of mass is within radius m; state awake | held | frozen",
     R"({"pos": [0, 150, 0], "radius": 16})", false},
    {"sim.pause", sim_pause,
     "Pauses the world simulation -> {paused, sim_tick, pending_steps, server_tick}; players, edits and streaming keep running",
     "{}", true},
    {"sim.resume", sim_resume,
     "Runs the simulation every tick again -> {paused, sim_tick, pending_steps, server_tick}",
     "{}", true},
    {"sim.status", sim_status,
     "{paused, sim_tick, pending_steps, server_tick}",
     "{}", false},
    {"sim.step", sim_step,
     "{ticks} (<= 38400) -> sim.status + target_tick: pauses and queues the ticks (64 Hz); done once sim_tick >= target_tick (devtool --wait-tick)",
     R"({"ticks": 64})", true},
};
// A row holds the name, the handler, the doc text, an example of the parameters as JSON and the
// writes flag. The limits appear in the doc as plain numbers, so changing them in the handler
// means changing them here too. The example box runs from 0 to 2, 60 to 62 and 0 to 2 with both
// ends included, which is 27 cells.
constexpr MethodRecord BREAK[] = {
    {"game.break", game_break,
     "{min, max, cause} -> {queued, refused}: pins the box's chunks (<= 32768 cells, <= 64 chunks) and breaks each solid cell to air from the next sim tick, cause impact | blast | burn | fire (fire into each air cell) | expire (rubble only)",
     R"({"min": [0, 60, 0], "max": [2, 62, 2], "cause": "blast"})", true},
};
// The writes flag belongs to the method and not to a single call. It is true here because distance
// and pin change state, though the doc also allows a call that gives just cp.
constexpr MethodRecord LEVELS[] = {
    {"sim.levels", sim_levels,
     "{cp?, distance?, pin?} -> {distance, columns, transitions, resumes, paused_work, paused_bodies, level?, d?} (§4.6): distance 0 = unlimited or 2..=32; pin [cx, cz] replaces game.pin's column (null: back), both next sim tick; cp [x, y, z] (a chunk) adds its level and d",
     R"({"distance": 8, "pin": [0, 0], "cp": [9, 2, 0]})", true},
};
// The reply comes before the block is written, so a caller that reads the cell straight away may
// still see the old block. At the 64 Hz named by sim.step, a fuse of 256 ticks lasts 4 s.
constexpr MethodRecord TNT[] = {
    {"tnt.ignite", tnt_ignite,
     "{pos} -> {queued}: writes tnt_lit at pos as a dev edit (no player rules; a 256-tick fuse) at the next apply_edits",
     R"({"pos": [0, 65, 0]})", true},
};
// Both handlers live with the break method but act at different times: fire.ignite queues an edit
// for later, while world.rules has changed the rules by the time it replies. An empty object is a
// valid world.rules call and returns the current rules. fire.ignite refuses a cell that holds
// anything but air at the time of the call.
constexpr MethodRecord FIRE[] = {
    {"fire.ignite", fire_ignite,
     "{pos} -> {queued}: fire into an air cell as a dev edit at the next apply_edits (no flammable neighbour needed)",
     R"({"pos": [6, 150, 6]})", true},
    {"world.rules", world_rules,
     "{fire_spread?, creatures?} -> the rules (creatures when on): reads or sets them (level.json at the next save)",
     R"({"fire_spread": false})", true},
};
// The question marks in the doc mean that each key may be left out, as the example does by sending
// day_fraction alone.
constexpr MethodRecord TIME[] = {
    {"world.time", world_time,
     "{day_fraction?, day_len_s?, paused?} -> {day_fraction, day_len_s, paused}: reads or sets the day clock (AdminCmd bounds; all or nothing)",
     R"({"day_fraction": 0.5})", true},
};
// `from` is a point in metres, not a cell. In the example the centre sits at 40.5 on each
// horizontal axis, so a ball of radius 0.25 spans 40.25 to 40.75 and stays inside one cell. At 60
// m/s and 64 ticks a second it covers about 0.94 m in its first tick.
constexpr MethodRecord CANNON[] = {
    {"tool.cannon", tool_cannon,
     "{from, dir} -> {queued}: a 60 m/s cannonball at `from` (m) along `dir`, next sim tick; errors if its start (r 0.25 m) meets a solid cell, debris or a waiting tool",
     R"({"from": [40.5, 160.5, 40.5], "dir": [1, 0, 0]})", true},
};
// Here `anchor` names a cell, in whole numbers, where tool.cannon takes a point. By the errors
// listed, that cell must be solid and the one below it must not be.
constexpr MethodRecord WRECK[] = {
    {"tool.wreck", tool_wreck,
     "{anchor, dir} -> {queued, start}: a wrecking ball (r 0.5 m, 4100 kg, rope 6 m) hung under the anchor, 60° back from dir, next sim tick; errors: anchor not solid or solid below, rope or ball blocked",
     R"({"anchor": [2, 150, 2], "dir": [1, 0, 0]})", true},
};

// Handed to the bridge's drain as a callback. Without a MetricsRecord resource nothing is counted,
// and the missing record is not treated as an error.
void count_call(engine::World& world) {
    if (auto* record = world.get_resource_mut<metrics::MetricsRecord>()) ++record->devtools_calls;
}

}  // namespace

// The order of the list is the catalogue order, so moving a table moves its methods in listings.
// The creature and weather tables come from functions because their owners build them; weather
// stands last, so switching it off shifts no other method.
game::devbridge::MethodRegistry method_catalogue(bool weather_on) {
    return game::devbridge::flatten_method_tables({CORE, BREAK, LEVELS, TNT, FIRE, TIME, CANNON, WRECK, creature_methods(),
                                                   world_weather::weather_methods(weather_on)});
}

// The drain's result is dropped on purpose, as a system has nobody to return it to.
void run_dev_calls(engine::World& world) { static_cast<void>(game::devbridge::drain_bridge_calls(world, count_call)); }

void DevPlugin::build(engine::App& app) const {
    // Whether weather is on is read once, here. WeatherSim must therefore be in the world before
    // this plugin is built; inserted later, it would leave the weather methods out of the
    // catalogue.
    app.insert_resource(method_catalogue(app.world().get_resource<world_weather::WeatherSim>() != nullptr));
    // Autosave and the exit are plain ordering constraints, while the debris landing step uses
    // before_if_present, so a server without that system can still be scheduled. The run condition
    // looks for the DevBridge resource when the system is due, so without a bridge the system is
    // skipped.
    app.add_systems(engine::Last, engine::system(std::string(PROCESS_BRIDGE_CALLS), run_dev_calls)
                                      .before(persistence::AUTOSAVE_REGIONS)
                                      .before_if_present(system_names::LAND_DEBRIS_AT_STOP)
                                      .before(runtime::EXIT_ON_SHUTDOWN)
                                      .run_if(engine::resource_exists<game::devbridge::DevBridge>()));
}

}  // namespace server::dev
