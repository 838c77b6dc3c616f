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

struct LightUpdateStats {
    std::size_t removed = 0;  // cells cleared by the removal passes (all five channels)
    std::size_t lit = 0;      // cells raised by the refill passes
    std::size_t queue_peak = 0;
};

// Chunks an update may touch: one step around the change's chunk along x and z, and this many
// layers above and below it (the sky of a column changes over its whole height).
inline constexpr int UPDATE_LAYERS = 10;

// The reused work area of the updates; create it once and keep it. Its queues hold at most
// the cells within light's reach of the change (for the sky: of its column), each a few times.
struct LightUpdateScratch {
    // Levels of the five channels (R, G, B, F, sky) in the low five bytes.
    using Lanes = std::uint64_t;
    struct Cached {
        const ChunkLight* light = nullptr;
        const std::uint32_t* solid_words = nullptr;  // when the chunk is mixed
        bool all_solid = false;
        bool resolved = false;
        bool emitters = false;        // the palette holds an emitter id
        bool solid_emitters = false;  // ... and one of them is solid
    };
    // A cell and, once known, its chunk and index there.
    struct Spot {
        BlockPos pos;
        const Cached* chunk = nullptr;
        std::uint32_t n = 0;
    };
    struct Entry {
        Spot at;
        Lanes levels;
    };
    std::array<Cached, 9 * (2 * UPDATE_LAYERS + 1)> chunks{};
    ChunkPos centre{};
    std::vector<Entry> removal;
    std::vector<Entry> sources;
    std::vector<Spot> refill;
    std::vector<Spot> dimmed;  // blocking cells beside cleared ones, shown again at the end
    std::vector<BlockPos> changed_cells;  // the cells whose own state changed
};

// Brings the block and sky light of the pages up to date after `change`; the lookup answers
// the chunks as they are now.
LightUpdateStats update_light_after_change(LightUpdateScratch& scratch, const ChunkLightLookup& chunks,
                                           const BlockChange& change);

}  // namespace voxel_core::light
