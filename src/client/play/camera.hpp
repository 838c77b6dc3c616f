#pragma once
// The one 3-D camera the player sees through: spawned with the graphics
// record's settings and kept at the predicted eye every frame.
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "client/play/spring_camera.hpp"
#include "client/visuals/profile.hpp"
#include "engine/world.hpp"

namespace client::play {

inline constexpr float EYE_HEIGHT_M = 1.62f;
inline constexpr float CORRECTION_DECAY = 0.85f;
inline constexpr float PHOTO_LEASH_M = 48.0f;

// The rotation by yaw about the vertical axis, then pitch about the camera's own horizontal one.
glm::quat view_rotation(float yaw, float pitch);
glm::vec3 view_direction(float yaw, float pitch);

// alpha * current + (1 - alpha) * previous.
glm::vec3 interpolated_feet(const glm::vec3& previous, const glm::vec3& current, float alpha);

class SpawnGameCamera {
public:
    explicit SpawnGameCamera(visuals::GraphicsSettings profile) : profile_(std::move(profile)) {}
    void operator()(engine::World& world);

private:
    visuals::GraphicsSettings profile_;
};

void follow_camera(engine::World& world);

}  // namespace client::play
