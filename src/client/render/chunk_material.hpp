#pragma once
// The chunk material: the standard lit material extended by ChunkExt, the
// one material every block and water surface is drawn with. Its inputs carry
// the fixed binding numbers 100 to 124; the renderer's binding table maps
// them onto the driver's points, and the small uniforms share one std140
// block in declaration order (llvmpipe has 15 fragment uniform blocks and
// the renderer keeps a material to one block).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "base/error.hpp"
#include "client/materials/layer_params.hpp"
#include "renderer/assets.hpp"
#include "renderer/binding_layout.hpp"
#include "renderer/device.hpp"
#include "renderer/lit/material.hpp"
#include "renderer/pipeline_cache.hpp"

namespace client::render {

inline constexpr std::size_t OCCUPANCY_BYTES = 33'554'432;
inline constexpr std::size_t SKY_LEVELS_BYTES = 134'217'728;
inline constexpr std::size_t BLOCK_LIGHT_BYTES = 100'696'064;
inline constexpr std::size_t LIGHT_PARAMS_BYTES = 816;
inline constexpr std::size_t EMISSION_ENTRIES = 48;

using Vec4Table = std::array<glm::vec4, EMISSION_ENTRIES>;

// The illuminance of one unit of the block-light colour curve: the chunk shader lights faces
// with curve × this, and the eye's exposure meters the same figure.
inline constexpr float BLOCK_LIGHT_UNIT_LUX = 12.0f;

struct LightParams {
    glm::vec4 law{0.0f};
    glm::vec4 params{0.0f};
    Vec4Table emission{};
    glm::vec4 aid{0.0f};
};

// law at 0, params at 16, emission at 32 + 16 i, aid at 800.
std::vector<std::uint8_t> encode_light_params(const LightParams& p);

// The glow of the three emitting layers from the block table; stops the
// program on a table that lacks them.
Vec4Table emitter_layer_params();

LightParams default_light_params(bool lightlaw, bool contact);

// The process-wide light switches (lightlaw, contact): true until the light
// plugin's finish step sets them, before any system builds a material.
void set_light_switches(bool light_law, bool contact);
bool light_law_on();
bool contact_on();

struct ReliefParams {
    std::array<std::int32_t, 4> window{};
    glm::vec4 blend{0.0f};
};

// Binding numbers of ChunkExt.
namespace chunk_bindings {
inline constexpr std::uint32_t ALBEDO = 100, NORMAL = 102, ARM = 104, LAYERS = 106, SKY = 107, FOG = 109;
inline constexpr std::uint32_t OCCUPANCY = 110, KIND = 111, GROUND_ALBEDO = 112, GROUND_SUN = 113, WIND = 114;
inline constexpr std::uint32_t SKY_LEVELS = 115, BLOCK_LIGHT = 116, LIGHT_PARAMS = 117, CLOUD_SHADOW = 118;
inline constexpr std::uint32_t RELIEF_PARAMS = 120, SSAO_FLAT = 121, RELIEF = 122, WEATHER = 124;
// Kept free for the lit renderer's copies of the opaque colour and depth, which the water reads; no
// material binds them.
inline constexpr std::uint32_t OPAQUE_COPY = renderer::lit::UNIT_OPAQUE_COPY;
inline constexpr std::uint32_t OPAQUE_DEPTH = renderer::lit::UNIT_OPAQUE_DEPTH;
}  // namespace chunk_bindings

struct ChunkExt {
    renderer::TextureId albedo;
    renderer::TextureId normal;
    renderer::TextureId arm;
    materials::LayerParamTable layers{};
    std::optional<renderer::TextureId> sky;
    glm::vec4 fog{0.0f, 2.0e9f, 0.0f, 0.0f};
    renderer::StorageId occupancy;
    std::uint32_t kind = 0;
    glm::vec4 ground_albedo{0.0f, 0.0f, 0.0f, 1.0f};
    glm::vec4 ground_sun{0.0f};
    glm::vec4 wind{0.0f, 0.0f, 0.0f, -1.0f};
    renderer::StorageId sky_levels;
    renderer::StorageId block_light;
    LightParams light_params;
    std::optional<renderer::TextureId> cloud_shadow;
    float ssao_flat = 1.0f;
    std::optional<renderer::TextureId> relief;
    ReliefParams relief_params;
    glm::vec4 weather{0.0f};
};

// The standard material's settings the two instances set.
struct ChunkBase {
    glm::vec4 base_color{0.0f, 0.0f, 0.0f, 1.0f};
    bool cull_back = true;
    float perceptual_roughness = 0.5f;
    float metallic = 0.0f;
    float reflectance = 0.5f;
    float specular_transmission = 0.0f;
    float thickness = 0.0f;
    float ior = 1.5f;
    float attenuation_distance = 1.0e9f;  // infinite
    glm::vec4 attenuation_color{1.0f};
    glm::vec4 emissive{0.0f, 0.0f, 0.0f, 1.0f};  // linear; added over the lit surface
    float emissive_exposure_weight = 0.0f;        // 1: exposed like the scene, 0: not at all
};
ChunkBase block_base();
ChunkBase water_base();

// Offsets in the shared block (std140, declaration order), then the base settings.
namespace chunk_block {
inline constexpr std::size_t LAYERS = 0, FOG = 768, KIND = 784, GROUND_ALBEDO = 800, GROUND_SUN = 816, WIND = 832;
inline constexpr std::size_t LIGHT_PARAMS = 848, SSAO_FLAT = 1664, RELIEF_PARAMS = 1680, WEATHER = 1712;
inline constexpr std::size_t BASE_COLOR = 1728, SURFACE = 1744, TRANSMISSION = 1760, ATTENUATION = 1776;
inline constexpr std::size_t EMISSIVE = 1792, EMISSIVE_EXPOSURE_WEIGHT = 1808;
inline constexpr std::size_t SIZE = 1824;
}  // namespace chunk_block

std::vector<std::uint8_t> encode_chunk_uniforms(const ChunkExt& ext, const ChunkBase& base);

// One vec4 of an instance's block at `offset`; none for a material not (yet) in the store.
std::optional<glm::vec4> chunk_vec4(const renderer::RenderAssets& assets, renderer::MaterialId id, std::size_t offset);
// Writes the vec4 only when a lane differs, since each write makes the renderer prepare the
// material again; false when nothing was written.
bool put_chunk_vec4(renderer::RenderAssets& assets, renderer::MaterialId id, std::size_t offset, const glm::vec4& v);

// The textures and storage buffers of ChunkExt as the renderer's binding table places them.
base::Result<std::vector<renderer::BindingAssignment>> chunk_binding_table(const renderer::DeviceLimits& limits);

// Images an absent optional image is replaced by.
struct ChunkFallbacks {
    renderer::TextureId flat;  // 2-D
    renderer::TextureId cube;

