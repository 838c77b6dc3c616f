#pragma once
// The weather felt at the camera, as the game adds it with the terrain:
//
//   app.add_plugin(client::weather::WeatherPlugin{});
//
// Each frame the weather view (the server's grid and storms around the
// player) is sampled at the game camera and at the sound listener, and the
// ground's wetness and the rain go to both chunk material instances. The
// weather texture, lightning (bolts, flashes, the stun flash) and the rain and
// thunder sounds register their systems here. With the weather switched off
// at start-up none of it exists.
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include <glm/glm.hpp>

#include "engine/app.hpp"
#include "weather/grid.hpp"

namespace game::mirror {
struct WeatherView;
}

namespace client::weather {

using WeatherSample = ::weather::W;

// Resource.
struct Weather {
    std::optional<glm::vec3> wind;  // m/s at the camera; none outside the regions the view holds
    std::uint64_t tick = 0;
    WeatherSample at_camera;
    WeatherSample at_listener;
    float tau_smoothed = 0.0f;
};

inline constexpr engine::SystemSet WEATHER_SYSTEMS{"client::weather::WeatherSystems"};
inline constexpr std::string_view SAMPLE_WEATHER = "client::weather::sample_weather";

// The wetness vector of the chunk material: wet quantised to 1/64, rain to 1/8, the streak
// from the quantised rain and the puddle share from the quantised wet.
glm::vec4 wetness_vector(float wet, float rain);
// The streak of that vector, min(rain quantised to 1/8 / 8, 1) / 2; the clouds take it into their
// parameters too. Negative or NaN rain is none.
float rain_streak(float rain);

// tau_smoothed after a frame of dt seconds: time constant 20 s.
float smooth_tau(float previous, float tau, float dt);

// The weather switch: on without a switch record.
bool weather_enabled(const engine::World& w);

class SampleWeather {
public:
    void operator()(engine::World& w);

private:
    std::uint64_t weather_tick(const engine::World& w, const game::mirror::WeatherView& view);

    bool ran_ = false;
    // The last anchored weather tick and the input it was read for.
    std::optional<std::pair<std::uint64_t, std::uint32_t>> anchored_;
    // The weather tick at which the server's clock last stood still, until a later anchor.
    std::optional<std::uint64_t> stood_;
};

void wet_surface_system(engine::World& w);

struct WeatherPlugin {
    std::string_view name() const { return "client::weather::WeatherPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::weather
