// The developer method catalogue, row by row as the developer tools read it.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "server/dev/dev_plugin.hpp"

namespace server_dev_catalogue_test {

namespace {

// Checks the catalogue that server::dev::method_catalogue builds against a hand-written table,
// field for field and in order, once with the weather on and once with it off. A Row holds the
// expected texts and the writes flag of one method; its handler has no column and is checked just
// for being set. One table serves both passes because the weather rows stand at its end, so the
// pass without weather compares a shorter prefix. A method that is added, dropped, moved or
// reworded in the catalogue needs the same change at the same place in the table.
struct Row {
    // The three texts are views of string literals, which live as long as the program, so the
    // constexpr table can point at them without owning anything.
    std::string_view name;
    // Compared character for character, so spacing and punctuation count. The rows use raw strings
    // with a ~ in the delimiter, which lets quotes and parentheses stand in a text without
    // escapes.
    std::string_view doc;
    // Sample parameters as JSON text, {} where the sample passes none. The test compares the text
    // and neither parses it nor calls the method with it.
    std::string_view example;
    // Expected to be true for a method that changes something. One that can both read and set,
    // such as world.rules, is marked true as well.
    bool writes;
};

// Every row in catalogue order; the last three are listed only with the weather on.
constexpr Row ROWS[] = {
        {"bridge.metrics",
         R"~(Recent timings, process marks, counters, <= 32 client rows)~",
         R"~({})~", false},
        {"game.edit_result",
         R"~(A player's retained edit outcome; absent history is unknown, never accepted)~",
         R"~({"player_id":1,"sequence":1})~", false},
        {"methods",
         R"~(Every method: [{name, doc, example, writes}])~",
         R"~({})~", false},
        {"bridge.info",
         R"~(Identity)~",
         R"~({})~", false},
        {"bridge.control",
         R"~(Control)~",
         R"~({})~", false},
        {"dev.whoami",
         R"~(This process: {pid, kind, name, world})~",
         R"~({})~", false},
        {"status",
         R"~(Ticks, pause, clients, chunks and last 10 s tick_ms {p50,p99})~",
         R"~({})~", false},
        {"perf.live",
         R"~(Dashboard perf since the previous call (M1 §4.2))~",
         R"~({})~", false},
        {"game.get_block",
         R"~({pos} -> {id, name, solid, fluid_level, fluid_mass, loaded}; a chunk that is not loaded reads as generated)~",
         R"~({"pos": [0, 64, 0]})~", false},
        {"game.set_block",
         R"~({pos, block} -> {queued, apply_tick}: pins the chunk, writes once server_tick >= apply_tick; no player rules; skips debris cells, displaces water; "water" pours a block into air)~",
         R"~({"pos": [0, 150, 0], "block": "stone"})~", true},
        {"game.fill",
         R"~({min, max, block} -> {queued, apply_tick}: like game.set_block for every cell of the box (<= 32768 cells, <= 64 chunks); block "water" fills its air cells)~",
         R"~({"min": [0, 150, 0], "max": [2, 152, 2], "block": "planks"})~", true},
        {"game.fluid_levels",
         R"~({min, max} -> {total_mass, wet_cells, active_cells, mean_surface, columns?} (<= 64^3 cells; 4096 = 1 block): surface = y + mass / 4096 of the top wet cell; columns (<= 32x32) rows by z)~",
         R"~({"min": [0, 60, 0], "max": [7, 70, 7]})~", false},
        {"game.reach",
         R"~({x, z} -> {id, natural} | {id, s, c0, q, stage, out, coupled, pending, ema, chunks} | {none}: river piece at (x, z))~",
         R"~({"x": 0, "z": 0})~", false},
        {"game.pin",
         R"~({min, max} -> {pinned, loaded}: loads and pins the chunks overlapping the box (<= 64); unpinned chunks with no player near are not resident)~",
         R"~({"min": [0, 32, 0], "max": [40, 100, 40]})~", true},
        {"game.describe_region",
         R"~({min, max, ascii?} -> {counts{name: n}, water_cells, surface{min_y, max_y}, debris, layers?[{y, rows}], legend} (<= 64^3 cells): rows by z, a glyph per x; '.' is air)~",
         R"~({"min": [0, 60, 0], "max": [7, 70, 7], "ascii": true})~", false},
        {"game.teleport",
         R"~({player_id, pos, yaw?, pitch?} -> {ok}: moves the player's feet to pos, zeroes its velocity and queued inputs; its client snaps without a correction)~",
         R"~({"player_id": 1, "pos": [0.5, 150, 0.5]})~", true},
        {"game.players",
         R"~([{player_id, pos, spectator, connected_s}])~",
         R"~({})~", false},
        {"game.chunk_stats",
         R"~({resident, edited, pinned, pending, tasks, colliders, fluid_chunks, per_client[{player_id, sent, in_flight}]})~",
         R"~({})~", false},
        {"game.metrics",
         R"~(A live server-metrics.json snapshot)~",
         R"~({})~", false},
        {"game.hash",
         R"~({min?, max?} -> {blocks, fluid, debris, schedule, creatures?, combined} (hex) over the chunks overlapping the box (all without one): edited blocks, wet mass, bodies, pending items, herds (absent and not combined without one); 0 when empty)~",
         R"~({})~", false},
        {"game.spawn_test_body",
         R"~({pos, size, vel?} -> {id}: fills the box pos..pos+size-1 (<= 4096 cells, <= 32 per axis) with stone and spawns it as one debris body at vel m/s (<= 100))~",
         R"~({"pos": [0, 150, 0], "size": [2, 2, 2], "vel": [1, 0, 0]})~", true},
        {"game.debris_near",
         R"~({pos, radius} -> [{id, voxels, pos, rot, tilt_deg, state, age_ticks, speed, min_cell_y}] by id: bodies whose centre of mass is within radius m; state awake | held | frozen)~",
         R"~({"pos": [0, 150, 0], "radius": 16})~", false},
        {"sim.pause",
         R"~(Pauses the world simulation -> {paused, sim_tick, pending_steps, server_tick}; players, edits and streaming keep running)~",
         R"~({})~", true},
        {"sim.resume",
         R"~(Runs the simulation every tick again -> {paused, sim_tick, pending_steps, server_tick})~",
         R"~({})~", true},
        {"sim.status",
         R"~({paused, sim_tick, pending_steps, server_tick})~",
         R"~({})~", false},
        {"sim.step",
         R"~({ticks} (<= 38400) -> sim.status + target_tick: pauses and queues the ticks (64 Hz); done once sim_tick >= target_tick (devtool --wait-tick))~",
         R"~({"ticks": 64})~", true},
        {"game.break",
         R"~({min, max, cause} -> {queued, refused}: pins the box's chunks (<= 32768 cells, <= 64 chunks) and breaks each solid cell to air from the next sim tick, cause impact | blast | burn | fire (fire into each air cell) | expire (rubble only))~",
         R"~({"min": [0, 60, 0], "max": [2, 62, 2], "cause": "blast"})~", true},
        {"sim.levels",
         R"~({cp?, distance?, pin?} -> {distance, columns, transitions, resumes, paused_work, paused_bodies, level?, d?} (§4.6): distance 0 = unlimited or 2..=32; pin [cx, cz] replaces game.pin's column (null: back), both next sim tick; cp [x, y, z] (a chunk) adds its level and d)~",
         R"~({"distance": 8, "pin": [0, 0], "cp": [9, 2, 0]})~", true},
        {"tnt.ignite",
         R"~({pos} -> {queued}: writes tnt_lit at pos as a dev edit (no player rules; a 256-tick fuse) at the next apply_edits)~",
         R"~({"pos": [0, 65, 0]})~", true},
        {"fire.ignite",
         R"~({pos} -> {queued}: fire into an air cell as a dev edit at the next apply_edits (no flammable neighbour needed))~",
         R"~({"pos": [6, 150, 6]})~", true},
        {"world.rules",
         R"~({fire_spread?, creatures?} -> the rules (creatures when on): reads or sets them (level.json at the next save))~",
         R"~({"fire_spread": false})~", true},
        {"world.time",
         R"~({day_fraction?, day_len_s?, paused?} -> {day_fraction, day_len_s, paused}: reads or sets the day clock (AdminCmd bounds; all or nothing))~",
         R"~({"day_fraction": 0.5})~", true},
        {"tool.cannon",
         R"~({from, dir} -> {queued}: a 60 m/s cannonball at `from` (m) along `dir`, next sim tick; errors if its start (r 0.25 m) meets a solid cell, debris or a waiting tool)~",
         R"~({"from": [40.5, 160.5, 40.5], "dir": [1, 0, 0]})~", true},
        {"tool.wreck",
         R"~({anchor, dir} -> {queued, start}: a wrecking ball (r 0.5 m, 4100 kg, rope 6 m) hung under the anchor, 60° back from dir, next sim tick; errors: anchor not solid or solid below, rope or ball blocked)~",
         R"~({"anchor": [2, 150, 2], "dir": [1, 0, 0]})~", true},
        {"creature.spawn",
         R"~({kind, pos, size?, calves?} -> {herd, ids}; <= 24 per 128-m cell)~",
         R"~({"kind": 0, "pos": [0, 65, 0]})~", true},
        {"creature.list",
         R"~({near, radius} | {min, max} -> rows by id)~",
         R"~({"near": [0, 64, 0], "radius": 64})~", false},
        {"creature.get",
         R"~({id} -> row, brain, needs, herd)~",
         R"~({"id": "8000000000000000:0"})~", false},
        {"creature.clear",
         R"~({min, max}: tombstones herds inside)~",
         R"~({"min": [0, 0, 0], "max": [9, 99, 9]})~", true},
        {"creature.focus",
         R"~({pos} | {}: lab tier anchor)~",
         R"~({})~", true},
        {"creature.threat",
         R"~({pos, vel} | {pos, chase, speed, stop_m?, stand_after_flee_s?} | {})~",
         R"~({})~", true},
        {"creature.blind",
         R"~({on}: senses off)~",
         R"~({"on": false})~", true},
        {"weather.get",
         R"~({x, z} -> {wtick, k, cover, tau, rain, temp, wind: [u, v], wet, held, force}: W at world (x, z) m now, the area's storms included; held: tile has S_k; force: kind or null)~",
         R"~({"x": 8, "z": 8})~", false},
        {"weather.force",
         R"~({kind: clear|overcast|rain|shower, mm_h?, secs?} -> {kind, mm_h, until_k}: steps from 90 s on up to until_k = k + LEAD + secs/30 get overcast tau 27, rain|shower tau 150 at mm_h 0.1..=100 (2|15); secs 0..=86400 (600; 0 ends))~",
         R"~({"kind": "rain"})~", true},
        {"weather.storm",
         R"~({x, z, radius?, secs?} -> {id, radius, until_k}: a still mature thunderstorm (strength 1, top Y1400) at world (x, z) m, radius 16..=4080 m (48); in the steps joined from 60-90 s on up to until_k = k + LEAD + secs/30 it strikes and is in the storm list (W's and clients': its cloud: tau ~1000 within 0.98 radius, rain 40 mm/h within 0.75); lab only: it is appended to the storm lists clients receive, not to the sim's cells, so the server's physics does not wet or cool the ground under it; secs 0..=86400 (600; 0 ends))~",
         R"~({"x": 8000, "z": 8000})~", true},
};

// Must equal the number of weather rows closing ROWS: weather.get, weather.force and
// weather.storm. A weather row added to the table needs this raised with it, or the pass without
// weather would expect that row too.
constexpr std::size_t WEATHER_ROWS = 3;

// Each pass compares the length first and then walks the catalogue and the table by the same
// index, so a method in the wrong place fails even if its own texts are right.
TEST(DevCatalogue, RowsTextsAndOrderWithAndWithoutTheWeather) {
    for (const bool weather : {true, false}) {
        // The same row can fail in both passes; the trace says which of the two a failure belongs
        // to.
        SCOPED_TRACE(weather ? "weather on" : "weather off");
        // The records are reached through pointers below, so the catalogue is kept in a local for
        // the whole pass.
        const auto catalogue = server::dev::method_catalogue(weather);
        // The table has 44 rows: 44 are expected with the weather on, and 44 - 3 = 41 with it off.
        // The creature rows lie before the cut and are expected in both passes.
        const std::size_t expected = std::size(ROWS) - (weather ? 0 : WEATHER_ROWS);
        // Fatal on purpose: the loop indexes both sequences up to this length, and a shorter
        // catalogue would be read past its end.
        ASSERT_EQ(catalogue.records.size(), expected);
        for (std::size_t i = 0; i < expected; ++i) {
            const auto& got = *catalogue.records[i];
            const Row& want = ROWS[i];
            // Names the expected row for the checks on the texts and the flag, whose own messages
            // would show two strings or two booleans without saying which method they belong to.
            SCOPED_TRACE(std::string(want.name));
            // The row number in the message counts from 1. After an insertion or a removal the
            // rows behind it fail as well, so the first failing number is the one that shows where
            // the two lists part.
            EXPECT_EQ(got.name, want.name) << "row " << i + 1;
            EXPECT_EQ(got.doc, want.doc);
            EXPECT_EQ(got.example, want.example);
            EXPECT_EQ(got.writes, want.writes);
            // The table cannot say which function belongs to a row, so this just makes sure that a
            // listed method has something to run.
            EXPECT_NE(got.handler, nullptr);
        }
    }
}

}  // namespace

}  // namespace server_dev_catalogue_test
