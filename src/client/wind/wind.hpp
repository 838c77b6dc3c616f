#pragma once
// The one world-wide wind, as the game adds it with the terrain:
//
//   app.add_plugin(client::wind::WindPlugin{});
//
// A horizontal velocity from a 32-bit seed and a clock: the seed fixes the
// direction and a speed of 4 to 7 m/s, and every 600 s the wind swings toward
// a new target (at most 15° and 1 m/s) with a smooth fade. The weather's own
// wind at the camera replaces it where the weather view holds one. The water
// surfaces ripple along the seed's base wind.
#include <cstdint>
#include <string_view>

#include <glm/glm.hpp>

#include "engine/app.hpp"

namespace client::wind {

// Resource.
struct Wind {
    double time = 0.0;  // the clock of the last update; the fixed clock while held
    std::uint32_t seed = 0;
    glm::vec3 velocity{0.0f};  // m/s; y stays 0
    bool held = false;         // frozen by its owner (a scene or a benchmark)
};

std::uint64_t wind_step(std::uint64_t x);
// The seed's base wind (x, z) before any swing.
glm::vec2 base_wind(std::uint32_t seed);
glm::vec3 wind_at(std::uint32_t seed, double t);
// The water's wind input: the base wind, the waves switch and the clock (-1: the frame's own).
glm::vec4 water_wind(const Wind& wind, bool waves);

void update_wind(engine::World& w);
void push_water_wind(engine::World& w);

struct WindPlugin {
    std::string_view name() const { return "client::wind::WindPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::wind
