#pragma once
// Screen-space ambient occlusion at half resolution for the lit views: the view depth into a
// four-level pyramid, horizon-based occlusion with depth edges, an edge-aware blur and an
// upsample into the renderer's own occlusion texture, between the prepass and the colour passes.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

#include "engine/app.hpp"
#include "renderer/device.hpp"
#include "renderer/lit/lit_renderer.hpp"

namespace client::light {

enum class AoQuality : std::uint8_t { Low, Medium, High, Ultra, Custom };

struct AoSettings {
    AoQuality quality = AoQuality::High;
    std::uint32_t custom_slices = 3, custom_samples = 3;
    float object_thickness = 0.25f;
};

// Slice count and samples per slice side of a quality.
std::array<float, 2> quality_samples(const AoSettings& s);

// The settings a camera's graphics record asks (level 0 to 3, or 4: custom slices and samples),
// where they cost no more than `base`: the low row's light occlusion is taken, and a row that
// would ask for more keeps the plugin's own picture.
AoSettings ao_settings_for(std::uint32_t level, std::uint32_t slices, std::uint32_t samples, const AoSettings& base);

struct HalfAoUniform {
    float slice_count = 0.0f;
    float samples_per_side = 0.0f;
    float object_thickness = 0.0f;
    std::uint32_t temporal = 0;
};
std::array<std::uint8_t, 16> encode_half_ao_uniform(const HalfAoUniform& u);

// Half the viewport rounded up; none when its larger side is under 8 texels.
std::optional<std::array<std::uint32_t, 2>> half_ao_size(std::uint32_t width, std::uint32_t height);

struct HalfAoTextures {
    renderer::TextureHandle depth;  // 4 levels, view distance
    renderer::TextureHandle noisy;
    renderer::TextureHandle edges;
    renderer::TextureHandle ao;
    std::uint32_t width = 0, height = 0;
};

// One view's state, kept between frames.
struct HalfAoView {
    std::optional<HalfAoUniform> uniform;
    renderer::BufferHandle buffer;
    std::optional<HalfAoTextures> textures;
    std::uint64_t uniform_writes = 0;
    std::uint64_t runs = 0;
};

// The uniform (written only when a value changes) and the textures of a view of this size
// (kept while the size stays; dropped when the view is too small).
void prepare_half_ao_textures(HalfAoView& view, renderer::Device& device, std::uint32_t width, std::uint32_t height,
                              const AoSettings& settings, bool temporal);

inline constexpr std::array<const char*, 4> HALF_AO_PIPELINES{"half_ao_downsample", "half_ao_gtao", "half_ao_denoise",
                                                              "half_ao_upsample"};

// Work groups (x, y) of the four passes, in pipeline order, for a view of width x height: the
// downsample covers 16 x 16 half-resolution texels a group and writes all four levels in one
// dispatch, the gtao 8 x 8 half-resolution texels, the denoise 16 x 16 of them and the upsample
// 16 x 16 pixels.
std::array<std::array<std::uint32_t, 2>, 4> half_ao_dispatches(std::uint32_t width, std::uint32_t height);

// Resource: what the pass did, per view index (tests read it).
struct HalfAoStats {
    std::map<std::uint32_t, HalfAoView>* views = nullptr;
};

struct HalfAoPlugin {
    AoSettings settings;
    std::string_view name() const { return "client::light::HalfAoPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::light
