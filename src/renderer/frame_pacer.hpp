#pragma once
// Keeps the CPU at most one frame ahead of the GPU: each frame end submits a
// marker and waits for the previous frame's.
#include <cstdint>
#include <optional>

#include "base/error.hpp"
#include "renderer/device.hpp"

namespace renderer {

class GpuFramePacer {
public:
    // The first frame has nothing to wait for. A failed wait is returned for
    // the caller to log; the next frame goes on as usual.
    base::Status end_frame(Device& device) {
        std::optional<std::uint64_t> previous = marker_;
        marker_ = device.submit_marker();
        if (!previous) return {};
        return device.wait_marker(*previous);
    }

private:
    std::optional<std::uint64_t> marker_;
};

}  // namespace renderer
