#pragma once
// The compass tape: 5 px a degree, ticks every 15°, labels at the eight
// directions, the heading in whole degrees.
#include <cstdint>
#include <string>

#include <glm/gtc/quaternion.hpp>

#include "engine/world.hpp"

namespace client::hud::compass {

// Degrees in [0, 360): 0 towards -z (north), 90 towards +x (east).
float heading_of(const glm::quat& rotation);
// The fade of a node x px off the tape's centre, in sixteenths (0..16).
std::int32_t fade_steps(float x);

struct TickPlace {
    float left = 0.0f;
    float alpha = 0.0f;  // 0 where a label stands
};
TickPlace tick_place(float heading, std::uint32_t index);

struct LabelPlace {
    std::int32_t angle = 0;
    float left = 0.0f;
    float alpha = 0.0f;
    bool north = false;
};
LabelPlace label_place(float heading, bool major, std::uint32_t slot);
std::string_view direction_name(std::int32_t angle);
std::string readout_text(float heading);

struct UpdateCompass {
    std::optional<float> previous;
    void operator()(engine::World& w);
};

}  // namespace client::hud::compass
