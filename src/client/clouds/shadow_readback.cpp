/*
 * Brings the shadow map's texels from the GPU back to the entities that asked for them. A
 * request's slot is shared between its entity and a queue; the render side drains the queue and
 * fills the slots, and a later PreUpdate moves the bytes onto the entity. An engaged `bytes` marks
 * a slot as done, even when the vector is empty.
 */
#include "client/clouds/shadow_readback.hpp"

#include <utility>

#include "client/clouds/render.hpp"
#include "renderer/renderer.hpp"

namespace client::clouds {

engine::Entity request_shadow_map_readback(engine::World& w) {
    ShadowMapReadback request;
    if (const auto* shared = w.get_resource<CloudRenderShared>()) {
        const std::scoped_lock held(shared->state->readbacks->lock);
        shared->state->readbacks->slots.push_back(request.slot);
    } else {
        // No queue takes this slot, so it is completed here, with a size of 0 x 0.
        request.slot->bytes.emplace();
    }
    return w.spawn(std::move(request));
}

bool run_shadow_readbacks(renderer::FrameContext& ctx, CloudRenderState& s) {
    std::vector<std::shared_ptr<ShadowReadbackSlot>> slots;
    {
        const std::scoped_lock held(s.readbacks->lock);
        // Taken out under the lock, so the lock is not held during the GPU read; later requests go
        // to the next run.
        slots.swap(s.readbacks->slots);
    }
    if (slots.empty()) return false;
    const renderer::TextureHandle map = s.in.present ? ctx.renderer.texture_of(s.in.shadow_image) : renderer::TextureHandle{};
    const auto* data = map.valid() ? ctx.renderer.assets().texture(s.in.shadow_image) : nullptr;
    std::vector<std::uint8_t> bytes;
    std::uint32_t width = 0, height = 0;
    if (data != nullptr && data->value.desc.format == renderer::PixelFormat::Rgba8) {
        // Waits for the shadow pass's writes; once per run, so the stall does not matter.
        bytes = ctx.device.read_texture(map, 0);
        width = data->value.desc.width;
        height = data->value.desc.height;
    }
    // Each slot gets its own copy, because delivery moves the bytes out.
    for (const auto& slot : slots) {
        const std::scoped_lock held(slot->lock);
        slot->bytes = bytes;
        slot->width = width;
        slot->height = height;
    }
    return true;
}

void deliver_shadow_readbacks(engine::World& w) {
    w.query<const ShadowMapReadback>().each([&](engine::Entity e, const ShadowMapReadback& r) {
        ShadowMapTexels texels;
        {
            const std::scoped_lock held(r.slot->lock);
            if (!r.slot->bytes) return;
            texels = {std::move(*r.slot->bytes), r.slot->width, r.slot->height};
            // Moving the vector out leaves the optional engaged, so it is reset by hand.
            r.slot->bytes.reset();
        }
        w.commands().entity(e).remove<ShadowMapReadback>().insert(std::move(texels));
    });
}

}  // namespace client::clouds
