#pragma once
// Where a scene's camera stands: the row's eye and target set on the ground of their own
// columns of the fixture world (found without generating it), and the look-to rotation.
#include <cstdint>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "client/scene_harness/table.hpp"

namespace client::scene_harness {

struct CameraTransform {
    glm::vec3 translation{0.0f};
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
    glm::vec3 scale{1.0f};
};

// The scene camera's vertical field of view: 60 degrees.
inline constexpr float SCENE_FOV_Y = 1.0471976f;

// Forward (-Z) along `direction`, +Y up.
glm::quat look_to(glm::vec3 direction);

CameraTransform scene_camera(const SceneRow& row, std::uint64_t seed);

// The direction towards the sun: (sin a cos e, sin e, -cos a cos e).
glm::vec3 scene_sun_direction(float azimuth_deg, float elevation_deg);

}  // namespace client::scene_harness
