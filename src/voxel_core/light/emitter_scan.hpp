#pragma once
// Per-chunk record of light emitters: count, flickering clusters and an order-free hash whose
// change bumps a version, so the light pages can tell emitter edits from other edits.
#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "voxel_core/chunk.hpp"
#include "voxel_core/mesh/chunk_view.hpp"

namespace voxel_core::light {

// Flickering emitters of one 4x4x4 cluster; index x/4 + 8 (y/4) + 64 (z/4).
struct FlickerCluster {
    std::int16_t index = 0;
    std::int16_t count = 0;
    std::int16_t r = 0;
    std::int16_t g = 0;
    std::int16_t b = 0;
    std::int16_t x = 0;
    std::int16_t y = 0;
    std::int16_t z = 0;

    friend bool operator==(const FlickerCluster&, const FlickerCluster&) = default;
};

struct ChunkLightEntry {
    ChunkPos position;
    std::vector<FlickerCluster> clusters;  // sorted by index
    std::int32_t page_index = -1;          // kept by the light pages
    std::int32_t upload_index = -1;        // kept by the light pages
    std::uint64_t emitter_hash = 0;
    std::uint64_t generation = 0;
    std::uint32_t version = 0;
    std::uint16_t emitter_count = 0;
    std::uint8_t flags = 0;  // kept by the light pages
};

// Emitter word of a kind: flicker flag bits 0-7, R 8-15, G 16-23, B 24-31.
inline constexpr std::array<std::uint32_t, 5> EMITTER_WORDS{
    1u | 13u << 8 | 9u << 16 | 3u << 24,   // fire
    0u | 15u << 8 | 12u << 16 | 9u << 24,  // lantern
    0u | 6u << 8 | 11u << 16 | 13u << 24,  // glow_crystal
    0u | 15u << 8 | 8u << 16 | 2u << 24,   // magma
    1u | 14u << 8 | 10u << 16 | 5u << 24,  // torch
};

// The light state's page table and neighbour counts belong to the light pages; the scan only
// calls into them.
class LightPageHooks {
public:
    virtual ~LightPageHooks() = default;
    // Claims the chunk's light page (queuing any page write it needs).
    virtual void page_slot(ChunkPos pos) = 0;
    // Adds (gained) or removes one emitting chunk around pos in the 27 neighbour counts.
    virtual void mark_neighbour_pages(ChunkPos pos, bool gained) = 0;
};

struct LightScanState {
    std::unordered_map<ChunkPos, ChunkLightEntry, ChunkPosHash> entries;
    // Seven sums (count, R, G, B, x, y, z) per cluster; zero outside a scan.
    std::array<std::array<std::int16_t, 7>, 512> cluster_sums{};
    std::uint64_t generation = 0;
    std::uint32_t light_version = 0;
};

// SplitMix64 step of one emitter cell's key.
std::uint64_t emitter_cell_mix(std::uint64_t key);

void scan_chunk_lights(LightScanState& state, LightPageHooks& hooks, ChunkPos pos, const mesh::ChunkView& chunk);

inline void scan_chunk_lights(LightScanState& state, LightPageHooks& hooks, ChunkPos pos, const Chunk& chunk) {
    scan_chunk_lights(state, hooks, pos, mesh::view_of(chunk));
}

}  // namespace voxel_core::light
