#pragma once
// The free-flying camera controller: a camera that carries it flies with the movement keys and
// looks round with the mouse while the grab key or button holds the look, and the wheel scales
// its speed. Photo mode and the offline window fly their cameras with it.
#include <cstdint>
#include <string_view>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "engine/app.hpp"
#include "ui_toolkit/input.hpp"

namespace client::free_camera {

struct FreeCameraSettings {
    std::int32_t forward = 'w', back = 's', left = 'a', right = 'd', up = 'e', down = 'q';
    std::int32_t run = 0x400000E1;  // left shift
    std::int32_t toggle_grab = 'm';
    ui_toolkit::MouseButton hold_grab = ui_toolkit::MouseButton::Right;
    float sensitivity = 0.2f;  // degrees per pixel
    float walk_speed = 8.0f;   // metres per second
    float run_speed = 24.0f;
    float scroll_factor = 0.04879f;  // ln 1.05 per wheel step
    float friction = 40.0f;
};

// Component on a camera: the free camera, flying it while enabled.
struct FreeCamera {
    FreeCameraSettings settings;
    bool enabled = false;
    bool grabbed = false;  // M toggled the grab on
    float yaw = 0.0f, pitch = 0.0f;
    glm::vec3 velocity{0.0f};
    float speed_multiplier = 1.0f;
};

// Yaw and pitch of a view rotation (yaw about +y, then pitch about +x).
glm::vec2 yaw_pitch_of(const glm::quat& rotation);

// One step of the flight: keys held, mouse motion in pixels, wheel steps and the frame's seconds.
struct FlyInput {
    glm::vec3 wish{0.0f};  // x right, y up, z forward; each -1..1
    bool run = false;
    glm::vec2 look{0.0f};
    float wheel = 0.0f;
    float dt = 0.0f;
};
// The camera's new position; the controller's angles, velocity and multiplier move with it.
glm::vec3 fly_step(FreeCamera& camera, glm::vec3 position, const FlyInput& input);

inline constexpr const char* FLY_FREE_CAMERAS = "client::free_camera::fly_free_cameras";

struct FreeCameraPlugin {
    std::string_view name() const { return "client::free_camera::FreeCameraPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::free_camera
