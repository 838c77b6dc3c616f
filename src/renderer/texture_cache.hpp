#pragma once
// Textures that passes ask for frame by frame, kept by description: the same
// description (and slot, for two alike in one frame) asked for again in the
// next frame gets the same texture back; one not asked for in a frame is
// freed when the frame ends.
#include <cstdint>
#include <vector>

#include "renderer/device.hpp"

namespace renderer {

class FrameTextureCache {
public:
    TextureHandle get(Device& device, const TextureDesc& desc, std::uint32_t slot = 0);
    void end_frame(Device& device);
    void clear(Device& device);
    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        TextureDesc desc;
        std::uint32_t slot = 0;
        TextureHandle texture;
        bool used = false;
    };
    std::vector<Entry> entries_;
};

}  // namespace renderer
