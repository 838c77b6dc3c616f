#pragma once
// Whether a due revert request can be carried out now, must wait, or is to be dropped. A request
// names a materialised sea chunk or a chunk column of other generated water; it is ready once its
// water is quiet, holds its generated water, touches nothing but generated water and watched
// neighbours (listed in the plan, so that they revert together), and its edited chunks' blocks
// were found equal to what the generator makes by a background check.
#include <cstdint>
#include <variant>
#include <vector>

#include "engine/tasks.hpp"
#include "server/fluids/state/fluid_sim.hpp"
#include "server/fluids/bodies/revert.hpp"
#include "server/fluids/bodies/sea.hpp"

namespace server::world {
class World;
}

namespace server::fluids {

// A revert request is a revert key: `SeaChunk` names one chunk, `GeneratedColumn` a chunk column.
using RevertRequest = RevertKey;

// Stages of a check that must wait beyond the busy stage 3 and the block checks (4, 5).
inline constexpr std::uint32_t STAGE_NO_PLAN = 6;
inline constexpr std::uint8_t REASON_BUSY = 1;
inline constexpr std::uint8_t REASON_TILE = 2;
inline constexpr std::uint8_t REASON_REACH = 3;

struct RevertReady {
    // The neighbouring requests whose water is joined to this one; never the request itself.
    std::vector<RevertRequest> plan;
    friend bool operator==(const RevertReady&, const RevertReady&) = default;
};
struct RevertGiveUp {
    friend bool operator==(const RevertGiveUp&, const RevertGiveUp&) = default;
};
using RevertOutcome = std::variant<RevertReady, RevertNotYet, RevertGiveUp>;

// A chunk of a generated column: not sea, and it or a vertical neighbour is a generated chunk.
bool column_revert_member(const std::set<ChunkPos>& sea_chunks, const std::set<ChunkPos>& generated, ChunkPos key);

// The chunks a request covers (at most 8, a column's bottom first).
std::vector<ChunkPos> revert_request_keys(const std::set<ChunkPos>& sea_chunks, const std::set<ChunkPos>& generated,
                                          const voxel_core::fluid::FluidWorld& cells, RevertRequest request);

// The check of one due request: it reads the resource and writes only the block checks it starts
// or collects. `in_range`: inside the simulation radius (empty: everywhere). `pool` runs the block
// checks of edited chunks; without one they run here.
RevertOutcome sea_revert_check(const FluidSim& fluid, SeaBlockChecks& checks, const world::World& world,
                               const InSimRange& in_range, RevertRequest request, std::uint64_t now,
                               engine::TaskPool* pool);

}  // namespace server::fluids
