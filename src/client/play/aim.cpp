/*
 * Works out which block the player aims at and passes it on in two resources: Target for the HUD
 * and TargetOutline for drawing. The ray starts at the predicted player's eye and follows the
 * current input angles; without a predicted player the target is empty.
 */
#include "client/play/aim.hpp"

#include "client/play/camera.hpp"
#include "game/client_net/input.hpp"
#include "game/client_net/prediction.hpp"
#include "game/mirror/eye_ray.hpp"
#include "game/objects/world_objects.hpp"

namespace client::play {

void pick_aim_target(engine::World& w) {
    const auto& input = w.resource<game::client_net::InputSource>();
    const glm::vec3 dir = view_direction(input.yaw, input.pitch);
    Target target;
    if (const auto* predicted = w.get_resource<game::client_net::PredictedPlayer>()) {
        const auto& p = predicted->current.pos;
        const std::array<float, 3> eye{p.x, p.y + EYE_HEIGHT_M, p.z};
        if (const auto hit = game::mirror::raycast_block(w.resource<game::mirror::ClientWorld>(), eye, {dir.x, dir.y, dir.z})) {
            bool keep = true;
            if (const auto* objects = w.get_resource<game::objects::WorldObjects>()) {
                const auto object = game::objects::object_ray_hit(*objects, {eye[0], eye[1], eye[2]}, {dir.x, dir.y, dir.z},
                                                                  game::mirror::PICK_REACH_M);
                // The block has to be strictly nearer; at equal distance the object wins and the
                // target stays empty.
                keep = !object || hit->distance < object->distance;
            }
            if (keep) target.hit = Target::Hit{{hit->block[0], hit->block[1], hit->block[2]}, hit->normal};
        }
    }
    if (w.resource<Target>() != target) w.resource_mut<Target>() = target;
    auto& outline = w.resource_mut<TargetOutline>();
    // With no hit the old cell stays in blocks[0], so readers must go by count.
    outline.count = target.hit ? 1 : 0;
    if (target.hit) outline.blocks[0] = {target.hit->cell.x, target.hit->cell.y, target.hit->cell.z};
}

}  // namespace client::play
