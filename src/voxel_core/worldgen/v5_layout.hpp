#pragma once
// The generation context of terrain-v5 for one area: land, coast and sea cells, terrain cells,
// islands, the climate frame and the rotated octaves, and the sample of any column.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "voxel_core/worldgen/climate.hpp"
#include "voxel_core/worldgen/lakes.hpp"
#include "voxel_core/worldgen/rivers.hpp"
#include "voxel_core/worldgen/v5_cells.hpp"
#include "voxel_core/worldgen/v5_shape.hpp"
#include "voxel_core/worldgen/v5_vale.hpp"

namespace voxel_core::worldgen::v5 {

enum class LandKind : std::uint8_t { Land = 0, Coast = 1, Sea = 2 };

struct LandCell {
    CellPoint point;
    LandKind kind = LandKind::Land;
};

struct IslandCell {
    CellPoint point;
    std::int64_t radius_sq = 0;
    bool active = false;
};

struct ClimateFrame {
    double axis_x = 0;
    double axis_z = 0;
    double across_x = 0;
    double across_z = 0;
    double offset_x = 0;
    double offset_z = 0;
    std::uint64_t seed = 0;
};

struct ClimateBands {
    double temp_b = 0;
    double moist_b = 0;
    double temp_a = 0;
    double moist_a = 0;
};

// Ground levels and samples of the lattice points every 4 blocks around a dense area.
struct CoarseGrid {
    std::int64_t gx0 = 0;
    std::int64_t gz0 = 0;
    std::int64_t nx = 0;
    std::int64_t nz = 0;
    std::vector<std::optional<V5Sample>> samples;
    std::vector<double> heights;  // NaN: not computed yet
};

struct RecentSample {
    bool filled = false;
    std::int32_t x = 0;
    std::int32_t z = 0;
    V5Sample sample;
};

// The terrain-v5 river segments and standing water of an inclusive block rectangle.
struct AreaWaters {
    std::vector<RiverSegment> segments;
    std::vector<LakeSite> sites;
};
using AreaWaterFn =
    std::function<AreaWaters(std::uint64_t seed, std::int32_t x0, std::int32_t z0, std::int32_t x1, std::int32_t z1)>;

struct DesertCover {
    std::int32_t lift = 0;
    std::uint16_t top = 0;
    std::uint16_t filler = 0;
    std::uint8_t feature = 255;  // 255: none, the column lies at or below 61
    friend bool operator==(const DesertCover&, const DesertCover&) = default;
};

struct DesertMemo {
    std::int32_t x = 0;
    std::int32_t z = 0;
    DesertCover cover;
};

struct V5Layout {
    std::uint64_t seed = 0;
    std::int32_t x0 = 0;
    std::int32_t z0 = 0;
    std::int32_t x1 = 0;
    std::int32_t z1 = 0;
    std::optional<CoarseGrid> grid;
    std::array<RecentSample, 16> recent{};
    CellTable<LandCell> land_cells;
    CellTable<TerrainCell> terrain_cells;
    // Built on the first sample near the sea; the range is fixed at build.
    std::int64_t island_cx0 = 0;
    std::int64_t island_cz0 = 0;
    std::int64_t island_cx1 = 0;
    std::int64_t island_cz1 = 0;
    std::optional<CellTable<IslandCell>> island_cells;
    ClimateFrame frame;
    std::array<RotatedOctave, 4> relief_octaves{};
    std::array<RotatedOctave, 4> ridge_octaves{};
    std::array<RotatedOctave, 3> detail_octaves{};
    RotatedOctave gate_octave;
    // The basin ponds in moist ground of the area; filled by v5_build_layout_with_ponds only.
    std::vector<LakeSite> ponds;
    // Lists rivers and standing water for the desert and surface rules: the terrain-v5 waters
    // unless the builder replaces it.
    AreaWaterFn water_source;
    std::optional<AreaWaters> area_waters;
    std::optional<AreaWaters> desert_waters;
    std::optional<DesertMemo> desert_memo;
    ValeTable vale_cells;
    // Set only for the node heights of the river network, which the vales themselves read.
    bool vale_removed = false;
};

inline constexpr std::array<double, 3> LAND_BASE = {0.55, -0.35, -0.8};

LandKind land_kind_at(std::uint64_t seed, std::int64_t cx, std::int64_t cz);
LandCell land_cell_at(std::uint64_t seed, std::int64_t cx, std::int64_t cz);
IslandCell island_cell_at(std::uint64_t seed, std::int64_t cx, std::int64_t cz);

ClimateFrame v5_layout_frame(std::uint64_t seed);
ClimateBands v5_climate_bands(const ClimateFrame& frame, std::int32_t x, std::int32_t z);

V5Layout v5_build_layout(std::uint64_t seed, std::int32_t x0, std::int32_t z0, std::int32_t x1, std::int32_t z1,
                         bool dense);
// The same, with the area's basin ponds in moist ground as lake discs, in list order.
V5Layout v5_build_layout_with_ponds(std::uint64_t seed, std::int32_t x0, std::int32_t z0, std::int32_t x1,
                                    std::int32_t z1, bool dense);
// The layout a chunk column's plan and tree sites are built from: the column and 8 blocks round
// it, stopping at the ends of the block range.
V5Layout v5_column_layout(std::uint64_t seed, std::int32_t cx, std::int32_t cz);

// The uncached sample of a column, without a vale sink. Builds the island table on first need.
V5Sample v5_compute_sample(V5Layout& layout, std::int32_t x, std::int32_t z);

}  // namespace voxel_core::worldgen::v5
