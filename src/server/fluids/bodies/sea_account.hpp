#pragma once
// The sea account: the generated mass materialised sea and generated water hold in cells. It
// saturates at both ends, and each end it meets is a fault with an error line.
#include <cstdint>

#include "server/fluids/state/bodies_state.hpp"
#include "voxel_core/chunk.hpp"

namespace server::fluids {

// Adds to the sea account, saturating at the top with an error line.
void sea_base_credit(WaterBodies& bodies, std::uint64_t mass);
// Takes from it; what it cannot cover sets it to 0 with the error line `what`.
void sea_base_debit(WaterBodies& bodies, std::uint64_t mass, const char* what, voxel_core::BlockPos at);

// A sea, lake or river chunk's generated mass credited as it enters the cells, and recorded for it
// (a sea chunk's in the same record as the others').
void sea_base_credit_chunk(WaterBodies& bodies, voxel_core::ChunkPos key, std::uint64_t mass);
// The chunk's recorded credit taken back as it leaves the cells (with the error line `what`
// where the account cannot cover it); false when none is recorded for it.
bool sea_base_debit_chunk(WaterBodies& bodies, voxel_core::ChunkPos key, const char* what);
// A cell under a chunk's generated water that became solid (`closed`) or open: the account and
// the chunk's recorded credit, where it has one, follow its generated mass, as the open cells give
// it again when the chunk is next loaded from its save; with the error line `what` where the
// account cannot cover it.
void sea_base_book_cell(WaterBodies& bodies, voxel_core::ChunkPos key, std::uint64_t mass, bool closed, const char* what,
                        voxel_core::BlockPos at);
// The same for a chunk unloaded holding its water, its credit kept aside until it returns with
// its saved cells (blocks edited since it entered them may make its water give less or more
// now than what the account took), with `lake`, the water its lake columns held.
void sea_base_set_aside_chunk(WaterBodies& bodies, voxel_core::ChunkPos key, const char* what, std::uint64_t lake);
// The first look at the loaded world after a restore: a sea account that differs from the one the
// save held is told once, with both figures. The chunks saved with their cells are all loaded by
// then, and their cells give the account.
void sea_base_check_saved(WaterBodies& bodies);
// The credit kept aside for the chunk, credited and recorded again, and its lake water taken off
// `lake_away`; false when none was kept.
bool sea_base_restore_chunk(WaterBodies& bodies, voxel_core::ChunkPos key);

}  // namespace server::fluids
