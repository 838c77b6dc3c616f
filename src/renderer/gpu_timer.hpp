#pragma once
// GPU time per render node from timestamp queries. Results are read a few
// frames late, so the CPU never waits for them.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "renderer/device.hpp"
#include "renderer/diagnostics.hpp"

namespace renderer {

using GpuTimings = std::vector<std::pair<std::string, std::uint64_t>>;  // node, nanoseconds

class GpuTimer {
public:
    void begin_frame();
    // Settled timing, for runs that ask for pass times: on a device whose timestamps wait for
    // a flush, each span is read from Device::settle() on both sides instead, so a pass's work,
    // drawn or dispatched, lands in its own span. It stalls the pipeline, so ordinary frames
    // keep it off.
    void set_settled(bool on) { settled_ = on; }
    // With `primitives` the node's clipper input is counted too, where the device can.
    void begin(Device& device, const std::string& node, bool primitives = false);
    void end(Device& device);
    // Reads back finished frames; keeps at most a few frames in flight. Each frame read back
    // is published into `diagnostics` when given.
    void collect(Device& device, Diagnostics* diagnostics = nullptr);
    const GpuTimings& latest() const { return latest_; }
    void release(Device& device);

private:
    bool settling(const Device& device) const { return settled_ && device.deferred_timestamps(); }

    struct Span {
        std::string node;
        std::uint32_t begin = 0, end = 0;  // timestamp query ids, 0 when settled
        std::uint64_t settled_begin = 0, settled_end = 0;
        std::uint32_t primitives = 0;  // query id, 0 when none
        std::chrono::steady_clock::time_point cpu_begin, cpu_end;
    };
    static void release_stamps(Device& device, const Span& s);
    struct Frame {
        std::uint64_t stamp_ns = 0;
        std::vector<Span> spans;
    };
    std::deque<Frame> frames_;
    GpuTimings latest_;
    bool settled_ = false;
};

// Publishes one frame's node measurements into the store, with the store's brackets (exposed
// for tests). Each entry: node, GPU ns, CPU ns, clipper count when measured.
struct NodeMeasurement {
    std::string_view node;
    std::uint64_t gpu_ns = 0;
    std::uint64_t cpu_ns = 0;
    std::optional<std::uint64_t> primitives;
};
void publish_frame(Diagnostics& diagnostics, std::uint64_t stamp_ns, const std::vector<NodeMeasurement>& nodes);

}  // namespace renderer
