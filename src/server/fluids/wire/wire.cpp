/*
 * Turns the fluid world's cell masses into the level frames sent to clients. Changed rows are
 * gathered per chunk during a window; build_level_frames then compares those rows with the levels
 * last published, packs the differences and updates that memory. The packing may run on pool
 * threads, while changes to the shared maps wait until all of it is done. Full frames are packed
 * from the memory on demand and cached until the next build.
 */
#include "server/fluids/wire/wire.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

#include "voxel_core/fluid/frames.hpp"

namespace server::fluids {

namespace {

namespace vf = voxel_core::fluid;

constexpr std::size_t LEVEL_BATCH = 2;

// Levels of one row of dense cells as fluid_level gives them, eight cells at a time.
void level_row(const std::uint16_t* cells, std::uint8_t* out) {
    using U16 = std::uint16_t __attribute__((vector_size(16)));
    using U8 = std::uint8_t __attribute__((vector_size(8)));
    // Each lane of m is all ones or all zeros, so this picks a or b per lane without a branch.
    const auto select = [](U16 m, U16 a, U16 b) { return (m & a) | (~m & b); };
    for (std::uint32_t at = 0; at < voxel_core::CHUNK_SIZE; at += 8) {
        U16 m;
        std::memcpy(&m, cells + at, sizeof m);
        const U16 hi = m >> 8;
        const U16 l = select((U16)(hi < 15), hi, U16{} + 15);
        // Mass 0 gives 0, a mass below 256 gives 16 as the mark of a trace, and the rest gives
        // mass / 256, at most 15. So 100 becomes 16, 2048 becomes 8, and 4096, a full cell,
        // becomes 15.
        const U16 v = select((U16)(m == 0), U16{}, select((U16)(m < 256), U16{} + 16, l));
        const U8 b = __builtin_convertvector(v, U8);
        std::memcpy(out + at, &b, sizeof b);
    }
}

// Writes the marked rows only; the other rows of out keep what they held.
void fill_rows(const vf::FluidChunk& c, const RowMask& mask, LevelBytes& out) {
    const std::uint16_t* dense = c.dense_cells();
    for (std::uint32_t y = 0; y < voxel_core::CHUNK_SIZE; ++y) {
        // Visits the set bits from the lowest up, and bits & (bits - 1) clears the one just done.
        // A word of 0b101 visits rows 0 and 2 of its layer.
        for (std::uint32_t bits = mask[y]; bits != 0; bits &= bits - 1) {
            const std::uint32_t row = y * voxel_core::CHUNK_SIZE + static_cast<std::uint32_t>(std::countr_zero(bits));
            if (dense != nullptr) {
                level_row(dense + row * voxel_core::CHUNK_SIZE, out.data() + row * voxel_core::CHUNK_SIZE);
                continue;
            }
            for (std::uint32_t x = 0; x < voxel_core::CHUNK_SIZE; ++x) out[row * voxel_core::CHUNK_SIZE + x] = vf::fluid_level(c.mass(row * voxel_core::CHUNK_SIZE + x));
        }
    }
}

bool zero_levels(const LevelBytes& l) {
    return std::all_of(l.begin(), l.end(), [](std::uint8_t b) { return b == 0; });
}

// Leaves unmarked rows of the target alone, since the scratch may hold another chunk's levels
// there.
void copy_rows(const LevelBytes& from, const RowMask& mask, LevelBytes& to) {
    for (std::uint32_t y = 0; y < voxel_core::CHUNK_SIZE; ++y) {
        for (std::uint32_t bits = mask[y]; bits != 0; bits &= bits - 1) {
            const std::uint32_t row = y * voxel_core::CHUNK_SIZE + static_cast<std::uint32_t>(std::countr_zero(bits));
            std::copy_n(from.begin() + row * voxel_core::CHUNK_SIZE, voxel_core::CHUNK_SIZE, to.begin() + row * voxel_core::CHUNK_SIZE);
        }
    }
}

// Results come in key order, so each frame goes in at the end of the map.
void store_level_frame(FluidWire& wire, LevelResult& r) {
    if (r.payload) wire.level_frames.emplace_hint(wire.level_frames.end(), r.key, std::move(*r.payload));
    ++wire.frames_built;
    switch (r.action) {
        // This frees the buffer that the chunk's build item points to, so it must wait until no
        // build is running.
        case MemoryAction::Drop: wire.level_memory.erase(r.key); break;
        case MemoryAction::Replace: wire.level_memory[r.key] = std::move(r.buffer); break;
        // Keep needs no work: chunk_level_frame has already written the new levels into the
        // memory.
        default: break;
    }
}

// Chunks in either set keep a memory of all zeros. Without one, fluid_level_at would fall back to
// the chunk's generated water and show a drained cell as full.
bool keep_empty_of(const std::set<ChunkPos>& sea_chunks, const std::set<ChunkPos>& generated_chunks, ChunkPos key) {
    return sea_chunks.contains(key) || generated_chunks.contains(key);
}

}  // namespace

// Marks every row, so the next build compares the whole chunk.
void mark_chunk_changed(FluidWire& wire, ChunkPos key) { wire.changed_rows[key].fill(~0u); }

void take_chunk_rows(FluidWire& wire, vf::FluidWorld& cells, ChunkPos key) {
    vf::FluidChunk* c = cells.find_chunk(key);
    if (c == nullptr) return;
    auto& rows = c->dirty_rows();
    if (std::all_of(rows.begin(), rows.end(), [](std::uint32_t w) { return w == 0; })) return;
    RowMask& mark = wire.changed_rows[key];
    // Marks add up over the window, so a row changed in an earlier take is not lost.
    for (std::size_t w = 0; w < 32; ++w) mark[w] |= rows[w];
    // Cleared once taken, so that the next take brings only rows changed since.
    rows.fill(0);
    c->dirty_faces() = 0;
}

// Publishes a held chunk as dry by giving it a memory of zeros, so that lookups stop reading its
// generated water. It does nothing if a memory exists or any cell holds mass.
void claim_zero_levels(const vf::FluidWorld& cells, FluidWire& wire, ChunkPos key) {
    const vf::FluidChunk* c = cells.find_chunk(key);
    if (c == nullptr || wire.level_memory.contains(key)) return;
    for (std::uint32_t i = 0; i < voxel_core::CHUNK_CELLS; ++i) {
        if (c->mass(i) != 0) return;
    }
    wire.level_memory.emplace(key, std::make_unique<LevelBytes>());
}

// Compares one chunk with its last published levels and packs what changed. It may run on a pool
// thread, so it writes only to its own chunk's memory and the buffers passed in, and returns any
// change to the memory map as an action.
LevelResult chunk_level_frame(const vf::FluidWorld& store, ChunkPos key, bool keep_empty, RowMask mask,
                              LevelBytes* memory, LevelBytes& scratch, std::vector<std::uint8_t>& payload,
                              std::vector<std::uint8_t> frame) {
    LevelResult r;
    r.key = key;
    const vf::FluidChunk* c = store.find_chunk(key);
    // A chunk the fluid world no longer holds counts as dry in every row, so water still in the
    // memory is sent as gone.
    if (c == nullptr) {
        scratch.fill(0);
        mask.fill(~0u);
    } else {
        // Without a memory the whole scratch is tested and copied below, so rows left over from
        // another chunk must be cleared first. With one, copy_rows takes only the marked rows.
        if (memory == nullptr) scratch.fill(0);
        fill_rows(*c, mask, scratch);
    }
    static const LevelBytes ZERO{};
    const LevelBytes& prev = memory != nullptr ? *memory : ZERO;
    if (!vf::fluid_levels_pack_into(prev, scratch, mask, payload, frame)) {
        // Nothing to send, but a memory of no water that no chunk set keeps is not kept either:
        // it would stand for the chunk's generated water, and no frame would ever drop it.
        if (memory != nullptr && !keep_empty && zero_levels(*memory)) r.action = MemoryAction::Drop;
        return r;
    }
    r.payload = std::move(frame);
    if (memory != nullptr) {
        copy_rows(scratch, mask, *memory);
        r.action = !keep_empty && zero_levels(*memory) ? MemoryAction::Drop : MemoryAction::Keep;
    } else if (zero_levels(scratch)) {
        r.action = MemoryAction::Drop;
    } else {
        r.action = MemoryAction::Replace;
        // A copy, because the same worker reuses the scratch for its next chunk.
        r.buffer = std::make_unique<LevelBytes>(scratch);
    }
    return r;
}

void build_level_frames(FluidWire& wire, const vf::FluidWorld& cells, const std::set<ChunkPos>& sea_chunks,
                        const std::set<ChunkPos>& generated_chunks, engine::TaskPool* pool) {
    // The last window's frames lend their memory to this one's, so that a build neither frees
    // what pool threads allocated nor allocates again.
    for (auto& [k, frame] : wire.level_frames) wire.spare_frames.push_back(std::move(frame));
    wire.level_frames.clear();
    // These were packed from the memory as it stood before this build and would be out of date
    // after it.
    wire.full_frames.clear();
    wire.frames_ready = true;
    ++wire.builds;
    const std::size_t threads = pool != nullptr ? std::max<std::size_t>(1, pool->thread_count()) : 1;
    // One more slot than the pool has threads; a build on the calling thread uses slot 0. The
    // buffers stay allocated between builds.
    wire.level_scratch.resize(threads + 1);
    for (auto& s : wire.level_scratch) {
        if (!s) s = std::make_unique<LevelBytes>();
    }
    wire.level_payloads.resize(threads + 1);
    const std::size_t n = wire.changed_rows.size();
    if (n == 0) {
        wire.spare_frames.clear();
        return;
    }
    // The pointers lead into the marks and the memory map, so neither may change until the run is
    // over.
    struct Item {
        ChunkPos key;
        const RowMask* mask = nullptr;
        LevelBytes* memory = nullptr;
        bool keep_empty = false;
        std::vector<std::uint8_t> frame;
    };
    std::vector<Item> items;
    items.reserve(n);
    for (const auto& [k, mask] : wire.changed_rows) {
        const auto mem = wire.level_memory.find(k);
        items.push_back({k, &mask, mem != wire.level_memory.end() ? mem->second.get() : nullptr,
                         keep_empty_of(sea_chunks, generated_chunks, k), {}});
        if (!wire.spare_frames.empty()) {
            items.back().frame = std::move(wire.spare_frames.back());
            wire.spare_frames.pop_back();
        }
    }
    wire.spare_frames.clear();
    std::vector<LevelResult> results(n);
    // The marks and the memory map are only read while the pool threads run.
    const auto run = [&](std::size_t begin, std::size_t end, std::size_t worker) {
        for (std::size_t i = begin; i < end; ++i) {
            Item& item = items[i];
            // Each index writes its own result, so the threads need no lock, and the results keep
            // the order of the marks.
            results[i] = chunk_level_frame(cells, item.key, item.keep_empty, *item.mask, item.memory,
                                           *wire.level_scratch[worker], wire.level_payloads[worker], std::move(item.frame));
        }
    };
    if (n <= INLINE_LEVEL_CHUNKS || pool == nullptr) {
        run(0, n, 0);
    } else {
        // Small batches, claimed as they go, so that a thread the machine holds back does not
        // hold up an eighth of the build.
        engine::parallel_for(*pool, n, LEVEL_BATCH, run);
    }
    // Only now, because the items pointed at these masks during the run.
    wire.changed_rows.clear();
    for (LevelResult& r : results) store_level_frame(wire, r);
}

// Packs a chunk's whole remembered levels once per window. A chunk without a memory, such as one
// with only a current record, gets a frame of zero levels.
const std::vector<std::uint8_t>& full_level_frame(FluidWire& wire, ChunkPos key) {
    const auto found = wire.full_frames.find(key);
    if (found != wire.full_frames.end()) return found->second;
    const auto mem = wire.level_memory.find(key);
    static const LevelBytes ZERO{};
    return wire.full_frames[key] = vf::fluid_levels_pack_full(mem != wire.level_memory.end() ? *mem->second : ZERO);
}

}  // namespace server::fluids
