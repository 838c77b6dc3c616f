#pragma once
// The magma layer's emitter code follows the fire setting: with fire effects
// low the chunk shader draws magma's cheaper glow.
#include <cstdint>

#include "engine/app.hpp"

namespace client::render {

// Resource of the fire rendering (absent until it exists): its first field is the fire level.
struct FireSettings {
    float level = 1.0f;
};

// 5 at a fire level of at most a third, else 4.
float magma_code(float fire_level);

// Each frame in which the fire setting or the block material handle changed: the block
// instance's magma emission code, written only when it differs.
void update_magma_layer(engine::World& world);

inline constexpr const char* UPDATE_MAGMA_LAYER = "client::render::update_magma_layer";

}  // namespace client::render
