#include "client/free_camera/free_camera.hpp"

#include <algorithm>
#include <cmath>

#include <glm/gtc/constants.hpp>

#include "client/order/frame_order.hpp"
#include "client/visuals/scene.hpp"
#include "engine/stages.hpp"
#include "engine/time.hpp"

namespace client::free_camera {

using engine::World;

namespace {

constexpr float PITCH_LIMIT = 1.5533f;  // 89 degrees

glm::quat rotation_of(float yaw, float pitch) {
    return glm::angleAxis(yaw, glm::vec3(0.0f, 1.0f, 0.0f)) * glm::angleAxis(pitch, glm::vec3(1.0f, 0.0f, 0.0f));
}

void fly_free_cameras(World& w) {
    const auto* keys = w.get_resource<ui_toolkit::ButtonInput<ui_toolkit::KeyCode>>();
    const auto* mouse = w.get_resource<ui_toolkit::ButtonInput<ui_toolkit::MouseButton>>();
    const auto* clock = w.get_resource<engine::RealTime>();
    if (!keys || !clock) return;
    glm::vec2 motion{0.0f};
    for (const auto& m : w.read<ui_toolkit::CursorMoved>()) motion += m.delta;
    float wheel = 0.0f;
    for (const auto& m : w.read<ui_toolkit::MouseWheel>()) wheel += m.amount.y;
    const auto held = [&](std::int32_t k) { return keys->is_pressed({k}); };
    w.query<FreeCamera, visuals::Transform>().each([&](FreeCamera& cam, visuals::Transform& t) {
        if (!cam.enabled) return;
        const FreeCameraSettings& s = cam.settings;
        if (keys->just_pressed.contains({s.toggle_grab})) cam.grabbed = !cam.grabbed;
        const bool looking = cam.grabbed || (mouse && mouse->is_pressed(s.hold_grab));
        FlyInput in;
        in.wish = {float(held(s.right)) - float(held(s.left)), float(held(s.up)) - float(held(s.down)),
                   float(held(s.forward)) - float(held(s.back))};
        in.run = held(s.run);
        in.look = looking ? motion : glm::vec2(0.0f);
        in.wheel = wheel;
        in.dt = clock->delta_secs();
        t.translation = fly_step(cam, t.translation, in);
        t.rotation = rotation_of(cam.yaw, cam.pitch);
    });
}

}  // namespace

glm::vec2 yaw_pitch_of(const glm::quat& q) {
    const glm::vec3 f = q * glm::vec3(0.0f, 0.0f, -1.0f);
    const float pitch = std::asin(std::clamp(f.y, -1.0f, 1.0f));
    const float yaw = std::atan2(-f.x, -f.z);
    return {yaw, pitch};
}

glm::vec3 fly_step(FreeCamera& cam, glm::vec3 position, const FlyInput& in) {
    const FreeCameraSettings& s = cam.settings;
    // Kept within one turn: a yaw left to grow (turning round for long, or one wild jump of the
    // pointer) loses the float precision a pixel's turn needs, and the view then sticks.
    cam.yaw = std::remainder(cam.yaw - glm::radians(in.look.x * s.sensitivity), glm::two_pi<float>());
    cam.pitch = std::clamp(cam.pitch - glm::radians(in.look.y * s.sensitivity), -PITCH_LIMIT, PITCH_LIMIT);
    if (in.wheel != 0.0f) {
        // The wheel's own steps stay within 0.05..20, but a multiplier set past that (the offline
        // bar reaches 25) is never pulled the other way: a step up never slows, a step down never speeds.
        const float m = cam.speed_multiplier, stepped = m * std::exp(s.scroll_factor * in.wheel);
        cam.speed_multiplier = in.wheel > 0.0f ? std::max(m, std::min(stepped, 20.0f)) : std::min(m, std::max(stepped, 0.05f));
    }
    const glm::quat r = rotation_of(cam.yaw, cam.pitch);
    glm::vec3 dir = r * glm::vec3(in.wish.x, 0.0f, -in.wish.z) + glm::vec3(0.0f, in.wish.y, 0.0f);
    if (glm::dot(dir, dir) > 1e-6f) dir = glm::normalize(dir);
    const glm::vec3 target = dir * (in.run ? s.run_speed : s.walk_speed) * cam.speed_multiplier;
    // The velocity closes on the wanted one at the friction's rate, whatever the frame time.
    cam.velocity = target + (cam.velocity - target) * std::exp(-s.friction * std::max(in.dt, 0.0f));
    return position + cam.velocity * std::max(in.dt, 0.0f);
}

void FreeCameraPlugin::build(engine::App& app) const {
    app.add_systems(engine::PostUpdate, engine::system(FLY_FREE_CAMERAS, fly_free_cameras)
                                            .before_if_present(frame_order::FOLLOW_CAMERA));
}

}  // namespace client::free_camera
