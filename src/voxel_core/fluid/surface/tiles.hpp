#pragma once
// The column model of still and slow water: 32 x 32 tiles of columns, each with one mass, a head
// and flows across its +x and +z faces; ghost columns whose head is imposed from outside; river
// data; and the per-slot job and step records the kernel works in.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "voxel_core/chunk.hpp"
#include "voxel_core/fluid/reach_store.hpp"

namespace voxel_core::fluid::surface {

inline constexpr std::uint32_t TILE_COLUMNS = CHUNK_COLUMNS;
inline constexpr std::uint32_t NO_TILE = 0xFFFFFFFFu;
// Steps of a column before its tile may sleep.
inline constexpr std::uint8_t CALM_RUNS = 10;

// Tile direction d and d ^ 1 are opposite.
inline constexpr std::array<std::array<std::int32_t, 2>, 8> TILE_DIR = {{
    {1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {-1, -1}, {1, -1}, {-1, 1},
}};

using ColumnBits = std::array<std::uint32_t, 32>;
inline bool bit_of(const ColumnBits& b, std::uint32_t c) { return ((b[c >> 5] >> (c & 31u)) & 1u) != 0; }
inline void set_bit(ColumnBits& b, std::uint32_t c) { b[c >> 5] |= 1u << (c & 31u); }
inline void clear_bit(ColumnBits& b, std::uint32_t c) { b[c >> 5] &= ~(1u << (c & 31u)); }
// Calls fn(c) for every set bit in ascending order.
template <typename F>
void for_each_bit(const ColumnBits& b, F&& fn) {
    for (std::uint32_t w = 0; w < 32; ++w) {
        std::uint32_t word = b[w];
        while (word != 0) {
            const auto bit = static_cast<std::uint32_t>(__builtin_ctz(word));
            word &= word - 1;
            fn(w * 32 + bit);
        }
    }
}

template <typename T>
using ColumnArray = std::array<T, TILE_COLUMNS>;

struct GhostSpec {
    std::int32_t head = 0;
    // Bounds of the flow out of the ghost into the live column beside it; min <= max.
    std::int32_t min_flow = 0;
    std::int32_t max_flow = 0;
    friend bool operator==(const GhostSpec&, const GhostSpec&) = default;
};

struct GhostEntry {
    std::uint16_t column = 0;
    std::int32_t head = 0;
    std::int32_t min_flow = 0;
    std::int32_t max_flow = 0;
};

struct RiverColumn {
    std::int32_t flow_x = 0;
    std::int32_t flow_z = 0;
    std::int32_t level = 0;
};

struct RiverColumns {
    ColumnArray<std::pair<std::int32_t, std::int32_t>> target{};
    ColumnArray<std::int32_t> level{};
    ColumnBits bits{};
    bool river(std::uint32_t c) const { return bit_of(bits, c); }
};

struct SurfaceTile {
    std::vector<GhostEntry> ghosts;
    std::unique_ptr<ColumnArray<std::int32_t>> mass = std::make_unique<ColumnArray<std::int32_t>>();
    std::unique_ptr<ColumnArray<std::int32_t>> head = std::make_unique<ColumnArray<std::int32_t>>();
    std::unique_ptr<ColumnArray<std::int32_t>> flow_x = std::make_unique<ColumnArray<std::int32_t>>();
    std::unique_ptr<ColumnArray<std::int32_t>> flow_z = std::make_unique<ColumnArray<std::int32_t>>();
    std::unique_ptr<ColumnArray<std::int16_t>> floor = std::make_unique<ColumnArray<std::int16_t>>();
    std::unique_ptr<ColumnArray<std::int16_t>> ceiling = std::make_unique<ColumnArray<std::int16_t>>();
    std::int32_t tile_x = 0;
    std::int32_t tile_z = 0;
    ColumnBits live{};
    ColumnBits ghost{};
    std::array<std::uint32_t, 8> neighbours{NO_TILE, NO_TILE, NO_TILE, NO_TILE, NO_TILE, NO_TILE, NO_TILE, NO_TILE};
    std::unique_ptr<RiverColumns> river;

    bool is_live(std::uint32_t c) const { return bit_of(live, c); }
    bool is_ghost(std::uint32_t c) const { return bit_of(ghost, c); }
    bool is_river(std::uint32_t c) const { return river && river->river(c); }
    // The ghost entry of column c; stops when a ghost bit has none.
    const GhostEntry& ghost_entry(std::uint32_t c) const;
};

// Pass 1 leaves its trial flows in the step's next flow arrays, which pass 2 limits in place; the
// trials across the east and south borders are kept here too, since the neighbours' pass 2 reads
// them while this tile's may already have limited its own.
struct SurfaceJob {
    std::array<std::int32_t, CHUNK_SIZE> east_trial{};   // the trial x flow of column 31 of each row
    std::array<std::int32_t, CHUNK_SIZE> south_trial{};  // the trial z flow of row 31's columns
    std::array<std::int32_t, CHUNK_SIZE> west_in{};
    std::array<std::int32_t, CHUNK_SIZE> north_in{};
    std::unique_ptr<ColumnArray<std::int32_t>> outflow = std::make_unique<ColumnArray<std::int32_t>>();
    std::uint8_t active = 0;
    std::uint8_t deferred = 0;
};

struct SurfaceStep {
    std::unique_ptr<ColumnArray<std::int32_t>> next_mass = std::make_unique<ColumnArray<std::int32_t>>();
    std::unique_ptr<ColumnArray<std::int32_t>> next_head = std::make_unique<ColumnArray<std::int32_t>>();
    std::unique_ptr<ColumnArray<std::int32_t>> next_flow_x = std::make_unique<ColumnArray<std::int32_t>>();
    std::unique_ptr<ColumnArray<std::int32_t>> next_flow_z = std::make_unique<ColumnArray<std::int32_t>>();
    std::unique_ptr<ColumnArray<std::uint8_t>> calm = std::make_unique<ColumnArray<std::uint8_t>>();
    std::int64_t ghost_net = 0;
    std::uint8_t awake = 1;
};

// A river face is keyed by the column on its -x (side 0) or -z (side 1) side, as the saved state
// keys it.
using RiverFaceKey = voxel_core::fluid::RiverFaceKey;
using RiverFaces = std::map<RiverFaceKey, std::int32_t>;

struct TileKeyHash {
    std::size_t operator()(std::pair<std::int32_t, std::int32_t> k) const {
        const auto x = static_cast<std::uint64_t>(static_cast<std::uint32_t>(k.first));
        const auto z = static_cast<std::uint64_t>(static_cast<std::uint32_t>(k.second));
        return static_cast<std::size_t>((x << 32 | z) * 0x9E3779B97F4A7C15ull);
    }
};

// A column of a tile or of a linked neighbour tile.
struct ColumnRef {
    std::uint32_t slot = NO_TILE;
    std::uint32_t column = 0;
    bool exists() const { return slot != NO_TILE; }
};

class SurfaceTiles {
public:
    std::vector<SurfaceTile> tiles;
    std::vector<SurfaceJob> jobs;
    std::vector<SurfaceStep> steps;
    std::vector<std::uint32_t> free_slots;
    std::unordered_map<std::pair<std::int32_t, std::int32_t>, std::uint32_t, TileKeyHash> index;
    RiverFaces river_faces;
    std::uint64_t restored_faces = 0;
    // What a kernel run leaves for the next (see `KernelRun`): the thread that held each share,
    // and the order of the active slots with the share bounds, kept while the same slots are
    // active on as many workers.
    struct KernelMemo {
        std::vector<std::thread::id> homes;
        std::vector<std::uint8_t> active;
        std::vector<std::uint32_t> order;
        std::vector<std::uint32_t> ends;
    };
    KernelMemo kernel_memo;

    std::uint32_t tile_or_insert(std::int32_t tile_x, std::int32_t tile_z);
    std::optional<std::uint32_t> tile_index(std::int32_t tile_x, std::int32_t tile_z) const;

    void set_live(std::uint32_t slot, std::uint32_t c, std::int16_t floor, std::int16_t ceiling, std::int32_t mass);
    void set_ghost(std::uint32_t slot, std::uint32_t c, std::int16_t floor, std::int16_t ceiling, GhostSpec spec);
    std::optional<GhostSpec> ghost_at(std::uint32_t slot, std::uint32_t c) const;
    void clear_ghost(std::uint32_t slot, std::uint32_t c);
    void reset_faces(std::uint32_t slot, std::uint32_t c);
    void wake(std::uint32_t slot, std::uint32_t c);
    std::pair<std::int32_t, std::int32_t> current_at(std::uint32_t slot, std::uint32_t c) const;

    void set_river(std::uint32_t slot, std::uint32_t c, std::optional<RiverColumn> river);
    void forget_river_faces(std::int32_t x, std::int32_t z);

    // The neighbour of column c in tile direction d (0..3), across the border through the links.
    ColumnRef neighbour(std::uint32_t slot, std::uint32_t c, std::size_t d) const;

    // Makes the kernel's next arrays of every active slot the tiles' current ones. Runs after the
    // kernel's second pass and before anything reads the tiles again.
    void commit_steps();

    // Drops the tile at `slot` (its links in the neighbours reset, its slot freed); trailing free
    // slots are cut off the three vectors.
    void remove_tile(std::uint32_t slot);
};

// Every river face whose flow cannot be rebuilt from the river data, with the saved ones.
RiverFaces river_surface_columns(const SurfaceTiles& tiles);

// The face key of the world column (x, z) on the given side.
RiverFaceKey river_face_key(std::int32_t x, std::int32_t z, std::uint8_t side);

}  // namespace voxel_core::fluid::surface
