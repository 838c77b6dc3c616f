/*
 * Builds the two billboard pipelines and draws each list of records with one procedural draw. The
 * pass's draw makes the sampler on first use and hands each blend mode's records to draw_list,
 * which grows that list's own storage buffer when needed, uploads the records and draws them.
 * Buffers live on between frames until release.
 */
#include "renderer/effects/billboards.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace renderer::effects {

PipelineDesc billboard_pipeline(BlendMode blend) {
    PipelineDesc d;
    d.vertex = "effects/billboard.vert";
    d.fragment = "effects/billboard.frag";
    if (blend == BlendMode::Additive) d.defines.push_back({"ADDITIVE", ""});
    d.state.blend = blend;
    d.state.cull = CullMode::None;
    d.state.depth_test = true;
    d.state.depth_write = false;
    d.depth_fragment.clear();
    return d;
}

void add_billboard_pipelines(PipelineCache& cache) {
    cache.add(BILLBOARD_ALPHA_PIPELINE, billboard_pipeline(BlendMode::Alpha));
    cache.add(BILLBOARD_ADDITIVE_PIPELINE, billboard_pipeline(BlendMode::Additive));
}

void BillboardPass::draw_list(Device& device, List& list, const PipelineState& state, std::span<const Billboard> items,
                              TextureHandle mask) {
    if (items.empty()) return;
    if (list.capacity < items.size()) {
        if (list.buffer.valid()) device.destroy_buffer(list.buffer);
        // At least doubling keeps a slowly growing list from recreating its buffer each frame:
        // with room for 100 records, 101 make it 200 and 500 make it 500. Nothing is copied from
        // the old buffer, because the whole list is uploaded below.
        list.capacity = std::max<std::size_t>(items.size(), list.capacity * 2);
        list.buffer = device.create_buffer({BufferKind::Storage, list.capacity * sizeof(Billboard), true}, {});
    }
    const std::size_t bytes = items.size() * sizeof(Billboard);
    device.update_buffer(list.buffer, 0, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(items.data()), bytes));
    device.set_pipeline(state);
    // Only the records uploaded now are bound; what lies behind them in the buffer is left from
    // longer lists.
    device.bind_storage_buffer(BILLBOARD_STORAGE_BINDING, list.buffer, 0, bytes);
    device.bind_texture(BILLBOARD_MASK_UNIT, mask, sampler_);
    device.draw_procedural(static_cast<std::uint32_t>(items.size() * 6));
    ++draws_;
}

void BillboardPass::draw(Device& device, const PipelineCache& pipelines, std::span<const Billboard> alpha,
                         std::span<const Billboard> additive, TextureHandle mask) {
    if (!mask.valid() || (alpha.empty() && additive.empty())) return;
    if (!sampler_.valid()) {
        SamplerDesc linear;
        linear.mipmapped = false;
        linear.wrap = Wrap::ClampToEdge;
        sampler_ = device.create_sampler(linear);
    }
    if (const PipelineState* s = pipelines.state(BILLBOARD_ALPHA_PIPELINE)) draw_list(device, alpha_, *s, alpha, mask);
    if (const PipelineState* s = pipelines.state(BILLBOARD_ADDITIVE_PIPELINE)) draw_list(device, additive_, *s, additive, mask);
}

void BillboardPass::release(Device& device) {
    for (List* l : {&alpha_, &additive_}) {
        // The reset also sets the capacity to zero, so a later draw creates a new buffer instead
        // of updating a destroyed one.
        if (l->buffer.valid()) device.destroy_buffer(l->buffer);
        *l = List{};
    }
}

}  // namespace renderer::effects
