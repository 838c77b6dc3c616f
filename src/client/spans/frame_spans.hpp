#pragma once
// The frame trace's span marks of the current frame: twelve durations, one slot per traced
// span, each written by the feature it times.
#include <array>
#include <chrono>
#include <cstddef>

namespace client::spans {

inline constexpr std::size_t FRAME_SPAN_SLOTS = 12;
inline constexpr std::size_t SPAN_UI = 1;
inline constexpr std::size_t SPAN_UI_SUPPORT = 2;
inline constexpr std::size_t SPAN_SOUND = 3;
inline constexpr std::size_t SPAN_RELIEF = 5;
inline constexpr std::size_t SPAN_CLOUDS = 7;
inline constexpr std::size_t SPAN_LIGHT = 8;
inline constexpr std::size_t SPAN_FIRE = 10;

// Resource.
struct FrameSpans {
    std::array<std::chrono::nanoseconds, FRAME_SPAN_SLOTS> spans{};
};

}  // namespace client::spans
