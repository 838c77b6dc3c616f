// The fire span of a frame, the time the fire plugin's systems spend in it, over the field of
// 2,000 fires in 64 chunks: with everything settled (every scan, rescan and cube build done and
// shown), and with one fire moved in each of 16 chunks every frame. The benchmark's time is the
// frame's fire span as the frame trace gets it; `frame_us` is the whole app update around it.
// Beside them the floors: a pass over the 2,000 cells' records, and a copy of the blocks of the
// 16 changed chunks, the least their scans read.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "client/spans/frame_spans.hpp"
#include "client/bench/fire_field.hpp"
#include "client/fire/burn_store.hpp"
#include "client/fire/clusters.hpp"
#include "client/fire/fire_cubes.hpp"
#include "client/fire/fire_plugin.hpp"
#include "client/fire/flame_scans.hpp"
#include "client/render/draw.hpp"
#include "client/visuals/light_clock.hpp"
#include "client/visuals/scene.hpp"
#include "engine/default_plugins.hpp"
#include "renderer/assets.hpp"

namespace {

using namespace client::fire;

// The fire plugin at the high fire quality over the mirrored field, its meshes going to a
// render store as the game's do, the camera 12 blocks over the field's middle, on a pinned
// light clock (so the cells settle as they are scanned).
struct FireSpanWorld {
    renderer::RenderAssets assets;
    engine::App app;
    engine::World& w = app.world();

    FireSpanWorld() {
        app.add_plugin(engine::MinimalPlugins{{1, 2, 1}});
        app.insert_resource(game::mirror::ClientWorld{});
        app.insert_resource(engine::Messages<game::mirror::ChunkEvent>{});
        app.insert_resource(client::render::MeshAssets{&assets});
        app.insert_resource(client::visuals::LightClock::pinned(100.0f));
        app.add_plugin(FirePlugin{FireQuality{}});
        app.finish();
        app.cleanup();
        // What the renderer's setup hands the cube materials in the game.
        w.insert_resource(FireMaterialPoints{});
        w.spawn(client::visuals::Transform{glm::vec3(128.0f, 21.0f, 128.0f)}, client::visuals::ChunkViewer{});
        client::bench::mirror_fire_field(w);
    }

    bool idle() {
        const auto& flames = w.resource<FlameMeshing>();
        const auto& cubes = w.resource<FireCubes>();
        const auto& burns = w.resource<BurnStore>();
        return flames.queue.empty() && flames.inflight.empty() && cubes.jobs.empty() && cubes.queue.empty() && cubes.swaps.empty() &&
               burns.queue.empty() && burns.inflight.empty();
    }

    // Frames until every job is done and the cubes are shown; false after a minute without.
    bool settle() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            app.update();
            if (idle() && w.resource<FireStats>().cells == client::bench::FIRE_FIELD_CELLS && !w.resource<FireCubes>().shown.empty()) {
                for (int i = 0; i < 10; ++i) app.update();
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // One frame: its fire span and, in `whole`, the update's own time.
    std::chrono::nanoseconds frame(std::chrono::nanoseconds& whole) {
        const auto begun = std::chrono::steady_clock::now();
        app.update();
        whole += std::chrono::steady_clock::now() - begun;
        return w.resource<client::spans::FrameSpans>().spans[client::spans::SPAN_FIRE];
    }

    void count(benchmark::State& state, std::chrono::nanoseconds whole) {
        const FireStats& s = w.resource<FireStats>();
        state.counters["cells"] = s.cells;
        state.counters["clusters"] = s.clusters;
        state.counters["cubes"] = s.cubes;
        state.counters["haze"] = s.haze;
        state.counters["chunks_shown"] = static_cast<double>(w.resource<FireCubes>().shown.size());
        state.counters["frame_us"] = std::chrono::duration<double, std::micro>(whole).count() / static_cast<double>(state.iterations());
    }
};

void BM_FireSpanSteady(benchmark::State& state) {
    FireSpanWorld f;
    if (!f.settle()) return state.SkipWithError("the field's fire never settled");
    std::chrono::nanoseconds whole{0};
    for (auto _ : state) state.SetIterationTime(std::chrono::duration<double>(f.frame(whole)).count());
    if (!f.idle()) return state.SkipWithError("a steady frame started work");
    f.count(state, whole);
}
BENCHMARK(BM_FireSpanSteady)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The moves are written into the mirror between frames, off the clock, as the network does.
void BM_FireSpan16ChangedChunks(benchmark::State& state) {
    FireSpanWorld f;
    if (!f.settle()) return state.SkipWithError("the field's fire never settled");
    std::chrono::nanoseconds whole{0};
    int to = 1;
    bool moved = true;
    for (auto _ : state) {
        moved = client::bench::move_fire_field_fires(f.w, to) && moved;
        to = 1 - to;
        state.SetIterationTime(std::chrono::duration<double>(f.frame(whole)).count());
    }
    if (!moved) return state.SkipWithError("a fire was not where it was to move from");
    f.count(state, whole);
    state.counters["scans_waiting"] = static_cast<double>(f.w.resource<FlameMeshing>().queue.size());
}
BENCHMARK(BM_FireSpan16ChangedChunks)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Every field of the 2,000 settled records read once.
void BM_FireSpanSteadyFloor(benchmark::State& state) {
    FireSpanWorld f;
    if (!f.settle()) return state.SkipWithError("the field's fire never settled");
    const BurningCells& cells = f.w.resource<BurningCells>();
    std::size_t n = 0;
    for (auto _ : state) {
        std::uint64_t sum = 0;
        n = 0;
        for (const auto& [_, list] : cells.chunks)
            for (const BurningCell& c : list) {
                sum += c.around + static_cast<std::uint32_t>(c.x + c.y + c.z) + c.seed + static_cast<std::uint64_t>(c.start + c.burnout) + c.fuel +
                       c.drop + c.leafy + c.flags;
                ++n;
            }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["cells"] = static_cast<double>(n);
}
BENCHMARK(BM_FireSpanSteadyFloor)->Unit(benchmark::kMicrosecond);

// The block ids of 16 chunks, 32,768 two-byte cells each, copied.
void BM_FireSpan16ChangedChunksFloor(benchmark::State& state) {
    const std::size_t bytes = std::size_t{16} * 32768 * 2;
    std::vector<std::uint8_t> from(bytes, 1), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FireSpan16ChangedChunksFloor)->Unit(benchmark::kMicrosecond);

}  // namespace
