/*
 * Builds one fixed debris body and hands it out twice, as a drawn entity and as a box for the
 * light rays; both start from the same function, so they cannot drift apart.
 */
#include "client/scene_harness/light_debris.hpp"

#include "client/debris/gallery.hpp"
#include "engine/log.hpp"
#include "voxel_core/blocks.hpp"

namespace client::scene_harness {
namespace {

// The turned footprint reaches sqrt(2), about 1.414, from its centre, so its nearest edge stands
// at x 2.0, 1.5 blocks from the torch centre. Equal z values point that edge straight at the
// torch.
constexpr float BODY_X = 3.414f, BODY_Z = 0.5f, BODY_YAW_DEG = 45.0f, GROUND_Y = 65.0f;
constexpr glm::vec3 TORCH_CENTRE{0.5f, 65.5f, 0.5f};

}  // namespace

LightDebrisBody light_debris_body() {
    LightDebrisBody body;
    body.shape.id = 1;
    body.shape.kind = 0;
    body.shape.sx = body.shape.sy = body.shape.sz = 2;
    body.shape.palette = {voxel_core::blocks::STONE};
    // One entry per cell, so 8 must follow the 2 x 2 x 2 size, as must the box's extent below.
    body.shape.cells.assign(8, 1);
    body.transform = debris::debris_transform(body.shape, BODY_X, BODY_Z, BODY_YAW_DEG, 0.0f, GROUND_Y);
    return body;
}

DebrisBox light_debris_box() {
    const LightDebrisBody body = light_debris_body();
    return DebrisBox{body.transform.rotation, body.transform.translation, glm::vec3(2.0f), TORCH_CENTRE};
}

void spawn_light_debris(engine::World& w) {
    const LightDebrisBody body = light_debris_body();
    if (!debris::spawn_debris_visual(w, body.shape, body.transform))
        engine::log::error("client::scenes::light", "scene light-debris: the debris body cannot be drawn: no mesh store or block material");
}

void add_light_debris(engine::App& app, const SceneRow& row) {
    if (row.fixture.kind != FIXTURE_LIGHT || row.name != "light-debris") return;
    app.add_systems(engine::Startup, engine::system("client::scenes::light::spawn_light_debris", spawn_light_debris));
}

}  // namespace client::scene_harness
