#pragma once
// The creatures' part of the world's fingerprint: the herds with a member in range, whole, and
// their members' replicated state and needs.
#include <cstdint>
#include <functional>
#include <optional>

#include "engine/world.hpp"
#include "voxel_core/chunk.hpp"

namespace server::creatures {

// None when no herd has a member in range; an empty `in_range` takes the whole world.
std::optional<std::uint64_t> hash_creatures(engine::World& world,
                                            const std::function<bool(voxel_core::ChunkPos)>& in_range);

}  // namespace server::creatures
