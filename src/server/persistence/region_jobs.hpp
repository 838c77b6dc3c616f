#pragma once
// The chunk side of a save pass: which regions a pass rewrites, the cheap snapshots of their
// chunks that a background task encodes and writes, and what a finished write changes.
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "engine/tasks.hpp"
#include "server/persistence/persist_stats.hpp"
#include "server/persistence/queued_work.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/region.hpp"

namespace server::persistence {

using voxel_core::RegionKey;
using RegionBatch = std::set<RegionKey>;

// The chunks of one region file as they were when the pass took them; the write owns them.
// Each chunk's dirty mark when it was taken, released once its file is written.
using DirtyMarks = std::vector<std::pair<voxel_core::ChunkPos, std::uint64_t>>;

struct RegionJob {
    RegionKey region;
    // A chunk without blocks is one that unloaded while its work waited: it was unedited, so the
    // write generates its blocks from the world's seed and kind, off the main thread.
    std::vector<voxel_core::RegionItem> chunks;
    DirtyMarks marks;
    std::uint64_t seed = 0;
    voxel_core::worldgen::WorldgenKind kind{};
};

struct RegionWrite {
    engine::Task<base::Status> task;
    DirtyMarks marks;
};

// The region writes of a world folder; present only when the server has one.
struct RegionSaves {
    std::filesystem::path folder;
    std::map<RegionKey, RegionWrite> in_flight;  // at most one write per region
    // Chunks whose queued work was loaded, or went into their last saved record.
    world::ChunkSet queued_chunks;
};

struct RegionJobs {
    std::map<RegionKey, RegionJob> jobs;
    double scan_ms = 0.0;
    double copy_ms = 0.0;
    double snapshot_ms = 0.0;
};

// The dirty regions not being written (taken out of `dirty_regions`), and the regions of the
// chunks with queued work, now or at their last save, that are not being written either.
RegionBatch autosave_batch(world::World& world, const RegionSaves& saves, const QueuedWorkList& queued);
// Every dirty region (all taken) and every region with queued work: nothing is in flight.
RegionBatch final_batch(world::World& world, const RegionSaves& saves, const QueuedWorkList& queued);

// One job per batch region, holding the region's edited chunks and the unedited chunks that have
// queued work (moved out of `queued`), loaded or not: a region file is the whole of what its
// chunks keep, so work that outlived its chunk's residency must not fall out of it. A region
// left without chunks is written empty.
RegionJobs collect_region_jobs(world::World& world, const RegionBatch& batch, QueuedWorkList& queued);

// The regions written this pass drop their chunks from the set; chunks saved with queued work
// join it, so their region is rewritten until a pass saves them without.
void sync_queued_chunk_set(world::ChunkSet& queued_chunks, const RegionJobs& jobs);

// A failure is logged ("saving <path> failed: <error>"), counted and makes the region dirty
// again; a success releases the chunks' dirty marks.
bool on_region_write_result(world::World& world, WorldPersistStats& stats, const std::filesystem::path& path,
                            RegionKey region, const DirtyMarks& marks, const base::Status& result);

// The task body: generates the blocks the job leaves out, encodes and writes the file, flushed
// to disk.
base::Status write_region_task(const std::filesystem::path& path, const RegionJob& job);

}  // namespace server::persistence
