#pragma once
// The background job of one tile in a batch: brings the tile from its previous state (or a cold
// start 20 steps back) up to the batch's step, applies the developer force and the dry probe,
// packs the last steps and makes the step keys of the last three.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "weather/cell_model.hpp"
#include "weather/regime.hpp"
#include "weather/statics.hpp"
#include "weather/step_key.hpp"
#include "weather/storms.hpp"

namespace weather {

inline constexpr std::uint32_t CATCH_UP_STEPS = 20;
inline constexpr std::uint8_t PROBE_DRY = 0;

enum class ForceKind : std::uint8_t { Clear, Overcast, Rain, Shower };

struct WeatherForce {
    ForceKind kind = ForceKind::Clear;
    float mm_h = 0.0f;
    std::uint32_t until_k = 0;
};

struct StepKeyPair {
    std::optional<SharedKey> delta;
    SharedKey key;
    std::uint64_t step = 0;
};

struct OwnState {
    std::shared_ptr<const WeatherTile> tile;
    std::uint32_t step = 0;
    std::shared_ptr<const Cells> packed;
};

struct TileJobInput {
    std::array<std::shared_ptr<const TileStatics>, 9> statics;
    std::shared_ptr<const std::vector<Storm>> storms;
    std::optional<OwnState> own;
    std::array<std::shared_ptr<const WeatherTile>, 9> neighbours;  // index 4 unused
    double day_fraction = 0.0;
    double world_s = 0.0;
    float day_len_s = 86400.0f;
    std::uint32_t seed = 0;
    std::optional<WeatherForce> force;
    TileKey tile;
    std::uint32_t next = 0;
    std::uint8_t probe = 255;
    WeatherRegime regime;
};

struct TileResult {
    std::shared_ptr<const WeatherTile> tile;
    std::vector<StepKeyPair> pairs;  // oldest first
    std::shared_ptr<const Cells> packed;
    double run_ms = 0.0;
    std::uint32_t steps = 0;
};

TileResult advance_tile(const TileJobInput& input);

// The sun's elevation sine at a day fraction, on a path tilted 45 degrees.
float sun_elevation_sine(float day_fraction);
// The day fraction at weather time t, reduced into [0, 1).
float day_fraction_at(double t, double now_s, double fraction_now, float day_len_s);

}  // namespace weather
