#pragma once
// The sea as simulated water: a sea chunk is materialised from its generated water when water
// activity reaches it (every unit booked into `sea_base`), its stepped cells and the cells it
// flowed into are pinned back to sea level after each apply, its faces towards unmaterialised
// sea are pinned a few a tick, and a block edit that opens or closes a cell keeps the account
// right and materialises the sea beside the opening.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "server/fluids/bodies/materialise.hpp"
#include "server/fluids/state/fluid_sim.hpp"
#include "server/fluids/cells/openings.hpp"
#include "server/fluids/cells/unmaterialised.hpp"
#include "server/fluids/wire/wire.hpp"

namespace server::world {
class World;
}

namespace server::fluids {

// The face pinning spends 1024 a face and stops once more than this is spent.
inline constexpr std::uint64_t SEA_FACE_BUDGET = 4096;
inline constexpr std::uint64_t SEA_FACE_COST = 1024;

// Materialises a sea chunk from its generated water (every unit booked into `sea_base`); false
// when the chunk's water is not unmaterialised sea.
bool materialise_sea_chunk(Materialise into, std::set<ChunkPos>& sea_chunks, world::World& world, ChunkPos key);

using InSimRange = std::function<bool(ChunkPos)>;

// Face lists: sorted by chunk, one entry a chunk with the masks joined.
void sort_merge_faces(std::vector<SeaFace>& faces);
// Where a round-robin walk over the list starts: the first entry at or after the cursor, which
// is cleared.
std::size_t face_walk_start(const std::vector<SeaFace>& faces, std::optional<ChunkPos>& cursor);

// After the apply of a fluid tick: the stepped sea chunks and the sea chunks they flowed into
// back at sea level, then the listed sea faces pinned within the face budget.
void sea_pass(WaterBodies& bodies, ChangedCells out, const CellStepState& step, const std::set<ChunkPos>& sea_chunks,
              const world::World& world, const InSimRange& in_range);

// The sea's side of an edit that made the cell solid (`closed`) or open: a cell under
// materialised sea keeps the account right, and the generated water beside an opening is opened
// through `open` (a chunk that must wait keeps the cell to wake).
void sea_cell_edit(ChangedCells out, WaterBodies& bodies, OpeningState& openings, const std::set<ChunkPos>& generated_chunks,
                   world::World& world, BlockPos cell, bool closed, const ChunkOpener& open);

// A chunk loaded with saved water whose generated water is sea only is a sea chunk again: its
// water is booked as materialised sea instead of poured, and it is watched for its revert.
void adopt_loaded_sea_chunk(WaterBodies& bodies, MassAccounts& accounts, std::set<ChunkPos>& sea_chunks,
                            const voxel_core::fluid::FluidWorld& cells, std::uint64_t tick, const world::World& world,
                            ChunkPos key);

// A sea chunk that left the world with `mass` in its cells: the account gives the mass up and
// the chunk is no longer watched.
void forget_unloaded_sea_chunk(WaterBodies& bodies, SeaBlockChecks& checks, std::set<ChunkPos>& sea_chunks, ChunkPos key,
                               std::uint64_t mass);

// The mass the sea, lake and river accounts hold in the cells: what entered less what left.
std::int64_t sea_account_net(const WaterBodies& bodies, const ReachWorld& reaches, const RiverBodies& rivers);

}  // namespace server::fluids
