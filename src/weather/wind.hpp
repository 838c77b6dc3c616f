#pragma once
// The wind that pushes a moving player. The server and the player's client compute it alike,
// from the tiles and the anchored storm lists the client was sent, so that the client's
// prediction of a glide matches the server's step.
#include <cstdint>
#include <optional>
#include <span>

#include "weather/grid.hpp"
#include "weather/storms.hpp"

namespace weather {

// The client tick of a storm list sent without a clock anchor.
inline constexpr std::uint32_t NO_ANCHOR = 0xFFFFFFFFu;

// A storm list as a client holds it: its step, its storms (sorted by id) and the anchor that
// ties the client's input numbers to the weather tick.
struct AnchoredList {
    std::uint32_t step = NO_STEP;
    std::span<const PackedStorm> storms;
    std::uint32_t client_tick = NO_ANCHOR;
    std::uint64_t weather_tick = 0;
};

struct Wind {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    friend bool operator==(const Wind&, const Wind&) = default;
};

// The push of a mature storm at (x, z) away from its centre, added to (u, v): 6 x strength x
// (1 - d / 2R) within twice its radius, its radius, strength and maturity blended toward its twin
// of the next step by f; its centre drifts for the s seconds into the step.
void add_storm_outflow(float& u, float& v, const PackedStorm& storm, const PackedStorm* twin, float f, float s, float x,
                       float z);

// The weather tick of input `seq`: from the anchored list with the largest client tick not above
// it, that list's weather tick plus the inputs since; none without such a list or on overflow.
std::optional<std::uint64_t> input_weather_tick(std::span<const AnchoredList> lists, std::uint32_t seq);

// The wind at (x, y, z) at weather tick t: the tiles' blended wind, the outflow of the storms of
// t's step (blended toward the list of the next step), times the gust factor there. y is 0.
Wind wind_at(std::span<const PackedTile> tiles, std::span<const AnchoredList> lists, float x, float y, float z,
             std::uint64_t t);
Wind wind_at(const TileFinder& tiles, std::span<const AnchoredList> lists, float x, float y, float z, std::uint64_t t);

// wind_at at the weather tick of input `seq`; zero when the input has none.
Wind player_wind(std::span<const PackedTile> tiles, std::span<const AnchoredList> lists, float x, float y, float z,
                 std::uint32_t seq);
Wind player_wind(const TileFinder& tiles, std::span<const AnchoredList> lists, float x, float y, float z,
                 std::uint32_t seq);

}  // namespace weather
