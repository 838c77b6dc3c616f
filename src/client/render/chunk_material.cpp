/*
 * Turns chunk settings into what the renderer takes: a byte-packed uniform block, a pipeline
 * description and a material with its textures and storage buffers. The table from
 * chunk_binding_table goes to both chunk_pipeline_desc and chunk_material, so the shader's defines
 * and the bound points agree only when both get the same table. encode_chunk_uniforms writes the
 * whole block at fixed offsets, the light parameters nested within it; afterwards put_chunk_vec4
 * patches single vec4s of a stored material in place. The light switches are process-wide atomics
 * that the builders here do not read: callers pass the values to default_light_params.
 */
#include "client/render/chunk_material.hpp"

#include <atomic>
#include <cstring>

#include <fmt/format.h>

#include "client/materials/layer_names.hpp"
#include "engine/fatal.hpp"
#include "voxel_core/blocks.hpp"

namespace client::render {
namespace {

// Does no bounds check: the caller sizes the buffer first, and offset + n must lie within it.
void put(std::vector<std::uint8_t>& out, std::size_t offset, const void* src, std::size_t n) {
    std::memcpy(out.data() + offset, src, n);
}
void put_vec4(std::vector<std::uint8_t>& out, std::size_t offset, const glm::vec4& v) { put(out, offset, &v[0], 16); }

// strength becomes the luminance of the layer's glow, whatever the block's light colour; code is
// passed to the shader unchanged in the w lane.
struct Emitter {
    std::string_view layer;
    float strength;
    float code;
};
// Each name must be a known layer shown by a solid block with a light, or emitter_layer_params
// stops the program.
constexpr Emitter EMITTERS[] = {{"lantern", 0.6f, 3.0f}, {"glow_crystal", 0.3f, 1.0f}, {"magma", 0.2f, 4.0f}};

std::optional<std::size_t> layer_slot(std::string_view name) {
    for (std::size_t s = 0; s < materials::LAYER_COUNT; ++s)
        if (materials::LAYER_NAMES[s] == name) return s;
    return std::nullopt;
}

// One opaque white texel per layer; a cube needs all six faces filled.
renderer::TextureData one_texel(renderer::TextureKind kind, std::uint32_t layers) {
    renderer::TextureData t;
    t.desc = {kind, renderer::PixelFormat::Rgba8, 1, 1, layers, 1};
    for (std::uint32_t l = 0; l < layers; ++l) t.uploads.push_back({0, l, {255, 255, 255, 255}});
    return t;
}

}  // namespace

// The 48 emission entries end at 32 + 16 × 48 = 800, just where aid begins, and aid ends at the
// full 816 bytes.
std::vector<std::uint8_t> encode_light_params(const LightParams& p) {
    std::vector<std::uint8_t> out(LIGHT_PARAMS_BYTES, 0);
    put_vec4(out, 0, p.law);
    put_vec4(out, 16, p.params);
    for (std::size_t i = 0; i < EMISSION_ENTRIES; ++i) put_vec4(out, 32 + 16 * i, p.emission[i]);
    put_vec4(out, 800, p.aid);
    return out;
}

// Entries are indexed by texture layer, the same number a block's faces hold; layers without an
// emitter stay zero.
Vec4Table emitter_layer_params() {
    Vec4Table table{};
    const auto kinds = voxel_core::block_table();
    for (const Emitter& e : EMITTERS) {
        const std::optional<std::size_t> slot = layer_slot(e.layer);
        if (!slot) engine::fatal("an emitter layer");
        const voxel_core::BlockDef* shows = nullptr;
        for (const voxel_core::BlockDef& k : kinds) {
            if (!k.solid) continue;
            bool found = false;
            for (const std::uint8_t f : k.faces) found = found || f == *slot;
            if (found) {
                shows = &k;
                // The first solid block in table order that shows the layer decides its colour. If
                // that one has no light the program stops, even if a later block has one.
                break;
            }
        }
        if (shows == nullptr || !shows->light) engine::fatal("an emitting block shows the layer");
        // Squares the level's share of 15, so level 15 gives 1 and level 5 gives about 0.11.
        const auto sq = [](std::uint8_t level) {
            const float v = static_cast<float>(level) / 15.0f;
            return v * v;
        };
        const float r = sq(shows->light->r), g = sq(shows->light->g), b = sq(shows->light->b);
        // Dividing by the luminance keeps the hue and leaves strength as the brightness. Levels
        // 15, 10, 5 give 1, 0.444, 0.111 and y = 0.538; at strength 0.6 the glow is about 1.11,
        // 0.50, 0.12, whose luminance is 0.6 again.
        const float y = 0.2126f * r + 0.7152f * g + 0.0722f * b;
        table[*slot] = glm::vec4(e.strength * r / y, e.strength * g / y, e.strength * b / y, e.code);
    }
    return table;
}

LightParams default_light_params(bool lightlaw, bool contact) {
    LightParams p;
    p.law = glm::vec4(0.75f, 12.0f, lightlaw ? 1.0f : 0.0f, contact ? 1.0f : 0.0f);
    p.params = glm::vec4(BLOCK_LIGHT_UNIT_LUX, 0.0f, 0.0f, 0.2f);
    p.emission = emitter_layer_params();
    return p;
}

namespace {
std::atomic<bool> g_light_law{true};
std::atomic<bool> g_contact{true};
}  // namespace

// The flags are stored one after the other, not as a pair, so a reader running meanwhile can see
// one new and one old value.
void set_light_switches(bool light_law, bool contact) {
    g_light_law.store(light_law, std::memory_order_release);
    g_contact.store(contact, std::memory_order_release);
}
bool light_law_on() { return g_light_law.load(std::memory_order_acquire); }
bool contact_on() { return g_contact.load(std::memory_order_acquire); }

ChunkBase block_base() { return ChunkBase{}; }

ChunkBase water_base() {
    ChunkBase b;
    // This only reaches the shader as a number in the uniform block; the culling itself is turned
    // off in chunk_pipeline_desc, so change both together.
    b.cull_back = false;
    b.perceptual_roughness = 0.05f;
    b.reflectance = 0.354f;
    b.specular_transmission = 1.0f;
    b.thickness = 1.0f;
    b.ior = 1.33f;
    b.attenuation_distance = 5.8f;
    b.attenuation_color = glm::vec4(0.003f, 0.37f, 0.85f, 1.0f);
    return b;
}

// The offsets must match the shader's block exactly. A lone scalar fills 4 bytes of its 16-byte
// slot and the rest stays zero: kind sits at 784 and the next vec4 at 800.
std::vector<std::uint8_t> encode_chunk_uniforms(const ChunkExt& ext, const ChunkBase& base) {
    namespace o = chunk_block;
    std::vector<std::uint8_t> out(o::SIZE, 0);
    for (std::size_t i = 0; i < ext.layers.size(); ++i) put(out, o::LAYERS + 16 * i, ext.layers[i].data(), 16);
    put_vec4(out, o::FOG, ext.fog);
    put(out, o::KIND, &ext.kind, 4);
    put_vec4(out, o::GROUND_ALBEDO, ext.ground_albedo);
    put_vec4(out, o::GROUND_SUN, ext.ground_sun);
    put_vec4(out, o::WIND, ext.wind);
    const std::vector<std::uint8_t> light = encode_light_params(ext.light_params);
    // Starts at 848 and takes 816 bytes, ending at 1664 where ssao_flat begins; growing
    // LightParams moves every later offset.
    put(out, o::LIGHT_PARAMS, light.data(), light.size());
    put(out, o::SSAO_FLAT, &ext.ssao_flat, 4);
    // The window's four integers are copied bit for bit, not converted to floats, so the shader
    // must read them as integers.
    put(out, o::RELIEF_PARAMS, ext.relief_params.window.data(), 16);
    put_vec4(out, o::RELIEF_PARAMS + 16, ext.relief_params.blend);
    put_vec4(out, o::WEATHER, ext.weather);
    put_vec4(out, o::BASE_COLOR, base.base_color);
    put_vec4(out, o::SURFACE, glm::vec4(base.perceptual_roughness, base.metallic, base.reflectance, base.ior));
    put_vec4(out, o::TRANSMISSION,
             glm::vec4(base.specular_transmission, base.thickness, base.attenuation_distance, base.cull_back ? 1.0f : 0.0f));
    put_vec4(out, o::ATTENUATION, base.attenuation_color);
    put_vec4(out, o::EMISSIVE, base.emissive);
    put(out, o::EMISSIVE_EXPOSURE_WEIGHT, &base.emissive_exposure_weight, 4);
    return out;
}

std::optional<glm::vec4> chunk_vec4(const renderer::RenderAssets& assets, renderer::MaterialId id, std::size_t offset) {
    const renderer::Material* m = assets.material(id);
    // A material whose block is too short for the offset counts as absent, which keeps the copy
    // inside the buffer.
    if (m == nullptr || m->uniforms.size() < offset + 16) return std::nullopt;
    glm::vec4 v;
    std::memcpy(&v[0], m->uniforms.data() + offset, 16);
    return v;
}

bool put_chunk_vec4(renderer::RenderAssets& assets, renderer::MaterialId id, std::size_t offset, const glm::vec4& v) {
    const auto held = chunk_vec4(assets, id, offset);
    // A held value proves that the material exists and the offset fits, so the write below needs
    // no checks of its own.
    if (!held || *held == v) return false;
    std::memcpy(assets.edit_material(id)->uniforms.data() + offset, &v[0], 16);
    return true;
}

base::Result<std::vector<renderer::BindingAssignment>> chunk_binding_table(const renderer::DeviceLimits& limits) {
    namespace b = chunk_bindings;
    using renderer::BindingKind;
    // A number left out here has no binding point later, and chunk_material then skips that input
    // without an error.
    std::vector<renderer::BindingRequest> requests;
    for (const std::uint32_t t :
         {b::OPAQUE_COPY, b::OPAQUE_DEPTH, b::ALBEDO, b::NORMAL, b::ARM, b::SKY, b::CLOUD_SHADOW, b::RELIEF})
        requests.push_back({t, BindingKind::Texture});
    for (const std::uint32_t s : {b::OCCUPANCY, b::SKY_LEVELS, b::BLOCK_LIGHT}) requests.push_back({s, BindingKind::Storage});
    return renderer::assign_bindings(std::move(requests), limits);
}

ChunkFallbacks ChunkFallbacks::add_to(renderer::RenderAssets& assets) {
    return {assets.add_texture(one_texel(renderer::TextureKind::Tex2D, 1)),
            assets.add_texture(one_texel(renderer::TextureKind::Cube, 6))};
}

// Water takes precedence: with water set, far_ground changes nothing.
renderer::PipelineDesc chunk_pipeline_desc(const std::vector<renderer::BindingAssignment>& table, bool water,
                                           ChunkShading shading, bool corner_ao, bool far_ground) {
    renderer::PipelineDesc d;
    d.vertex = "chunk.vert";
    d.fragment = "chunk.frag";
    d.defines = renderer::binding_defines(table);
    if (!corner_ao) d.defines.push_back({"NO_CORNER_AO", ""});
    if (far_ground && !water) d.defines.push_back({"FAR_GROUND", ""});
    // Must come before the far-ground and water steps, which clear the prepass shader set here.
    if (shading == ChunkShading::Lit) {
        d.defines.push_back({"LIT", ""});
        // The lit renderer's prepass leaves normals and motion beside the depth.
        d.depth_fragment = "lit/prepass.frag";
        d.depth_writes_color = true;
    }
    // Far ground stays out of the prepass and writes its own depth in the colour pass, after the
    // near chunks and front to back: on a software rasteriser each walk over its many small
    // triangles cost as much as shading the pixels they cover.
    if (far_ground && !water) d.depth_fragment.clear();
    // Both sides of the surface are drawn, and without depth writes it does not hide what is drawn
    // behind it later.
    if (water) {
        d.defines.push_back({"CHUNK_WATER", ""});
        d.state.cull = renderer::CullMode::None;
        d.state.blend = renderer::BlendMode::Alpha;
        d.state.depth_write = false;
        d.depth_fragment.clear();
    }
    return d;
}

// The copy has its own uniform bytes, so a later put_chunk_vec4 on the block material does not
// reach it.
renderer::Material far_ground_copy(const renderer::Material& block) {
    renderer::Material m = block;
    m.pipeline = CHUNK_FAR_PIPELINE;
    return m;
}

renderer::Material chunk_material(const ChunkExt& ext, const ChunkBase& base, const ChunkFallbacks& fallbacks,
                                  const std::vector<renderer::BindingAssignment>& table) {
    namespace b = chunk_bindings;
    using renderer::BindingKind;
    renderer::Material m;
    // Only kind selects the water pipeline and phase; base is not consulted, so the caller must
    // pass a matching one.
    const bool water = ext.kind == 1;
    m.pipeline = water ? CHUNK_WATER_PIPELINE : CHUNK_PIPELINE;
    // Water draws after the opaque colour is copied, so that it can bend what lies under it.
    m.phase = water ? renderer::Phase::Transmissive : renderer::Phase::Opaque;
    m.uniforms = encode_chunk_uniforms(ext, base);
    renderer::SamplerDesc arrays;
    // Keeps the block textures sharp when seen at grazing angles.
    arrays.max_anisotropy = 16.0f;
    const renderer::SamplerDesc plain;
    const auto texture = [&](std::uint32_t number, renderer::TextureId id, const renderer::SamplerDesc& s) {
        if (const auto point = renderer::binding_point(table, number, BindingKind::Texture))
            m.textures.push_back({*point, id, s});
    };
    texture(b::ALBEDO, ext.albedo, arrays);
    texture(b::NORMAL, ext.normal, arrays);
    texture(b::ARM, ext.arm, arrays);
    texture(b::SKY, ext.sky.value_or(fallbacks.cube), plain);
    texture(b::CLOUD_SHADOW, ext.cloud_shadow.value_or(fallbacks.flat), plain);
    texture(b::RELIEF, ext.relief.value_or(fallbacks.flat), plain);
    const auto storage = [&](std::uint32_t number, renderer::StorageId id) {
        if (const auto point = renderer::binding_point(table, number, BindingKind::Storage))
            m.shared_storage.push_back({*point, id});
    };
    // Storage buffers have no fallback; the ids are passed on as given.
    storage(b::OCCUPANCY, ext.occupancy);
    storage(b::SKY_LEVELS, ext.sky_levels);
    storage(b::BLOCK_LIGHT, ext.block_light);
    return m;
}

// Must equal the number of storage requests in chunk_binding_table.
std::uint32_t chunk_fragment_storage_count() { return 3; }

base::Result<std::string> check_chunk_storage_buffers(std::uint32_t count, std::uint32_t limit) {
    // Reaching the limit exactly is allowed: 3 buffers pass a limit of 3 and fail a limit of 2.
    if (count > limit)
        return base::fail(base::ErrorKind::OutOfRange,
                          fmt::format("the chunk fragment stage binds {} storage buffers, over the adapter's "
                                      "max_storage_buffers_per_shader_stage {} (F10)",
                                      count, limit));
    return fmt::format("startup: chunk fragment storage buffers {} (adapter limit {})", count, limit);
}

}  // namespace client::render
