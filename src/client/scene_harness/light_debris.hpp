#pragma once
// The debris scene's one body: a 2 x 2 x 2 stone block set on the field beside its torch, turned
// 45 degrees, so the torch's pool light reaches one pair of its sides and not the other. The
// scene spawns it at start-up with the debris drawing's mesh and material, and the light checks'
// rays see the same box.
#include "client/debris/shapes.hpp"
#include "client/render/draw.hpp"
#include "client/scene_harness/light_model.hpp"
#include "client/scene_harness/table.hpp"
#include "engine/app.hpp"

namespace client::scene_harness {

struct LightDebrisBody {
    debris::DebrisShape shape;
    render::Transform transform;
};
// Stone, footprint centred at (3.414, 0.5), yaw 45 degrees, its lowest corner on y 65.
LightDebrisBody light_debris_body();

// The body as the rays see it, its sides judged against the torch cell's centre.
DebrisBox light_debris_box();

// Start-up: the body meshed and spawned; an error logged when it cannot be drawn.
void spawn_light_debris(engine::World& w);

// "light-debris" gets the body on every preset; no other scene does.
void add_light_debris(engine::App& app, const SceneRow& row);

}  // namespace client::scene_harness
