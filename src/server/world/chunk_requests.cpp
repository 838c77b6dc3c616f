// Chunk residency: viewers count references on loaded chunks and on pending requests; the
// first request of a chunk queues it for a load task, and the load's result becomes a loaded
// chunk holding the references its request gathered.
#include <algorithm>
#include <functional>
#include <tuple>

#include "engine/log.hpp"
#include "server/world/columns.hpp"

namespace server::world {

namespace {

constexpr std::string_view TARGET = "server::world";

std::uint64_t column_of(ChunkPos p) { return voxel_core::world::column_key(ColumnPos{p.x, p.z}); }

bool in_world_layers(ChunkPos p) { return p.y >= voxel_core::MIN_CHUNK_Y && p.y <= voxel_core::MAX_CHUNK_Y; }

std::uint16_t plus_one(std::uint16_t n) { return n == UINT16_MAX ? n : static_cast<std::uint16_t>(n + 1); }

std::vector<ColumnRecord> piece_records(const InitialFluid& fluid) {
    std::vector<ColumnRecord> out;
    if (!fluid) {
        return out;
    }
    for (const voxel_core::worldgen::ChunkPiece& piece : fluid->water.pieces) {
        out.push_back({RecordKey{piece.id.ax, piece.id.az, static_cast<std::int16_t>(piece.id.piece)}, 0});
    }
    return out;
}

}  // namespace

bool World::request_chunk(ChunkPos p, std::uint32_t priority) {
    if (!in_world_layers(p)) {
        return false;
    }
    // A chunk is either loaded or asked for, never both, so one map answers. Neighbouring
    // requests tend to find their chunks in the same state (a crowd asks for what its first
    // view queued), so the map that answered the last request is asked first.
    auto it = pending_requests.end();
    if (last_request_pending) {
        it = pending_requests.find(p);
    }
    if (it == pending_requests.end()) {
        if (auto loaded = chunks.find(p); loaded != chunks.end()) {
            last_request_pending = false;
            loaded->second.refs = plus_one(loaded->second.refs);
            return false;
        }
    }
    last_request_pending = true;
    bool inserted = false;
    if (it == pending_requests.end()) {
        std::tie(it, inserted) = pending_requests.try_emplace(p);
    }
    if (inserted) {
        ColumnUsers& users = column_users[column_of(p)];
        if (users.count == 0) {
            users.context = std::make_shared<voxel_core::worldgen::PlanCell>();
            ++columns_requested;
        }
        users.count = plus_one(users.count);
    }
    PendingRequest& request = it->second;
    const bool first = request.count == 0 && !request.started;
    request.count = plus_one(request.count);
    if (first) {
        request.priority = priority;
        push_request(p, priority);
    }
    return first;
}

void World::push_request(ChunkPos p, std::uint32_t priority) {
    ++request_sequence;
    request_queue.push_back({priority, request_sequence, p});
    std::push_heap(request_queue.begin(), request_queue.end(), std::greater<>{});
}

std::optional<QueuedRequest> World::pop_request() {
    if (request_queue.empty()) {
        return std::nullopt;
    }
    std::pop_heap(request_queue.begin(), request_queue.end(), std::greater<>{});
    QueuedRequest out = request_queue.back();
    request_queue.pop_back();
    return out;
}

void World::release_chunk(ChunkPos p) {
    if (auto loaded = chunks.find(p); loaded != chunks.end()) {
        WorldChunk& entry = loaded->second;
        const std::uint16_t before = entry.refs;
        entry.refs = before > 0 ? static_cast<std::uint16_t>(before - 1) : 0;
        // A dirty chunk waits for its save; mark_chunk_saved unloads it then.
        if (before > 1 || entry.dirty) {
            return;
        }
        unload_chunk(p);
        return;
    }
    auto pending = pending_requests.find(p);
    if (pending == pending_requests.end()) {
        return;
    }
    PendingRequest& request = pending->second;
    const std::uint16_t before = request.count;
    request.count = before > 0 ? static_cast<std::uint16_t>(before - 1) : 0;
    // A started request keeps its entry: its result finds no viewer and is dropped.
    if (before <= 1 && !request.started) {
        take_pending_chunk(p);
    }
}

std::optional<PendingRequest> World::take_pending_chunk(ChunkPos p) {
    auto it = pending_requests.find(p);
    if (it == pending_requests.end()) {
        return std::nullopt;
    }
    const PendingRequest out = it->second;
    pending_requests.erase(it);
    if (auto users = column_users.find(column_of(p)); users != column_users.end()) {
        if (users->second.count <= 1) {
            column_users.erase(users);
        } else {
            --users->second.count;
        }
    }
    return out;
}

bool World::apply_chunk_load(ChunkPos p, engine::Task<LoadOutcome>& task, bool samples) {
    // Asked first: polling builds the whole outcome (kilobytes) even for a load still running.
    if (!task.is_finished()) {
        return true;
    }
    std::optional<LoadOutcome> outcome = task.poll();
    if (!outcome) {
        return true;
    }
    if (!outcome->has_value()) {
        retry_failed_load(p, outcome->error());
        return false;
    }
    ChunkLoad& load = outcome->value();
    ++load_stats.loads;
    load_stats.load_ms_sum += static_cast<double>(load.total_ms);
    load_stats.generated_sum += load.generated;
    load_stats.encoded_sum += load.payload ? 1 : 0;
    if (samples && load.generated != 0) {
        load_stats.task_us.push_back(load.total_ms * 1000.0f);
        load_stats.chunk_us.push_back(load.generate_ms * 1000.0f);
    }
    if (load.column) {
        columns_awaiting_data.erase(column_of(p));
    }
    const std::optional<PendingRequest> request = take_pending_chunk(p);
    if (request && request->count != 0) {
        insert_chunk(p, std::move(load), request->count);
    } else {
        ++load_stats.discarded;
    }
    return false;
}

void World::retry_failed_load(ChunkPos p, const base::Error& error) {
    ++load_stats.failed;
    // The failed task may have been the one computing the column's data; a later load does it.
    columns_awaiting_data.erase(column_of(p));
    auto it = pending_requests.find(p);
    if (it == pending_requests.end()) {
        return;
    }
    PendingRequest& request = it->second;
    request.started = false;
    request.failures = static_cast<std::uint8_t>(request.failures + 1);
    if (request.count == 0) {
        take_pending_chunk(p);
        return;
    }
    if (request.failures >= MAX_LOAD_ATTEMPTS) {
        engine::log::error(TARGET, "chunks: chunk {},{},{} failed to load {} times, given up: {}", p.x, p.y, p.z,
                           request.failures, error.message);
        ++load_stats.abandoned;
        take_pending_chunk(p);
        return;
    }
    engine::log::warn(TARGET, "chunks: chunk {},{},{} failed to load, queued again: {}", p.x, p.y, p.z, error.message);
    push_request(p, request.priority);
}

void World::insert_chunk(ChunkPos p, ChunkLoad load, std::uint16_t refs) {
    // A chunk loaded meanwhile keeps its blocks (and any edits); it only gains the viewers.
    if (auto loaded = chunks.find(p); loaded != chunks.end()) {
        loaded->second.refs = static_cast<std::uint16_t>(std::min<std::uint32_t>(loaded->second.refs + refs, UINT16_MAX));
        return;
    }
    // A chunk handed in while it was asked for takes over the request's viewers; the request
    // is withdrawn (a load already running finds no request and is dropped).
    if (const std::optional<PendingRequest> request = take_pending_chunk(p)) {
        refs = static_cast<std::uint16_t>(std::min<std::uint32_t>(refs + request->count, UINT16_MAX));
    }
    if (load.column) {
        column_data(p.x, p.z, load.column->heights, std::move(load.column->water_table));
    } else {
        column_data(p.x, p.z);
    }
    WorldChunk entry;
    if (load.generated != 0) {
        entry.fluid = std::move(load.fluid);
    } else {
        entry.fluid = generator_->water_cells(cached_water_table(p.x, p.z), *cached_heights(p.x, p.z), p.y);
    }
    if (entry.fluid) {
        for (voxel_core::worldgen::ChunkLake& lake : entry.fluid->water.lakes) {
            if (auto level = lake_levels.find(lake.id); level != lake_levels.end()) {
                lake.level = level->second;
            }
        }
    }
    entry.records = piece_records(entry.fluid);
    entry.chunk = std::move(load.chunk);
    entry.payload = std::move(load.payload);
    entry.refs = refs;
    entry.water_kind = load.water_kind;
    fill_chunk_columns(p, std::move(entry));
}

}  // namespace server::world
