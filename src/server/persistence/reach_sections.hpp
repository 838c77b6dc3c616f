#pragma once
// The river reach sections of level.json (`reaches`, `river_net`, `reach_ledger`, `river_faces`)
// read into their typed form. A wrong shape fails the read of level.json with the reader's text;
// entries that are well formed but do not fit the world are left to the reach restore.
#include <cstddef>

#include "base/error.hpp"
#include "base/json/value.hpp"
#include "server/persistence/json_fields.hpp"
#include "server/persistence/level.hpp"
#include "voxel_core/fluid/reach_store.hpp"

namespace server::persistence {

// An object with `a` (two i32) and `piece` (u16), or an array of the two; other keys ignored.
base::Result<voxel_core::worldgen::ReachId> reach_id_read(const base::json::Value& v);
// Ready: [s, stage, ema, quiet_steps, out, inflow]; Pending: [null, stage, ema, quiet_steps,
// pending, due_in, out, inflow].
base::Result<voxel_core::fluid::StoredRecord> stored_record_read(const base::json::Value& v);
// An object of up to fifteen counters, each 0 when missing.
base::Result<voxel_core::fluid::Ledger> ledger_read(const base::json::Value& v);
// `v` and `t` required; `cap` bounds the faces of all columns together.
base::Result<voxel_core::fluid::StoredFaces> stored_faces_read(const base::json::Value& v,
                                                               std::size_t cap = MAX_LIST_ENTRIES);
// `v` and `r` required, `owed` and `edits` empty when missing; `cap` bounds each list and map. An
// owed entry is [chunk x, chunk z, reach key, drop byte (u8), amount], an edit [chunk x, chunk z,
// reach key, changes], as the save writes them.
base::Result<voxel_core::fluid::StoredReaches> stored_reaches_read(const base::json::Value& v,
                                                                   std::size_t cap = MAX_LIST_ENTRIES);

// The four sections as stored; an error names the section ("reaches: missing field `r`").
base::Result<voxel_core::fluid::LevelReachState> read_reach_sections(const WaterSections& water);

// The four sections in the form the readers take back; absent ones stay absent.
WaterSections write_reach_sections(const voxel_core::fluid::LevelReachState& state);

}  // namespace server::persistence
