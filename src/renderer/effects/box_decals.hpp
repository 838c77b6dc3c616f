#pragma once
// Box decals: each decal is a box in the world whose local x and y span a mask texture (one
// layer of an array) and whose local z is its depth. Drawn after the opaque surfaces, a box's
// fragments read the camera's depth copy, put the surface seen there into the box's space and
// blend the mask's colour over it where that surface lies inside the box: a mark lies on what
// is inside its slab only.
#include <cstdint>
#include <span>
#include <vector>

#include <glm/glm.hpp>

#include "renderer/device.hpp"
#include "renderer/pipeline_cache.hpp"

namespace renderer::effects {

struct BoxDecal {
    glm::mat4 model{1.0f};  // the unit box (-0.5..0.5) into the world
    std::uint32_t layer = 0;
    float opacity = 1.0f;
};

// The shader's record: the model, its inverse and (layer, opacity, 0, 0).
inline constexpr std::size_t BOX_DECAL_RECORD_BYTES = 144;
void pack_box_decal(const BoxDecal& d, std::uint8_t* out);

inline constexpr const char* BOX_DECAL_PIPELINE = "effects/box_decals";
inline constexpr std::uint32_t BOX_DECAL_STORAGE_BINDING = 0;
inline constexpr std::uint32_t BOX_DECAL_MASK_UNIT = 0;
// The scene's depth copy (reversed depth), as the lit renderer binds it.
inline constexpr std::uint32_t BOX_DECAL_DEPTH_UNIT = 31;

PipelineDesc box_decal_pipeline();

class BoxDecalPass {
public:
    // The masks: an sRGB RGBA8 array of layers × size × size texels, laid out layer after layer.
    void set_masks(Device& device, std::uint32_t size, std::uint32_t layers, std::span<const std::uint8_t> texels);
    bool has_masks() const { return masks_.valid(); }
    // Draws the boxes into the bound target with the bound view block and depth copy.
    void draw(Device& device, const PipelineCache& pipelines, std::span<const BoxDecal> decals);
    void release(Device& device);
    std::uint64_t draws() const { return draws_; }

private:
    BufferHandle buffer_;
    std::size_t capacity_ = 0;
    std::vector<std::uint8_t> bytes_;
    TextureHandle masks_;
    SamplerHandle sampler_;
    std::uint64_t draws_ = 0;
};

}  // namespace renderer::effects
