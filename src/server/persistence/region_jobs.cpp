#include "server/persistence/region_jobs.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>

#include "engine/log.hpp"
#include "voxel_core/worldgen/chunkgen.hpp"

namespace server::persistence {

namespace {

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

void add_queued_regions(RegionBatch& batch, const RegionSaves& saves, const QueuedWorkList& queued) {
    auto add = [&](voxel_core::ChunkPos p) {
        const RegionKey r = voxel_core::region_key_of(p);
        if (!saves.in_flight.contains(r)) batch.insert(r);
    };
    for (const auto& entry : queued) add(entry.first);
    for (const voxel_core::ChunkPos p : saves.queued_chunks) add(p);
}

// A region holds 512 chunk places: looking each one up costs about what one step of the table
// walk costs, so a batch of few regions in a large world asks for its places instead of walking
// every loaded chunk. Either way the chunks come out by region, then by place in the region, so
// a region file's bytes do not depend on what else the world holds or on the table's order.
void select_edited(const server::world::World& world, const RegionBatch& batch,
                   std::vector<voxel_core::ChunkPos>& out) {
    const std::size_t places = batch.size() * voxel_core::REGION_MAX_ENTRIES;
    if (places < world.chunks.size()) {
        for (const RegionKey r : batch) {
            for (std::uint32_t i = 0; i < voxel_core::REGION_MAX_ENTRIES; ++i) {
                const voxel_core::ChunkPos pos = voxel_core::region_chunk_pos(r, i);
                if (const auto* entry = world.chunk_at(pos); entry != nullptr && entry->edited) out.push_back(pos);
            }
        }
        return;
    }
    for (const auto& [pos, entry] : world.chunks) {
        if (entry.edited && batch.contains(voxel_core::region_key_of(pos))) out.push_back(pos);
    }
    std::sort(out.begin(), out.end(), [](voxel_core::ChunkPos a, voxel_core::ChunkPos b) {
        const RegionKey ra = voxel_core::region_key_of(a);
        const RegionKey rb = voxel_core::region_key_of(b);
        if (ra != rb) return ra < rb;
        return voxel_core::region_local_index(a) < voxel_core::region_local_index(b);
    });
}

// Edited chunks first, then the unedited chunks that have queued work. An edited chunk is never
// unloaded, so one that is not loaded is unedited too.
std::vector<voxel_core::ChunkPos> select_chunks(const server::world::World& world, const RegionBatch& batch,
                                                const QueuedWorkList& queued) {
    std::vector<voxel_core::ChunkPos> out;
    select_edited(world, batch, out);
    for (const auto& entry : queued) {
        const server::world::WorldChunk* chunk = world.chunk_at(entry.first);
        if ((chunk == nullptr || !chunk->edited) && batch.contains(voxel_core::region_key_of(entry.first))) {
            out.push_back(entry.first);
        }
    }
    return out;
}

// The fluid side keeps the snapshot current itself: each tick it rewrites the snapshots of the
// chunks whose water changed, so taking it here only marks it taken.
void refresh_snapshot(server::world::WorldChunk& entry) { entry.clean = true; }

voxel_core::RegionItem snapshot_of(voxel_core::ChunkPos pos, const server::world::WorldChunk& entry,
                                   QueuedWorkList& queued) {
    voxel_core::RegionItem item;
    item.pos = pos;
    item.chunk = entry.chunk;
    item.cells = entry.fluid_snapshot;
    item.source_blob = entry.side_payload;
    item.edits = entry.edit_marks;
    if (auto it = queued.find(pos); it != queued.end()) {
        item.queued = std::move(it->second);
        queued.erase(it);
    }
    return item;
}

// A chunk that is not loaded: its blocks are left for the write to generate.
voxel_core::RegionItem unloaded_snapshot(voxel_core::ChunkPos pos, QueuedWorkList& queued) {
    voxel_core::RegionItem item;
    item.pos = pos;
    item.edits = voxel_core::EditMarks{};
    if (auto it = queued.find(pos); it != queued.end()) {
        item.queued = std::move(it->second);
        queued.erase(it);
    }
    return item;
}

}  // namespace

RegionBatch autosave_batch(server::world::World& world, const RegionSaves& saves, const QueuedWorkList& queued) {
    RegionBatch batch;
    for (auto it = world.dirty_regions.begin(); it != world.dirty_regions.end();) {
        if (saves.in_flight.contains(*it)) {
            ++it;
            continue;
        }
        batch.insert(*it);
        it = world.dirty_regions.erase(it);
    }
    add_queued_regions(batch, saves, queued);
    return batch;
}

RegionBatch final_batch(server::world::World& world, const RegionSaves& saves, const QueuedWorkList& queued) {
    RegionBatch batch(world.dirty_regions.begin(), world.dirty_regions.end());
    world.dirty_regions.clear();
    add_queued_regions(batch, saves, queued);
    return batch;
}

RegionJobs collect_region_jobs(server::world::World& world, const RegionBatch& batch, QueuedWorkList& queued) {
    const auto start = Clock::now();
    RegionJobs out;
    const std::vector<voxel_core::ChunkPos> selected = select_chunks(world, batch, queued);
    const auto scanned = Clock::now();
    out.scan_ms = ms_between(start, scanned);
    for (const RegionKey r : batch) {
        RegionJob& job = out.jobs[r];
        job.region = r;
        job.seed = world.seed;
        job.kind = world.generator_kind;
    }
    for (const voxel_core::ChunkPos pos : selected) {
        auto it = world.chunks.find(pos);
        if (it == world.chunks.end()) {
            out.jobs[voxel_core::region_key_of(pos)].chunks.push_back(unloaded_snapshot(pos, queued));
            continue;
        }
        server::world::WorldChunk& entry = it->second;
        if (!entry.clean) {
            const auto before = Clock::now();
            refresh_snapshot(entry);
            out.snapshot_ms += ms_between(before, Clock::now());
        }
        RegionJob& job = out.jobs[voxel_core::region_key_of(pos)];
        job.chunks.push_back(snapshot_of(pos, entry, queued));
        job.marks.emplace_back(pos, entry.dirty_mark);
    }
    // A dirty chunk that is no longer edited (its blocks went back to the generated ones) is left
    // out of its file, and that write saves its change: its mark goes with the job, so that its
    // save is noted and a chunk no viewer holds may unload.
    for (const voxel_core::ChunkPos pos : world.dirty_chunks) {
        const server::world::WorldChunk* entry = world.chunk_at(pos);
        if (entry == nullptr || entry->edited) continue;
        auto job = out.jobs.find(voxel_core::region_key_of(pos));
        if (job == out.jobs.end()) continue;
        DirtyMarks& marks = job->second.marks;
        if (std::ranges::none_of(marks, [&](const auto& m) { return m.first == pos; }))
            marks.emplace_back(pos, entry->dirty_mark);
    }
    out.copy_ms = ms_between(scanned, Clock::now());
    return out;
}

void sync_queued_chunk_set(server::world::ChunkSet& queued_chunks, const RegionJobs& jobs) {
    voxel_core::erase_if(queued_chunks,
                  [&](voxel_core::ChunkPos p) { return jobs.jobs.contains(voxel_core::region_key_of(p)); });
    for (const auto& [region, job] : jobs.jobs) {
        for (const voxel_core::RegionItem& item : job.chunks) {
            if (item.queued) queued_chunks.insert(item.pos);
        }
    }
}

bool on_region_write_result(server::world::World& world, WorldPersistStats& stats, const std::filesystem::path& path,
                            RegionKey region, const DirtyMarks& marks, const base::Status& result) {
    if (result) {
        for (const auto& [pos, mark] : marks) world.mark_chunk_saved(pos, mark);
        return true;
    }
    engine::log::error("server::persist", "saving {} failed: {}", path.string(), result.error().message);
    world.dirty_regions.insert(region);
    ++stats.save_errors;
    return false;
}

base::Status write_region_task(const std::filesystem::path& path, const RegionJob& job) {
    const auto unloaded = [](const voxel_core::RegionItem& item) { return item.chunk == nullptr; };
    if (std::ranges::none_of(job.chunks, unloaded)) return voxel_core::write_region_file(path, job.chunks);
    std::vector<voxel_core::RegionItem> items = job.chunks;
    // A throwing generator must not end the program from a worker thread: the write fails.
    try {
        for (voxel_core::RegionItem& item : items) {
            if (unloaded(item))
                item.chunk = std::make_shared<const voxel_core::Chunk>(
                    voxel_core::worldgen::generate_chunk(job.seed, job.kind, item.pos));
        }
    } catch (const std::exception& e) {
        return base::fail(base::ErrorKind::Internal, std::string("generating an unloaded chunk: ") + e.what());
    }
    return voxel_core::write_region_file(path, items);
}

}  // namespace server::persistence
