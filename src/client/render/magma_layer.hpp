#pragma once
// The magma layer's emitter code follows the fire quality: at a low fire detail
// the chunk shader draws magma's cheaper glow.
#include <cstdint>

#include "client/visuals/fire_quality.hpp"
#include "engine/app.hpp"

namespace client::render {

// 5 at a fire level of at most a third, else 4.
float magma_code(float fire_level);

// Each frame in which the fire quality or the block material handle changed: the block
// instance's magma emission code, written only when it differs.
void update_magma_layer(engine::World& world);

inline constexpr const char* UPDATE_MAGMA_LAYER = "client::render::update_magma_layer";

}  // namespace client::render
