#pragma once
// The server's world: loaded chunks and, per chunk column, the generator's results that the
// column's chunks share, computed once while any chunk of the column is loaded.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "voxel_core/chunk.hpp"
#include "voxel_core/worldgen/kind.hpp"
#include "voxel_core/worldgen/water.hpp"
#include "voxel_core/worldgen/worldgen.hpp"
#include "voxel_core/world/column.hpp"

namespace server::world {

using voxel_core::ChunkPos;
using voxel_core::world::ColumnPos;
using ColumnHeights = voxel_core::worldgen::ColumnHeights;

using WaterTable = voxel_core::worldgen::WaterTable;
// A chunk's initial fluid cells; none when the chunk holds no generated water.
using InitialFluid = std::optional<voxel_core::worldgen::ChunkWater>;

// The column generator, behind an interface so that tests can count its calls.
class ColumnGenerator {
public:
    virtual ~ColumnGenerator() = default;
    virtual ColumnHeights heights(std::uint64_t seed, voxel_core::worldgen::WorldgenKind kind, std::int32_t cx,
                                  std::int32_t cz) = 0;
    virtual std::optional<WaterTable> water_table(std::uint64_t seed, voxel_core::worldgen::WorldgenKind kind,
                                                  std::int32_t cx, std::int32_t cz, const ColumnHeights& heights) = 0;
    virtual std::int32_t column_height(std::uint64_t seed, voxel_core::worldgen::WorldgenKind kind, std::int32_t x,
                                       std::int32_t z) = 0;
    virtual InitialFluid water_cells(const WaterTable* table, const ColumnHeights& heights, std::int32_t cy) = 0;
};

// The world generators.
class WorldgenColumns final : public ColumnGenerator {
public:
    ColumnHeights heights(std::uint64_t seed, voxel_core::worldgen::WorldgenKind kind, std::int32_t cx,
                          std::int32_t cz) override;
    std::optional<WaterTable> water_table(std::uint64_t seed, voxel_core::worldgen::WorldgenKind kind, std::int32_t cx,
                                          std::int32_t cz, const ColumnHeights& heights) override;
    std::int32_t column_height(std::uint64_t seed, voxel_core::worldgen::WorldgenKind kind, std::int32_t x,
                               std::int32_t z) override;
    InitialFluid water_cells(const WaterTable* table, const ColumnHeights& heights, std::int32_t cy) override;
};

struct RecordKey {
    std::int32_t a = 0;
    std::int32_t b = 0;
    std::int16_t c = 0;
    friend constexpr auto operator<=>(const RecordKey&, const RecordKey&) = default;
};

struct ColumnRecord {
    RecordKey key;
    std::uint8_t value = 0;
};

enum class LoadState : std::uint8_t { Loading, Loaded };

struct WorldChunk {
    std::shared_ptr<voxel_core::Chunk> chunk;
    std::vector<ColumnRecord> records;
    InitialFluid fluid;
    LoadState state = LoadState::Loading;
};

struct ColumnKeyHash {
    std::size_t operator()(std::uint64_t k) const noexcept { return static_cast<std::size_t>(base::splitmix64_mix(k)); }
};

class World {
public:
    World(std::uint64_t seed, voxel_core::worldgen::WorldgenKind kind, std::shared_ptr<ColumnGenerator> generator);

    std::uint64_t seed = 0;
    voxel_core::worldgen::WorldgenKind generator_kind{};
    std::unordered_map<ChunkPos, WorldChunk, voxel_core::ChunkPosHash> chunks;
    std::unordered_map<std::uint64_t, ColumnHeights, ColumnKeyHash> heights;
    std::unordered_map<std::uint64_t, WaterTable, ColumnKeyHash> water_tables;
    std::unordered_map<std::uint64_t, std::uint64_t, ColumnKeyHash> column_stamps;
    std::uint64_t stamp_counter = 0;
    std::map<RecordKey, std::uint8_t> stored_records;
    std::map<RecordKey, std::vector<ChunkPos>> record_index;
    std::unordered_set<ChunkPos, voxel_core::ChunkPosHash> requested;

    // Caches the column unless it is cached already; handed-in data for a cached column is dropped.
    void column_data(std::int32_t cx, std::int32_t cz, std::optional<ColumnHeights> precomputed = std::nullopt,
                     std::optional<WaterTable> table = std::nullopt);
    void ensure_column(ChunkPos p, std::shared_ptr<voxel_core::Chunk> chunk, std::vector<ColumnRecord> records);
    const std::unordered_map<std::uint64_t, std::uint64_t, ColumnKeyHash>& fill_chunk_columns(ChunkPos p,
                                                                                                WorldChunk entry);
    const std::unordered_map<std::uint64_t, std::uint64_t, ColumnKeyHash>& column_cache_slot(std::int32_t cx,
                                                                                               std::int32_t cz);
    // Drops the chunk; the column's cached data goes with the column's last chunk.
    void release_chunk(ChunkPos p);
    void request_chunk(ChunkPos p) { requested.insert(p); }

    const ColumnHeights* cached_heights(std::int32_t cx, std::int32_t cz) const;
    const WaterTable* cached_water_table(std::int32_t cx, std::int32_t cz) const;
    // The surface height of one block column, cached or computed alone.
    std::int32_t cached_column_info(std::int32_t x, std::int32_t z) const;

    ColumnGenerator& generator() const { return *generator_; }

private:
    std::shared_ptr<ColumnGenerator> generator_;
};

// Tops of one chunk column for a client: cached heights, else the generator's column heights.
std::array<std::int32_t, voxel_core::CHUNK_COLUMNS> column_tops(const World& world, std::int32_t cx, std::int32_t cz);

}  // namespace server::world
