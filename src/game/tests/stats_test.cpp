#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "game/stats.hpp"

namespace game_stats_test {

namespace {

using game::stats::RateWindow;
using game::stats::SampleSummary;
using game::stats::summarize_samples;

TEST(SummarizeSamples, PercentileRule) {
    std::vector<float> empty;
    EXPECT_EQ(summarize_samples(empty), SampleSummary{});

    std::vector<float> two{3, 1};
    EXPECT_EQ(summarize_samples(two), (SampleSummary{1, 3, 3, 3, 2}));

    std::vector<float> three{3, 1, 2};
    summarize_samples(three);
    EXPECT_EQ(three, (std::vector<float>{1, 2, 3}));

    std::vector<float> hundred;
    for (int i = 100; i >= 1; --i) hundred.push_back(static_cast<float>(i));
    const auto h = summarize_samples(hundred);
    EXPECT_EQ(h.p50, 50.0f);
    EXPECT_EQ(h.p95, 95.0f);
    EXPECT_EQ(h.p99, 99.0f);
    EXPECT_EQ(h.max, 100.0f);
    EXPECT_EQ(h.mean, 50.5f);

    std::vector<float> ten{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const auto t = summarize_samples(ten);
    EXPECT_EQ(t.p95, 10.0f);
    EXPECT_EQ(t.p99, 10.0f);

    std::vector<float> one{4.5f};
    EXPECT_EQ(summarize_samples(one), (SampleSummary{4.5f, 4.5f, 4.5f, 4.5f, 4.5f}));
}

TEST(SummarizeSamples, TotalOrderAndNan) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> v{0.0f, -0.0f, nan, -inf, 1.0f, -nan, -2.0f, inf};
    const auto s = summarize_samples(v);
    EXPECT_TRUE(std::isnan(v[0]) && std::signbit(v[0]));
    EXPECT_EQ(v[1], -inf);
    EXPECT_EQ(v[2], -2.0f);
    EXPECT_TRUE(std::signbit(v[3]) && v[3] == 0.0f);
    EXPECT_TRUE(!std::signbit(v[4]) && v[4] == 0.0f);
    EXPECT_EQ(v[6], inf);
    EXPECT_TRUE(std::isnan(s.max));
    EXPECT_TRUE(std::isnan(s.mean));

    std::vector<float> many(99, 1.0f);
    many.push_back(nan);
    const auto m = summarize_samples(many);
    EXPECT_EQ(m.p50, 1.0f);
    EXPECT_TRUE(std::isnan(m.mean));
}

// The linear-time selection gives what the sort gives, bit for bit, on series that test the
// ranks' edges: a few samples, duplicates, signed zeros, infinities and NaNs of both signs.
TEST(SummarizeSamples, SelectionMatchesTheSort) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::mt19937 rng(7);
    std::gamma_distribution<float> ms(9.0f, 1.0f);
    std::vector<float> long_run(36000);
    for (float& v : long_run) v = ms(rng);
    std::vector<float> dirty = long_run;
    for (std::size_t i = 0; i < dirty.size(); i += 997) dirty[i] = (i / 997) % 2 ? nan : -nan;
    const std::vector<std::vector<float>> table{
        {4.5f},
        {3.0f, 1.0f},
        {2.0f, 2.0f, 2.0f, 1.0f, 2.0f},
        {0.0f, -0.0f, nan, -inf, 1.0f, -nan, -2.0f, inf},
        std::vector<float>(200, 0.25f),
        long_run,
        dirty,
    };
    const auto bits = [](const SampleSummary& s) {
        return std::vector<std::uint32_t>{std::bit_cast<std::uint32_t>(s.p50), std::bit_cast<std::uint32_t>(s.p95),
                                          std::bit_cast<std::uint32_t>(s.p99), std::bit_cast<std::uint32_t>(s.max),
                                          std::bit_cast<std::uint32_t>(s.mean)};
    };
    for (std::size_t i = 0; i < table.size(); ++i) {
        std::vector<float> sorted = table[i], selected = table[i];
        EXPECT_EQ(bits(game::stats::select_summary(selected)), bits(summarize_samples(sorted))) << "series " << i;
    }
    std::vector<float> none;
    EXPECT_EQ(game::stats::select_summary(none), SampleSummary{});
}

TEST(RateWindowRate, StartAndSteadyState) {
    RateWindow w;
    EXPECT_EQ(w.rate_per_second(0, 0), 0.0);
    // 1200 bytes in the first 0.6 s, one tick at a time.
    for (int ms = 0; ms < 600; ms += 15) {
        w.rotate(0, static_cast<std::uint32_t>(ms) * 1000000u);
        w.add(30);
    }
    EXPECT_DOUBLE_EQ(w.rate_per_second(0, 600000000), 2000.0);

    // From 6 s on, the current partial slot is left out.
    RateWindow s;
    for (std::uint64_t ms = 0; ms <= 6000; ms += 15) {
        s.rotate(ms / 1000, static_cast<std::uint32_t>(ms % 1000) * 1000000u);
        s.add(100);
    }
    std::uint64_t total = 0;
    for (auto v : s.slots()) total += v;
    EXPECT_DOUBLE_EQ(s.rate_per_second(6, 0), static_cast<double>(total - s.slots()[s.current()]) / 5.7);
}

TEST(RateWindowRate, GapClearsSlotsPassedOver) {
    RateWindow w;
    for (std::uint64_t ms = 0; ms < 6000; ms += 15) {
        w.rotate(ms / 1000, static_cast<std::uint32_t>(ms % 1000) * 1000000u);
        w.add(1000);
    }
    // Silence for 3 s, then one message: only the bytes since the gap may count, plus what is
    // still within the last 6 s.
    w.rotate(9, 0);
    w.add(1);
    std::uint64_t total = 0;
    for (auto v : w.slots()) total += v;
    // The slots of 6.0 s to 9.3 s were passed over and hold nothing; those of 3.3 s to 6.0 s
    // (nine slots of twenty ticks) still do. Clearing only the slot moved to would keep 19.
    const std::uint64_t expected_old = 9ull * 20 * 1000;
    EXPECT_EQ(total, expected_old + 1);

    // A gap longer than the whole window leaves only the new bytes.
    w.rotate(60, 0);
    w.add(7);
    total = 0;
    for (auto v : w.slots()) total += v;
    EXPECT_EQ(total, 7u);
    EXPECT_DOUBLE_EQ(w.rate_per_second(60, 0), 0.0);
}

}  // namespace

}  // namespace game_stats_test
