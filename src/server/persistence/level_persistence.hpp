#pragma once
// What level.json last held, and the two saves of the running server: clock.json every time,
// level.json only when its content changed or a rewrite is due.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "base/error.hpp"
#include "server/persistence/level.hpp"
#include "server/persistence/world_open.hpp"

namespace engine {
class World;
}

namespace server::persistence {

// The seed, generator and rules that level.json records.
struct WorldHeader {
    std::uint64_t seed = 0;
    WorldgenKind worldgen = WorldgenKind::TerrainV1;
    bool fire_spread = true;
    bool creatures = false;
};

struct LevelPersistence {
    LevelValues last_values;
    std::optional<LevelCreatures> creatures;
    std::filesystem::path folder;
    std::optional<QueuedSection> last_queued;
    std::uint32_t cloud_seed = 0;
    bool force_save = false;
};

// The water accounts of a save as their owner keeps them while it runs; without it a save
// writes them as they were loaded.
struct LevelWaterSource {
    std::function<void(const engine::World&, LevelValues&)> fill;
};

// Built once after the world was opened; reads the creatures section of level.json.
LevelPersistence level_persistence_new(std::filesystem::path folder, const OpenedWorld& world);

// Writes clock.json (not flushed to disk); a failure is logged and gives false.
bool write_clock_json(const LevelPersistence& persistence, const StoredClock& clock);

// Writes level.json (durable) unless forced off and nothing it compares changed.
base::Status save_level_json(LevelPersistence& persistence, const WorldHeader& header, LevelValues values,
                             const StoredClock& clock, std::optional<QueuedSection> queued);

}  // namespace server::persistence
