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
#include "voxel_core/worldgen/kind.hpp"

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

// The generator's piece tables of the keys, one per key in their order, each with its build time.
std::vector<PieceTable> reach_piece_tables(std::uint64_t seed, voxel_core::worldgen::WorldgenKind kind,
                                           std::span<const voxel_core::fluid::ReachId> keys);

// One batch of a world-open build: a fault inside the generator comes back as an error result
// instead of ending the program.
base::Result<std::vector<PieceTable>> reach_tables_load_task(std::uint64_t seed, voxel_core::worldgen::WorldgenKind kind,
                                                             std::span<const voxel_core::fluid::ReachId> keys);

}  // namespace server::fluids
