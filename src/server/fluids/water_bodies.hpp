#pragma once
// The water bodies' systems in the fluid tick: the sea pass and the sea revert after each apply,
// the edit hook after the tick's writers, and the frames of reverted chunks sent whole again.
#include <span>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "engine/app.hpp"
#include "game/protocol/world_msg.hpp"
#include "server/fluids/cells/openings.hpp"
#include "server/fluids/bodies/sea.hpp"
#include "server/fluids/reaches/water_table_jobs.hpp"
#include "server/fluids/wire/send.hpp"
#include "voxel_core/chunk_set.hpp"
#include "voxel_core/fluid/fluid_chunk.hpp"

namespace server::world {
struct ChunkChanges;
class World;
}  // namespace server::world

namespace server::fluids {

inline constexpr std::string_view WATER_BODIES = "server::fluids::water_bodies_system";

// Materialises a loaded chunk's generated water: the sea's through the sea, lake and river
// water through river materialisation; false when it has none to materialise or must wait.
bool sea_room(FluidSim& fluid, world::World& world, ChunkPos key);

// Whether the chunk's generated lake and river water could become cells now, as `sea_room` would
// make it: waiting while a lake of its group has no tables yet (they are asked for) or a reach
// of it waits for its own; never for a lake without a basin. Ready for any other chunk.
LakeTables generated_water_ready(FluidSim& fluid, const world::World& world, ChunkPos key);

// Opens a chunk of the fluid resource from its generated water (the server world null: nothing
// opens). A chunk that waits for its lakes' tables keeps `cell` to wake once it has water.
ChunkOpener generated_opener(FluidSim& fluid, world::World* world);

// The water-body side of an edit that made the cell solid (`closed`) or open: the sea's account
// and the generated water beside an opening, materialised through `generated_opener`.
void sea_block_edit(FluidSim& fluid, world::World& world, BlockPos cell, bool closed);

// The chunks that waited for a lake's table or a pending reach, asked again: a chunk that
// materialises wakes the cells it was asked from; one that still waits lists itself again.
void materialise_waiting_chunks(FluidSim& fluid, world::World& world);

// After the apply of a fluid tick: the sea pass, the ghost faces, the lake steps and the revert.
void water_body_passes(FluidSim& fluid, world::World& chunks, const InSimRange& in_range, engine::TaskPool* pool);

// Registered by the fluids plugin, after the system that finishes the fluid tick and before the
// level window.
void add_water_body_systems(engine::App& app);

// The tick's solidity edits through the water-body hook.
void water_body_edits(FluidSim& fluid, world::World& world, const world::ChunkChanges& changes);

// A pour of one full cell into the cell, now: generated water there that is not cells yet
// becomes cells first; when it cannot (its lakes wait for their tables, or have no basin) the
// pour is dropped. False when nothing was poured.
bool pour_into_water(FluidSim& fluid, world::World& world, BlockPos cell);

// The tick's pours of the dev edits.
void water_body_pours(FluidSim& fluid, world::World& world, std::span<const BlockPos> pours);

// Reverted chunks this client holds come again as whole chunks with their generated water, so
// no whole fluid frame of them is owed any more.
void drop_reverted_frames(const WaterBodies& bodies, FluidSession& s, const voxel_core::ChunkPosSet& known);

// The "sea" and "revert" sections of the fluid metrics.
void add_sea_metrics(const FluidSim& fluid, base::json::Value& section);

}  // namespace server::fluids
