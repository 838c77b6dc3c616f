#pragma once
// The client's view of the server's weather: the tiles of steps around the player, the storm
// lists with their clock anchors, and the strikes seen near the player.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <type_traits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "game/protocol/weather.hpp"
#include "weather/grid.hpp"
#include "weather/storms.hpp"
#include "weather/wind.hpp"

namespace game::mirror {

inline constexpr std::size_t WEATHER_TILE_STEPS = 4;
inline constexpr std::int32_t WEATHER_WINDOW = 2;  // tiles kept on each side of the origin
inline constexpr std::size_t WEATHER_CELL_BYTES = 7;
inline constexpr std::size_t WEATHER_TILE_CELLS = 256;
inline constexpr std::size_t WEATHER_BLOBS_MAX = 27;
inline constexpr std::size_t WEATHER_BLOB_MIN = 18;
inline constexpr std::size_t WEATHER_BLOB_MAX = 2604;

using PackedCells = weather::Cells;

// One step of a tile: its packed cells, key and step.
using WeatherStep = weather::PackedTile;

// A tile's steps in arrival order, at most four. Kept as a ring: a fifth step takes the oldest
// one's slot instead of moving the three others up (each is 1.8 KB).
class TileSteps {
public:
    template <bool Const>
    class Iter {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = WeatherStep;
        using difference_type = std::ptrdiff_t;
        using pointer = std::conditional_t<Const, const WeatherStep*, WeatherStep*>;
        using reference = std::conditional_t<Const, const WeatherStep&, WeatherStep&>;
        using Ring = std::conditional_t<Const, const TileSteps, TileSteps>;
        Iter() = default;
        Iter(Ring* ring, std::size_t i) : ring_(ring), i_(i) {}
        reference operator*() const { return (*ring_)[i_]; }
        pointer operator->() const { return &(*ring_)[i_]; }
        Iter& operator++() {
            ++i_;
            return *this;
        }
        Iter operator++(int) {
            Iter was = *this;
            ++i_;
            return was;
        }
        friend bool operator==(const Iter& a, const Iter& b) { return a.i_ == b.i_ && a.ring_ == b.ring_; }

    private:
        Ring* ring_ = nullptr;
        std::size_t i_ = 0;
    };

    TileSteps() = default;
    // Steps given oldest first; past four, the newest four are kept.
    TileSteps(std::initializer_list<WeatherStep> steps) {
        for (const WeatherStep& step : steps) push_slot() = step;
    }
    // Copies keep room for four too, so that a record found before push_slot stays where it is.
    TileSteps(const TileSteps& other) : head_(other.head_) {
        slots_.reserve(WEATHER_TILE_STEPS);
        slots_ = other.slots_;
    }
    TileSteps& operator=(const TileSteps& other) {
        if (this != &other) {
            slots_.reserve(WEATHER_TILE_STEPS);
            slots_ = other.slots_;
            head_ = other.head_;
        }
        return *this;
    }
    TileSteps(TileSteps&&) noexcept = default;
    TileSteps& operator=(TileSteps&&) noexcept = default;

    std::size_t size() const { return slots_.size(); }
    bool empty() const { return slots_.empty(); }
    WeatherStep& operator[](std::size_t i) { return slots_[slot(i)]; }
    const WeatherStep& operator[](std::size_t i) const { return slots_[slot(i)]; }
    WeatherStep& front() { return (*this)[0]; }
    const WeatherStep& front() const { return (*this)[0]; }
    WeatherStep& back() { return (*this)[size() - 1]; }
    const WeatherStep& back() const { return (*this)[size() - 1]; }
    Iter<false> begin() { return {this, 0}; }
    Iter<false> end() { return {this, size()}; }
    Iter<true> begin() const { return {this, 0}; }
    Iter<true> end() const { return {this, size()}; }

    // The slot of a new newest step. Once four are held it is the oldest one's, its contents still
    // there; until then a fresh one, and the steps held already never move.
    WeatherStep& push_slot() {
        if (slots_.size() < WEATHER_TILE_STEPS) {
            slots_.reserve(WEATHER_TILE_STEPS);  // only ever grows the empty ring's buffer
            return slots_.emplace_back();
        }
        WeatherStep& oldest = slots_[head_];
        head_ = (head_ + 1) % WEATHER_TILE_STEPS;
        return oldest;
    }

private:
    // No division: the ring only turns once full, so i + head_ is under twice the size.
    std::size_t slot(std::size_t i) const {
        i += head_;
        return i < slots_.size() ? i : i - slots_.size();
    }

