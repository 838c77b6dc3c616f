#pragma once
// Light kept up to date after one block changes: the cells the change darkens are cleared
// (the removal pass) and lit again from the light around them and from the sources (the
// refill pass), across chunk borders, so that the pages equal a whole flood of every chunk.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "voxel_core/chunk.hpp"
#include "voxel_core/light/block_light.hpp"

namespace voxel_core::light {

// One loaded chunk's blocks (already holding the new block) and its two pages as the chunk
// floods lay them out: the packed block light of cell n = x + z * 32 + y * 1024 at block[n],
// its sky level in byte n / 2 of sky (low nibble for even n).
struct ChunkLight {
    const Chunk* chunk = nullptr;
    std::uint16_t* block = nullptr;  // 32768 values
    std::uint8_t* sky = nullptr;     // 16384 bytes
};

// The loaded chunks (null where none: its cells block light and hold none).
using ChunkLightLookup = std::function<const ChunkLight*(ChunkPos)>;
// One changed block: its cell, the block it held before and its column's top (the world y at
// and above which cells that pass light are in open sky) before and after; only this column's
// top may change.
struct BlockChange {
    BlockPos pos;
    BlockId was = 0;
    std::int32_t old_top = 0;
    std::int32_t new_top = 0;
};

// What one update did. A light source placed or taken away (when the column's top moves little)
// is relit by sweeps over a box around it (`swept`); any other change by the removal and refill
// walks; each way fills its own figures.
struct LightUpdateStats {
    bool swept = false;
    std::size_t changed = 0;      // cells whose light the update changed (either way)
    std::size_t removed = 0;      // walks: cells cleared by the removal passes (all five channels)
    std::size_t lit = 0;          // walks: cells raised by the refill passes
    std::size_t queue_peak = 0;   // walks
    std::size_t sweeps = 0;       // sweeps: passes over the box, clearing and raising
    std::size_t rows_swept = 0;   // sweeps: rows of 32 cells visited by those passes
    std::size_t rows_loaded = 0;  // sweeps: rows of 32 cells read from the pages
};

// Chunks an update may touch: one step around the change's chunk along x and z, and this many
// layers above and below it (the sky of a column changes over its whole height).
inline constexpr int UPDATE_LAYERS = 10;

// A run of eight cells an update wrote: its chunk and the page index of its first cell (the
// others follow it along x).
struct UpdatedRun {
    ChunkPos chunk;
    std::uint32_t cell = 0;
};

// The reused work area of the updates; create it once and keep it. Its queues hold at most
// the cells within light's reach of the change (for the sky: of its column), each a few times.
struct LightUpdateScratch {
    // One cell of the working volume: the levels of the five channels (R, G, B, F, sky) in the
    // low five bytes, the cell's kind in the bytes above (see light_update.cpp).
    using Lanes = std::uint64_t;
    struct Cached {
        const ChunkLight* light = nullptr;
        const std::uint32_t* solid_words = nullptr;  // when the chunk is mixed
        bool all_solid = false;
        std::uint32_t resolved = 0;  // equal to chunks_epoch once looked up in this update
        mesh::ChunkView view{};
        PaletteEmitters emitters{};
        std::array<std::uint8_t, 16> emitter_by_index{};  // kind + 1 of the emitters' palette indices below 16, else 0
    };
    struct Entry {
        std::uint32_t at;  // volume index
        Lanes levels;
    };
    std::array<Cached, 9 * (2 * UPDATE_LAYERS + 1)> chunks{};
    ChunkPos centre{};
    std::uint32_t chunks_epoch = 0;
    // The box of cells an update can reach, x fastest, then z, then y (rows and layers of a
    // fixed length); x begins and ends on a multiple of 8 so that it loads from the pages a run
    // of eight cells at a time, on first touch, and writes back only the runs it changed. Its
    // outer ring counts as not loaded: the walks stop there.
    BlockPos origin{};
    std::int32_t size_x = 0, size_z = 0, size_y = 0;
    std::vector<Lanes> cells;
    std::vector<std::uint32_t> run_stamp;  // equal to `stamp` once loaded in this update
    std::vector<std::uint8_t> run_dirty;
    std::vector<std::uint32_t> dirty_runs;
    std::uint32_t stamp = 0;
    std::vector<Entry> removal;
    std::vector<Entry> sources;
    std::vector<std::uint32_t> refill;
    std::vector<std::uint32_t> dimmed;         // blocking cells beside cleared ones, shown again at the end
    std::vector<std::uint32_t> changed_cells;  // the cells whose own state changed

    // The sweeps' box (see light_update.cpp): rows of 32 cells along x, loaded on first use;
    // per row the five channels' levels as passed on (with gaps between channels), the cells'
    // levels and states, and their kinds.
    std::vector<std::uint8_t> box_pass;
    std::vector<std::uint8_t> box_cells;
    std::vector<std::uint8_t> box_kind;
    std::vector<std::uint32_t> box_loaded;   // equal to box_epoch once loaded in this update
    std::vector<std::uint32_t> box_touched;  // equal to box_epoch once swept (or beside one) in this update
    std::vector<std::uint64_t> box_waiting;  // bit per row: due to be swept
    std::vector<std::uint8_t> box_channels;  // per row, the channels (bit each) to sweep
    std::vector<std::uint8_t> box_cleared;   // per row, the channels in which it has cleared cells
    std::vector<std::uint8_t> box_changed;   // per row, the channels in which its levels moved
    std::vector<std::uint32_t> box_loaded_rows, box_touched_rows, box_cleared_rows;
    std::uint32_t box_epoch = 0;

    std::vector<UpdatedRun> runs;  // the runs the last update wrote

    // Sweeps as a processor without AVX2 does, where this one has it (for tests).
    bool without_avx2 = false;
};

// Brings the block and sky light of the pages up to date after `change`; the lookup answers
// the chunks as they are now.
LightUpdateStats update_light_after_change(LightUpdateScratch& scratch, const ChunkLightLookup& chunks,
                                           const BlockChange& change);

// The runs of eight cells the last update wrote; cells outside every run kept their levels.
void updated_runs(const LightUpdateScratch& scratch, std::vector<UpdatedRun>& out);

}  // namespace voxel_core::light
