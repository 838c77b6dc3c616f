#include "client/pause/photo.hpp"

#include <SDL2/SDL_keycode.h>

#include <algorithm>
#include <cmath>

#include <glm/gtc/quaternion.hpp>

#include "client/hud/hud_plugin.hpp"
#include "client/hud/set_if_changed.hpp"
#include "client/order/frame_order.hpp"
#include "client/pause/pause.hpp"
#include "client/play/overlays.hpp"
#include "client/shell/flow_types.hpp"
#include "client/ui/kit.hpp"
#include "client/ui/shell_types.hpp"
#include "client/visuals/scene.hpp"
#include "engine/hierarchy.hpp"
#include "engine/state.hpp"
#include "engine/time.hpp"

namespace client::pause {

using engine::Entity;
using engine::World;
using ui_toolkit::Visibility;

namespace {

constexpr float PITCH_LIMIT = 1.5533f;  // 89 degrees

glm::quat rotation_of(float yaw, float pitch) {
    return glm::angleAxis(yaw, glm::vec3(0.0f, 1.0f, 0.0f)) * glm::angleAxis(pitch, glm::vec3(1.0f, 0.0f, 0.0f));
}

using hud::hud_built;

std::vector<Entity> ui_roots(World& w) {
    std::vector<Entity> roots;
    w.query<const ui_toolkit::Node>().without<engine::ChildOf>().each(
        [&](Entity e, const ui_toolkit::Node&) { roots.push_back(e); });
    return roots;
}

Visibility visibility_of(const World& w, Entity e) {
    const auto* v = w.get<ui_toolkit::VisibilityC>(e);
    return v ? v->value : Visibility::Inherited;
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
    cam.yaw -= glm::radians(in.look.x * s.sensitivity);
    cam.pitch = std::clamp(cam.pitch - glm::radians(in.look.y * s.sensitivity), -PITCH_LIMIT, PITCH_LIMIT);
    if (in.wheel != 0.0f) cam.speed_multiplier = std::clamp(cam.speed_multiplier * std::exp(s.scroll_factor * in.wheel), 0.05f, 20.0f);
    const glm::quat r = rotation_of(cam.yaw, cam.pitch);
    glm::vec3 dir = r * glm::vec3(in.wish.x, 0.0f, -in.wish.z) + glm::vec3(0.0f, in.wish.y, 0.0f);
    if (glm::dot(dir, dir) > 1e-6f) dir = glm::normalize(dir);
    const glm::vec3 target = dir * (in.run ? s.run_speed : s.walk_speed) * cam.speed_multiplier;
    // The velocity closes on the wanted one at the friction's rate, whatever the frame time.
    cam.velocity = target + (cam.velocity - target) * std::exp(-s.friction * std::max(in.dt, 0.0f));
    return position + cam.velocity * std::max(in.dt, 0.0f);
}

void FreeCameraPlugin::build(engine::App& app) const {
    app.add_systems(engine::PostUpdate, engine::system("client::pause::fly_free_cameras", fly_free_cameras)
                                            .before_if_present(frame_order::FOLLOW_CAMERA));
}

void toggle_photo_mode(World& w) {
    const auto* keys = w.get_resource<ui_toolkit::ButtonInput<ui_toolkit::KeyCode>>();
    if (!keys || !keys->just_pressed.contains({SDLK_F1})) return;
    const auto& kinds = w.resource<ui::Overlays>().kinds;
    if (!kinds.empty()) {
        if (kinds.back() == KIND_PAUSE) w.resource_mut<ui::Overlays>().kinds.push_back(KIND_PHOTO);
        else if (kinds.back() == KIND_PHOTO) std::erase(w.resource_mut<ui::Overlays>().kinds, KIND_PHOTO);
        return;
    }
    if (play::chat_open(w) || play::admin_open(w) || w.has_resource<shell::LeavingGame>() || !hud_built(w)) return;
    w.resource_mut<ui::Overlays>().kinds.push_back(KIND_PHOTO);
}

void RunPhotoMode::operator()(World& w) {
    const auto& kinds = w.resource<ui::Overlays>().kinds;
    const bool on = std::find(kinds.begin(), kinds.end(), KIND_PHOTO) != kinds.end();
    engine::Commands c = w.commands();
    if (on) {
        for (Entity e : ui_roots(w)) {
            const Visibility now = visibility_of(w, e);
            if (w.has<PhotoHidden>(e)) {
                // Another system showed it: remember what it set for the end, and hide it again.
                if (!w.is_changed<ui_toolkit::VisibilityC>(e) || now == Visibility::Hidden) continue;
                w.insert(e, PhotoHidden{now});
                hud::set_visibility(w, e, Visibility::Hidden);
            } else if (now != Visibility::Hidden) {
                c.entity(e).insert(PhotoHidden{now});
                hud::set_visibility(w, e, Visibility::Hidden);
            }
        }
    }
    if (on == was_on_) return;
    was_on_ = on;
    if (!on) {
        for (Entity e : hud::entities_with<PhotoHidden>(w)) {
            if (!w.is_changed<ui_toolkit::VisibilityC>(e)) hud::set_visibility(w, e, w.get<PhotoHidden>(e)->before);
            c.entity(e).remove<PhotoHidden>();
        }
    }
    w.query<const visuals::ChunkViewer, const visuals::Transform>().each(
        [&](Entity e, const visuals::ChunkViewer&, const visuals::Transform& t) {
            auto* cam = w.get_mut<FreeCamera>(e);
            if (!on) {
                if (cam) cam->enabled = false;
                return;
            }
            const glm::vec2 angles = yaw_pitch_of(t.rotation);
            if (!cam) {
                FreeCamera fresh;
                fresh.yaw = angles.x;
                fresh.pitch = angles.y;
                fresh.enabled = true;
                c.entity(e).insert(fresh);
                return;
            }
            cam->yaw = angles.x;
            cam->pitch = angles.y;
            cam->velocity = glm::vec3(0.0f);
            cam->enabled = true;
        });
}

}  // namespace client::pause
