/*
 * Turns a lit material's settings into what the core renderer draws with: a pipeline name, the
 * pipeline description behind it, and an engine material holding a uniform block and five
 * textures. The alpha mode and the transmission decide most of it, through two small predicates
 * that the description and the engine material share, so that prepass and phase agree. Nothing is
 * kept between calls; the fallback images are made once by the caller and passed back in.
 */
#include "renderer/lit/material.hpp"

#include "renderer/lit/blocks.hpp"
#include "renderer/pipeline_cache.hpp"
#include "renderer/skinning/skinning.hpp"

namespace renderer::lit {
namespace {

TextureId one_pixel(RenderAssets& assets, PixelFormat format, std::array<std::uint8_t, 4> rgba) {
    TextureData t;
    t.desc = {TextureKind::Tex2D, format, 1, 1, 1, 1};
    t.uploads.push_back({0, 0, {rgba.begin(), rgba.end()}});
    return assets.add_texture(std::move(t));
}

// Mask shares Opaque's blend state because its cut-out either keeps or drops a fragment, so it
// still writes depth and joins the prepass.
BlendMode blend_of(AlphaMode a) {
    switch (a) {
        case AlphaMode::Blend: return BlendMode::Alpha;
        case AlphaMode::Premultiplied: return BlendMode::Premultiplied;
        case AlphaMode::Additive: return BlendMode::Additive;
        case AlphaMode::Opaque:
        case AlphaMode::Mask: return BlendMode::Opaque;
    }
    return BlendMode::Opaque;
}

bool transparent(AlphaMode a) { return blend_of(a) != BlendMode::Opaque; }

// Transmissive surfaces draw after the opaque colour is copied, with the transparent items.
bool after_opaque(const LitMaterial& m) { return transparent(m.alpha) || m.transmission > 0.0f; }

}  // namespace

FallbackImages FallbackImages::add_to(RenderAssets& assets) {
    return {one_pixel(assets, PixelFormat::Rgba8, {255, 255, 255, 255}),
            one_pixel(assets, PixelFormat::Rgba8, {128, 128, 255, 255})};
}

// Must encode every field that lit_pipeline_desc reads, or two materials needing different
// pipelines would share one name. Transmission counts only as zero or above: 0.2 and 0.9 both give
// ":tr", and the amount itself travels in the uniform block.
std::string lit_pipeline_name(const LitMaterial& m) {
    return "lit/pbr:" + std::to_string(static_cast<int>(m.alpha)) + ":" + std::to_string(static_cast<int>(m.cull)) +
           (m.vertex_color ? ":vc" : "") + (m.skinned ? ":sk" : "") + (m.transmission > 0.0f ? ":tr" : "");
}

PipelineDesc lit_pipeline_desc(const LitMaterial& m) {
    PipelineDesc d;
    d.vertex = "lit/pbr.vert";
    d.fragment = "lit/pbr.frag";
    if (m.vertex_color) d.defines.push_back({"VERTEX_COLOR", ""});
    if (m.skinned) {
        d.defines.push_back({"SKINNED", ""});
        for (ShaderDefine& def : skinning::joint_buffer_defines()) d.defines.push_back(std::move(def));
    }
    if (m.alpha == AlphaMode::Premultiplied || m.alpha == AlphaMode::Additive) d.defines.push_back({"PREMULTIPLIED", ""});
    if (m.transmission > 0.0f) d.defines.push_back({"TRANSMISSION", ""});
    d.state.blend = blend_of(m.alpha);
    d.state.cull = m.cull;
    // Blended surfaces are seen through: they neither write depth nor take part in the prepass.
    d.state.depth_write = !transparent(m.alpha);
    // Depth is reversed, so greater is nearer; the equal case lets a surface pass against the
    // depth its own prepass wrote.
    d.state.depth_compare = CompareOp::GreaterEqual;
    // A transmissive material with opaque alpha skips the prepass too, yet still writes depth when
    // it draws later.
    d.depth_fragment = after_opaque(m) ? "" : "lit/prepass.frag";
    d.depth_writes_color = true;
    return d;
}

Material to_material(const LitMaterial& m, const FallbackImages& fallback) {
    BlockWriter block(96);
    block.vec4(0, m.base_color);
    block.vec4(16, glm::vec4(m.emissive, m.emissive_exposure_weight));
    block.vec4(32, {m.metallic, m.perceptual_roughness, m.reflectance, m.occlusion_strength});
    // The cutoff is zeroed outside Mask, so a Blend material with the default 0.5 uploads 0.
    block.vec4(48, {m.normal_scale, m.alpha == AlphaMode::Mask ? m.alpha_cutoff : 0.0f, m.receive_shadows ? 1.0f : 0.0f,
                    m.unlit ? 1.0f : 0.0f});
    block.vec4(64, {m.transmission, m.thickness, m.ior, m.attenuation_distance});
    block.vec4(80, glm::vec4(m.attenuation_color, 0.0f));
    Material out;
    out.pipeline = lit_pipeline_name(m);
    out.phase = after_opaque(m) ? Phase::Transparent : Phase::Opaque;
    out.uniforms = std::move(block.bytes());
    // Each unit gets an entry even without a texture, so a missing image needs no pipeline variant
    // of its own.
    auto add = [&](std::uint32_t unit, const std::optional<TextureId>& t, TextureId neutral) {
        out.textures.push_back({unit, t.value_or(neutral), m.sampler});
    };
    add(UNIT_BASE_COLOR, m.base_color_texture, fallback.white);
    add(UNIT_METALLIC_ROUGHNESS, m.metallic_roughness_texture, fallback.white);
    add(UNIT_NORMAL, m.normal_texture, fallback.flat_normal);
    add(UNIT_OCCLUSION, m.occlusion_texture, fallback.white);
    add(UNIT_EMISSIVE, m.emissive_texture, fallback.white);
    return out;
}

}  // namespace renderer::lit
