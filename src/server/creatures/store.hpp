#pragma once
// The creature region files of the world folder: listed at open, read when their ground first
// loads, written at every autosave when their herds changed, and at shutdown.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/tasks.hpp"
#include "engine/world.hpp"
#include "life/herd_record.hpp"

namespace server::creatures {

inline constexpr std::string_view CREATURE_FOLDER = "creatures";
inline constexpr std::string_view UNREADABLE_KEPT = "its unread file is unreadable; kept";

struct RegionRead {
    enum class Kind : std::uint8_t { Missing, Unreadable, Loaded };
    Kind kind = Kind::Missing;
    std::vector<life::HerdRecord> records;
    std::uint64_t size = 0;
};

// Reads one region file; a file that does not decode is renamed "<name>.bad" and reads as
// missing, so its herds re-seed.
RegionRead read_creature_region(const std::filesystem::path& path);

struct WriteJob {
    life::FileRegion region;
    std::vector<life::HerdRecord> records;
    std::uint64_t digest = 0;
    bool merge = false;  // the file on disk was never read in this run
};

struct WriteResult {
    life::FileRegion region;
    bool failed = false;
    std::string error;
    std::uint64_t digest = 0;
    std::uint64_t bytes = 0;
};

WriteResult write_creature_region(const std::filesystem::path& folder, WriteJob job, bool durable);

// The wrapping sum of the records' hashes.
std::uint64_t region_digest(const std::vector<life::HerdRecord>& records);

struct CreatureStore {
    std::vector<std::pair<life::FileRegion, engine::Task<RegionRead>>> reads;
    std::vector<engine::Task<std::vector<WriteResult>>> writes;
    std::optional<std::filesystem::path> folder;
    // The digest of the region files as the open listed them; none before the open, or when the
    // folder could not be listed, for then nothing was read.
    std::optional<std::string> disk_digest;
    std::optional<std::chrono::steady_clock::time_point> final_save_start;
    std::set<life::FileRegion> unread;
    // The folder could not be listed at open (not for want of it): any region may have a file
    // that `unread` does not name, so every write merges with what is on disk.
    bool unlisted = false;
    std::map<life::FileRegion, std::pair<std::uint64_t, std::uint64_t>> written;  // digest, bytes
    std::int64_t tick_shift = 0;  // this run's tick at open minus the stored creature tick
    std::uint64_t regions_saved = 0;
    double final_save_ms = 0.0;
    std::uint64_t seen_column_stamp = 0;
    float stored_kib = 0.0f;
};

// The clock of herd records, in memory and in their files, and of level.json's creature tick: the
// simulation tick carried on from the stored creature tick. The simulation tick starts again in
// each run, so records kept on this run's tick lost the time their herd had been away before it,
// and a file that a later run never read was then measured from another run's tick.
std::uint64_t record_now(const engine::World& world);

// The digest of every live herd and stored record by file region, as a save would write them.
std::string records_digest(engine::World& world);

void open_creature_store(engine::World& world);
void creature_region_reads(engine::World& world);
void creature_autosave(engine::World& world);
void creature_shutdown_save(engine::World& world);
void creature_final_save(engine::World& world);
// The tombstone of a removed herd reaches the file that holds it.
void tombstone_on_herd_removal(engine::World& world, engine::Entity herd);

}  // namespace server::creatures
