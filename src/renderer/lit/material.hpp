#pragma once
// The standard lit material: metallic-roughness as glTF 2.0 defines it,
// drawn by lit/pbr.vert and lit/pbr.frag (which call common/pbr.glsl).
#include <cstdint>
#include <optional>
#include <string>

#include <glm/glm.hpp>

#include "renderer/assets.hpp"
#include "renderer/device.hpp"
#include "renderer/pipeline_cache.hpp"

namespace renderer::lit {

enum class AlphaMode : std::uint8_t { Opaque, Mask, Blend, Premultiplied, Additive };

struct LitMaterial {
    glm::vec4 base_color{1.0f};  // linear
    float metallic = 0.0f;
    float perceptual_roughness = 0.5f;
    float reflectance = 0.5f;  // dielectric F0 = 0.16 · reflectance²
    float occlusion_strength = 1.0f;
    float normal_scale = 1.0f;
    glm::vec3 emissive{0.0f};  // cd/m²
    float emissive_exposure_weight = 1.0f;
    float alpha_cutoff = 0.5f;  // Mask only
    AlphaMode alpha = AlphaMode::Opaque;
    CullMode cull = CullMode::Back;
    bool unlit = false;
    bool vertex_color = false;  // a colour attribute at location 3
    // Joints and weights at locations 4 and 5, the joint matrices in a buffer the material binds
    // at the joint buffer's point (renderer/skinning).
    bool skinned = false;
    bool cast_shadows = true;
    bool receive_shadows = true;
    // Light passing through: a share of the surface shows the opaque scene
    // behind it, refracted through a slab of the thickness and dimmed on the
    // way (Beer-Lambert: the colour is what is left after the distance).
    float transmission = 0.0f;
    float thickness = 0.0f;  // metres
    float ior = 1.5f;
    glm::vec3 attenuation_color{1.0f};
    float attenuation_distance = 1.0e9f;  // metres
    std::optional<TextureId> base_color_texture;  // sRGB
    std::optional<TextureId> metallic_roughness_texture;
    std::optional<TextureId> normal_texture;
    std::optional<TextureId> occlusion_texture;
    std::optional<TextureId> emissive_texture;  // sRGB
    SamplerDesc sampler;
};

// Units of the material's textures.
inline constexpr std::uint32_t UNIT_BASE_COLOR = 0;
inline constexpr std::uint32_t UNIT_METALLIC_ROUGHNESS = 1;
inline constexpr std::uint32_t UNIT_NORMAL = 2;
inline constexpr std::uint32_t UNIT_OCCLUSION = 3;
inline constexpr std::uint32_t UNIT_EMISSIVE = 4;
// The copy of the opaque scene colour transmissive materials read, bound by the renderer.
inline constexpr std::uint32_t UNIT_OPAQUE_COPY = 5;
// Its depth, taken at the same moment: unlike the prepass's it holds what the opaque pass alone draws.
inline constexpr std::uint32_t UNIT_OPAQUE_DEPTH = 6;

// Images a material without its own texture samples: neutral for each use.
struct FallbackImages {
    TextureId white;         // base colour, metallic-roughness, occlusion, emissive
    TextureId flat_normal;   // (0.5, 0.5, 1)

    static FallbackImages add_to(RenderAssets& assets);
};

// The pipeline a material draws with, registered in the cache on first use.
std::string lit_pipeline_name(const LitMaterial& m);
PipelineDesc lit_pipeline_desc(const LitMaterial& m);

// The engine material: its uniform block (std140, binding 3), textures and phase.
Material to_material(const LitMaterial& m, const FallbackImages& fallback);

}  // namespace renderer::lit
