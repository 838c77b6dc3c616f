#include "game/stats.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace game::stats {
namespace {

std::int32_t total_order_key(float v) {
    const auto k = std::bit_cast<std::int32_t>(v);
    return k ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(k >> 31) >> 1);
}

std::size_t percentile_index(double q, std::size_t n) {
    const double c = std::ceil(q * static_cast<double>(n));
    const auto ci = static_cast<std::size_t>(c);
    return ci == 0 ? 0 : std::min(ci, n) - 1;
}

bool total_less(float a, float b) { return total_order_key(a) < total_order_key(b); }

}  // namespace

SampleSummary summarize_samples(std::span<float> samples) {
    if (samples.empty()) return {};
    std::sort(samples.begin(), samples.end(), total_less);
    const std::size_t n = samples.size();
    SampleSummary s;
    s.p50 = samples[percentile_index(0.5, n)];
    s.p95 = samples[percentile_index(0.95, n)];
    s.p99 = samples[percentile_index(0.99, n)];
    s.max = samples[n - 1];
    double sum = -0.0;
    for (float v : samples) sum += static_cast<double>(v);
    s.mean = static_cast<float>(sum / static_cast<double>(n));
    return s;
}

SampleSummary select_summary(std::span<float> samples) {
    if (samples.empty()) return {};
    const std::size_t n = samples.size();
    // Each rank is selected within what lies above the one before; equal keys are equal bits,
    // so every rank holds the value a full sort would put there.
    const auto at_rank = [&](std::size_t from, std::size_t rank) {
        std::nth_element(samples.begin() + static_cast<std::ptrdiff_t>(from), samples.begin() + static_cast<std::ptrdiff_t>(rank),
                         samples.end(), total_less);
        return samples[rank];
    };
    const std::size_t i50 = percentile_index(0.5, n), i95 = percentile_index(0.95, n), i99 = percentile_index(0.99, n);
    SampleSummary s;
    s.p50 = at_rank(0, i50);
    s.p95 = at_rank(i50, i95);
    s.p99 = at_rank(i95, i99);
    s.max = *std::max_element(samples.begin() + static_cast<std::ptrdiff_t>(i99), samples.end(), total_less);
    double sum = -0.0;
    for (float v : samples) sum += static_cast<double>(v);
    s.mean = static_cast<float>(sum / static_cast<double>(n));
    return s;
}

void RateWindow::rotate(std::uint64_t elapsed_s, std::uint32_t elapsed_ns) {
    const std::uint64_t ms = elapsed_s * 1000 + elapsed_ns / 1000000;
    const std::uint64_t slot = ms / SLOT_MS;
    if (slot == absolute_) return;
    if (slot > absolute_) {
        const std::uint64_t passed = std::min<std::uint64_t>(slot - absolute_, SLOTS);
        for (std::uint64_t i = 1; i <= passed; ++i) slots_[(absolute_ + i) % SLOTS] = 0;
    } else {
        // A clock that steps back restarts counting in the slot it lands on.
        slots_[slot % SLOTS] = 0;
    }
    absolute_ = slot;
    current_ = static_cast<std::size_t>(slot % SLOTS);
}

double RateWindow::rate_per_second(std::uint64_t elapsed_s, std::uint32_t elapsed_ns) const {
    std::uint64_t total = 0;
    for (auto v : slots_) total += v;
    if (elapsed_s < 6) {
        if (elapsed_s == 0 && elapsed_ns == 0) return 0.0;
        return static_cast<double>(total) / (static_cast<double>(elapsed_s) + static_cast<double>(elapsed_ns) / 1e9);
    }
    return static_cast<double>(total - slots_[current_]) / 5.7;
}

}  // namespace game::stats
