#pragma once
// weather.bin: the cloud seed, the newest step, the storms, the resident tiles and, for every
// saved tile, its eight state planes and the full keys of its last steps; the writer and the
// reader with every check.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "weather/cell_model.hpp"
#include "weather/grid.hpp"
#include "weather/step_key.hpp"
#include "weather/storms.hpp"

namespace weather {

inline constexpr std::size_t SAVED_TILES_MAX = 4096;
inline constexpr std::size_t SAVED_RESIDENTS_MAX = 4096;
inline constexpr std::uint32_t SAVE_BLOCK_MAX = 65536;

struct SavedTile {
    TileKey key;
    std::uint32_t step = 0;
    TileState state;
    // Full keys, oldest first, the last one of `step`; shared with the live weather, whose
    // keys never change once made, so a save copies no key bytes.
    std::vector<SharedKey> keys;
};

struct WeatherSnapshot {
    std::uint64_t cloud_seed = 0;
    std::uint64_t header_value = 0;
    std::uint32_t newest_step = 0;
    std::uint16_t next_storm_id = 0;
    std::uint64_t storms_dropped = 0;
    std::vector<Storm> storms;
    Residents residents;
    std::vector<SavedTile> tiles;
};

enum class ReadErrorKind : std::uint8_t {
    Truncated,
    BadMagic,
    UnsupportedVersion,
    ChecksumMismatch,
    Invalid,
    BadStateBlock,
    BadKey,
};

struct ReadError {
    ReadErrorKind kind = ReadErrorKind::Invalid;
    std::string detail;  // the reader's words for invalid data; the version byte for an unsupported one
};

// The loader's wording of an error.
std::string read_error_text(const ReadError& error);

std::vector<std::uint8_t> save_weather(const WeatherSnapshot& snapshot);
std::expected<WeatherSnapshot, ReadError> read_weather(std::span<const std::uint8_t> bytes);

}  // namespace weather
