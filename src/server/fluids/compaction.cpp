#include "server/fluids/compaction.hpp"

#include <algorithm>
#include <chrono>

#include "server/fluids/prepare.hpp"
#include "server/fluids/surface/surface.hpp"
#include "server/fluids/wire/wire.hpp"
#include "voxel_core/mode2.hpp"

namespace server::fluids {

namespace {

namespace vf = voxel_core::fluid;
using Clock = std::chrono::steady_clock;

bool holds_water(const vf::FluidChunk& c) {
    if (c.store.is_compact()) return true;  // only wet chunks are compacted
    return std::any_of(c.store.dense.begin(), c.store.dense.end(), [](std::uint16_t m) { return m != 0; });
}

bool isolated(const voxel_core::fluid::FluidWorld& cells, const DeviceRegistry& devices, ChunkPos key) {
    if (devices.spring_reach.contains(key)) return false;
    for (std::size_t d = 0; d < 6; ++d) {
        const vf::FluidChunk* n = cells.find_chunk(vf::offset_key(key, d));
        if (n != nullptr && holds_water(*n)) return false;
    }
    return true;
}

}  // namespace

void decode_woken_chunks(CompactionState& compaction, vf::FluidWorld& cells) {
    const auto started = Clock::now();
    for (const ChunkPos k : compaction.wake_chunks) {
        vf::FluidChunk* c = cells.find_chunk(k);
        vf::fluid_check(c != nullptr, "a woken chunk is in the map");
        // Decoding writes no cell: the rows stay as published.
        const auto rows = c->dirty_rows();
        (void)c->make_dense();
        c->dirty_rows() = rows;
        ++compaction.decoded;
    }
    compaction.wake_time = duration_of(Clock::now() - started);
}

void compact_calm_chunks(CompactView view, engine::TaskPool* pool) {
    const auto started = Clock::now();
    std::vector<std::pair<ChunkPos, vf::FluidChunk*>> picked;
    for (const ChunkPos k : view.schedule.calm_chunks) {
        vf::FluidChunk* c = view.cells.find_chunk(k);
        if (c == nullptr || c->activity || c->store.is_compact() || view.devices.spring_reach.contains(k)) continue;
        if (surface_holds_chunk(view.tiles, k)) continue;
        if (holds_water(*c)) picked.emplace_back(k, c);
    }
    // The encodes read their own chunk's cells only; the store changes after all are done.
    std::vector<std::optional<voxel_core::Mode2Payload>> packed(picked.size());
    const auto encode = [&](std::size_t begin, std::size_t end, std::size_t) {
        for (std::size_t i = begin; i < end; ++i) packed[i] = voxel_core::mode2_encode(picked[i].second->store.dense);
    };
    if (pool != nullptr && picked.size() > 1) {
        engine::parallel_for(*pool, picked.size(), 4, encode);
    } else {
        encode(0, picked.size(), 0);
    }
    for (std::size_t i = 0; i < picked.size(); ++i) {
        const auto [key, c] = picked[i];
        if (!packed[i]) {
            c->no_compact = 1;
            continue;
        }
        c->store.compact = std::make_shared<const voxel_core::Mode2Payload>(std::move(*packed[i]));
        c->store.dense.clear();
        c->store.dense.shrink_to_fit();
        ++view.compaction.compacted;
    }
    for (const ChunkPos k : view.schedule.empty_chunks) {
        // Materialised generated water leaves the store only through the revert, which hands its
        // books back (a lake its table, the sea account its mass): a chunk freed here would read
        // as unmaterialised and be laid from the generator again.
        if (view.sea_chunks.contains(k) || view.generated_chunks.contains(k)) continue;
        // A device's chunk stays: the schedule steps only stored chunks, so a drain in a freed
        // one would no longer take the water a neighbour brings against it.
        if (view.devices.device_chunks.contains(k)) continue;
        const vf::FluidChunk* c = view.cells.find_chunk(k);
        if (c == nullptr || c->activity || holds_water(*c) || !isolated(view.cells, view.devices, k)) continue;
        view.cells.chunks.erase(k);
        if (view.wire.level_memory.contains(k)) mark_chunk_changed(view.wire, k);
        ++view.compaction.freed;
    }
    view.compaction.compact_time = duration_of(Clock::now() - started);
}

}  // namespace server::fluids
