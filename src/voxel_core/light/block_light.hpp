#pragma once
// Bit-parallel block light: four channels (R, G, B and the flickering share F) flooded through a
// 62-cell window around one chunk, one level at a time.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "voxel_core/light/planes.hpp"

namespace voxel_core::light {

inline constexpr std::uint16_t FIRST_EMITTER_ID = 26;
inline constexpr unsigned EMITTER_KINDS = 5;

struct EmitterLight {
    std::array<std::uint8_t, 4> level;  // R, G, B, F
    bool solid;
};

// Kinds fire, lantern, glow_crystal, magma, torch (block id - 26).
inline constexpr std::array<EmitterLight, EMITTER_KINDS> EMITTER_LIGHT{{
    {{13, 9, 3, 13}, false},
    {{15, 12, 9, 0}, true},
    {{6, 11, 13, 0}, true},
    {{15, 8, 2, 0}, true},
    {{14, 10, 5, 14}, false},
}};

inline constexpr bool is_emitter_id(std::uint16_t id) {
    return static_cast<std::uint16_t>(id - FIRST_EMITTER_ID) < EMITTER_KINDS;
}

inline constexpr std::uint16_t pack_block_light(unsigned r, unsigned g, unsigned b, unsigned f) {
    return static_cast<std::uint16_t>(r | (g << 4) | (b << 8) | (f << 12));
}

struct EmitterSlot {
    bool present = false;
    int row_begin = 0;
    int row_end = 0;
    int col_begin = 0;
    int col_end = 0;
};

// The reusable work area of one flood. Create it value-initialised (all zero) and keep it;
// each flood clears exactly what it uses.
struct LightFloodScratch {
    std::array<EmitterSlot, EMITTER_KINDS> slots{};
    BitPlane base;
    BitPlane working;
    std::array<BitPlane, 2> lit_next;  // lit is lit_next[lit], next the other
    unsigned lit = 0;
    std::array<BitPlane, EMITTER_KINDS> emitters;
    // [channel][bit plane][y * 32 + z], bit x: bit-sliced 4-bit level counters.
    std::array<std::array<std::array<std::uint32_t, 1024>, 4>, 4> counters;
    // [y * 32 + z], bit x: the chunk cells the channel being flooded has given a level.
    std::array<std::uint32_t, 1024> seen;
    // Floods as a processor without AVX2 does, where this one has it (for tests).
    bool without_avx2 = false;

    BitPlane& lit_plane() { return lit_next[lit]; }
    BitPlane& next_plane() { return lit_next[lit ^ 1u]; }
    void swap_lit_next() { lit ^= 1u; }
};

struct TargetBox {
    int min_x, min_y, min_z, max_x, max_y, max_z;  // inclusive window coordinates
};

struct FloodBucket {
    unsigned level;
    PlaneWindow window;
};

// Up to five (palette index, emitter kind) pairs, in palette order.
struct PaletteEmitters {
    std::array<std::uint32_t, EMITTER_KINDS> index{};
    std::array<std::uint8_t, EMITTER_KINDS> kind{};
    unsigned count = 0;
};

PaletteEmitters palette_emitters(const ChunkView& chunk);

// Bit x of mask i is set when cell (x, y, z) of column c = z + 32 y holds palette index indices[i].
std::array<std::uint32_t, EMITTER_KINDS> column_emitter_masks(const ChunkView& chunk,
                                                              std::span<const std::uint32_t> indices,
                                                              std::uint32_t column);

void gather_chunk_emitters(LightFloodScratch& scratch, const ChunkView& chunk, int x0, int y0, int z0,
                           const TargetBox& box, int width);

std::optional<FloodBucket> next_flood_bucket(const LightFloodScratch& scratch, unsigned channel);
void flood_queue_push(LightFloodScratch& scratch, unsigned channel, unsigned level, const PlaneWindow& window);
void flood_mask_clear_rows(LightFloodScratch& scratch);
void flood_planes_clear_window(LightFloodScratch& scratch, const PlaneWindow& window);

// Lights one chunk; false when no cell of it is lit (the output is then not written to be read).
// The output holds the packed value of cell (x, y, z) at x + z * 32 + y * 1024.
bool flood_chunk_block_light(const ChunkView& chunk, const Neighbours26& neighbours, LightFloodScratch& scratch,
                             std::span<std::uint16_t, 32768> out);

inline bool flood_chunk_block_light(const Chunk& chunk, const ChunkNeighbours26& neighbours,
                                    LightFloodScratch& scratch, std::span<std::uint16_t, 32768> out) {
    std::array<ChunkView, 26> storage{};
    return flood_chunk_block_light(mesh::view_of(chunk), neighbour_views(neighbours, storage), scratch, out);
}

}  // namespace voxel_core::light
