#pragma once
// The chunk material's entry point: the block material preparation before
// the first update, and, once a renderer exists, the chunk pipelines and the
// storage-buffer check. Added among the play plugins before ChunkRenderPlugin.
#include <array>
#include <string_view>
#include <vector>

#include "client/materials/select.hpp"
#include "client/render/chunk_material.hpp"
#include "client/render/material_handles.hpp"
#include "engine/app.hpp"

namespace client::render {

struct LayerMeanColors {
    std::array<std::array<float, 3>, materials::LAYER_COUNT> means{};
};
struct OccupancyBuffer {
    renderer::StorageId handle;
};
struct SkyLevelsBuffer {
    renderer::StorageId handle;
};
struct BlockLightBuffer {
    renderer::StorageId handle;
};

// Resource: the two instances' values, so a writer of one field re-encodes the instance.
struct ChunkMaterialState {
    ChunkExt block;
    ChunkExt water;
    ChunkFallbacks fallbacks;
    std::vector<renderer::BindingAssignment> bindings;
    std::string albedo_format;  // the renderer's name of the albedo array's texel format
};

// Resource, optional: the sources of the arrays (tests give their own asset root).
struct BlockMaterialSettings {
    std::filesystem::path asset_root;  // empty: platform::asset_root()
    materials::MaterialSwitches switches;
    std::size_t workers = 4;
};

// Whether the start-up turns compressed block arrays into RGBA8: the run asks for it and the
// device rasterises on the CPU.
bool expands_block_arrays(const engine::World& world);

// The material switches the arrays and the layer table are made with: the settings' own,
// with `--disable blockvar` turning off the tiled layers' per-block shift and flip.
materials::MaterialSwitches block_material_switches(engine::World& world);

// An array as the renderer's texture store takes it: one upload per layer and level.
base::Result<renderer::TextureData> array_texture(materials::ArrayTexels&& texels);

void prepare_block_materials(engine::World& world);

inline constexpr const char* PREPARE_BLOCK_MATERIALS = "materials::prepare_block_materials";

struct ChunkMaterialPlugin {
    // Lit where the app draws through the lit renderer (the game window).
    ChunkShading shading = ChunkShading::Basic;
    // Off only to weigh what the corner occlusion costs.
    bool corner_ao = true;
    std::string_view name() const { return "client::render::ChunkMaterialPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::render
