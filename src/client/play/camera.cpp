/*
 * Creates the game camera and moves it each time follow_camera runs. The position is blended
 * between the last two predicted player states, raised to eye height and shifted by the leftover
 * prediction correction, while the rotation comes straight from the input angles. Before
 * prediction exists the spawn point of the server's welcome stands in for the feet.
 */
#include "client/play/camera.hpp"

#include "client/hud/hud_plugin.hpp"
#include "client/ui/kit.hpp"
#include "client/visuals/live.hpp"
#include "client/visuals/scene.hpp"
#include "engine/time.hpp"
#include "game/client_net/input.hpp"
#include "game/client_net/prediction.hpp"
#include "game/mirror/session.hpp"
#include "client/play/overlays.hpp"

namespace client::play {

using visuals::Transform;

// The order of the product matters: pitch applies first, in the camera's own frame, and yaw then
// turns the result, so the horizon stays level.
glm::quat view_rotation(float yaw, float pitch) {
    return glm::angleAxis(yaw, glm::vec3(0.0f, 1.0f, 0.0f)) * glm::angleAxis(pitch, glm::vec3(1.0f, 0.0f, 0.0f));
}

glm::vec3 view_direction(float yaw, float pitch) { return view_rotation(yaw, pitch) * glm::vec3(0.0f, 0.0f, -1.0f); }

glm::vec3 interpolated_feet(const glm::vec3& previous, const glm::vec3& current, float alpha) {
    return alpha * current + (1.0f - alpha) * previous;
}

void SpawnGameCamera::operator()(engine::World& w) {
    const visuals::CameraSettings s = visuals::visuals_settings_from(profile_);
    const engine::Entity camera = w.spawn(visuals::ChunkViewer{}, s.visuals, s.range, Transform{});
    w.insert(camera, visuals::CameraAa{static_cast<std::uint8_t>(profile_.taa ? 1 : 0)});
    engine::Commands commands = w.commands();
    ui::spawn_hud_root(commands, camera);
    // Applied at once, so the HUD root exists when this returns.
    w.apply_commands();
}

void follow_camera(engine::World& w) {
    const std::optional<engine::Entity> camera = visuals::sole_chunk_viewer(w);
    if (!camera) return;
    glm::vec3 feet;
    if (const auto* predicted = w.get_resource<game::client_net::PredictedPlayer>()) {
        const auto& fixed = w.resource<engine::FixedTime>();
        const float alpha = static_cast<float>(fixed.overstep_fraction());
        const auto& c = predicted->current.pos;
        const auto& p = predicted->previous.pos;
        feet = interpolated_feet({p.x, p.y, p.z}, {c.x, c.y, c.z}, alpha);
    } else if (const auto* welcome = w.get_resource<game::mirror::ServerWelcome>()) {
        feet = {welcome->spawn.x, welcome->spawn.y, welcome->spawn.z};
    } else {
        // With neither a prediction nor a welcome there is no position to follow, and the camera
        // stays put.
        return;
    }
    Transform& t = *w.get_mut<Transform>(*camera);
    if (const auto* overlays = w.get_resource<Overlays>(); overlays && overlay_holds(*overlays, OverlayKind::Photo)) {
        const glm::vec3 eye = feet + glm::vec3(0.0f, EYE_HEIGHT_M, 0.0f);
        const glm::vec3 d = t.translation - eye;
        // Photo mode lets the camera roam up to the leash: at 60 m from the eye, d is scaled by
        // 48/60 and the camera lands 48 m away in the same direction.
        if (glm::dot(d, d) > PHOTO_LEASH_M * PHOTO_LEASH_M) t.translation = eye + d * (PHOTO_LEASH_M / glm::length(d));
        return;
    }
    const auto* weight = w.get_resource<CameraWeight>();
    const float h = EYE_HEIGHT_M + (weight ? weight->offset : 0.0f);
    auto& offset = w.resource_mut<game::client_net::CorrectionOffset>().value;
    const auto& input = w.resource<game::client_net::InputSource>();
    t.translation = feet + glm::vec3(0.0f, h, 0.0f) + glm::vec3(offset.x, offset.y, offset.z);
    t.rotation = view_rotation(input.yaw, input.pitch);
    if (auto* heading = w.get_resource<hud::ViewHeading>(); heading && heading->rotation != t.rotation) {
        w.resource_mut<hud::ViewHeading>().rotation = t.rotation;
    }
    // Shrinks after use, so a new correction is first applied in full: 1 m is followed by 0.85 and
    // then 0.7225. Photo mode returns earlier and leaves it untouched.
    offset.x *= CORRECTION_DECAY;
    offset.y *= CORRECTION_DECAY;
    offset.z *= CORRECTION_DECAY;
}

}  // namespace client::play
