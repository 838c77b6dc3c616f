#pragma once
// Where the mirrored water holds a point: what the eye's fog, the light shafts and the rain ask.
#include <optional>

#include <glm/vec3.hpp>

#include "game/mirror/client_world.hpp"

namespace game::mirror {

// The unbroken column of water blocks holding a point: its lowest block's height and its surface.
struct WaterColumn {
    float bottom = 0.0f;
    float surface = 0.0f;
    friend bool operator==(const WaterColumn&, const WaterColumn&) = default;
};
std::optional<WaterColumn> water_column_at(const ClientWorld& world, glm::vec3 point);

}  // namespace game::mirror
