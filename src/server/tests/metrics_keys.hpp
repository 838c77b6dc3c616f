/*
 * Holds the expected shape of the metrics report as one table and reads the actual shape out of a
 * parsed document, so that a test can compare the two. A test walks report_sections(), passes each
 * pointer to keys_at() and compares the result with the entry's keys. Both sides are sorted with
 * the same ordering, so the vectors can be compared directly and a missing, extra or renamed key
 * makes them differ. The table is built on the first call and is read-only afterwards. Only key
 * names are covered; the values under them are left to the tests.
 */
#pragma once
// The key sets of the metrics report's sections, as the report's readers name them, and a
// reader of a document's key set at a pointer.
#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/json/value.hpp"

namespace server_test {

// One object of the report and the exact set of keys it must have. It is a plain aggregate, so a
// table entry is written as a pointer and a list, with the flag added only where it is needed. The
// comparison is for equality and not for inclusion: a key added to the report has to be added here
// too.
struct SectionKeys {
    // Also the string to show in a failure, since it alone identifies the entry. keys_at() takes
    // an empty pointer as the whole document.
    std::string pointer;            // the object, as a JSON pointer into the report
    // May be written in any order, because report_sections() sorts it. Each key must be written
    // once: sorting keeps duplicates, while an object yields a key a single time, so a doubled
    // entry could not match.
    std::vector<std::string> keys;
    // Set for "/worst_tick" alone. Before a tick has been timed that member is null, so keys_at()
    // returns no key list for it. A test on a world that has run no ticks has to allow for this; a
    // test on a real run can ignore the flag.
    bool timed_ticks_only = false;  // an object only once the runner has timed a tick
};

// Named by its pointer: without a printer the test framework prints the value's bytes, the
// padding after the flag among them, which no one wrote.
inline void PrintTo(const SectionKeys& s, std::ostream* os) { *os << '"' << s.pointer << '"'; }

// Every object of the report whose keys are fixed, with its keys sorted.
inline const std::vector<SectionKeys>& report_sections() {
    // The lambda lets the table be changed while it is built and const from then on. As a local
    // static it is initialised once, even if several threads make the first call together, and
    // since the function is inline every source file that includes this header shares the one
    // table.
    static const std::vector<SectionKeys> sections = [] {
        // A nested object needs two edits: its name in the parent's list and an entry of its own.
        // For example "drr" stands in the list of "/fluid", and "/fluid/drr" lists "regions_max"
        // and "wait_max". With only the first, the name is checked but not what lies under it.
        // That is the case for "sim", "clients" and the "rejected" of "/edits", which have no
        // entry here; the process test checks the spans under "sim" against the runtime's own span
        // list.
        std::vector<SectionKeys> all = {
        {"",
         {"backlog",  "balls",          "blast",         "breaks",        "catchup_updates", "chunks",
          "clean_shutdown", "clients",  "clients_peak",  "collapse",      "colliders",       "creature_net",
          "creatures", "deadline_resets", "debris",      "dev",           "devtools",        "duration_s",
          "edits",    "entities",       "errors",        "far_fires",     "fire",            "fluid",
          "fuses",    "fx",             "host",          "impact",        "levels",          "lod",
          "loose",    "machine",        "mem",           "memory",        "overload",        "period_ms",
          "physics",  "pings",          "players",       "rubble",        "schedule",        "schema",
          "server_chunk_kbps", "sim",   "slow",          "startup_ms",    "status",          "structural",
          "tick_ms",  "tops",           "updates",       "water",         "weather",         "world",
          "worldgen", "worst_tick",     "wreck"}},
        {"/chunks", {"encodes", "generated", "resident_peak", "sent"}},
        {"/colliders", {"built", "held_peak", "sync_builds"}},
        {"/debris",
         {"awake_peak", "falling", "forced", "impact", "intact", "live_end", "lost", "max_awake_age_s", "paused",
          "quarantined", "rubble", "settle", "shattered", "spawned", "spent", "unloaded", "voxel_balance",
          "voxels_detached"}},
        {"/dev", {"skipped_debris"}},
        {"/devtools", {"calls"}},
        {"/edits", {"accepted", "rejected"}},
        {"/errors", {"log_errors", "log_warnings", "stray_packets"}},
        {"/loose", {"falling", "falls", "landed"}},
        {"/machine", {"busy_end", "busy_start"}},
        {"/memory", {"rss_end_mb", "rss_peak_mb"}},
        {"/overload", {"lake_table_late", "reach_table_late"}},
        {"/period_ms", {"max", "p50", "p99"}},
        {"/physics", {"admit", "float"}},
        {"/physics/admit",
         {"cells_max", "pieces", "tools_dropped", "tools_held", "tools_waiting", "tools_waiting_max", "wait_max"}},
        {"/physics/float", {"floating_max", "forced"}},
        {"/server_chunk_kbps", {"max"}},
        {"/structural", {"checks", "deferred", "jobs", "nodes", "overflow_ticks", "queued", "seeds"}},
        {"/structural/jobs", {"committed", "nodes_max", "running", "started", "unloaded", "wait_max"}},
        {"/structural/nodes", {"max", "p99", "samples"}},
        {"/tick_ms", {"max", "overruns", "p50", "p99", "samples"}},
        {"/world",
         {"edited_chunks", "edited_hash", "loaded_edited_chunks", "loaded_edited_hash", "save_errors", "save_ms",
          "saved"}},
        // The fluid section with the report's two additions, "compact" and "mem".
        {"/fluid",
         {"active_cells_peak", "age_max",          "compact",        "current_bytes",   "deferred",
          "displaced",         "drained",          "drains",         "drr",             "due_backlog",
          "first_quiet_step",  "fluid_chunks",     "gen_materialised", "ghost_deferred", "held_edits",
          "lake_in",           "lake_level_changes", "lake_net",     "lake_out",        "lake_table_us",
          "lake_tables_queued", "lakes",           "lakes_touched",  "map_chunks_max",  "mass_error",
          "mem",               "open",             "outputs_len_max", "player_water",   "poured",
          "reach",             "revert",           "river_in",       "river_out",       "sea",
          "sea_materialised",  "skipped",          "snapshot_ms",    "sourced",         "springs",
          "surface",           "total_mass",       "wet_cells"}},
        {"/fluid/compact", {"compacted", "decoded", "freed", "waiting_max"}},
        {"/fluid/mem", {"compact", "dense", "settled", "settled_bytes_mean"}},
        {"/fluid/drr", {"regions_max", "wait_max"}},
        {"/fluid/held_edits", {"held", "wait_max"}},
        {"/fluid/lake_table_us", {"max", "p50", "p99", "samples"}},
        {"/fluid/open", {"opened", "wait_max", "waiting", "waiting_max"}},
        {"/fluid/player_water", {"lake_net_max", "max", "now", "river_net_max"}},
        {"/fluid/reach",
         {"asleep",          "backwater",        "batch_us_max",   "closure_chunks_max", "closures",
          "created",         "dev_records",      "error",          "held_clamped",       "held_max",
          "lake_face_out",   "ledger",           "load_ms",        "load_tables",        "mismatch",
          "natural_face_in", "natural_face_out", "pending_max",    "poured",             "records",
          "records_max",     "retired",          "river_face_in",  "river_face_out",     "sea_face_out",
          "stage_changes",   "table_us_max",     "table_us_mean",  "table_wait_max",     "tables"}},
        {"/fluid/reach/ledger",
         {"bypass", "created", "delivered", "drawn", "head", "held_clamped", "lake", "materialised", "paused_in",
          "paused_out", "retired", "runoff", "sea", "seep", "tail"}},
        {"/fluid/revert", {"checks", "components", "gen_chunks_max", "regen_ms_max", "reverted"}},
        {"/fluid/sea",
         {"chunks", "clamp_in", "clamp_out", "deferred", "materialised", "materialised_mass", "queued",
          "reverted_mass", "sea_base"}},
        {"/fluid/surface",
         {"adopted", "awake_columns", "held", "landing_in", "lip_in", "lip_out", "mass", "owned_columns",
          "released", "steps", "tiles", "tiles_max"}},
        // The thirty sections of their owners.
        {"/breaks", {"age_max", "applied", "bytes", "deferred", "due_backlog"}},
        {"/collapse", {"bytes", "waits"}},
        {"/fx", {"bytes", "coalesced", "dropped", "far_bytes", "far_dropped", "far_sent", "over_cap", "sent"}},
        {"/impact", {"breaks", "events", "shatters", "stale", "waited", "waited_run", "waiting", "waiting_max"}},
        // The schedule publishes its per-class figures under each class.
        {"/schedule", {"age_max", "deferred", "due_backlog", "fire", "fuse", "parked_wait_max", "rubble"}},
        {"/schedule/fire", {"late_max", "pending", "run", "scheduled", "stale"}},
        {"/schedule/fuse", {"late_max", "pending", "run", "scheduled", "stale"}},
        {"/schedule/rubble", {"late_max", "pending", "run", "scheduled", "stale"}},
        {"/blast",
         {"age_max", "cells", "chained", "count", "deferred", "due_backlog", "merged", "steps", "steps_tick_max"}},
        {"/fuses", {"exploded", "pending", "primed", "stale"}},
        {"/fire", {"active_peak", "burnt", "extinguished", "ignited"}},
        {"/far_fires", {"build_us_max", "over_cap", "scanned"}},
        {"/balls", {"bytes_tick_max", "fired", "live_peak", "spent"}},
        {"/wreck", {"cut", "live_peak", "swung"}},
        {"/rubble", {"expired", "max_age_s"}},
        {"/levels", {"active", "paused", "paused_bodies", "paused_work", "resumes", "slow", "transitions"}},
        {"/lod",
         {"bytes", "cache_hits", "cached", "computed", "sessions", "tasks_max", "tiles_sent", "unacked_max",
          "unloads"}},
        {"/players", {"boat_ticks", "pushed_ticks"}},
        {"/status", {"limited", "malformed", "replies"}},
        {"/pings", {"bytes", "rounds"}},
        {"/tops", {"bytes", "columns", "dropped", "ignored", "requests"}},
        {"/host", {"ignored", "paused_s"}},
        {"/backlog", {"blast", "breaks", "debris", "fire", "fluid", "schedule", "structural", "surface"}},
        {"/backlog/blast", {"age_max", "pending", "regions", "run", "wait_max"}},
        {"/backlog/breaks", {"age_max", "pending", "run", "wait_max"}},
        {"/backlog/fire", {"age_max", "pending", "regions", "run", "wait_max"}},
        {"/backlog/fluid", {"age_max", "pending", "run", "wait_max"}},
        {"/backlog/schedule", {"age_max", "pending", "regions", "run", "wait_max"}},
        {"/backlog/surface", {"age_max", "pending", "run", "wait_max"}},
        {"/slow", {"msgs", "regions_slowed_max"}},
        {"/mem", {"host_load_max", "notices"}},
        {"/creatures",
         {"acts", "disk_hash", "dormant_after", "dormant_herds", "evals", "far", "herds", "live", "materialise_queue_max",
          "materialised", "mid", "near", "rays", "records", "records_hash", "resident", "soak", "store_kb",
          "stretch_max", "think_wait_p99", "thinks"}},
        {"/creatures/acts", {"red_deer", "red_fox"}},
        {"/creatures/acts/red_deer", {"alert", "eat", "none", "pounce", "rest", "sleep", "sniff", "watch"}},
        {"/creatures/acts/red_fox", {"alert", "eat", "none", "pounce", "rest", "sleep", "sniff", "watch"}},
        {"/creatures/soak",
         {"below_floor", "checked", "in_solid", "near_peak", "resident_p50", "resident_samples", "stuck_share",
          "stuck_windows", "water_s_max"}},
        {"/creature_net", {"bytes", "factor_min", "hides", "reveals", "shown"}},
        {"/weather",
         {"catchup", "delta_bytes", "dropped", "k", "key_bytes", "lead", "lightning", "net", "spun", "statics",
          "statics_ms_per_tile", "step", "storms", "storms_evicted", "tiles", "us_per_cell_step", "waits"}},
        {"/weather/net",
         {"anchors", "bytes", "client_bytes_max", "clients", "deltas", "keys", "lists", "msgs", "queued", "rewindows"}},
        {"/weather/lightning", {"blocks", "due", "far", "ignitions", "in_flight", "players", "sends", "strikes"}},
        {"/worst_tick", {"at_s", "ms", "schedules_ms", "spans", "tick", "untimed_ms"}, true},
        {"/worldgen", {"busy_share", "chunk_us", "columns_max", "columns_per_chunk_column", "task_us"}},
        {"/water", {"cells_moved"}},
        {"/entities", {"creatures", "debris", "players"}},
        };
        // The lists above are grouped for reading and not strictly ordered: "clean_shutdown" comes
        // after "chunks" in the first one. The loop variable has to be a reference, or only copies
        // would be sorted and the comparison with keys_at() would fail.
        for (SectionKeys& s : all) std::sort(s.keys.begin(), s.keys.end());
        return all;
    }();
    // The reference stays valid until the program's statics are destroyed, so callers can loop
    // over it without a copy.
    return sections;
}

// The keys of the object at the pointer; none when there is no object there.
inline std::optional<std::vector<std::string>> keys_at(const base::json::Value& doc, const std::string& pointer) {
    // Only borrows from the document, which has to outlive this call; the keys returned are copies
    // and do not depend on it.
    const base::json::Value* v = pointer.empty() ? &doc : doc.at_pointer(pointer);
    // The null test must come first, since is_object() is called through the pointer. A member
    // that exists but is null, a number or an array also ends here. An empty object does not: it
    // returns an empty list, so a caller can tell "no object" from "an object without keys".
    if (v == nullptr || !v->is_object()) return std::nullopt;
    std::vector<std::string> keys;
    // as_object() can be dereferenced without another test because the check above has ruled out
    // the other kinds of value.
    for (const auto& [k, value] : *v->as_object()) keys.push_back(k);
    // Uses the same ordering as the table, so the order in which a document stores its members has
    // no effect on the comparison.
    std::sort(keys.begin(), keys.end());
    return keys;
}

}  // namespace server_test
