#pragma once
// The weather's units and keys: its clock, 1 km cells in 16 x 16-cell tiles, the weather sample
// W and its 7-byte cell code, packed tiles, blends of W in space and time, the resident tiles,
// the tiles wanted around focus points, and the hash behind every random choice.
#include <array>
#include <compare>
#include <cstdint>
#include <span>
#include <vector>

namespace weather {

inline constexpr std::uint64_t TICKS_PER_STEP = 1920;  // 30 s at 64 ticks a second
inline constexpr std::uint64_t TICKS_PER_SECOND = 64;
inline constexpr std::uint32_t NO_STEP = 0xFFFFFFFFu;
inline constexpr std::uint32_t LEAD = 2;
inline constexpr double STEP_S = 30.0;
inline constexpr std::size_t TILE_CELLS = 256;
inline constexpr std::size_t CELL_BYTES = 7;
inline constexpr std::size_t CELLS_BYTES = TILE_CELLS * CELL_BYTES;  // 1792
inline constexpr std::size_t PACKED_TILE_BYTES = CELLS_BYTES + 8;   // 1800
inline constexpr std::uint64_t RESIDENT_S = 600;
inline constexpr double WANTED_RADIUS_M = 40000.0;

// Step k of a weather tick; NO_STEP once the tick passes 1920 * 2^32.
std::uint32_t step_of_tick(std::uint64_t wtick);
// The fraction of the step elapsed, 0 <= f < 1.
float fraction_of_tick(std::uint64_t wtick);
// k + n without wrapping past NO_STEP.
std::uint32_t step_add(std::uint32_t k, std::uint32_t n);

struct TileKey {
    std::int16_t tx = 0;
    std::int16_t tz = 0;
    friend bool operator==(const TileKey&, const TileKey&) = default;
    friend auto operator<=>(const TileKey&, const TileKey&) = default;
};

std::int16_t saturate_i16(std::int64_t v);
TileKey tile_of_cell(std::int32_t cx, std::int32_t cz);
std::size_t cell_index(std::int32_t cx, std::int32_t cz);

struct W {
    float cover = 0.0f;
    float tau = 0.0f;
    float rain = 0.0f;
    float temp = 12.0f;
    float wind_u = 0.0f;
    float wind_v = 0.0f;
    float wet = 0.0f;
    friend bool operator==(const W&, const W&) = default;
};

using CellCode = std::array<std::uint8_t, CELL_BYTES>;
using Cells = std::array<std::uint8_t, CELLS_BYTES>;

const std::array<float, 256>& tau_table();
const std::array<float, 256>& rain_table();

CellCode pack_w(const W& w);
W unpack_w(std::span<const std::uint8_t, CELL_BYTES> code);
W lerp_w(const W& a, const W& b, float t);

struct PackedTile {
    Cells cells{};
    std::int16_t tx = 0;
    std::int16_t tz = 0;
    std::uint32_t step = 0;
};

std::array<std::uint8_t, PACKED_TILE_BYTES> encode_packed_tile(const PackedTile& tile);
PackedTile decode_packed_tile(std::span<const std::uint8_t, PACKED_TILE_BYTES> bytes);

// Where a blend finds the packed tile of a key and step; null when it holds none.
struct TileFinder {
    const void* context = nullptr;
    const PackedTile* (*find)(const void* context, TileKey key, std::uint32_t step) = nullptr;
};

// One cell's W at step k blended toward k + 1 by f, from a list searched in order.
W packed_cell_blend(std::span<const PackedTile> tiles, std::int32_t cx, std::int32_t cz, std::uint32_t k, float f);
// The four cells (cx, cz) .. (cx + 1, cz + 1), bilinear by fx and fz, each blended in time.
W blend_w_cells(std::span<const PackedTile> tiles, std::int32_t cx, float fx, std::int32_t cz, float fz,
                std::uint32_t k, float f);
W blend_w_cells(const TileFinder& tiles, std::int32_t cx, float fx, std::int32_t cz, float fz, std::uint32_t k,
                float f);

struct Resident {
    TileKey key;
    std::uint64_t last_s = 0;
    friend bool operator==(const Resident&, const Resident&) = default;
};
using Residents = std::vector<Resident>;

struct ResidentChange {
    std::vector<TileKey> added;
    std::vector<TileKey> evicted;
};

// Refreshes the list with the keys in use at now_s; entries older than 600 s leave it.
void touch_residents(Residents& residents, std::span<const TileKey> keys, std::uint64_t now_s, ResidentChange& out);

struct FocusPoint {
    double x = 0.0;
    double z = 0.0;
};

// The tiles within 40 km of any finite point, sorted and unique.
std::vector<TileKey> tiles_around(std::span<const FocusPoint> points);

// The weather hash: S is the SplitMix64 step, keys are chained and lanes pick draws.
std::uint64_t whash_s(std::uint64_t x);
std::uint64_t whash_chain(std::uint64_t h, std::uint64_t key);
std::uint64_t whash_draw(std::uint64_t h, std::uint64_t lane);
// Top 24 bits of a draw as a value in [0, 1).
float whash_unit(std::uint64_t h, std::uint64_t lane);
// Top 24 bits of a hash as a value in [0, 1).
float unit24(std::uint64_t h);
// Two signed numbers as the high and low unsigned 32-bit halves of one key.
std::uint64_t whash_halves(std::int64_t hi, std::int64_t lo);

// Rounded half away from zero and clamped; NaN gives 0.
std::int32_t round_clamp(float v, std::int32_t lo, std::int32_t hi);

}  // namespace weather
