// The mixer's cost a block, as a share of the block's real time (1024 frames at 48 kHz =
// 21.33 ms), beside the bare floor: summing as many buffers with one gain each.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "audio/hrtf.hpp"
#include "audio/mixer.hpp"

namespace {

using namespace audio;

constexpr double BLOCK_S = 1024.0 / 48000.0;

// The default two seconds hold 440 whole cycles of the 220 Hz sine in 96000 samples, so the looped
// voices wrap without a jump.
std::vector<float> tone(double seconds) {
    std::vector<float> v(static_cast<std::size_t>(seconds * 48000));
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = 0.1F * static_cast<float>(std::sin(2.0 * std::numbers::pi * 220.0 * i / 48000.0));
    return v;
}

// Queues n looping voices with the handles first to first + n - 1; they start when the mixer next
// renders. The sample is passed by pointer, so the callers declare it before the mixer and it is
// destroyed after it.
void start_voices(Mixer& m, const Sample& s, SoundCategory cat, SpatialMode mode, std::uint32_t n, std::uint32_t first) {
    for (std::uint32_t i = 0; i < n; ++i) {
        Command c;
        c.kind = CommandKind::Start;
        c.handle = first + i;
        c.category = cat;
        c.mode = mode;
        c.has_position = mode != SpatialMode::Flat;
        // x steps through -4 to 4 and z through -3 to -7. As 9 and 5 share no factor, 45 voices
        // pass before a position repeats; voice 10 sits at (-3, 0, -3).
        c.position = {static_cast<float>(i % 9) - 4.0F, 0.0F, -3.0F - static_cast<float>(i % 5)};
        c.sample = &s;
        c.looping = true;
        c.rate = 1.0 + 0.01 * (i % 7);  // off the integral path: every voice interpolates
        c.send_db = -6.0F;
        c.cutoff_hz = 8000.0F;
        // A dropped start would quietly measure fewer voices, so a full ring ends the run.
        if (!m.commands().push(c)) std::abort();
    }
}

void report(benchmark::State& state) {
    // The rate flag divides by the elapsed time and the invert flag turns the result over, leaving
    // time per block / BLOCK_S * 100. A block that takes 2.133 ms reads as 10. It needs the final
    // iteration count, so it is called after the timed loop.
    state.counters["share_of_block_%"] = benchmark::Counter(BLOCK_S / 100.0 * static_cast<double>(state.iterations()),
                                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_BareSum64(benchmark::State& state) {
    std::vector<std::vector<float>> in(64, std::vector<float>(2048, 0.01F));
    std::vector<float> out(2048);
    for (auto _ : state) {
        std::fill(out.begin(), out.end(), 0.0F);
        for (std::size_t v = 0; v < 64; ++v) {
            const float g = 0.5F + 0.001F * static_cast<float>(v);
            for (std::size_t i = 0; i < 2048; ++i) out[i] += in[v][i] * g;
        }
        benchmark::DoNotOptimize(out.data());
    }
    report(state);
}
BENCHMARK(BM_BareSum64);

void BM_Mixer64Spatial(benchmark::State& state) {
    const auto t = tone(2.0);
    const Sample s{t.data(), t.size(), 1, 48000};
    Mixer m({});
    start_voices(m, s, SoundCategory::World, SpatialMode::Basic, 64, 1);
    std::vector<float> out(2048);
    // Takes in the start commands before timing begins, so the loop measures only playing voices.
    m.render_block(out.data());
    for (auto _ : state) {
        m.render_block(out.data());
        benchmark::DoNotOptimize(out.data());
    }
    report(state);
}
BENCHMARK(BM_Mixer64Spatial);

void BM_MixerAll186(benchmark::State& state) {
    auto set = HrtfSet::load(DEFAULT_SOFA, 48000, 1024);
    if (!set) {
        state.SkipWithError(set.error().message.c_str());
        return;
    }
    const auto t = tone(2.0);
    const Sample s{t.data(), t.size(), 1, 48000};
    Mixer m({}, set->get());
    std::uint32_t h = 1;
    // Fills each pool to its own count, moving h on so that no two voices share a handle.
    for (const PoolInfo& p : m.pools()) {
        start_voices(m, s, p.category, p.mode, p.count, h);
        h += p.count;
    }
    std::vector<float> out(2048);
    m.render_block(out.data());
    // An error set before the loop also keeps the loop from running, so no time is given for a
    // partial load.
    if (m.counters().voices_active.load() != TOTAL_VOICES) state.SkipWithError("not every voice plays");
    for (auto _ : state) {
        m.render_block(out.data());
        benchmark::DoNotOptimize(out.data());
    }
    report(state);
}
BENCHMARK(BM_MixerAll186);

}  // namespace
