#pragma once
// The two instances of the chunk material, as the meshing and water systems read them.
#include "renderer/assets.hpp"

namespace client::render {

// Resource: the block instance (kind 0).
struct ChunkMaterial {
    renderer::MaterialId handle;
};

// Resource: the water instance (kind 1); the default handle until the preparation ran.
struct WaterMaterial {
    renderer::MaterialId handle;
};

}  // namespace client::render
