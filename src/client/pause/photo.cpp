/*
 * Switches photo mode through the overlay list and applies it to the interface and the camera. The
 * F1 handler changes nothing but that list; RunPhotoMode compares it with the state it saw last,
 * so photo mode ends the same way whoever takes the kind off. While it is on, hidden nodes carry
 * PhotoHidden with the visibility to give back.
 */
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

using hud::hud_built;

Visibility visibility_of(const World& w, Entity e) {
    const auto* v = w.get<ui_toolkit::VisibilityC>(e);
    return v ? v->value : Visibility::Inherited;
}

// Every UI root, and every node below one that is set visible on its own: such a node shows
// through its hidden root (the F3 statistics do), so it is hidden and given back like a root.
std::vector<Entity> nodes_to_hide(World& w) {
    std::vector<Entity> nodes;
    w.query<const ui_toolkit::Node>().each([&](Entity e, const ui_toolkit::Node&) { nodes.push_back(e); });
    // A child that merely inherits is dropped, as its hidden root covers it. A child already
    // marked is kept although it now reads Hidden, so that the caller can notice when another
    // system shows it again.
    std::erase_if(nodes, [&](Entity e) {
        return w.has<engine::ChildOf>(e) && !w.has<PhotoHidden>(e) && visibility_of(w, e) != Visibility::Visible;
    });
    return nodes;
}

}  // namespace

void toggle_photo_mode(World& w) {
    const auto* keys = w.get_resource<ui_toolkit::ButtonInput<ui_toolkit::KeyCode>>();
    if (!keys || !keys->just_pressed.contains({SDLK_F1})) return;
    const auto& kinds = w.resource<ui::Overlays>().kinds;
    // Only the top overlay decides: from {4} F1 gives {4, 6}, and from {4, 6} it gives {4}, back
    // to the menu. Under another top kind the key does nothing.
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
        // Repeated on each frame while the mode is on, so nodes spawned in the meantime are hidden
        // too.
        for (Entity e : nodes_to_hide(w)) {
            const Visibility now = visibility_of(w, e);
            if (w.has<PhotoHidden>(e)) {
                // Another system showed it: remember what it set for the end, and hide it again.
                if (!w.is_changed<ui_toolkit::VisibilityC>(e) || now == Visibility::Hidden) continue;
                w.insert(e, PhotoHidden{now});
                hud::set_visibility(w, e, Visibility::Hidden);
            } else if (now != Visibility::Hidden) {
                // A node that is already Hidden gets no marker, so leaving photo mode does not
                // reveal it.
                c.entity(e).insert(PhotoHidden{now});
                hud::set_visibility(w, e, Visibility::Hidden);
            }
        }
    }
    // Everything below happens once per switch; repeating it would reset the camera's angles and
    // velocity on each frame of the flight.
    if (on == was_on_) return;
    was_on_ = on;
    if (!on) {
        for (Entity e : hud::entities_with<PhotoHidden>(w)) {
            // A visibility that has just been changed by another system is newer than the stored
            // one, so it stands.
            if (!w.is_changed<ui_toolkit::VisibilityC>(e)) hud::set_visibility(w, e, w.get<PhotoHidden>(e)->before);
            c.entity(e).remove<PhotoHidden>();
        }
    }
    w.query<const visuals::ChunkViewer, const visuals::Transform>().each(
        [&](Entity e, const visuals::ChunkViewer&, const visuals::Transform& t) {
            auto* cam = w.get_mut<FreeCamera>(e);
            if (!on) {
                // The component stays on the viewer, merely disabled, and is used again on the
                // next entry.
                if (cam) cam->enabled = false;
                return;
            }
            // Starting from the viewer's present rotation keeps the view from jumping when the
            // free camera takes over.
            const glm::vec2 angles = yaw_pitch_of(t.rotation);
            if (!cam) {
                FreeCamera fresh;
                fresh.yaw = angles.x;
                fresh.pitch = angles.y;
                fresh.enabled = true;
                // Queued through the commands, because the query is still iterating over the
                // viewers.
                c.entity(e).insert(fresh);
                return;
            }
            cam->yaw = angles.x;
            cam->pitch = angles.y;
            // Speed left over from an earlier flight would otherwise carry the camera off at once.
            cam->velocity = glm::vec3(0.0f);
            cam->enabled = true;
        });
}

}  // namespace client::pause
