#pragma once
// Springs and drains: the registry that lists every device by cell and by chunk and counts the
// chunks a spring's water reaches, and the device step that lets the devices of the stepped
// chunks add and take water.
#include "server/fluids/state/fluid_sim.hpp"

namespace server::fluids {

enum class DeviceKind : std::uint8_t { Spring = 0, Drain = 1 };

// Water a device moves a fluid tick, shared among its open faces.
inline constexpr std::int32_t DEVICE_RATE = 256;

// The device of a block id, none for other blocks.
std::optional<DeviceKind> device_of(voxel_core::BlockId block);

// Registers (present) or unregisters a device; twice or unknown is a no-op.
void update_device(DeviceRegistry& registry, DeviceKind kind, BlockPos cell, bool present,
                   const voxel_core::fluid::FluidWorld& store);

// The devices of one edited cell: the old block's leaves first, then the new block's comes.
void update_devices_for_edit(DeviceRegistry& devices, const voxel_core::fluid::FluidWorld& cells, BlockPos cell,
                             voxel_core::BlockId before, voxel_core::BlockId after);

// Every spring and drain of a chunk entering the world, in cell order.
void register_chunk_devices(DeviceRegistry& devices, const voxel_core::fluid::FluidWorld& cells, ChunkPos key,
                            const voxel_core::Chunk& chunk);


}  // namespace server::fluids
