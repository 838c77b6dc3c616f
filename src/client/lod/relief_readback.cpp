/*
 * Passes texture copies from the GPU back to the main world through a locked queue of shared
 * slots, which the requester polls until bytes is set.
 */
#include "client/lod/relief_readback.hpp"

#include <utility>

#include "renderer/device.hpp"

namespace client::lod {

std::shared_ptr<ReliefReadbackSlot> request_relief_readback(engine::World& w, ReliefImage image) {
    auto slot = std::make_shared<ReliefReadbackSlot>();
    slot->image = image;
    if (const auto* readbacks = w.get_resource<ReliefReadbacks>()) {
        const std::scoped_lock held(readbacks->queue->lock);
        readbacks->queue->slots.push_back(slot);
    } else {
        // Sets an empty vector rather than leaving the optional unset, so a poller sees a finished
        // request at once.
        slot->bytes.emplace();
    }
    return slot;
}

void serve_relief_readbacks(renderer::Device& device, ReliefReadbackQueue& queue, const renderer::TextureHandle& heights,
                            const renderer::TextureHandle& relief) {
    std::vector<std::shared_ptr<ReliefReadbackSlot>> slots;
    {
        const std::scoped_lock held(queue.lock);
        // Takes the whole list and releases the lock, so slow GPU reads do not block new requests;
        // those wait for the next call.
        slots.swap(queue.slots);
    }
    for (const auto& slot : slots) {
        const renderer::TextureHandle& texture = slot->image == ReliefImage::Heights ? heights : relief;
        // Waits for the relief pass's writes; once a run, so the stall does not matter.
        std::vector<std::uint8_t> bytes = texture.valid() ? device.read_texture(texture, 0) : std::vector<std::uint8_t>{};
        const std::scoped_lock held(slot->lock);
        slot->bytes = std::move(bytes);
    }
}

}  // namespace client::lod
