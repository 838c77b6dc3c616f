/*
 * Counts each frame's sound time into a histogram of one-microsecond bins, reads a percentile back
 * from it, and formats the exit line from these and the device, bank and voice figures. The exact
 * maximum is kept beside the histogram because the last bin collects everything too long for the
 * others.
 */
#include "client/sound/stats.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace client::sound {

void count_span(SoundStats& s, std::chrono::nanoseconds span) {
    // A negative span counts as zero. Division drops the remainder, so 1999 ns lands in bin 1.
    const auto ns = std::max<std::int64_t>(span.count(), 0);
    const auto us = static_cast<std::uint64_t>(ns / 1000);
    ++s.span_counts[std::min<std::uint64_t>(us, SPAN_BINS - 1)];
    s.span_max_us = std::max(s.span_max_us, us);
}

std::optional<std::uint64_t> span_p99(const SoundStats& s) {
    std::uint64_t total = 0;
    for (const std::uint32_t c : s.span_counts) total += c;
    if (total == 0) return std::nullopt;
    // The rank to reach, from the shortest span up: 248 of 250 frames. Below 100 frames nothing is
    // taken off, so the result is the longest span's bin.
    const std::uint64_t target = total - total / 100;
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < SPAN_BINS; ++i) {
        sum += s.span_counts[i];
        // Spans past the histogram report its last bin, 4095, even when the maximum is larger.
        if (sum >= target) return std::min<std::uint64_t>(i, s.span_max_us);
    }
    return s.span_max_us;
}

bool peak_clips(float left, float right) {
    // Zero is tested first because its logarithm is minus infinity. -1 dBFS is a linear peak of
    // about 0.891.
    auto clips = [](float p) { return p > 0.0F && 20.0 * std::log10(static_cast<double>(p)) >= -1.0; };
    return clips(left) || clips(right);
}

std::string format_sound_stats(const SoundStats& s, const DeviceState& d, const std::optional<BankFigures>& bank,
                               const std::optional<VoiceStats>& voices) {
    const auto num = [](auto v) { return fmt::format("{}", v); };
    const std::string na = "na";
    // Reads one counter through a member pointer, or gives `na` when there are no voice
    // statistics.
    const auto v = [&](std::uint64_t VoiceStats::*field) { return voices ? num((*voices).*field) : na; };
    const auto p99 = span_p99(s);
    return fmt::format(
        "sound stats: backend={} rate={} block={} realtime={} voices_peak={} virtual_peak={} tier0_stolen={} "
        "requests_dropped={} voices_dropped={} bank_mb={} bank_missing={} underruns=na clip={} hrtf_peak={} "
        "load_p99=na sound_us_p99={} sound_us_max={}",
        d.running ? "device" : "null", d.running ? num(d.sample_rate) : na, d.running ? num(d.block_frames) : na,
        d.running ? (d.realtime ? "on" : "denied") : "na", v(&VoiceStats::voices_peak), v(&VoiceStats::virtual_peak),
        v(&VoiceStats::tier0_stolen), v(&VoiceStats::requests_dropped), v(&VoiceStats::voices_dropped),
        bank ? fmt::format("{:.2f}", static_cast<double>(bank->loaded_bytes) / 1048576.0) : na,
        bank ? num(bank->missing) : na, s.clips ? num(*s.clips) : na, v(&VoiceStats::hrtf_peak), p99 ? num(*p99) : na,
        s.span_max_us);
}

}  // namespace client::sound
