#include "renderer/gpu_timer.hpp"

namespace renderer {

namespace {
constexpr std::size_t MAX_FRAMES_IN_FLIGHT = 4;
}

void GpuTimer::begin_frame() { frames_.emplace_back(); }

void GpuTimer::begin(Device& device, const std::string& node) {
    if (frames_.empty()) begin_frame();
    frames_.back().push_back({node, device.write_timestamp(), 0});
}

void GpuTimer::end(Device& device) {
    if (frames_.empty() || frames_.back().empty()) return;
    frames_.back().back().end = device.write_timestamp();
}

void GpuTimer::collect(Device& device) {
    while (!frames_.empty()) {
        // The newest frame is still being recorded.
        if (frames_.size() == 1) break;
        auto& oldest = frames_.front();
        const bool force = frames_.size() > MAX_FRAMES_IN_FLIGHT;
        GpuTimings t;
        bool ready = true;
        for (const Span& s : oldest) {
            auto a = device.timestamp_result(s.begin);
            auto b = device.timestamp_result(s.end);
            if (!a || !b) {
                ready = false;
                break;
            }
            t.emplace_back(s.node, *b >= *a ? *b - *a : 0);
        }
        if (!ready && !force) break;
        if (ready) latest_ = std::move(t);
        for (const Span& s : oldest) {
            device.release_timestamp(s.begin);
            device.release_timestamp(s.end);
        }
        frames_.pop_front();
    }
}

void GpuTimer::release(Device& device) {
    for (auto& f : frames_)
        for (const Span& s : f) {
            device.release_timestamp(s.begin);
            device.release_timestamp(s.end);
        }
    frames_.clear();
}

}  // namespace renderer
