#pragma once
// Fire clusters: the burning cells grouped into 4x4x4-block bins and the bins
// joined into fires of touching bins, each with a stable id, its box, centroid,
// heat, leaf share, long axis and cell list. Rebuilt in frames whose burning
// cells changed (bins only for the changed chunks); between rebuilds only the
// heat follows the clock, every half second.
#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <unordered_map>
#include <vector>

#include <glm/glm.hpp>

#include "client/fire/fire_state.hpp"
#include "engine/app.hpp"

namespace client::fire {

// Three integers: a block position or a bin.
using Int3 = voxel_core::ChunkPos;
using Int3Hash = voxel_core::ChunkPosHash;

inline constexpr std::size_t MAX_CLUSTERS = 256;
inline constexpr std::uint32_t NO_CLUSTER = std::numeric_limits<std::uint32_t>::max();
inline constexpr std::uint64_t NO_ID = std::numeric_limits<std::uint64_t>::max();

// The bin of a block (floor division by 4) and its key, which orders bins by z, then y, then x.
Int3 bin_of(Int3 block);
std::uint64_t bin_key(Int3 bin);

struct FireCluster {
    std::uint64_t id = NO_ID;
    glm::vec2 axis{1.0f, 0.0f};  // the longer horizontal side, (1, 0) or (0, 1)
    std::uint32_t first = 0, end = 0;
    std::uint32_t count = 0;
    glm::vec3 min{0.0f};
    glm::vec3 max{0.0f};  // exclusive corner
    glm::vec3 centroid{0.0f};
    float heat = 0.0f;
    float leafy = 0.0f;
    float extent = 0.0f;
    float born = 0.0f;
};

struct FireBin {
    std::uint32_t first = 0, end = 0;
    Int3 bin;
    glm::vec3 sum{0.0f};
    Int3 min, max;  // max inclusive
    float leafy = 0.0f;
    float heat = 0.0f;
    std::uint32_t cluster = NO_CLUSTER;
};

// What a bin of one cell holds beyond its cell's block: the rest of its record follows from that.
struct LoneBin {
    float leafy = 0.0f;
    float heat = 0.0f;
    std::uint32_t cluster = NO_CLUSTER;
};

// A chunk's burning cells in (bin key, y, z, x) order, their block positions beside them.
struct ChunkBins {
    // Each cell's place in the chunk's list of burning cells, which a rebuild of the chunk follows
    // every change of: the heat refresh reads the cells from there.
    std::vector<std::uint32_t> cells;
    std::vector<Int3> blocks;  // cells[i]'s block position
    // A chunk whose every bin holds one cell (a sparse fire) keeps only `lone`, bin i being cell i,
    // so the cluster pass reads a few bytes a bin; any other keeps full records in `bins`.
    bool is_lone = false;
    std::vector<FireBin> bins;
    std::vector<LoneBin> lone;
    std::size_t bin_count() const { return is_lone ? lone.size() : bins.size(); }
    // Bin i's full record, whichever way it is kept.
    FireBin bin(std::size_t i) const;
    // Bin i's cluster, or NO_CLUSTER.
    std::uint32_t cluster_of(std::size_t i) const { return is_lone ? lone[i].cluster : bins[i].cluster; }
    bool in_lanes = false;  // every bin inside bin_key's lanes, one step from their ends at most
    // In lanes: the chunk's 8 x 8 x 8 bins that hold cells, a word for each z, in it a byte for
    // each y and a bit for each x; `bins` or `lone` lists them in that bit order.
    std::array<std::uint64_t, 8> occupied{};
};

struct FlatBin {
    std::uint64_t key = 0;
    Int3 bin;
    Int3 chunk;
    std::uint32_t index = 0;
};

// Resource.
struct FireClusters {
    std::vector<FireCluster> clusters;  // at most 256
    std::vector<Int3> cells;            // block positions, cluster k owns [first, end)
    std::uint64_t generation = 0;
    std::unordered_map<Int3, ChunkBins, Int3Hash> chunks;
    std::vector<FlatBin> flat;
    std::vector<std::uint32_t> parent;
    std::vector<std::uint32_t> bin_cluster;
    // The last rebuild's bins, their clusters and those clusters' ids and births: a bin's old id is
    // found by walking the old flat list beside the new one, both in the same order.
    std::vector<FlatBin> prev_flat;
    std::vector<std::uint32_t> prev_bin_cluster;
    std::vector<FireCluster> prev_clusters;
    bool prev_in_lanes = true;
    std::uint64_t next_id = 0;
    // Reused between rebuilds so that a rebuild allocates nothing once warm.
    struct Scratch {
        struct Chunk {
            ChunkPos pos;
            ChunkBins* bins = nullptr;
        };
        // Every chunk of `chunks` (the map) with its record, kept while no chunk comes or goes;
        // the map it lists, and whether it is in (z, y, x) order.
        const std::unordered_map<Int3, ChunkBins, Int3Hash>* chunks_of = nullptr;
        bool chunks_sorted = false;
        std::vector<std::uint64_t> order;
        std::vector<std::uint16_t> cell_bins;  // each cell's bin in its chunk
        std::vector<float> heats;             // each cell's heat
        std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed;
        std::vector<Chunk> chunks;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> where;  // chunk slot, bin
        std::vector<std::uint64_t> keys;
        // flat[i]'s bin and chunk, noted when the flat list is sorted (not over the grid).
        std::vector<FireBin*> bins;
        std::vector<ChunkBins*> flat_chunks;
        std::unordered_map<Int3, std::uint32_t, Int3Hash> index;
        // Four lanes a field, the fourth never read, so that a bin is added a field at a time.
        struct alignas(16) Sums {
            std::array<float, 4> sum{};
            // The box of the cells in whole blocks, max inclusive, as floats.
            std::array<float, 4> lo{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                                    std::numeric_limits<float>::max(), 0.0f};
            std::array<float, 4> hi{-std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                                    -std::numeric_limits<float>::max(), 0.0f};
            std::array<float, 2> leafy_heat{};
            std::uint32_t count = 0;
        };
        std::vector<Sums> sums;          // per cluster
        std::vector<std::uint32_t> took;  // per cluster: the old cluster whose id it takes
        std::vector<std::uint8_t> taken;  // per old cluster
        std::vector<std::uint32_t> fill;
        std::vector<std::uint64_t> grid_bits;    // a bit per bin of the box round the chunks
        std::vector<std::uint32_t> grid_before;  // set bits before each word
        // Each bin's first place in its cluster's cells, in chunk order (all chunks' bins one
        // after another).
        std::vector<std::uint32_t> cell_at;
        std::vector<std::uint32_t> moved;  // each cluster's place after the cut to the nearest, if any
        // Per chunk slot, as the clusters walk the bins in key order: its records, its bins'
        // places in `cell_at`, the key lane of its first bin x, that x beside the chunk's own x,
        // the chunk's y and z, and its next bin.
        struct Walk {
            FireBin* bins = nullptr;
            LoneBin* lone = nullptr;  // not null for a chunk of lone bins
            const Int3* blocks = nullptr;
            std::uint32_t* cell_at = nullptr;
            const std::uint64_t* occupied = nullptr;
            std::uint64_t x_key = 0;
            std::array<std::int32_t, 4> x_bin{};
            std::array<std::int32_t, 2> chunk_yz{};
            std::uint32_t index = 0;
        };
        std::vector<Walk> walk;
    } scratch;
    float heat_time = 0.0f;
};

// Rebuilds the clusters when `changed` lists chunks, then refreshes the heat every 0.5 s.
void build_fire_clusters(FireClusters& clusters, const BurningCells& cells, std::span<const ChunkPos> changed, float t,
                         glm::vec3 camera);

// The size class of a cluster of n cells (plus 8 above 50 cells).
std::uint8_t cluster_class(std::uint32_t n);

struct ClusterCell {
    std::uint64_t around = 0;
    std::int32_t x = 0, y = 0, z = 0;
    glm::vec3 centre{0.0f};
    std::uint32_t seed = 0;
    float start = 0.0f, burnout = 0.0f;
    std::uint8_t fuel = 0, drop = 0, cls = 0, flags = 0;
    Int3 origin;
    std::uint8_t tier = 0;
};

struct ClusterView {
    glm::vec3 at{0.0f};
    float scale = 1.0f;
};

// One record for every clustered cell, in cluster order, with its class, state and tier.
void list_cluster_cells(const FireClusters& clusters, const BurningCells& cells, float t, ClusterView view,
                        std::vector<ClusterCell>& out);

// System: takes the changed chunks, rebuilds, writes the counters and the fire span.
void update_fire_clusters(engine::World& world);

struct ClustersPlugin {
    std::string_view name() const { return "client::fire::ClustersPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::fire
