#pragma once
// The five figures every timing report prints, and a byte rate over the last six seconds.
#include <array>
#include <cstdint>
#include <span>

namespace game::stats {

struct SampleSummary {
    float p50 = 0.0f;
    float p95 = 0.0f;
    float p99 = 0.0f;
    float max = 0.0f;
    float mean = 0.0f;
    friend bool operator==(const SampleSummary&, const SampleSummary&) = default;
};

// Sorts `samples` in place by the IEEE total order; allocates nothing.
SampleSummary summarize_samples(std::span<float> samples);
// The same figures in linear time, for long series whose order nobody reads afterwards:
// `samples` is left only partly ordered. Allocates nothing.
SampleSummary select_summary(std::span<float> samples);

class RateWindow {
public:
    static constexpr std::size_t SLOTS = 20;
    static constexpr std::uint64_t SLOT_MS = 300;

    // Moves to the slot of `elapsed`. Every slot passed over since the last rotation is cleared,
    // so a gap longer than one slot cannot leave counts from seconds ago in the window.
    void rotate(std::uint64_t elapsed_s, std::uint32_t elapsed_ns);
    void add(std::uint64_t bytes) { slots_[current_] += bytes; }
    double rate_per_second(std::uint64_t elapsed_s, std::uint32_t elapsed_ns) const;

    std::size_t current() const { return current_; }
    const std::array<std::uint64_t, SLOTS>& slots() const { return slots_; }

private:
    std::array<std::uint64_t, SLOTS> slots_{};
    std::size_t current_ = 0;
    std::uint64_t absolute_ = 0;  // slot number since the start, not wrapped
};

}  // namespace game::stats