    static ChunkFallbacks add_to(renderer::RenderAssets& assets);
};

inline constexpr const char* CHUNK_PIPELINE = "chunk";
inline constexpr const char* CHUNK_WATER_PIPELINE = "chunk_water";
inline constexpr const char* CHUNK_FAR_PIPELINE = "chunk_far";
// The horizon skirt's copy of the block material: the same inputs and one vec4 more.
inline constexpr const char* SKIRT_PIPELINE = "horizon_skirt";
// Basic: the core renderer's sun-and-ambient frame block. Lit: the lit
// renderer's view and lights blocks, its shadows, environment, AO texture and
// exposure, and a prepass that writes normals and motion.
enum class ChunkShading : std::uint8_t { Basic, Lit };
// Without corner_ao the faces skip the occupancy reads of their corner occlusion. far_ground: the
// blocks of far terrain, all of them lit as under open sky.
renderer::PipelineDesc chunk_pipeline_desc(const std::vector<renderer::BindingAssignment>& table, bool water,
                                           ChunkShading shading, bool corner_ao = true, bool far_ground = false);
// The far ground's copy of the block material: the same inputs, its own pipeline.
renderer::Material far_ground_copy(const renderer::Material& block);

renderer::Material chunk_material(const ChunkExt& ext, const ChunkBase& base, const ChunkFallbacks& fallbacks,
                                  const std::vector<renderer::BindingAssignment>& table);

// Fragment-stage storage buffers a chunk draw binds: the renderer's own
// (none) and ChunkExt's three.
std::uint32_t chunk_fragment_storage_count();
// The start-up check against the device's per-stage limit: the log line, or the stop message.
base::Result<std::string> check_chunk_storage_buffers(std::uint32_t count, std::uint32_t limit);

}  // namespace client::render
