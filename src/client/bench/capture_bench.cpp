// A 2560 x 1440 scene capture through the capture queue the scene harness uses, in its two
// halves. The main thread's share: starting the readback of the render target, mapping the
// finished pixel buffer and handing it to the I/O job, and giving the buffer back once the job
// has its rows (llvmpipe through EGL surfaceless), beside a bare memcpy of the same bytes. The
// I/O pool's share: the rows copied out of the mapping, the PNG encoded in strips on every
// processor and written through the atomic write, beside the single-threaded libpng writer and
// a bare single-threaded zlib deflate of the same pixels at the strips' level (1) and at
// libpng's (6), and that deflate cut in pieces over as many threads as the strips get; and the
// strip writer's file decoded again, as the checks that read captures decode it. The
// pixels are a made-up frame: a sky gradient over a field of noisy 16-pixel block faces, harder
// to deflate than most scenes.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include "platform/cpu.hpp"
#include "renderer/capture.hpp"
#include "renderer/gl/egl_context.hpp"
#include "renderer/gl/gl_device.hpp"
#include "renderer/image/png.hpp"
#include "renderer/image/png_strips.hpp"

namespace {

constexpr std::uint32_t W = 2560, H = 1440;

renderer::image::Rgba8Image scene_like_frame() {
    renderer::image::Rgba8Image img{W, H, std::vector<std::uint8_t>(std::size_t{W} * H * 4)};
    std::uint32_t seed = 0x9E3779B9u;
    auto noise = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return static_cast<int>(seed & 15u) - 8;
    };
    const std::uint32_t horizon = H * 2 / 5;
    for (std::uint32_t y = 0; y < H; ++y)
        for (std::uint32_t x = 0; x < W; ++x) {
            std::uint8_t* p = img.pixels.data() + (std::size_t{y} * W + x) * 4;
            int r, g, b;
            if (y < horizon) {
                r = 90 + static_cast<int>(60 * y / horizon);
                g = 140 + static_cast<int>(50 * y / horizon);
                b = 230 - static_cast<int>(20 * y / horizon);
            } else {
                const std::uint32_t block = (x / 16) * 7 + (y / 16) * 13;
                r = 70 + static_cast<int>(block % 5) * 12 + noise();
                g = 110 + static_cast<int>(block % 3) * 15 + noise();
                b = 50 + noise();
            }
            p[0] = static_cast<std::uint8_t>(r);
            p[1] = static_cast<std::uint8_t>(g);
            p[2] = static_cast<std::uint8_t>(b);
            p[3] = 255;
        }
    return img;
}

// A folder of the run's own, gone on every way out of a benchmark, its skips included.
struct ScratchDir {
    std::filesystem::path path;
    explicit ScratchDir(std::filesystem::path p) : path(std::move(p)) { std::filesystem::create_directories(path); }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
};

const renderer::image::Rgba8Image& frame() {
    static const renderer::image::Rgba8Image f = scene_like_frame();
    return f;
}

