#pragma once
// Delays of scheduled block items. Stored data depends on these values: the rubble delay is
// recomputed from saved due ticks, so they must never change.
#include <cstdint>

#include "base/hash.hpp"
#include "voxel_core/chunk.hpp"

namespace voxel_core::schedule {

inline constexpr std::uint32_t TAG_FUSE = 0x46555345;
inline constexpr std::uint32_t TAG_FINT = 0x46494e54;
inline constexpr std::uint32_t TAG_RUBB = 0x52554242;
inline constexpr std::uint32_t TAG_SLOW = 0x534c4f57;

constexpr std::uint64_t event_delay_hash(std::uint64_t s, std::uint64_t a, std::uint64_t b) {
    return base::splitmix64(base::splitmix64(base::splitmix64(s) ^ a) ^ b);
}

// x in the low half of a, y in the high half; the tag in the high half of b, z in the low half.
constexpr std::uint64_t event_delay_hash(std::uint64_t s, std::int32_t x, std::int32_t y, std::int32_t z,
                                         std::uint32_t tag) {
    const std::uint64_t a = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(y)) << 32) |
                            static_cast<std::uint32_t>(x);
    const std::uint64_t b = (static_cast<std::uint64_t>(tag) << 32) | static_cast<std::uint32_t>(z);
    return event_delay_hash(s, a, b);
}

constexpr std::uint64_t rubble_delay(std::uint64_t seed, BlockPos p) {
    return 3840 + event_delay_hash(seed, p.x, p.y, p.z, TAG_RUBB) % 640;
}

// Phase of a slow-ring chunk within its one-tick-in-four rhythm.
constexpr std::uint64_t slow_ring_phase(ChunkPos key) { return event_delay_hash(0, key.x, key.y, key.z, TAG_SLOW); }

}  // namespace voxel_core::schedule
