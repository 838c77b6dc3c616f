#pragma once
// Copies of the relief map's two images from the GPU, asked for from the main world: the request
// queues a slot, the render side fills it after its next relief pass, and the requester polls it.
// A run without a relief map on the GPU completes its requests with no bytes, so that nothing
// waits for ever.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/world.hpp"
#include "renderer/handles.hpp"

namespace renderer {
class Device;
}  // namespace renderer

namespace client::lod {

enum class ReliefImage : std::uint8_t { Heights, Relief };

struct ReliefReadbackSlot {
    std::mutex lock;
    ReliefImage image = ReliefImage::Heights;
    // The texels as the GPU holds them, row by row from texel (0, 0): two bytes each (a height in
    // the machine's byte order, or the sun and sky bytes); empty when nothing could be read.
    std::optional<std::vector<std::uint8_t>> bytes;
};

struct ReliefReadbackQueue {
    std::mutex lock;
    std::vector<std::shared_ptr<ReliefReadbackSlot>> slots;
};

// Resource of a run with a relief map: the queue the render side serves.
struct ReliefReadbacks {
    std::shared_ptr<ReliefReadbackQueue> queue = std::make_shared<ReliefReadbackQueue>();
};

std::shared_ptr<ReliefReadbackSlot> request_relief_readback(engine::World& w, ReliefImage image);

// Reads each queued image; an invalid handle gives empty bytes.
void serve_relief_readbacks(renderer::Device& device, ReliefReadbackQueue& queue, const renderer::TextureHandle& heights,
                            const renderer::TextureHandle& relief);

}  // namespace client::lod
