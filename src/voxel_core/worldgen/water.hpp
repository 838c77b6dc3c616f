#pragma once
// Generated water: the water table of a chunk column (sea, rivers, lakes, their levels,
// currents and owners) and the generated water cells of one chunk made from it.
#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/json/value.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/worldgen/kind.hpp"
#include "voxel_core/worldgen/worldgen.hpp"

namespace voxel_core::worldgen {

// One river piece: 32 blocks of along distance of the segment that starts in cell (ax, az).
struct ReachId {
    std::int32_t ax = 0;
    std::int32_t az = 0;
    std::uint16_t piece = 0;
    friend auto operator<=>(const ReachId&, const ReachId&) = default;
};

// The world file's form of a reach key: {"a": [x, z], "piece": n}.
base::json::Value reach_id_to_json(const ReachId& id);
base::Result<ReachId> reach_id_from_json(const base::json::Value& v);

using LakeId = std::pair<std::int32_t, std::int32_t>;

// The kind byte of a table column: 0 none, 1 sea, 2 river, 3 + j lake j of the table's list.
// Readers classify through these helpers, never by comparing raw numbers.
enum class WaterKind : std::uint8_t { None = 0, Sea = 1, River = 2, Lake = 3 };
inline constexpr std::uint8_t WATER_KIND_LAKE0 = 3;
constexpr WaterKind water_kind_of(std::uint8_t byte) {
    return byte >= WATER_KIND_LAKE0 ? WaterKind::Lake : static_cast<WaterKind>(byte);
}
constexpr std::uint8_t lake_kind_byte(std::size_t j) { return static_cast<std::uint8_t>(WATER_KIND_LAKE0 + j); }
// Lake number j of a lake kind byte.
constexpr std::size_t lake_number(std::uint8_t byte) { return static_cast<std::size_t>(byte - WATER_KIND_LAKE0); }

inline constexpr std::int16_t NO_WATER_LEVEL = -32768;
inline constexpr std::size_t MAX_TABLE_PIECES = 255;
inline constexpr std::uint8_t FLAT_RIVER_CURRENT = 0x84;

struct WaterTable {
    std::vector<LakeId> lakes;
    std::vector<ReachId> pieces;
    std::array<std::int16_t, CHUNK_COLUMNS> level{};
    std::array<std::uint8_t, CHUNK_COLUMNS> current{};
    std::array<std::uint8_t, CHUNK_COLUMNS> kind{};
    std::optional<std::array<std::uint8_t, CHUNK_COLUMNS>> piece_of;

