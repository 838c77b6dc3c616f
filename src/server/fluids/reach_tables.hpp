#pragma once
// The piece tables of the reaches a world open restores, built on the compute pool in batches of
// 16 keys and merged, in key order, into one map; the build times are kept for the metrics.
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "engine/tasks.hpp"
#include "voxel_core/fluid/reach_store.hpp"

namespace server::fluids {

// Keys of one table job or batch at most.
inline constexpr std::size_t REACH_TABLE_BATCH = 16;

struct PieceTable {
    voxel_core::fluid::ReachId key;
    voxel_core::fluid::ReachTable table;  // empty when the generator has no such piece
    float us = 0;                         // the time its build took
};

// Builds the tables of one batch of keys, in the batch's order. It runs on a pool thread and
// reads nothing the main thread writes.
using PieceTableBuilder = std::function<base::Result<std::vector<PieceTable>>(std::span<const voxel_core::fluid::ReachId>)>;

struct ReachTableStats {
    std::uint64_t tables = 0;
    double table_us_total = 0;
    float table_us_max = 0;
    float batch_us_max = 0;
};

// A later occurrence of a key replaces the earlier table. A failed batch fails the call once
// every batch has ended, and then neither the map nor the figures change. Without a pool the
// batches run here.
base::Result<std::map<voxel_core::fluid::ReachId, voxel_core::fluid::ReachTable>> build_reach_tables(
    ReachTableStats& stats, engine::TaskPool* pool, std::span<const voxel_core::fluid::ReachId> keys,
    const PieceTableBuilder& build);

}  // namespace server::fluids
