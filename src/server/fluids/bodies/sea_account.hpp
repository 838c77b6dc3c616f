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

}  // namespace server::fluids