    std::vector<WeatherStep> slots_;
    std::size_t head_ = 0;  // the oldest step's slot
};

struct WeatherTile {
    std::int16_t tx = 0;
    std::int16_t tz = 0;
    TileSteps steps;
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

// Why a step key is refused, in the order the intake checks: a checksum that does not match, a
// key that does not parse or decode, a kind this view does not take ("C"), a tile outside the
// window, a step more than two ahead, a step older than the tile's newest.
enum class BlobRefusal : std::uint8_t { Check, Codec, Format, Window, Ahead, Order };

inline constexpr std::size_t WEATHER_LISTS_HELD = 2;
inline constexpr std::size_t WEATHER_LIST_STORMS_MAX = 32;

// A storm list as received, with its clock anchor (client tick weather::NO_ANCHOR: none).
struct ReceivedStorms {
    std::uint32_t step = 0;
    std::vector<weather::PackedStorm> storms;  // as sent: sorted by id
    std::uint32_t client_tick = weather::NO_ANCHOR;
    std::uint64_t weather_tick = 0;
};

// Resource. The tiles are decoded with the weather's own step-key codec and the storm lists
// kept as the server keeps what it sent, so that the wind computed here is the server's.
struct WeatherView {
    struct Origin {
        std::int16_t ox = 0;
        std::int16_t oz = 0;
        friend bool operator==(const Origin&, const Origin&) = default;
    };
    std::vector<WeatherTile> tiles;
    std::optional<Origin> origin;
    std::uint16_t trailer = 0;
    std::vector<ReceivedStorms> storms;  // at most two, oldest first
    bool anywhere = false;

    // Drops the tiles more than two tiles from a new origin; true when it changed.
    bool set_origin(std::int16_t tx, std::int16_t tz);
    void push_tile_step(std::int16_t tx, std::int16_t tz, const WeatherStep& record);
    // A decoded blob of a message of step `message_step`: refused outside the window, more
    // than two steps ahead, or older than the tile's newest; a step already held changes nothing.
    std::optional<BlobRefusal> accept_step(std::int16_t tx, std::int16_t tz, const WeatherStep& record,
                                           std::uint32_t message_step);
    // One step key as sent: its header read, its kind, window, step and order checked, then
    // decoded (a delta against the step the tile holds as its base) and kept; a step already
    // held is accepted without decoding. The reason when it is refused; nothing changes then.
    std::optional<std::pair<BlobRefusal, std::string>> apply_blob(std::span<const std::uint8_t> blob,
                                                                   std::uint32_t message_step);
    // A tile message; returns how many blobs were dropped (a message breaking the size rules
    // counts once and applies nothing).
    std::uint32_t apply_tiles(const protocol::weather::ByteLists& message);
    // A storm message: the list of a step held already is replaced; one older than the newest
    // held is ignored; a new one is added, the oldest of two dropped first. False, and nothing
    // kept, for more than 32 storms or a storm in none of the growing, mature and decaying phases.
    bool apply_storms(const protocol::weather::Arrays& message);
    // The cell of a step, blended toward the next step by `phase`; the default cell when absent.
    WeatherCell cell_at(std::int32_t cell_x, std::int32_t cell_z, std::uint32_t step, float phase) const;
    // The wind on the movement step of input `input_seq` at the feet position (x, y, z).
    weather::Wind wind_at(float x, float y, float z, std::uint32_t input_seq) const;
    // The weather tick of input `input_seq`, from the storm lists' clock anchors; none without one.
    std::optional<std::uint64_t> weather_tick_of(std::uint32_t input_seq) const;
    // The weather at (x, z) at weather tick t, the storms of the area laid over the grid.
    weather::W weather_at(float x, float z, std::uint64_t t) const;
    // The wind at (x, y, z) at weather tick t.
    weather::Wind wind_at_tick(float x, float y, float z, std::uint64_t t) const;
    // Whether a tile of the region holds a step.
    bool holds_tile(std::int16_t tx, std::int16_t tz) const;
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
