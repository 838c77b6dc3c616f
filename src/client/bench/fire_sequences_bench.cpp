// The fire sequence scenes' costs on synthetic 1280 x 720 frames shaped like the night fire's (19
// burning cells seen by 40000 half-grid pixels, lit groups, a log probe, a few hundred sparks):
// one frame reduced as it arrives on the main thread, beside one bare pass over its bytes; and
// each family over the 120 frames (flames' motion and desync, flicker and sway, embers), beside
// the floor of any per-frame walk: reading every frame's samples and marking and clearing its
// hot pixels in a full-size mask made for the frame.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <benchmark/benchmark.h>

#include "client/scene_harness/fire_embers.hpp"
#include "client/scene_harness/fire_flames.hpp"
#include "client/scene_harness/fire_flicker.hpp"
#include "client/scene_harness/fire_sequences.hpp"
#include "engine/log.hpp"

namespace {

using namespace client::scene_harness;

constexpr std::uint32_t W = 1280, H = 720;
constexpr std::uint32_t CELLS = 19;

std::uint32_t next(std::uint32_t& x) {
    x = x * 1664525u + 1013904223u;
    return x >> 8;
}

// The flames fill a 560 x 400 box in the middle; a 2 x 2 cell of the half grid looks at one of
// the 19 cells by column band.
std::shared_ptr<const SequencePlan> night_plan() {
    auto plan = std::make_shared<SequencePlan>();
    plan->width = W;
    plan->height = H;
    plan->flame_mask.assign(std::size_t{W / 2} * (H / 2), 0);
    for (std::uint32_t c = 0; c < CELLS; ++c) plan->fire_cells.push_back({static_cast<int>(c % 5), 64, static_cast<int>(c / 5)});
    for (std::uint32_t y = 160; y < 560; y += 2)
        for (std::uint32_t x = 360; x < 920; x += 2) {
            plan->flame_pixels.push_back(x + y * W);
            plan->flame_cell_index.push_back(static_cast<std::uint16_t>((x - 360) * CELLS / 560));
            plan->flame_mask[(y / 2) * (W / 2) + x / 2] = 1;
        }
    for (int g = 0; g < 4; ++g) {
        LitGroup group{{g, 16, 0}, {}};
        for (std::uint32_t i = 0; i < 3000; ++i) group.pixels.push_back((600 + i / 100 * 2) * W + 100 + static_cast<std::uint32_t>(g) * 260 + i % 100 * 2);
        plan->groups.push_back(std::move(group));
    }
    for (std::uint32_t i = 0; i < 1400; ++i) plan->probe_pixels.push_back((640 + i / 70 * 2) * W + 1000 + i % 70 * 2);
    return plan;
}

// Dark ground, flickering warm flames, and 400 sparks of 1 to 4 pixels about the fire.
std::vector<std::uint8_t> night_frame(std::uint32_t seed) {
    std::vector<std::uint8_t> px(std::size_t{W} * H * 4);
    std::uint32_t x = seed * 7919u + 17u;
    for (std::size_t i = 0; i < px.size(); i += 4) {
        const std::uint8_t v = static_cast<std::uint8_t>(20 + next(x) % 30);
        px[i] = v, px[i + 1] = v, px[i + 2] = v, px[i + 3] = 255;
    }
    for (std::uint32_t y = 160; y < 560; ++y)
        for (std::uint32_t c = 360; c < 920; ++c) {
            std::uint8_t* p = px.data() + (std::size_t{y} * W + c) * 4;
            const bool lit = next(x) % 3 != 0;
            p[0] = lit ? 250 : 90, p[1] = static_cast<std::uint8_t>(lit ? 150 + next(x) % 80 : 60), p[2] = lit ? 60 : 40;
        }
    for (int s = 0; s < 400; ++s) {
        const std::uint32_t at = (40 + next(x) % (H - 80)) * W + 40 + next(x) % (W - 80);
        for (std::uint32_t k : {at, at + 1, at + W, at + W + 1}) {
            if (next(x) % 2 == 0) continue;
            px[4 * std::size_t{k}] = 255, px[4 * std::size_t{k} + 1] = 220, px[4 * std::size_t{k} + 2] = 90;
        }
    }
    return px;
}

struct NightSequence {
    std::shared_ptr<const SequencePlan> plan = night_plan();
    std::vector<std::uint8_t> reference = night_frame(999);
    FireSequence sequence;
    NightSequence() {
        // Without fire effects the box is dim.
        for (std::uint32_t y = 160; y < 560; ++y)
            for (std::uint32_t c = 360; c < 920; ++c) {
                std::uint8_t* p = reference.data() + (std::size_t{y} * W + c) * 4;
                p[0] = p[1] = p[2] = 40;
            }
        sequence.plan = plan;
        for (std::uint32_t f = 0; f < SEQUENCE_FRAMES; ++f) sequence.frames.push_back(reduce_frame(*plan, night_frame(f)));
    }
};

const NightSequence& night() {
    static const NightSequence n;
    return n;
}

FireCheckContext night_context() {
    FireCheckContext ctx;
    ctx.scene = "fire-night-seq";
    ctx.camera = {glm::quat(1.0f, 0.0f, 0.0f, 0.0f), glm::vec3(2.5f, 67.0f, 12.0f)};
    ctx.width = W;
    ctx.height = H;
    return ctx;
}

// The family logs its two lines each time; the figure is the measure, not the log.
void quiet_logs() { engine::log::set_filter(engine::log::Filter(engine::log::Level::Off)); }

void BM_SequenceFrameReduce(benchmark::State& state) {
    const auto plan = night_plan();
    const auto frame = night_frame(1);
    for (auto _ : state) benchmark::DoNotOptimize(reduce_frame(*plan, frame).hot_pixels.size());
}
BENCHMARK(BM_SequenceFrameReduce)->Unit(benchmark::kMillisecond);

// The floor: one pass summing the frame's bytes.
void BM_SequenceFrameFloorByteSum(benchmark::State& state) {
    const auto frame = night_frame(1);
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (const std::uint8_t b : frame) sum += b;
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_SequenceFrameFloorByteSum)->Unit(benchmark::kMillisecond);

void BM_FlameDesyncOver19Cells(benchmark::State& state) {
    const NightSequence& n = night();
    for (auto _ : state) benchmark::DoNotOptimize(desync_outcome(cell_flame_series(n.sequence, n.reference)).failed);
}
BENCHMARK(BM_FlameDesyncOver19Cells)->Unit(benchmark::kMillisecond);

// The same, the cells' sums taken one frame at a time (as on a processor without AVX2).
void BM_FlameDesyncOver19CellsScalarPath(benchmark::State& state) {
    const NightSequence& n = night();
    for (auto _ : state)
        benchmark::DoNotOptimize(desync_outcome(cell_flame_series(n.sequence, n.reference, CellSeriesPath::scalar)).failed);
}
BENCHMARK(BM_FlameDesyncOver19CellsScalarPath)->Unit(benchmark::kMillisecond);

void BM_FlameFamilyMotionAndDesync(benchmark::State& state) {
    const NightSequence& n = night();
    for (auto _ : state) {
        // As the check takes them: the reference lumas once for both.
        const std::vector<double> ref = flame_reference_luma(*n.sequence.plan, n.reference);
        benchmark::DoNotOptimize(flame_motion_iou(n.sequence, std::span<const double>(ref)));
        benchmark::DoNotOptimize(desync_outcome(cell_flame_series(n.sequence, std::span<const double>(ref))).failed);
    }
}
BENCHMARK(BM_FlameFamilyMotionAndDesync)->Unit(benchmark::kMillisecond);

void BM_FlickerFamily(benchmark::State& state) {
    const NightSequence& n = night();
    for (auto _ : state) {
        benchmark::DoNotOptimize(flicker_outcome(n.sequence, n.reference).failed);
        benchmark::DoNotOptimize(probe_sway(n.sequence));
    }
}
BENCHMARK(BM_FlickerFamily)->Unit(benchmark::kMillisecond);

void BM_EmberFamily(benchmark::State& state) {
    quiet_logs();
    const NightSequence& n = night();
    const FireCheckContext ctx = night_context();
    for (auto _ : state) {
        CheckSink sink;
        sink.scene = "fire-night-seq";
        ember_lines(ctx, sink, n.sequence, n.reference);
        benchmark::DoNotOptimize(sink.lines.size());
    }
}
BENCHMARK(BM_EmberFamily)->Unit(benchmark::kMillisecond);

// The floor of the sequence families: every frame's samples read once, its hot pixels marked and
// cleared in a full-size mask made for the frame.
void BM_SequenceFamilyFloorPass(benchmark::State& state) {
    const NightSequence& n = night();
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (const FrameSamples& f : n.sequence.frames) {
            std::vector<std::uint8_t> mask(std::size_t{W} * H, 0);
            for (const std::uint8_t b : f.rgb) sum += b;
            for (const std::uint32_t k : f.hot_pixels) mask[k] = 1;
            for (const std::uint32_t k : f.hot_pixels) sum += mask[k];
            benchmark::DoNotOptimize(mask.data());
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_SequenceFamilyFloorPass)->Unit(benchmark::kMillisecond);

// The bare pass the flicker and ember families are held to: every frame's samples read once the
// plainest fast way (each frame's bytes summed in 32 bits, a loop the compiler vectorises, and its
// hot pixels marked and cleared in one full-size mask made once), no allocation per frame.

// A frame's byte sum, in a function of its own built for AVX2 where the processor has it (the families' own paths are): as
// baseline SSE2 inside the benchmark, where its loop fell among unrelated code moved the pass
// between 0.83 and 1.3 ms, and a floor that moves with the binary's layout moves every ratio
// read against it.
[[gnu::noinline, gnu::target_clones("avx2", "default")]] std::uint32_t byte_sum(std::span<const std::uint8_t> bytes) {
    std::uint32_t sum = 0;  // 168000 bytes of at most 255 each
    for (const std::uint8_t b : bytes) sum += b;
    return sum;
}

void BM_SequenceFamilyBarePass(benchmark::State& state) {
    const NightSequence& n = night();
    std::vector<std::uint8_t> mask(std::size_t{W} * H, 0);
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (const FrameSamples& f : n.sequence.frames) {
            sum += byte_sum(f.rgb);
            for (const std::uint32_t k : f.hot_pixels) mask[k] = 1;
            for (const std::uint32_t k : f.hot_pixels) sum += mask[k], mask[k] = 0;
        }
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(mask.data());
    }
}
BENCHMARK(BM_SequenceFamilyBarePass)->Unit(benchmark::kMillisecond);

}  // namespace
