#pragma once
// GPU time per render node from timestamp queries. Results are read a few
// frames late, so the CPU never waits for them.
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "renderer/device.hpp"

namespace renderer {

using GpuTimings = std::vector<std::pair<std::string, std::uint64_t>>;  // node, nanoseconds

class GpuTimer {
public:
    void begin_frame();
    void begin(Device& device, const std::string& node);
    void end(Device& device);
    // Reads back finished frames; keeps at most a few frames in flight.
    void collect(Device& device);
    const GpuTimings& latest() const { return latest_; }
    void release(Device& device);

private:
    struct Span {
        std::string node;
        std::uint32_t begin = 0, end = 0;
    };
    std::deque<std::vector<Span>> frames_;
    GpuTimings latest_;
};

}  // namespace renderer
