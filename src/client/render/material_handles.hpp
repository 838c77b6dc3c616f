#pragma once
// The instances of the chunk material, as the meshing and water systems read them.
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

// Resource: the far terrain's ground, the block instance drawn with the far ground pipeline, which
// leaves out the light page and block mask reads that far faces never take and stays out of the
// prepass. It follows every change of the block instance when the frame is handed to the renderer.
struct FarGroundMaterial {
    renderer::MaterialId handle;
};

}  // namespace client::render
