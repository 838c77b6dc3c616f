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

}  // namespace

SampleSummary summarize_samples(std::span<float> samples) {
    if (samples.empty()) return {};
    std::sort(samples.begin(), samples.end(),
              [](float a, float b) { return total_order_key(a) < total_order_key(b); });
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
