#pragma once
// level.json and clock.json: the records as read, their readers and the exact writers.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/json/value.hpp"
#include "server/persistence/json_fields.hpp"
#include "voxel_core/worldgen/kind.hpp"

namespace server::persistence {

using voxel_core::worldgen::WorldgenKind;

inline constexpr std::string_view LEVEL_FILE = "level.json";
inline constexpr std::string_view CLOCK_FILE = "clock.json";
inline constexpr std::uint32_t LEVEL_FORMAT = 1;

struct Rules {
    bool fire_spread = true;
    bool creatures = false;
    friend bool operator==(const Rules&, const Rules&) = default;
};

struct StoredClock {
    double day_fraction = 0.375;
    float day_len_s = 1200.0f;
    bool paused = false;
    double world_s = 0.0;  // the weather time in seconds
    friend bool operator==(const StoredClock&, const StoredClock&) = default;
};

struct LevelCreatures {
    std::uint16_t format = 1;
    std::uint64_t next_id = 0;
    std::uint64_t tick = 0;
    friend bool operator==(const LevelCreatures&, const LevelCreatures&) = default;
};

// label, deficit, group
using DrrRow = std::array<std::int64_t, 3>;

struct DrrRows {
    std::vector<DrrRow> schedule;
    std::vector<DrrRow> fire;
    std::vector<DrrRow> blast;
    std::vector<DrrRow> structural;
    std::vector<DrrRow> admission;
    friend bool operator==(const DrrRows&, const DrrRows&) = default;
};

// x, y, z, group size, amount, delay
using BlastEntry = std::array<std::int64_t, 6>;

struct QueuedSection {
    std::uint32_t v = 1;
    std::uint64_t save_tick = 0;
    std::vector<BlastEntry> blasts;
    DrrRows drr;
    friend bool operator==(const QueuedSection&, const QueuedSection&) = default;
};

// The river reach records, carried through as stored: their owners read them.
struct WaterSections {
    std::optional<base::json::Value> reaches;
    std::optional<std::int64_t> river_net;
    std::optional<base::json::Value> reach_ledger;
    std::optional<base::json::Value> river_faces;
    friend bool operator==(const WaterSections&, const WaterSections&) = default;
};

using LakeKey = std::pair<std::int32_t, std::int32_t>;        // x, z
using LakeValue = std::pair<std::int64_t, std::uint64_t>;

// The fluid part of the level record.
struct LevelValues {
    WaterSections water;
    std::uint64_t sea_base = 0;
    std::map<LakeKey, LakeValue> lakes;
    std::int64_t lake_net = 0;
    friend bool operator==(const LevelValues&, const LevelValues&) = default;
};

// level.json as read.
struct Level {
    std::uint32_t format = 0;
    std::uint64_t seed = 0;
    WorldgenKind worldgen = WorldgenKind::TerrainV1;
    std::vector<std::string> blocks;
    Rules rules;
    std::uint64_t sea_base = 0;
    std::map<std::string, LakeValue> lakes;  // by key text
    std::int64_t lake_net = 0;
    std::optional<std::uint32_t> cloud_seed;
    std::optional<StoredClock> clock;
    WaterSections water;
};

// This build's block names in id order.
std::vector<std::string> block_names();

base::Result<WorldgenKind> worldgen_kind_from_name(std::string_view name);

// The level record from a parsed document (an object); `queued` and `creatures` are not read here.
base::Result<Level> read_level(const base::json::Value& doc);
// A whole level.json text: one object and only white space after it.
base::Result<Level> parse_level_json(std::string_view text);

base::Result<Rules> read_rules(const base::json::Value& v);
base::Result<StoredClock> read_stored_clock(const base::json::Value& v);
base::Result<StoredClock> parse_clock_json(std::string_view text);

// The value of `queued`: null gives no section. `cap` bounds every list.
base::Result<std::optional<QueuedSection>> read_queued(const base::json::Value& v,
                                                        std::size_t cap = MAX_LIST_ENTRIES);
// Reads level.json again for `queued` alone; a version other than 1 is refused.
base::Result<std::optional<QueuedSection>> parse_queued_section(std::string_view text);

base::Result<LevelCreatures> read_creatures_value(const base::json::Value& v);
// The `creatures` member of a level.json text: none when absent, else the section or the
// failure text ("format 2 unknown" and the reader's texts).
base::Result<std::optional<LevelCreatures>> parse_level_creatures(std::string_view text);
// Reads it from the file; an unreadable file gives none silently, a bad section warns and
// gives none.
std::optional<LevelCreatures> read_level_creatures(const std::filesystem::path& level_path);

// The complete text of level.json: two-space pretty form, no line end after the last brace.
base::Result<std::string> write_level_json(std::uint64_t seed, WorldgenKind worldgen, bool fire_spread,
                                           bool creatures, const LevelValues& values, std::uint32_t cloud_seed,
                                           const std::optional<StoredClock>& clock,
                                           const std::optional<QueuedSection>& queued,
                                           const std::optional<LevelCreatures>& creatures_section);

// clock.json: one object without white space.
std::string clock_json_text(const StoredClock& clock);

// "<path>: <message>", invalid data.
base::Error path_error(const std::filesystem::path& path, std::string_view message);

}  // namespace server::persistence
