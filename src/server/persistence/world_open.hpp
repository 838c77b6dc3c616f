#pragma once
// Opening a world folder: level.json created or read and checked, the clock settled from
// level.json and clock.json, the queued section, and every chunk of the region files.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "server/persistence/level.hpp"
#include "voxel_core/region.hpp"

namespace server::persistence {

// What the command line says about the world; the stored seed and generator win.
struct WorldOptions {
    std::uint64_t seed = 42;
    WorldgenKind worldgen = WorldgenKind::TerrainV1;
    std::optional<bool> fire_spread;
    std::optional<float> time_of_day;
    std::optional<float> day_length;
};

inline constexpr float NEW_WORLD_DAY_LENGTH_S = 3600.0f;
inline constexpr float STORED_DEFAULT_DAY_LENGTH_S = 1200.0f;
inline constexpr double DEFAULT_DAY_FRACTION = 0.375;

struct OpenedWorld {
    std::uint64_t seed = 0;
    WorldgenKind worldgen = WorldgenKind::TerrainV1;
    LevelValues water;
    std::vector<voxel_core::RegionChunk> loaded_chunks;
    std::optional<QueuedSection> queued;
    StoredClock clock;
    std::uint32_t cloud_seed = 0;
    bool fire_spread = true;
    bool creatures = false;
    bool level_dirty = false;  // level.json must be written again
    bool created = false;      // level.json was written by this open
};

// Opens the folder, creating the world when it has no level.json. Errors read
// "<path>: <cause>"; they end start-up.
base::Result<OpenedWorld> open_world(const std::filesystem::path& folder, const WorldOptions& options);

// A stored clock passes only within its ranges: world seconds out of range become 0 (warned);
// a day fraction or day length out of range drops the clock (warned).
std::optional<StoredClock> clamp_stored_seconds(StoredClock clock, const std::filesystem::path& from);

// "x,z" with two signed 32-bit decimals.
std::optional<LakeKey> read_lake_key(std::string_view key);

struct RegionScan {
    std::vector<voxel_core::RegionChunk> chunks;
    std::size_t files = 0;
};

// Decodes every canonically named region file in the folder; other names are skipped.
base::Result<RegionScan> list_region_chunks(const std::filesystem::path& region_folder);

// A string as a quoted literal with escapes.
std::string debug_quoted(std::string_view text);

}  // namespace server::persistence
