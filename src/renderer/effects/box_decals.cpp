/*
 * Packs box decals into shader records and draws them all with one procedural draw. set_masks must
 * have run first, since draw does nothing without a mask array, nor before its pipeline is built.
 * Each draw packs the records into a byte vector kept between frames, uploads them to a storage
 * buffer that grows on demand, and binds both with the masks.
 */
#include "renderer/effects/box_decals.hpp"

#include <algorithm>
#include <cstring>

namespace renderer::effects {

// The caller provides BOX_DECAL_RECORD_BYTES at out: the model goes to byte 0, its inverse to 64
// and the parameters to 128. The model must be invertible, so a box needs some extent on each
// axis.
void pack_box_decal(const BoxDecal& d, std::uint8_t* out) {
    const glm::mat4 inverse = glm::inverse(d.model);
    const glm::vec4 params(static_cast<float>(d.layer), d.opacity, 0.0f, 0.0f);
    std::memcpy(out, &d.model[0][0], 64);
    std::memcpy(out + 64, &inverse[0][0], 64);
    std::memcpy(out + 128, &params[0], 16);
}

PipelineDesc box_decal_pipeline() {
    PipelineDesc d;
    d.vertex = "effects/box_decal.vert";
    d.fragment = "effects/box_decal.frag";
    d.state.blend = BlendMode::Alpha;
    // Back faces without a depth test: a box shows also when the camera stands inside it.
    d.state.cull = CullMode::Front;
    d.state.depth_test = false;
    d.state.depth_write = false;
    d.depth_fragment.clear();
    return d;
}

void BoxDecalPass::set_masks(Device& device, std::uint32_t size, std::uint32_t layers, std::span<const std::uint8_t> texels) {
    if (masks_.valid()) device.destroy_texture(masks_);
    masks_ = device.create_texture({TextureKind::Tex2DArray, PixelFormat::Srgba8, size, size, layers, 1});
    const std::size_t layer_bytes = std::size_t{size} * size * 4;
    // Stops at the first layer that texels does not cover in full. With size 2 a layer takes 16
    // bytes, so 40 bytes fill layers 0 and 1 and leave a third one unwritten.
    for (std::uint32_t l = 0; l < layers && (l + 1) * layer_bytes <= texels.size(); ++l) {
        const auto from = texels.begin() + static_cast<std::ptrdiff_t>(l * layer_bytes);
        device.upload_texture(masks_, {0, l, std::vector<std::uint8_t>(from, from + static_cast<std::ptrdiff_t>(layer_bytes))});
    }
}

void BoxDecalPass::draw(Device& device, const PipelineCache& pipelines, std::span<const BoxDecal> decals) {
    if (decals.empty() || !masks_.valid()) return;
    const PipelineState* state = pipelines.state(BOX_DECAL_PIPELINE);
    if (state == nullptr) return;
    if (!sampler_.valid()) {
        SamplerDesc linear;
        linear.mipmapped = false;
        linear.wrap = Wrap::ClampToEdge;
        sampler_ = device.create_sampler(linear);
    }
    if (capacity_ < decals.size()) {
        if (buffer_.valid()) device.destroy_buffer(buffer_);
        capacity_ = std::max<std::size_t>(decals.size(), capacity_ * 2);
        buffer_ = device.create_buffer({BufferKind::Storage, capacity_ * BOX_DECAL_RECORD_BYTES, true}, {});
    }
    bytes_.resize(decals.size() * BOX_DECAL_RECORD_BYTES);
    for (std::size_t i = 0; i < decals.size(); ++i) pack_box_decal(decals[i], bytes_.data() + i * BOX_DECAL_RECORD_BYTES);
    device.update_buffer(buffer_, 0, bytes_);
    device.set_pipeline(*state);
    device.bind_storage_buffer(BOX_DECAL_STORAGE_BINDING, buffer_, 0, bytes_.size());
    device.bind_texture(BOX_DECAL_MASK_UNIT, masks_, sampler_);
    // A box has six faces of two triangles, which makes 36 vertices per decal.
    device.draw_procedural(static_cast<std::uint32_t>(decals.size() * 36));
    ++draws_;
}

// Afterwards draw returns early until set_masks is called again, and the zero capacity makes it
// create a new buffer then.
void BoxDecalPass::release(Device& device) {
    if (buffer_.valid()) device.destroy_buffer(buffer_);
    if (masks_.valid()) device.destroy_texture(masks_);
    buffer_ = {};
    masks_ = {};
    capacity_ = 0;
}

}  // namespace renderer::effects
