#pragma once
// The sound statistics: the main thread's sound span a frame, counted into a histogram, and
// the one line printed at exit.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace client::sound {

inline constexpr std::size_t SPAN_BINS = 4096;

// Resource.
struct SoundStats {
    std::array<std::uint32_t, SPAN_BINS> span_counts{};
    std::uint64_t span_max_us = 0;
    // Frames whose output peak reached -1 dBFS; none until the meter was first read.
    std::optional<std::uint64_t> clips;
};

void count_span(SoundStats& s, std::chrono::nanoseconds span);
// The 99th percentile of the spans in microseconds, capped at the maximum; none without frames.
std::optional<std::uint64_t> span_p99(const SoundStats& s);
// True when either peak (linear) is at or above -1 dBFS; a zero peak never is.
bool peak_clips(float left, float right);

// Resource: the output stream's state. All zero until a stream plays.
struct DeviceState {
    bool running = false;
    bool realtime = false;
    std::uint32_t sample_rate = 0;
    std::uint32_t block_frames = 0;
    friend bool operator==(const DeviceState&, const DeviceState&) = default;
};

struct VoiceStats {
    std::uint64_t voices_peak = 0;
    std::uint64_t virtual_peak = 0;
    std::uint64_t tier0_stolen = 0;
    std::uint64_t requests_dropped = 0;
    std::uint64_t voices_dropped = 0;
    std::uint64_t hrtf_peak = 0;
};

struct BankFigures {
    std::uint64_t loaded_bytes = 0;
    std::uint64_t missing = 0;
};

std::string format_sound_stats(const SoundStats& s, const DeviceState& d, const std::optional<BankFigures>& bank,
                               const std::optional<VoiceStats>& voices);

}  // namespace client::sound
