#pragma once
// Start-up hand-off of the opened world: the loaded chunks go into the running world, with the
// work that was queued when they were saved; chunks saved without it are rescanned instead.
#include <cstdint>
#include <span>
#include <vector>

#include "engine/world.hpp"
#include "voxel_core/region.hpp"
#include "voxel_core/worldgen/kind.hpp"

namespace server::persistence {

// A chunk is pristine when it was saved with its queued work, without fluid cells, and its
// blocks equal what the generator makes for its position.
bool chunk_is_pristine(const voxel_core::RegionChunk& loaded, std::uint64_t seed,
                       voxel_core::worldgen::WorldgenKind kind);

// The cells of a chunk holding rubble, lit TNT or fire, in index order.
std::vector<std::uint16_t> special_cells(const voxel_core::Chunk& chunk);

// Takes the opened world's loaded chunks and queued section into the app's resources, then
// logs and records the edited chunks found. Runs once, after the app is assembled.
void save_queue_start(engine::World& world);

}  // namespace server::persistence
