/*
 * Keeps one float of the block material, the magma layer's emission code, in step with the fire
 * detail, patching the uniform bytes in place once both resources and the mesh assets exist.
 */
#include "client/render/magma_layer.hpp"

#include <cstring>
#include <optional>

#include "client/materials/layer_names.hpp"
#include "client/render/chunk_material.hpp"
#include "client/render/chunk_material_plugin.hpp"
#include "client/render/draw.hpp"
#include "client/render/material_handles.hpp"
#include "engine/fatal.hpp"

namespace client::render {

float magma_code(float fire_level) { return fire_level <= 1.0f / 3.0f ? 5.0f : 4.0f; }

void update_magma_layer(engine::World& w) {
    const auto* fire = w.get_resource<visuals::FireQuality>();
    const auto* handle = w.get_resource<ChunkMaterial>();
    auto* stores = w.get_resource_mut<MeshAssets>();
    if (!fire || !handle || !stores || !stores->assets) return;
    if (!w.resource_changed<visuals::FireQuality>() && !w.resource_changed<ChunkMaterial>()) return;
    const float code = magma_code(fire->detail);
    std::optional<std::size_t> slot;
    for (std::size_t s = 0; s < materials::LAYER_COUNT; ++s)
        if (materials::LAYER_NAMES[s] == "magma") slot = s;
    if (!slot) engine::fatal("the magma layer");
    const renderer::Material* m = stores->assets->material(handle->handle);
    // The code is the w of the layer's four-float emission entry. The entries begin 32 bytes into
    // the light parameters, so slot 2 lies at 32 + 32 + 12 = 76 bytes from their start.
    const std::size_t at = chunk_block::LIGHT_PARAMS + 32 + 16 * *slot + 12;
    if (m == nullptr || m->uniforms.size() < at + 4) return;
    float now = 0.0f;
    std::memcpy(&now, m->uniforms.data() + at, 4);
    if (now == code) return;
    std::memcpy(stores->assets->edit_material(handle->handle)->uniforms.data() + at, &code, 4);
    // The state's block takes the same code, so that it agrees with the bytes just written to the
    // material.
    if (auto* state = w.get_resource_mut<ChunkMaterialState>()) state->block.light_params.emission[*slot].w = code;
}

}  // namespace client::render
