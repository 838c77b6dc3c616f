#pragma once
// Small still-water bodies of terrain-v5 besides the pit lakes: basin ponds on flat low ground,
// spring ponds where rivers begin, side ponds in the flood plain of long low rivers. Every pond is
// a pure function of the seed and one grid cell, kept in a per-thread memo.
#include <cstdint>
#include <optional>
#include <vector>

#include "voxel_core/worldgen/lakes.hpp"
#include "voxel_core/worldgen/rivers.hpp"

namespace voxel_core::worldgen::v5 {

enum class PondKind : std::uint8_t { Basin = 0, MoistBasin = 1, Spring = 2, Side = 3 };

// The first seven fields read like a LakeSite, so lake consumers take ponds alike.
struct PondSite {
    std::int32_t cell_x = 0;  // the pond id
    std::int32_t cell_z = 0;
    std::int32_t centre_x = 0;
    std::int32_t centre_z = 0;
    std::int32_t radius = 0;
    std::int16_t level = 0;  // y of the top water cell
    std::int16_t depth = 0;
    PondKind kind = PondKind::Basin;
    friend bool operator==(const PondSite&, const PondSite&) = default;
};

LakeSite as_lake_site(const PondSite& p);

// Pond ids sit 2^29 away from the lake ids (river cells, below 2^28 in magnitude).
inline constexpr std::int32_t POND_ID_OFFSET = 0x20000000;
inline constexpr std::int32_t BASIN_CELL = 96;

enum class WaterIdKind : std::uint8_t { Lake, BasinPond, SpringPond, SidePond };
struct WaterId {
    WaterIdKind kind = WaterIdKind::Lake;
    std::int32_t a = 0;  // the cell of the lake or pond
    std::int32_t b = 0;
    friend bool operator==(const WaterId&, const WaterId&) = default;
};

// The kind and cell of a stored lake or pond id; none for an id outside every range, since
// saved ids come from the world file.
std::optional<WaterId> decode_water_id(std::int32_t cell_x, std::int32_t cell_z);

// The pond an id names, rebuilt from its cell; none for lake ids and ids outside the ranges.
std::optional<PondSite> pond_by_id(std::uint64_t seed, std::int32_t cell_x, std::int32_t cell_z);

// 96-block cells.
std::optional<PondSite> basin_pond_candidate(std::uint64_t seed, std::int32_t a, std::int32_t b);
std::optional<PondSite> basin_pond(std::uint64_t seed, std::int32_t a, std::int32_t b);
// River node cells.
std::optional<PondSite> spring_pond(std::uint64_t seed, std::int32_t a, std::int32_t b);
// River segment cells.
std::optional<PondSite> side_pond_candidate(std::uint64_t seed, std::int32_t a, std::int32_t b);
std::optional<PondSite> side_pond(std::uint64_t seed, std::int32_t a, std::int32_t b);

// The spring pond that segment `s` of cell (a, b) makes before the water checks; `inflow` tells
// whether a neighbour's segment ends at its node A.
std::optional<PondSite> spring_site(std::uint64_t seed, std::int32_t a, std::int32_t b, const RiverSegment& s,
                                    bool inflow);
// The side pond candidate that segment `s` of cell (a, b) makes.
std::optional<PondSite> side_site(std::uint64_t seed, std::int32_t a, std::int32_t b, const RiverSegment& s);

struct PondCell {
    std::int32_t a = 0;
    std::int32_t b = 0;
};
// The pond's centre lies at least half width + radius + 32 blocks from every river but the
// segment of `ignore` (wider at sea mouths).
bool pond_clear_of_water(std::uint64_t seed, const PondSite& site, std::optional<PondCell> ignore);

// A basin candidate within about 40 blocks (squared distance 1600) of an earlier one is dropped.
bool far_from_earlier_basin(const PondSite& site, const PondSite& earlier);
// Two water discs keep 17 blocks of ground between their radii.
bool clear_of_disc(const PondSite& site, const LakeSite& other);

// The ponds whose box (centre +- (radius + 8)) overlaps the inclusive rectangle, in cell order
// (rows of z outer, x inner).
std::vector<PondSite> basin_ponds_near(std::uint64_t seed, std::int32_t x0, std::int32_t z0, std::int32_t x1,
                                       std::int32_t z1);
std::vector<PondSite> spring_ponds_near(std::uint64_t seed, std::int32_t x0, std::int32_t z0, std::int32_t x1,
                                        std::int32_t z1);
std::vector<PondSite> side_ponds_near(std::uint64_t seed, std::int32_t x0, std::int32_t z0, std::int32_t x1,
                                      std::int32_t z1);

// The memo is emptied whole before an insertion finds it this full.
inline constexpr std::size_t POND_MEMO_LIMIT = 0x8000;
// Entries memoised on this thread, and emptying the memo (tests).
std::size_t pond_memo_size();
void pond_memo_clear();

}  // namespace voxel_core::worldgen::v5
