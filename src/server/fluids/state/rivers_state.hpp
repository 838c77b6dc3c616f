#pragma once
// What river materialisation keeps in the fluid world beside the reach network: the flow cache,
// the chunks that wait for a pending reach, the reaches it asks to have registered, refreshed or
// created, the mass it wrote into river columns and the shortfalls it found.
#include <cstdint>
#include <utility>
#include <vector>

#include "server/fluids/state/flow_cache.hpp"
#include "server/fluids/state/reach_tables.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/fluid/reach_net.hpp"

namespace server::fluids {

// A reach crossing a group of chunks being materialised.
struct RiverRecord {
    bool detached = false;          // this materialisation took the group's column off the reach
    std::int64_t kernel_share = 0;  // what the detached column holds at the reach's new stage
    std::vector<voxel_core::BlockPos> spill_cells;
    std::vector<std::int64_t> spill_amounts;
    std::int64_t written = 0;  // what the river's columns of the group were given
    voxel_core::fluid::ReachId key;
    std::int8_t drop = 0;  // river columns are filled to their generated surface less this
};

struct WaitingChunk {
    voxel_core::ChunkPos key;
    std::vector<voxel_core::BlockPos> origins;
};

struct RiverBodies {
    RiverFlowCache flow_cache;
    ReachTableStats table_stats;  // the reach tables world opens built
    std::vector<WaitingChunk> waiting_chunks;
    std::vector<std::pair<voxel_core::fluid::ReachId, std::uint8_t>> ghost_registrations;
    std::vector<voxel_core::fluid::ReachId> new_reaches;
    std::vector<voxel_core::fluid::ReachId> reach_refresh_keys;
    std::vector<voxel_core::fluid::ReachId> reach_missing_keys;
    // Chunk columns (x, z) a dry lake or river chunk left the cells from by unloading, whose river
    // links the water bodies' pass looks at.
    std::vector<std::pair<std::int32_t, std::int32_t>> dry_columns;
    std::uint64_t river_in = 0;   // mass river materialisation wrote into cells
    std::uint64_t mismatch = 0;   // river columns whose water fell short of the reach's figure
    std::uint64_t chunks = 0;     // chunks with river pieces materialised
    std::uint64_t deferred = 0;   // materialisations a pending reach held back
    // River faces: water reaches gave cells across chunk borders and took back, and what moved
    // for pieces the network holds no reach for.
    std::uint64_t river_face_in = 0;
    std::uint64_t river_face_out = 0;
    std::uint64_t natural_face_in = 0;
    std::uint64_t natural_face_out = 0;
    std::uint64_t backwater = 0;  // inflow edges whose water stood too high to be fed
};

}  // namespace server::fluids
