#pragma once
// Which cells a blast destroys: 1352 rays from the centre cell, each paying per sample for the
// hardness of the cell it is in, so that soft blocks give way far out, hard ones stop a ray
// early and water at once. The rays run as eight jobs; the rest is decided on the caller's
// thread, so the outcome depends only on the world, the centre, the count, the seed and the tick.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "voxel_core/chunk.hpp"

namespace voxel_core::structure {

class BlastWorld {
public:
    virtual ~BlastWorld() = default;
    // None when the chunk is not loaded.
    virtual std::optional<BlockId> loaded_block_at(BlockPos p) const = 0;
    // 4096 is a full cell of fluid.
    virtual std::uint32_t fluid_mass_at(BlockPos p) const = 0;
};

inline constexpr std::size_t BLAST_RAYS = 1352;
inline constexpr std::size_t BLAST_JOBS = 8;

struct RaySegment {
    std::int8_t dx = 0;
    std::int8_t dy = 0;
    std::int8_t dz = 0;
    std::uint8_t first = 0;
    std::uint8_t count = 0;
};

struct RayTable {
    std::vector<RaySegment> segments;
    std::array<std::uint32_t, BLAST_RAYS> ends{};  // exclusive end of each ray's run
};

const RayTable& blast_ray_table();

struct BlastSlot {
    std::vector<BlockPos> hits;
    std::vector<float> reaches;
    std::uint32_t samples = 0;
};

struct BlastOutcome {
    std::vector<BlockPos> breaks;  // in queueing order
    std::vector<BlockPos> fires;   // the cells of `breaks` that may be left burning
    std::vector<BlockPos> ignites;
    std::vector<float> ray_reach;
    std::uint64_t samples = 0;
    bool met_unlit_tnt = false;
};

// Runs job(k) for k in 0..jobs-1 and returns when all have finished.
using JobRunner = std::function<void(std::size_t jobs, const std::function<void(std::size_t)>& job)>;

std::uint64_t mix64(std::uint64_t v);

// One work slot's rays (slot k of 8).
void cast_blast_rays(const BlastWorld& world, BlockPos centre, float strength, std::uint32_t max_samples,
                     std::uint64_t seed, std::size_t slot, BlastSlot& out);

// A blast of `count` TNT blocks (radius 7, or 14 for two or more) at the centre cell.
BlastOutcome compute_blast(const BlastWorld& world, BlockPos centre, std::uint32_t count, std::uint64_t world_seed,
                           std::uint64_t now, const JobRunner& run);

}  // namespace voxel_core::structure
