#include "server/fluids/wire/wire.hpp"

#include <algorithm>

#include "voxel_core/fluid/frames.hpp"

namespace server::fluids {

namespace {

namespace vf = voxel_core::fluid;

constexpr std::size_t LEVEL_BATCH = 2;

void fill_rows(const vf::FluidChunk& c, const RowMask& mask, LevelBytes& out) {
    for (std::uint32_t y = 0; y < voxel_core::CHUNK_SIZE; ++y) {
        for (std::uint32_t bits = mask[y]; bits != 0; bits &= bits - 1) {
            const std::uint32_t row = y * voxel_core::CHUNK_SIZE + static_cast<std::uint32_t>(std::countr_zero(bits));
            for (std::uint32_t x = 0; x < voxel_core::CHUNK_SIZE; ++x) out[row * voxel_core::CHUNK_SIZE + x] = vf::fluid_level(c.mass(row * voxel_core::CHUNK_SIZE + x));
        }
    }
}

bool zero_levels(const LevelBytes& l) {
    return std::all_of(l.begin(), l.end(), [](std::uint8_t b) { return b == 0; });
}

void copy_rows(const LevelBytes& from, const RowMask& mask, LevelBytes& to) {
    for (std::uint32_t y = 0; y < voxel_core::CHUNK_SIZE; ++y) {
        for (std::uint32_t bits = mask[y]; bits != 0; bits &= bits - 1) {
            const std::uint32_t row = y * voxel_core::CHUNK_SIZE + static_cast<std::uint32_t>(std::countr_zero(bits));
            std::copy_n(from.begin() + row * voxel_core::CHUNK_SIZE, voxel_core::CHUNK_SIZE, to.begin() + row * voxel_core::CHUNK_SIZE);
        }
    }
}

void store_level_frame(FluidWire& wire, LevelResult& r) {
    if (r.payload) wire.level_frames[r.key] = std::move(*r.payload);
    ++wire.frames_built;
    switch (r.action) {
        case MemoryAction::Drop: wire.level_memory.erase(r.key); break;
        case MemoryAction::Replace: wire.level_memory[r.key] = std::move(r.buffer); break;
        default: break;
    }
}

bool keep_empty_of(const FluidSim& fluid, ChunkPos key) {
    return fluid.sea_chunks.contains(key) || fluid.generated_chunks.contains(key);
}

}  // namespace

void mark_chunk_changed(FluidWire& wire, ChunkPos key) { wire.changed_rows[key].fill(~0u); }

void take_chunk_rows(FluidWire& wire, vf::FluidWorld& cells, ChunkPos key) {
    vf::FluidChunk* c = cells.find_chunk(key);
    if (c == nullptr) return;
    auto& rows = c->dirty_rows();
    if (std::all_of(rows.begin(), rows.end(), [](std::uint32_t w) { return w == 0; })) return;
    RowMask& mark = wire.changed_rows[key];
    for (std::size_t w = 0; w < 32; ++w) mark[w] |= rows[w];
    rows.fill(0);
    c->dirty_faces() = 0;
}

LevelResult chunk_level_frame(const vf::FluidWorld& store, ChunkPos key, bool keep_empty, RowMask mask,
                              LevelBytes* memory, LevelBytes& scratch) {
    LevelResult r;
    r.key = key;
    const vf::FluidChunk* c = store.find_chunk(key);
    if (c == nullptr) {
        scratch.fill(0);
        mask.fill(~0u);
    } else {
        if (memory == nullptr) scratch.fill(0);
        fill_rows(*c, mask, scratch);
    }
    static const LevelBytes ZERO{};
    const LevelBytes& prev = memory != nullptr ? *memory : ZERO;
    r.payload = vf::fluid_levels_pack(prev, scratch, mask);
    if (!r.payload) return r;
    if (memory != nullptr) {
        copy_rows(scratch, mask, *memory);
        r.action = !keep_empty && zero_levels(*memory) ? MemoryAction::Drop : MemoryAction::Keep;
    } else if (zero_levels(scratch)) {
        r.action = MemoryAction::Drop;
    } else {
        r.action = MemoryAction::Replace;
        r.buffer = std::make_unique<LevelBytes>(scratch);
    }
    return r;
}

void build_level_frames(FluidSim& fluid, engine::TaskPool* pool) {
    FluidWire& wire = fluid.wire;
    wire.level_frames.clear();
    wire.full_frames.clear();
    wire.frames_ready = true;
    ++wire.builds;
    const std::size_t threads = pool != nullptr ? std::max<std::size_t>(1, pool->thread_count()) : 1;
    wire.level_scratch.resize(threads + 1);
    for (auto& s : wire.level_scratch) {
        if (!s) s = std::make_unique<LevelBytes>();
    }
    const std::size_t n = wire.changed_rows.size();
    if (n == 0) return;
    std::vector<std::pair<ChunkPos, RowMask>> items(wire.changed_rows.begin(), wire.changed_rows.end());
    wire.changed_rows.clear();
    std::vector<LevelBytes*> memories(n, nullptr);
    for (std::size_t i = 0; i < n; ++i) {
        const auto it = wire.level_memory.find(items[i].first);
        if (it != wire.level_memory.end()) memories[i] = it->second.get();
    }
    std::vector<LevelResult> results(n);
    const auto run = [&](std::size_t begin, std::size_t end, std::size_t worker) {
        for (std::size_t i = begin; i < end; ++i) {
            results[i] = chunk_level_frame(fluid.cells, items[i].first, keep_empty_of(fluid, items[i].first),
                                           items[i].second, memories[i], *wire.level_scratch[worker]);
        }
    };
    if (n <= INLINE_LEVEL_CHUNKS || pool == nullptr) {
        run(0, n, 0);
    } else {
        // Small batches, claimed as they go, so that a thread the machine holds back does not
        // hold up an eighth of the build.
        engine::parallel_for(*pool, n, LEVEL_BATCH, run);
    }
    for (LevelResult& r : results) store_level_frame(wire, r);
}

const std::vector<std::uint8_t>& full_level_frame(FluidWire& wire, ChunkPos key) {
    const auto found = wire.full_frames.find(key);
    if (found != wire.full_frames.end()) return found->second;
    const auto mem = wire.level_memory.find(key);
    static const LevelBytes ZERO{};
    return wire.full_frames[key] = vf::fluid_levels_pack_full(mem != wire.level_memory.end() ? *mem->second : ZERO);
}

}  // namespace server::fluids
