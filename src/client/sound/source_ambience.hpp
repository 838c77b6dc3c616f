#pragma once
// The world's background: looping beds (forest, meadow, coast, cold, cave and three layers of
// wind) chosen from the listen grid's survey, the sky, the sun and the wind, and scattered
// one-shot calls (birds, night calls, gulls, drips) on fitting spots around the listener.
#include <array>
#include <cstdint>
#include <optional>

#include "client/sound/bank.hpp"
#include "client/sound/listen_grid.hpp"
#include "client/sound/surroundings.hpp"
#include "client/sound/voices.hpp"
#include "engine/app.hpp"

namespace client::sound::sources {

inline constexpr std::size_t AMBIENCE_BEDS = 10;
inline constexpr std::size_t AMBIENCE_KINDS = 4;
inline constexpr std::size_t AMBIENCE_VOICED = 6;
inline constexpr std::uint64_t AMBIENCE_KEY = 0xA3B1ULL << 48;

enum AmbienceBed : std::uint8_t {
    FOREST_DAY, FOREST_NIGHT, MEADOW_DAY, MEADOW_NIGHT, COAST_DAY, COLD, CAVE, WIND_LOW, WIND_MID, WIND_HIGH
};
enum AmbienceKind : std::uint8_t { BIRD, NIGHT_CALL, GULL, DRIP };
// Rows of the cover's directions.
enum AmbienceRow : std::uint8_t { ROW_FOREST, ROW_MEADOW, ROW_COAST, ROW_COLD, ROW_CEILING };

extern const std::array<SoundId, AMBIENCE_BEDS> AMBIENCE_BED_SOUNDS;
extern const std::array<SoundId, AMBIENCE_KINDS> AMBIENCE_KIND_SOUNDS;

// Resource.
struct Ambience {
    struct Seed {
        bool present = false;
        std::uint32_t seed = 0;
    };
    bool primed = false;
    std::array<double, AMBIENCE_KINDS> next_event{};
    std::array<Seed, AMBIENCE_BEDS> bed_seed{};
    std::uint64_t grid_generation = 0;
    std::array<float, AMBIENCE_BEDS> bed_gain{};
    std::array<double, AMBIENCE_KINDS> event_clock{};
    std::array<std::uint32_t, AMBIENCE_KINDS> event_count{};
    float forest = 0.0F, meadow = 0.0F, sand = 0.0F, cold = 0.0F, water = 0.0F;
    std::array<Vec3, 5> directions{};
    float ground_clearance = 0.0F;
};

// What the frame gives the ambience; an absent input is neutral.
struct AmbienceInputs {
    double dt = 0.0;
    Vec3 listener{};
    bool world = false;
    float enclosure = 0.0F;
    std::optional<std::uint8_t> sky_level;   // the viewer's sky light, 0..15
    std::optional<float> sun_elevation_deg;
    std::optional<Surroundings::WindIn> wind;
    struct GliderIn {
        bool gliding = false;
        float airspeed = 0.0F;
    };
    std::optional<GliderIn> glider;
};

// The wind seed's base speed, 4..7 m/s.
float wind_base_speed(std::uint32_t seed);

// Cover fractions and directions from one grid build.
void ambience_cover(Ambience& a, const ListenGrid& grid);

// The ten beds' gains for the frame (negative infinity silent), before the walk.
std::array<float, AMBIENCE_BEDS> ambience_bed_gains(const Ambience& a, const AmbienceInputs& in);

void update_ambience(Ambience& a, const ListenGrid& grid, const AmbienceInputs& in, const SoundBank& bank, SoundRng& rng,
                     SoundRequests& requests);

void ambience_block(engine::App& app);

}  // namespace client::sound::sources
