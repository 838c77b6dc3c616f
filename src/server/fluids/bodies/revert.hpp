#pragma once
// Parts of the sea revert check: whether a chunk's water still is the generated water (within the
// tolerances the revert gives up by design), and the block checks that compare a chunk's blocks
// with what the generator makes, run in the background and polled.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <variant>

#include "server/fluids/state/fluid_sim.hpp"
#include "voxel_core/worldgen/kind.hpp"
#include "voxel_core/worldgen/water.hpp"

namespace server::fluids {

// A cell may differ from its generated mass by this much; the chunks of a request together by
// less than REVERT_SUM_LIMIT. What they differ by is booked as reverted mass.
inline constexpr std::int32_t REVERT_CELL_TOLERANCE = 150;
inline constexpr std::int64_t REVERT_SUM_LIMIT = 8245;
inline constexpr std::uint64_t REVERT_RETRY = 256;
inline constexpr std::uint64_t REVERT_CHECK_RETRY = 8;

// The check must wait: retry at `retry`; `stage` says what held it (reason only for stage 3).
struct RevertNotYet {
    std::uint64_t retry = 0;
    std::uint32_t stage = 0;
    std::uint8_t reason = 0;
    friend bool operator==(const RevertNotYet&, const RevertNotYet&) = default;
};

inline constexpr std::uint32_t STAGE_BUSY = 3;
inline constexpr std::uint32_t STAGE_CHECKS_RUNNING = 4;
inline constexpr std::uint32_t STAGE_BLOCKS_DIFFER = 5;
inline constexpr std::uint8_t REASON_WATER_DIFFERS = 6;
// A key examined with this code stays out of other keys' components.
inline constexpr std::uint8_t STAGE_ALONE = 7;

// Sum of (mass - generated mass) over the chunk's cells, none when one cell differs by more than
// the tolerance. Without a record every cell is compared with 0.
std::optional<std::int64_t> chunk_generated_mass_delta(std::int32_t cy, std::span<const std::uint16_t> masses,
                                                       const voxel_core::fluid::SolidMask& solid,
                                                       const voxel_core::worldgen::GeneratedWater* record,
                                                       const voxel_core::worldgen::WaterTable* table);

// The water step of a column request over its chunks' deltas (none: one of them failed).
std::optional<RevertNotYet> revert_water_outcome(std::span<const std::optional<std::int64_t>> deltas, std::uint64_t now);

// A chunk of a request as the block checks see it.
struct BlockCheckKey {
    ChunkPos key;
    std::shared_ptr<const voxel_core::Chunk> blocks;
    std::uint32_t revision = 0;  // 0: never edited, nothing to check
};

// Starts the background check of one chunk's blocks, or gives its result at once when it ran here.
using BlockCheckStart = std::variant<engine::Task<BlockCheckResult>, BlockCheckResult>;
using BlockCheckStarter = std::function<BlockCheckStart(ChunkPos, std::shared_ptr<const voxel_core::Chunk>)>;

// Polls or starts the block checks of a request's chunks: none when every edited chunk's blocks
// equal the generated ones, else when to try again.
std::optional<RevertNotYet> revert_block_checks(SeaBlockChecks& checks, std::span<const BlockCheckKey> keys,
                                                std::uint64_t now, const BlockCheckStarter& start);

// The background check itself: the chunk generated afresh and compared block by block.
BlockCheckResult check_chunk_blocks(std::uint64_t seed, voxel_core::worldgen::WorldgenKind kind, ChunkPos key,
                                    const voxel_core::Chunk& chunk);

}  // namespace server::fluids
