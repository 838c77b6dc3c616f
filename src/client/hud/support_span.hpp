#pragma once
// The support view's and the inspect card's share of a frame: each of their systems adds the
// time it ran to the frame trace's UI-support slot, which the frame-time report shows as
// "ui.support"; a frame starts it at zero.
#include <chrono>

#include "client/spans/frame_spans.hpp"
#include "engine/world.hpp"

namespace client::hud {

// Adds the time from its making to its end to the UI-support slot, when the world keeps the
// frame's spans (a run without the frame trace has nothing to add to).
class SupportSpan {
public:
    explicit SupportSpan(engine::World& world) : world_(world), begun_(std::chrono::steady_clock::now()) {}
    SupportSpan(const SupportSpan&) = delete;
    SupportSpan& operator=(const SupportSpan&) = delete;
    ~SupportSpan() {
        if (auto* spans = world_.get_resource_mut<spans::FrameSpans>())
            spans->spans[spans::SPAN_UI_SUPPORT] += std::chrono::steady_clock::now() - begun_;
    }

private:
    engine::World& world_;
    std::chrono::steady_clock::time_point begun_;
};

inline void reset_support_span(engine::World& world) {
    if (auto* spans = world.get_resource_mut<spans::FrameSpans>()) spans->spans[spans::SPAN_UI_SUPPORT] = std::chrono::nanoseconds{0};
}

}  // namespace client::hud
