#pragma once
// What the surface solver keeps about column ownership: the per-tile ownership records, the lake
// data they carry, and the reused lists and counters of the own, interface and mirror passes.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "voxel_core/fluid/surface/column.hpp"
#include "voxel_core/fluid/surface/tiles.hpp"
#include "voxel_core/worldgen/kind.hpp"
#include "voxel_core/worldgen/water.hpp"

namespace voxel_core::fluid::surface {

using TileKey = std::pair<std::int32_t, std::int32_t>;

enum class OwnerClass : std::uint8_t { Generated = 0, Lake = 1, Shore = 2 };

// Who may own a column: generated water, a lake (with its ground height) or a lake's shore.
struct ColumnOwner {
    OwnerClass owner = OwnerClass::Generated;
    std::int16_t ground = 0;  // Lake only
    std::int16_t level = 0;
};

// The world generator a tile's lake data comes from.
struct LakeGenerator {
    std::uint64_t seed = 0;
    worldgen::WorldgenKind kind = worldgen::WorldgenKind::Flat;
};

struct TileLakeRecord {
    std::unique_ptr<std::array<std::int16_t, TILE_COLUMNS>> ground;
    std::unique_ptr<std::array<std::pair<std::int32_t, std::int32_t>, TILE_COLUMNS>> flows;
    std::array<std::int16_t, TILE_COLUMNS> shore{};

    // None without a generator or without a lake column in the table.
    static std::optional<TileLakeRecord> build(std::optional<LakeGenerator> generator, std::int32_t tile_x,
                                               std::int32_t tile_z, const worldgen::WaterTable& table);
};

struct TileOwnership {
    std::array<std::int32_t, TILE_COLUMNS> written_mass{};
    std::array<std::int16_t, TILE_COLUMNS> floor_memo{};
    std::array<std::uint8_t, TILE_COLUMNS> stable_scans{};
    ColumnBits candidates{};
    ColumnBits recheck{};
    std::optional<TileLakeRecord> lake;
    std::uint32_t signature = 0xFFFFFFFFu;
    std::uint8_t mirror_due = 0;
    std::uint8_t settled = 0;
    std::uint8_t quiet = 0;

    static std::unique_ptr<TileOwnership> create(std::optional<TileLakeRecord> lake, const worldgen::WaterTable& table);
};

struct OwnCursor {
    TileKey tile{0, 0};
    std::uint64_t column = 0;
};

enum class OwnAction : std::uint16_t { Release = 1, Memo = 2, Still = 3 };

struct OwnScanEntry {
    std::uint64_t column = 0;
    OwnAction action = OwnAction::Memo;
    std::int16_t floor_memo = NO_FLOOR;
    std::int32_t floor = 0;
    std::int32_t ceiling = 0;
};

struct MirrorOutput {
    WriteLists lists;
    std::vector<std::uint64_t> changed;
    std::vector<std::uint64_t> full;
    std::int64_t drained = 0;
};

struct MirrorJob {
    SurfaceTile* tile = nullptr;
    SurfaceStep* step = nullptr;
    std::unique_ptr<TileOwnership> ownership;
    MirrorOutput* output = nullptr;
    std::int32_t tile_x = 0;
    std::int32_t tile_z = 0;
    std::uint64_t slot = 0;
    TileChunks chunks;

    void run();
};

struct FullColumn {
    std::int32_t tile_x = 0;
    std::int32_t tile_z = 0;
    std::uint64_t slot = 0;
    std::uint64_t column = 0;
    friend auto operator<=>(const FullColumn&, const FullColumn&) = default;
};

struct SurfaceOwnState {
    // Absent value: a listed tile without lake or river columns.
    std::map<TileKey, std::unique_ptr<TileOwnership>> ownership;
    OwnCursor own_cursor;
    WriteLists lists;
    std::uint64_t claims = 0;
    std::uint64_t releases = 0;
    std::int64_t drained_total = 0;
    std::vector<OwnScanEntry> scan;

    std::vector<ChunkPos> changed_chunk_keys;
    std::vector<TileKey> changed_tiles;
    std::uint64_t iface_out_total = 0;
    std::uint64_t iface_in_total = 0;
    std::vector<std::pair<std::uint64_t, std::uint8_t>> iface_entries;

    std::vector<std::pair<std::uint64_t, TileKey>> mirror_list;
    std::vector<MirrorJob> mirror_jobs;
    std::vector<MirrorOutput> mirror_outputs;
    std::vector<FullColumn> full_columns;

    TileOwnership* record(TileKey key) {
        const auto it = ownership.find(key);
        return it == ownership.end() ? nullptr : it->second.get();
    }
};

}  // namespace voxel_core::fluid::surface