// The main thread's share. Manual time: only the calls the frame makes are timed: starting the
// readback, mapping the finished buffer and handing it to the I/O job, and on a later frame
// giving the buffer back once the job has copied its rows. The GPU's own copy into the pixel
// buffer is waited for untimed, and the job runs untimed between the two polls (the I/O pool
// would run it; it encodes a flat frame into a scratch folder). Every capture gets a pixel
// buffer not used before (a small readback in between takes the device's spare), as a scene's
// single capture does; arg 0: made by the readback itself, arg 1: reserved beforehand, as the
// offscreen renderer reserves it when it makes the capture target.
void BM_CaptureMainThread2560x1440(benchmark::State& state) {
    auto ctx = renderer::gl::EglSurfacelessContext::create({});
    if (!ctx) return state.SkipWithError("no EGL context");
    auto device = renderer::gl::GlDevice::create({});
    if (!device) return state.SkipWithError("no GL device");
    auto target = (*device)->create_render_target({W, H, renderer::PixelFormat::Srgba8, false});
    if (!target) return state.SkipWithError("no render target");
    auto small = (*device)->create_render_target({1, 1, renderer::PixelFormat::Srgba8, false});
    if (!small) return state.SkipWithError("no render target");
    const bool reserved = state.range(0) != 0;
    const ScratchDir scratch{std::filesystem::temp_directory_path() / ("tzn-capture-main-" + std::to_string(::getpid()))};
    const std::filesystem::path& dir = scratch.path;
    std::vector<std::function<void()>> handed;
    renderer::CaptureQueue queue([&handed](std::function<void()> job) { handed.push_back(std::move(job)); });
    double start_ms = 0.0, map_ms = 0.0, release_ms = 0.0;
    using Clock = std::chrono::steady_clock;
    const auto ms = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
    float shade = 0.0f;
    for (auto _ : state) {
        auto spare = renderer::read_target(**device, *small);
        benchmark::DoNotOptimize(spare);
        if (reserved) (*device)->reserve_readback(W, H);
        // A frame drawn into the target just before, as in a run: the job's encode in between
        // has left the caches cold, as the run's frames leave them warm.
        shade = shade > 0.9f ? 0.0f : shade + 0.1f;
        (*device)->begin_pass({*target, W, H, std::array<float, 4>{shade, 0.5f, 0.25f, 1.0f}, std::nullopt});
        (*device)->end_pass();
        (*device)->finish();
        const auto t0 = Clock::now();
        auto done = queue.request(**device, *target, dir / "capture.png");
        const auto t1 = Clock::now();
        (*device)->finish();
        const auto t2 = Clock::now();
        queue.poll(**device, false);
        const auto t3 = Clock::now();
        if (handed.size() != 1) {
            handed.clear();  // a job left unrun would keep the queue waiting for its buffer
            return state.SkipWithError("the readback was not handed off");
        }
        handed.front()();
        handed.clear();
        if (!done.get()) return state.SkipWithError("the capture was not written");
        const auto t4 = Clock::now();
        queue.poll(**device, false);
        const auto t5 = Clock::now();
        if (queue.mapped() != 0) return state.SkipWithError("the pixel buffer was not given back");
        start_ms += ms(t0, t1);
        map_ms += ms(t2, t3);
        release_ms += ms(t4, t5);
        state.SetIterationTime((ms(t0, t1) + ms(t2, t3) + ms(t4, t5)) / 1e3);
    }
    state.counters["start_ms"] = benchmark::Counter(start_ms, benchmark::Counter::kAvgIterations);
    state.counters["map_ms"] = benchmark::Counter(map_ms, benchmark::Counter::kAvgIterations);
    state.counters["release_ms"] = benchmark::Counter(release_ms, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_CaptureMainThread2560x1440)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Floor of the main thread's share: the frame's bytes copied once into a buffer already there.
void BM_CaptureFloorMemcpy2560x1440(benchmark::State& state) {
    const auto& src = frame().pixels;
    std::vector<std::uint8_t> dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CaptureFloorMemcpy2560x1440)->Unit(benchmark::kMillisecond);

// The I/O pool's share, as the capture queue's job does it: the rows copied out of the mapped
// buffer (bottom up, as GL leaves them), then encoded and written through the atomic write.
void BM_CaptureEncodeWrite2560x1440(benchmark::State& state) {
    state.counters["threads"] = static_cast<double>(platform::available_processors());
    const auto& img = frame();
    const std::size_t row = std::size_t{W} * 4;
    // The frame stored bottom up, so the view's rows come out top to bottom as the frame's.
    std::vector<std::uint8_t> gl_rows(img.pixels.size());
    for (std::uint32_t y = 0; y < H; ++y)
        std::memcpy(gl_rows.data() + (H - 1 - y) * row, img.pixels.data() + y * row, row);
    const renderer::MappedReadback mapped{gl_rows.data() + (H - 1) * row, -static_cast<std::ptrdiff_t>(row), W, H};
    if (mapped.copy() != img) return state.SkipWithError("the mapped rows do not give the frame back");
    const auto dir = std::filesystem::temp_directory_path() / ("tzn-capture-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = dir / "capture.png";
    for (auto _ : state) {
        const base::Status s = renderer::image::save_png_strips(path, mapped.copy());
        if (!s) {
            state.SkipWithError(s.error().message.c_str());
            break;
        }
    }
    state.counters["png_mb"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_CaptureEncodeWrite2560x1440)->Unit(benchmark::kMillisecond);

// What the checks that read a capture pay for it: the strip writer's file of the frame decoded
// by the strict reader, on one thread, from memory.
void BM_CaptureDecode2560x1440(benchmark::State& state) {
    const auto& img = frame();
    renderer::image::PngStrips strips(img);
    renderer::image::run_tasks(platform::available_processors(), strips.strip_count(),
                               [&](std::size_t i) { strips.encode_strip(i); });
    const auto png = strips.finish();
    if (!png) return state.SkipWithError(png.error().c_str());
    for (auto _ : state) {
        auto decoded = renderer::image::decode_png(*png);
        if (!decoded) return state.SkipWithError(decoded.error().message.c_str());
        benchmark::DoNotOptimize(decoded->pixels.data());
    }
    if (renderer::image::decode_png(*png) != img) state.SkipWithError("the decoded frame differs");
    state.counters["png_mb"] = static_cast<double>(png->size()) / 1e6;
}
BENCHMARK(BM_CaptureDecode2560x1440)->Unit(benchmark::kMillisecond);

// The single-threaded libpng writer alone, in memory (level 6, adaptive filters).
void BM_CaptureLibpngEncode2560x1440(benchmark::State& state) {
    const auto& img = frame();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto png = renderer::image::encode_png(img);
        if (!png) return state.SkipWithError(png.error().message.c_str());
        bytes = png->size();
        benchmark::DoNotOptimize(png->data());
    }
    state.counters["png_mb"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_CaptureLibpngEncode2560x1440)->Unit(benchmark::kMillisecond);

// Floor of the I/O pool's share: one zlib deflate of the raw pixels (no row filters, no PNG
// framing) on one thread at the level argument.
void BM_CaptureFloorDeflate2560x1440(benchmark::State& state) {
    const auto& src = frame().pixels;
    std::vector<std::uint8_t> out(compressBound(static_cast<uLong>(src.size())));
    uLongf n = 0;
    for (auto _ : state) {
        n = static_cast<uLongf>(out.size());
        const int level = static_cast<int>(state.range(0));
        if (compress2(out.data(), &n, src.data(), static_cast<uLong>(src.size()), level) != Z_OK)
            return state.SkipWithError("compress2 failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["deflate_mb"] = static_cast<double>(n) / 1e6;
}
BENCHMARK(BM_CaptureFloorDeflate2560x1440)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond);

// The same floor spread as the strip writer spreads its work: 256 KiB pieces of the raw pixels
// deflated independently at level 1 on as many threads (no filters, no priming, no framing).
void BM_CaptureFloorDeflatePieces2560x1440(benchmark::State& state) {
    const auto& src = frame().pixels;
    constexpr std::size_t PIECE = 262144;
    const std::size_t pieces = (src.size() + PIECE - 1) / PIECE;
    std::vector<std::vector<std::uint8_t>> out(pieces, std::vector<std::uint8_t>(compressBound(PIECE)));
    const std::size_t threads = platform::available_processors();
    std::atomic<bool> failed{false};
    for (auto _ : state) {
        renderer::image::run_tasks(threads, pieces, [&](std::size_t i) {
            const std::size_t at = i * PIECE, n = std::min(PIECE, src.size() - at);
            uLongf len = static_cast<uLongf>(out[i].size());
            if (compress2(out[i].data(), &len, src.data() + at, static_cast<uLong>(n), 1) != Z_OK) failed = true;
        });
        if (failed) return state.SkipWithError("compress2 failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["threads"] = static_cast<double>(threads);
}
BENCHMARK(BM_CaptureFloorDeflatePieces2560x1440)->Unit(benchmark::kMillisecond);

}  // namespace
