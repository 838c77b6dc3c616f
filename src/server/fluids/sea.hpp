#pragma once
// The sea as simulated water: a sea chunk is materialised from its generated water when water
// activity reaches it (every unit booked into `sea_base`), its stepped cells and the cells it
// flowed into are pinned back to sea level after each apply, its faces towards unmaterialised
// sea are pinned a few a tick, and a block edit that opens or closes a cell keeps the account
// right and materialises the sea beside the opening.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "server/fluids/fluid_world.hpp"

namespace server::world {
class World;
}

namespace server::fluids {

// The face pinning spends 1024 a face and stops once more than this is spent.
inline constexpr std::uint64_t SEA_FACE_BUDGET = 4096;
inline constexpr std::uint64_t SEA_FACE_COST = 1024;

enum class Unmaterialised : std::uint8_t { None, Generated, Sea };

// What a loaded chunk's generated water still waits as: none once it is in the fluid store.
Unmaterialised unmaterialised_water_kind(const FluidWorld& fluid, const world::World& world, ChunkPos key);

// Materialises the chunk's generated water; false when it has none to materialise. Lake and
// river water is not materialised by this server (false).
bool sea_room(FluidWorld& fluid, world::World& world, ChunkPos key);

// Adds to the sea account, saturating at the top with an error line.
void sea_base_credit(FluidWorld& fluid, std::uint64_t mass);
// Takes from it; what it cannot cover sets it to 0 with the error line `what`.
void sea_base_debit(FluidWorld& fluid, std::uint64_t mass, const char* what, BlockPos at);

using InSimRange = std::function<bool(ChunkPos)>;

// Face lists: sorted by chunk, one entry a chunk with the masks joined.
void sort_merge_faces(std::vector<SeaFace>& faces);
// Where a round-robin walk over the list starts: the first entry at or after the cursor, which
// is cleared.
std::size_t face_walk_start(const std::vector<SeaFace>& faces, std::optional<ChunkPos>& cursor);

// After the apply of a fluid tick: the stepped sea chunks and the sea chunks they flowed into
// back at sea level, then the listed sea faces pinned within the face budget.
void sea_pass(FluidWorld& fluid, const world::World& world, const InSimRange& in_range);

// The water-body side of an edit that made the cell solid (`closed`) or open.
void sea_block_edit(FluidWorld& fluid, world::World& world, BlockPos cell, bool closed);

// A chunk loaded with saved water whose generated water is sea only is a sea chunk again: its
// water is booked as materialised sea instead of poured, and it is watched for its revert.
void adopt_loaded_sea_chunk(FluidWorld& fluid, const world::World& world, ChunkPos key);

// A sea chunk that left the world with `mass` in its cells: the account gives the mass up and
// the chunk is no longer watched.
void forget_unloaded_sea_chunk(FluidWorld& fluid, ChunkPos key, std::uint64_t mass);

// The mass the sea, lake and river accounts hold in the cells: what entered less what left.
std::int64_t sea_account_net(const FluidWorld& fluid);

}  // namespace server::fluids
