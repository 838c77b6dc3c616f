/*
 * Decides each frame whether the renderer may keep its environment maps instead of regenerating
 * them. A system in the Last stage reduces the camera, atmosphere and lights to a signature, and
 * the renderer's hook passes it to ProbeRefresh::step. Both work on one ProbeShared object. A
 * missing or oversized signature leads to regeneration, never to a hold.
 */
#include "client/light/probe_refresh.hpp"

#include <cmath>
#include <memory>

#include "client/app/render_hooks.hpp"
#include "client/order/frame_order.hpp"
#include "client/render/draw.hpp"
#include "client/visuals/scene.hpp"
#include "engine/stages.hpp"
#include "renderer/lit/lit_renderer.hpp"

namespace client::light {
namespace {

// Measures the distance between the unit vectors, which for small turns is about the angle in
// radians.
bool turned(glm::vec3 a, glm::vec3 b) {
    const float d = glm::length(glm::normalize(a) - glm::normalize(b));
    return !(d <= PROBE_TURN);  // NaN counts as a change
}

// The tolerance scales with the larger value. Two zeros give 0 <= 0 and count as unchanged.
bool drifted(float a, float b) { return !(std::abs(a - b) <= PROBE_LIGHT_SHARE * std::max(a, b)); }

// Shared by the collecting system and the renderer's hook (which outlive no system).
struct ProbeShared {
    std::optional<ProbeSignature> signature;
    std::optional<renderer::lit::Atmosphere> atmosphere;
    bool atmosphere_changed = false;
    ProbeRefresh refresh;
    std::uint64_t held = 0;
};

struct ProbeSharedRes {
    std::shared_ptr<ProbeShared> state = std::make_shared<ProbeShared>();
};

void collect_probe_signature(engine::World& w) {
    ProbeShared& s = *w.resource<ProbeSharedRes>().state;
    ProbeView view = probe_view(w);
    // Must come before the move below, which replaces the atmosphere it compares with. On the
    // first run an atmosphere differs from the empty value and counts as a change.
    s.atmosphere_changed = s.atmosphere != view.atmosphere;
    s.atmosphere = std::move(view.atmosphere);
    s.signature = view.signature;
}

}  // namespace

ProbeView probe_view(engine::World& w) {
    ProbeView out;
    std::optional<glm::vec3> camera;
    std::size_t cameras = 0;
    w.each<const visuals::ChunkViewer, const visuals::Transform>(
        [&](engine::Entity, const visuals::ChunkViewer&, const visuals::Transform& t) {
            camera = t.translation;
            ++cameras;
        });
    std::optional<renderer::lit::Atmosphere> atmosphere;
    glm::vec3 centre{0.0f}, scale{1.0f};
    w.each<const visuals::AtmosphereC, const visuals::Transform>(
        [&](engine::Entity, const visuals::AtmosphereC& a, const visuals::Transform& t) {
            // The first atmosphere found wins, along with its own transform.
            if (atmosphere) return;
            atmosphere = a.atmosphere;
            centre = t.translation;
            scale = t.scale;
        });
    // A lit scene (the offscreen apps) has no sky entities: its one lit view is drawn under the
    // atmosphere and lights of its `Sun`, the ground under the world's origin.
    std::size_t lit_views = 0;
    w.each<const render::LitView>([&](engine::Entity, const render::LitView&) { ++lit_views; });
    std::optional<render::LitSceneLight> scene;
    if (const auto* sun = w.get_resource<render::Sun>(); !atmosphere && sun != nullptr && camera && lit_views == 1) {
        scene = render::lit_scene_light(*sun, render::LitView{}, camera->y, render::scene_sky(w));
        atmosphere = scene->camera.atmosphere;
        // Puts the planet's centre one ground radius below the origin, so height zero is the
        // surface.
        if (atmosphere) centre = glm::vec3(0.0f, -atmosphere->bottom_radius, 0.0f);
    }
    // The atmosphere's own change, the entity's placement aside (the camera position covers it).
    if (atmosphere) atmosphere->transform = glm::mat4(1.0f);
    out.atmosphere = atmosphere;
    // The atmosphere is returned even without a signature, so its changes are still tracked when
    // there is no camera or more than one.
    if (cameras != 1 || !atmosphere) return out;
    ProbeSignature sig;
    sig.camera = camera_in_atmosphere(*camera, centre, scale, atmosphere->bottom_radius);
    const auto add_light = [&sig](glm::vec3 direction, glm::vec3 radiance) {
        // Lights beyond the limit are not stored; the flag makes step refuse to hold, since a
        // change in them would go unseen.
        if (sig.light_count == PROBE_MAX_LIGHTS) {
            sig.too_many_lights = true;
            return;
        }
        sig.lights[sig.light_count++] = {direction, radiance};
    };
    if (scene) {
        add_light(scene->sun.direction, scene->sun.color * scene->sun.illuminance);
        if (scene->moon) add_light(scene->moon->direction, scene->moon->color * scene->moon->illuminance);
    } else {
        w.each<const visuals::DirectionalLightC>([&](engine::Entity e, const visuals::DirectionalLightC& l) {
            // A light without a Visibility component counts as visible.
            if (const auto* v = w.get<visuals::Visibility>(e); v && !v->visible) return;
            add_light(l.light.direction, l.light.color * l.light.illuminance);
        });
    }
    out.signature = sig;
    return out;
}

// A camera below the ground is pushed out to it along its own direction: with radius 100, (0, 50,
// 0) becomes (0, 100, 0). At the exact centre there is no direction, so straight up is used.
glm::vec3 camera_in_atmosphere(glm::vec3 camera, glm::vec3 centre, glm::vec3 scale, float ground_radius) {
    glm::vec3 d = (camera - centre) / scale;
    const float len = glm::length(d);
    if (len == 0.0f) return {0.0f, ground_radius, 0.0f};
    if (len < ground_radius) d *= ground_radius / len;
    return d;
}

bool probe_changed(const ProbeSignature& a, const ProbeSignature& b) {
    // Equal counts make the index below valid for both. Lights are compared by position, so a
    // different order counts as a change.
    if (a.light_count != b.light_count) return true;
    if (turned(a.camera, b.camera) || !(std::abs(glm::length(a.camera) - glm::length(b.camera)) <= PROBE_DISTANCE))
        return true;
    for (std::size_t i = 0; i < a.light_count; ++i) {
        if (turned(a.lights[i].direction, b.lights[i].direction)) return true;
        for (int c = 0; c < 3; ++c)
            if (drifted(a.lights[i].radiance[c], b.lights[i].radiance[c])) return true;
    }
    return false;
}

// Returns true when the maps may be kept. After a change, two allowed calls return false while the
// counter goes from 0 to 2, and the third returns true.
bool ProbeRefresh::step(const std::optional<ProbeSignature>& signature, bool changed, bool hold_allowed) {
    if (!signature || signature->too_many_lights) {
        stable_frames_ = 0;
        return false;
    }
    // The comparison is with the stored signature, not the previous frame's, so slow drift adds up
    // until it crosses a threshold.
    if (changed || !stored_ || probe_changed(*stored_, *signature)) {
        stored_ = signature;
        stable_frames_ = 0;
    }
    // A disallowed frame restarts the count, so two more regenerations follow once holding is
    // allowed again.
    if (!hold_allowed) {
        stable_frames_ = 0;
        return false;
    }
    if (stable_frames_ < 2) {
        ++stable_frames_;
        return false;
    }
    return true;
}

// The hook captures the shared pointer, so it sees what the system writes. The system is ordered
// before the frame is presented, when that step exists, to have the signature ready.
void add_probe_refresh(engine::App& app) {
    app.insert_resource(ProbeSharedRes{});
    const std::shared_ptr<ProbeShared> state = app.world().resource<ProbeSharedRes>().state;
    app.add_systems(engine::Last, engine::system("light::collect_probe_signature", collect_probe_signature)
                                      .before_if_present(frame_order::PRESENT_FRAME));
    app::add_lit_setup(app, [state](renderer::Renderer& r, renderer::lit::LitRenderer& lit) {
        lit.set_environment_hook([state, &r, &lit](std::uint32_t camera, bool& regenerate) {
            // Held only once the maps exist and no shader is still compiling.
            const bool allowed = r.pipelines().pending() == 0 && lit.environment_ready(camera);
            if (state->refresh.step(state->signature, state->atmosphere_changed, allowed)) {
                regenerate = false;
                ++state->held;
            }
            // The flag is used up by one hook call; left set, it would restart the count at the
            // next call.
            state->atmosphere_changed = false;
        });
    });
}

}  // namespace client::light
