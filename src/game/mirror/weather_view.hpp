#pragma once
// The client's view of the server's weather: the tiles of steps around the player, and the
// strikes seen near the player.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "game/protocol/weather.hpp"

namespace game::mirror {

inline constexpr std::size_t WEATHER_TILE_STEPS = 4;
inline constexpr std::int32_t WEATHER_WINDOW = 2;  // tiles kept on each side of the origin
inline constexpr std::size_t WEATHER_CELL_BYTES = 7;
inline constexpr std::size_t WEATHER_TILE_CELLS = 256;
inline constexpr std::size_t WEATHER_BLOBS_MAX = 27;
inline constexpr std::size_t WEATHER_BLOB_MIN = 18;
inline constexpr std::size_t WEATHER_BLOB_MAX = 2604;

using PackedCells = std::array<std::uint8_t, WEATHER_TILE_CELLS * WEATHER_CELL_BYTES>;

struct WeatherStep {
    std::uint32_t step = 0;
    PackedCells cells{};
};

struct WeatherTile {
    std::int16_t tx = 0;
    std::int16_t tz = 0;
    std::vector<WeatherStep> steps;  // in arrival order, at most four
};

struct WeatherCell {
    float cover = 0.0f;
    float tau = 0.0f;
    float rain = 0.0f;
    float temp = 12.0f;
    float wind_x = 0.0f;
    float wind_z = 0.0f;
    float wet = 0.0f;
};

enum class BlobRefusal : std::uint8_t { Window, Ahead, Order };

// Resource. Tile blobs are decoded by the weather's tile codec, and the wind multiplied by its
// gust factor; neither exists yet, so blobs are only checked for size and the wind reads zero.
struct WeatherView {
    struct Origin {
        std::int16_t ox = 0;
        std::int16_t oz = 0;
        friend bool operator==(const Origin&, const Origin&) = default;
    };
    std::vector<WeatherTile> tiles;
    std::optional<Origin> origin;
    std::uint16_t trailer = 0;

    // Drops the tiles more than two tiles from a new origin; true when it changed.
    bool set_origin(std::int16_t tx, std::int16_t tz);
    void push_tile_step(std::int16_t tx, std::int16_t tz, const WeatherStep& record);
    // A decoded blob of a message of step `message_step`: refused outside the window, more
    // than two steps ahead, or older than the tile's newest; a step already held changes nothing.
    std::optional<BlobRefusal> accept_step(std::int16_t tx, std::int16_t tz, const WeatherStep& record,
                                           std::uint32_t message_step);
    // The cell of a step, blended toward the next step by `phase`; the default cell when absent.
    WeatherCell cell_at(std::int32_t cell_x, std::int32_t cell_z, std::uint32_t step, float phase) const;
};

// The origin tile of a world position: floor(x / 1000) divided by 16 toward minus infinity.
std::int16_t weather_tile_of(float metres);

// Counts a tile message that breaks the size rules (more than 27 blobs, a blob shorter than 18
// or longer than 2604 bytes) as one dropped.
bool weather_tiles_acceptable(const protocol::weather::ByteLists& message);

inline constexpr std::int16_t STRIKE_NO_HEIGHT = -32768;
inline constexpr double STRIKE_RANGE_M = 26000.0;

// Client message: a strike as received.
struct StrikeSeen {
    std::int32_t x = 0;
    std::int32_t z = 0;
    std::int16_t y = STRIKE_NO_HEIGHT;
    std::uint16_t value = 0;
    std::uint32_t extra = 0;
    friend bool operator==(const StrikeSeen&, const StrikeSeen&) = default;
};

// The strike's 16 bytes: x, z (i32), y (i16), a 16-bit value and a u32, little-endian.
StrikeSeen strike_of(const protocol::weather::Strike& strike);

}  // namespace game::mirror
