/*
 * Keeps a running world's clock and level record on disk. The state built at opening remembers the
 * values and queued work last stored, and each level save compares against it and writes only on a
 * difference or a pending forced rewrite. Clock writes skip that comparison and use the faster,
 * less durable mode.
 */
#include "server/persistence/level_persistence.hpp"

#include "engine/log.hpp"
#include "platform/atomic_write.hpp"

namespace server::persistence {

LevelPersistence level_persistence_new(std::filesystem::path folder, const OpenedWorld& world) {
    LevelPersistence p;
    p.creatures = read_level_creatures(folder / LEVEL_FILE);
    p.last_values = world.water;
    p.last_queued = world.queued;
    p.cloud_seed = world.cloud_seed;
    p.force_save = world.level_dirty;
    p.folder = std::move(folder);
    return p;
}

bool write_clock_json(const LevelPersistence& persistence, const StoredClock& clock) {
    const auto path = persistence.folder / CLOCK_FILE;
    if (auto ok = platform::atomic_write(path, clock_json_text(clock), platform::Durability::Fast); !ok) {
        engine::log::error("server::persist", "{}: {}", path.string(), ok.error().message);
        return false;
    }
    return true;
}

base::Status save_level_json(LevelPersistence& persistence, const WorldHeader& header, LevelValues values,
                             const StoredClock& clock, std::optional<QueuedSection> queued) {
    // The clock is not compared, so a save in which only the time moved on leaves level.json as it
    // was.
    if (!persistence.force_save && values == persistence.last_values && queued == persistence.last_queued) {
        return {};
    }
    const auto path = persistence.folder / LEVEL_FILE;
    auto text = write_level_json(header.seed, header.worldgen, header.fire_spread, header.creatures, values,
                                 persistence.cloud_seed, clock, queued, persistence.creatures);
    if (!text) return std::unexpected(text.error());
    if (auto ok = platform::atomic_write(path, *text, platform::Durability::Durable); !ok) {
        return std::unexpected(path_error(path, ok.error().message));
    }
    engine::log::debug("server::persist", "{}: updated", path.string());
    // Reached only after the write succeeded: the error returns above leave the flag and the
    // remembered values alone, so the next call tries again.
    persistence.force_save = false;
    persistence.last_values = std::move(values);
    persistence.last_queued = std::move(queued);
    return {};
}

}  // namespace server::persistence