    WaterTable() { level.fill(NO_WATER_LEVEL); }
    WaterKind kind_at(std::size_t col) const { return water_kind_of(kind[col]); }
    // The piece of a column, none when it has no piece.
    std::optional<ReachId> piece_at(std::size_t col) const;
    bool empty() const;
    friend bool operator==(const WaterTable&, const WaterTable&) = default;
};

struct RiverColumnPiece {
    std::uint16_t col = 0;
    ReachId id;
};

// Fills `pieces` and `piece_of` from the river columns.
void collect_pieces(WaterTable& table, const std::vector<RiverColumnPiece>& river_columns);

std::optional<WaterTable> flat_river_table(std::int32_t cx, std::int32_t cz);
// Rivers and standing water without the sea; terrain-v5 lists its ponds after its lakes.
WaterTable rivers_and_lakes_table(bool v5, std::uint64_t seed, std::int32_t cx, std::int32_t cz);
std::optional<WaterTable> generated_water_table(std::uint64_t seed, WorldgenKind kind, std::int32_t cx,
                                                std::int32_t cz, const ColumnHeights& heights);

inline constexpr std::uint8_t NO_WATER_BOTTOM = 32;
inline constexpr std::size_t MAX_CHUNK_LAKES = 4;
inline constexpr std::int16_t LAKE_LEVEL_UNLIMITED = 32767;

struct ChunkLake {
    LakeId id;
    std::int16_t level = LAKE_LEVEL_UNLIMITED;
    friend bool operator==(const ChunkLake&, const ChunkLake&) = default;
};
struct ChunkPiece {
    ReachId id;
    std::int8_t offset = 0;
    friend bool operator==(const ChunkPiece&, const ChunkPiece&) = default;
};

using ColumnBytes = std::array<std::uint8_t, CHUNK_COLUMNS>;

struct GeneratedWater {
    std::vector<ChunkLake> lakes;
    std::vector<ChunkPiece> pieces;
    ColumnBytes bottom{};
    std::optional<ColumnBytes> top;
    std::optional<ColumnBytes> current;
    std::optional<ColumnBytes> lake_slot;
    std::optional<ColumnBytes> piece_slot;
    std::optional<ColumnBytes> above;
    std::int32_t cy = 0;
    friend bool operator==(const GeneratedWater&, const GeneratedWater&) = default;
};

struct ChunkWater {
    GeneratedWater water;
    bool all_sea = false;
};

std::optional<ChunkWater> water_cells_from_table(const std::optional<WaterTable>& table, const ColumnHeights& heights,
                                                 std::int32_t cy);

// Chunks where a table named more lakes than a chunk has slots (their columns stay dry).
std::uint64_t water_cells_lakes_over_limit();

std::int32_t water_level_at(const GeneratedWater& record, std::int32_t cy, std::size_t col);

struct GeneratedCell {
    bool water = false;
    std::uint32_t mass = 0;
};
// cell: column index in the low 10 bits, in-chunk y in the next 8.
GeneratedCell generated_water_cell(const GeneratedWater& record, const WaterTable& table, std::int32_t cy,
                                   std::uint32_t cell);

// A chunk key: block coordinates divided by 32.
struct ChunkKey {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;
    friend auto operator<=>(const ChunkKey&, const ChunkKey&) = default;
};
ChunkKey chunk_key_of(std::int32_t x, std::int32_t y, std::int32_t z);

// What the server's fluid world offers the generated-water lookups. The fluid issues implement it.
class FluidWaterView {
public:
    virtual ~FluidWaterView() = default;
    // 0: loaded and still generated; 2: overridden or not ready; else the entry's state byte.
    virtual std::uint8_t cell_override_at(const ChunkKey& key) const = 0;
    struct Entry {
        const GeneratedWater* water = nullptr;
        const WaterTable* table = nullptr;
    };
    // None without an entry, without generated water, or without a kept table.
    virtual std::optional<Entry> fluid_chunk_entry(const ChunkKey& key) const = 0;
    // The generated ground height of a column from the world's column cache.
    virtual std::int32_t cached_column_info(std::int32_t x, std::int32_t z) const = 0;
    // The reach status map: none when the reach has no status (or the map is empty).
    virtual bool reach_status_empty() const = 0;
    virtual std::optional<std::uint8_t> reach_status(const ReachId& id) const = 0;
};

struct GeneratedRiver {
    std::int32_t x = 0;
    std::int32_t z = 0;
    ReachId id;
    std::int32_t level = 0;
    std::int32_t ground = 0;
    friend bool operator==(const GeneratedRiver&, const GeneratedRiver&) = default;
};
std::optional<GeneratedRiver> generated_river_at(const FluidWaterView& world, std::int32_t x, std::int32_t y,
                                                 std::int32_t z);

struct NearestRiver {
    ReachId id;
    std::int32_t x = 0;
    std::int32_t z = 0;
    friend bool operator==(const NearestRiver&, const NearestRiver&) = default;
};
std::optional<NearestRiver> nearest_river_column(const FluidWaterView& world, std::int32_t x, std::int32_t y,
                                                 std::int32_t z, const std::optional<ReachId>& only);

bool river_reach_live_at(const FluidWaterView& world, std::int32_t x, std::int32_t y, std::int32_t z);

}  // namespace voxel_core::worldgen
