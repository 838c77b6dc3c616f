// The agent bridge's costs beside their floors: a `status` round trip through a headless app on
// empty frames beside a bare loopback TCP echo of the same line and the same hand-over to a
// spinning thread and back without the bridge's work; a 1280 x 720 capture written to files
// with 1 or 4 workers beside libpng and libturbojpeg encoding the same frame in memory on one
// thread, and beside the capture's bytes written durably one file after the other; what
// `view.capture` and its read-back callback cost the main thread beside the system calls they
// cannot avoid; the bridge's systems on a frame with nothing to do.
#include <unistd.h>

#include <csetjmp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <png.h>
#include <zlib.h>
#include <fmt/format.h>

#include "base/channel.hpp"
#include "client/agent_bridge/capture.hpp"
#include "client/agent_bridge/encode.hpp"
#include "client/agent_bridge/hud.hpp"
#include "client/agent_bridge/input.hpp"
#include "client/agent_bridge/plugin.hpp"
#include "client/agent_bridge/queue.hpp"
#include "client/agent_bridge/telemetry.hpp"
#include "client/app/window.hpp"
#include "client/app/window_images.hpp"
#include "engine/app.hpp"
#include "engine/state.hpp"
#include "game/devbridge/registry.hpp"
#include "game/replication/client.hpp"
#include "game/testing/bridge_client.hpp"
#include "platform/atomic_write.hpp"
#include "platform/byte_locks.hpp"
#include "platform/fd.hpp"
#include "platform/files.hpp"
#include "platform/tcp.hpp"

namespace {

namespace ab = client::agent_bridge;

// A folder of its own below the system's temporary folder, removed afterwards.
struct Scratch {
    Scratch() : path(std::filesystem::temp_directory_path() / ("tzn-agent-bench-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path);
    }
    ~Scratch() { std::filesystem::remove_all(path); }
    std::filesystem::path path;
};

void report(benchmark::State& state, std::vector<double> us) {
    if (us.empty()) return;
    const auto trips = game::testing::round_trips(std::move(us));
    state.counters["p50_us"] = trips.p50;
    state.counters["p99_us"] = trips.p99;
}

void BM_StatusRoundTrip(benchmark::State& state) {
    Scratch scratch;
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(scratch.path);
    engine::App app;
    app.init_state(game::replication::ClientState::Disconnected);
    auto ok = ab::install_agent_bridge(app, "bench");
    std::filesystem::current_path(old);
    if (!ok) return state.SkipWithError(ok.error().message.c_str());
    app.update();
    auto info = game::testing::read_endpoint(scratch.path / "target/devtool/bench");
    if (!info) return state.SkipWithError(info.error().message.c_str());
    std::atomic<bool> stop{false};
    // Empty frames, one after another, as fast as they come.
    std::vector<double> frame_us;
    frame_us.reserve(std::size_t{1} << 20);
    std::thread frames([&] {
        while (!stop) {
            const auto f0 = std::chrono::steady_clock::now();
            app.update();
            if (frame_us.size() < frame_us.capacity())
                frame_us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - f0).count());
        }
    });
    auto client = game::testing::BridgeClient::connect(info->addr, info->token);
    std::vector<double> us;
    if (client) {
        for (auto _ : state) {
            auto t = game::testing::timed_request(*client, "status");
            if (!t) {
                state.SkipWithError(t.error().message.c_str());
                break;
            }
            us.push_back(*t);
        }
    } else {
        state.SkipWithError(client.error().message.c_str());
    }
    stop = true;
    frames.join();
    report(state, std::move(us));
    std::sort(frame_us.begin(), frame_us.end());
    if (!frame_us.empty()) {
        state.counters["frames"] = static_cast<double>(frame_us.size());
        state.counters["frame_p99_us"] = frame_us[frame_us.size() * 99 / 100];
        state.counters["frame_max_us"] = frame_us.back();
    }
}
BENCHMARK(BM_StatusRoundTrip)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// Microseconds of each round trip of one status line through a loopback stream to `addr`,
// whose peer answers with as many bytes; the stream shut down at the end.
std::vector<double> echoed_status_lines(benchmark::State& state, const auto& addr) {
    auto stream = platform::TcpStream::connect(addr);
    const std::string line = R"({"id":1,"jsonrpc":"2.0","method":"status","params":{}})" "\n";
    std::vector<double> us;
    if (!stream) {
        state.SkipWithError(stream.error().message.c_str());
        return us;
    }
    std::uint8_t buffer[4096];
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!stream->send_all(line)) break;
        std::size_t got = 0;
        while (got < line.size()) {
            auto n = stream->receive(buffer);
            if (!n || *n == 0) break;
            got += *n;
        }
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    stream->shutdown();
    return us;
}

// The floor: the same request line echoed back by a thread on loopback.
void BM_LoopbackEcho(benchmark::State& state) {
    auto listener = platform::TcpListener::bind_loopback();
    if (!listener) return state.SkipWithError(listener.error().message.c_str());
    std::thread echo([&] {
        auto peer = listener->accept();
        if (!peer) return;
        std::uint8_t buffer[4096];
        for (;;) {
            auto n = peer->receive(buffer);
            if (!n || *n == 0) return;
            if (!peer->send_all(std::span<const std::uint8_t>(buffer, *n))) return;
        }
    });
    std::vector<double> us = echoed_status_lines(state, listener->local());
    echo.join();
    report(state, std::move(us));
}
BENCHMARK(BM_LoopbackEcho)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// The floor of the bridge's own path: the same line over loopback to a serving thread, handed
// through a channel to a thread that spins like the empty frames and takes it there, and the
// reply handed back under a lock, as a call and its reply slot travel; nothing is parsed or run.
void BM_HandOverEcho(benchmark::State& state) {
    auto listener = platform::TcpListener::bind_loopback();
    if (!listener) return state.SkipWithError(listener.error().message.c_str());
    struct Reply {
        std::mutex mutex;
        std::condition_variable ready;
        std::optional<std::string> line;
    };
    Reply reply;
    auto [to_frames, calls] = base::channel<std::string>();
    std::atomic<bool> stop{false};
    std::thread frames([&, calls = std::move(calls)]() mutable {
        while (!stop) {
            auto line = calls.try_recv();
            if (!line) continue;
            {
                std::lock_guard lock(reply.mutex);
                reply.line = std::move(*line);
            }
            reply.ready.notify_one();
        }
    });
    std::thread serving([&, to_frames = std::move(to_frames)]() mutable {
        auto peer = listener->accept();
        if (!peer) return;
        std::uint8_t buffer[4096];
        std::string pending;
        for (;;) {
            auto n = peer->receive(buffer);
            if (!n || *n == 0) return;
            pending.append(reinterpret_cast<const char*>(buffer), *n);
            const auto end = pending.find('\n');
            if (end == std::string::npos) continue;
            if (!to_frames.send(pending.substr(0, end + 1))) return;
            pending.erase(0, end + 1);
            std::unique_lock lock(reply.mutex);
            reply.ready.wait(lock, [&] { return reply.line.has_value(); });
            const std::string out = std::move(*reply.line);
            reply.line.reset();
            lock.unlock();
            if (!peer->send_all(out)) return;
        }
    });
    std::vector<double> us = echoed_status_lines(state, listener->local());
    serving.join();
    stop = true;
    frames.join();
    report(state, std::move(us));
}
BENCHMARK(BM_HandOverEcho)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// A frame with some structure and some noise, as a rendered view has.
renderer::image::Rgba8Image frame_1280x720() {
    renderer::image::Rgba8Image img{1280, 720, std::vector<std::uint8_t>(std::size_t{1280} * 720 * 4)};
    std::mt19937 random(7);
    for (std::uint32_t y = 0; y < 720; ++y)
        for (std::uint32_t x = 0; x < 1280; ++x) {
            std::uint8_t* p = img.pixels.data() + (std::size_t{y} * 1280 + x) * 4;
            p[0] = static_cast<std::uint8_t>(x / 5 + (random() & 7));
            p[1] = static_cast<std::uint8_t>(y / 3 + (random() & 7));
            p[2] = static_cast<std::uint8_t>(200 - y / 4);
            p[3] = 255;
        }
    return img;
}

// The capture written to files with the worker count of the argument, 0 for the capture's own
// choice (the processors of the affinity mask). Wall time, and the CPU time of the whole process
// (every worker's): run it under taskset with as many processors.
void BM_CaptureToFiles(benchmark::State& state) {
    Scratch scratch;
    const auto frame = frame_1280x720();
    std::uint64_t n = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        base::json::Value context = base::json::Value::object();
        context.set("mode", "current");
        ab::encode::EncodeJob job{frame, scratch.path / "captures" / "run" / std::to_string(++n), std::move(context), {}};
        job.workers = static_cast<std::size_t>(state.range(0));
        auto result = ab::encode::encode_capture(std::move(job));
        if (!result) return state.SkipWithError(result.error().c_str());
        bytes = *result->find("total_bytes")->as_u64();
        benchmark::DoNotOptimize(result);
    }
    state.counters["total_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CaptureToFiles)->Arg(0)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

struct PngSink {
    std::vector<std::uint8_t>* out;
    bool failed;
};

// libpng's own writer at the same settings: the fast level and every filter to choose from.
// It reports failure by a long jump; nothing with a destructor lives in this frame.
bool bare_libpng(PngSink* sink, const renderer::image::Rgba8Image& image) {
    png_structp png = png_create_write_struct(
        PNG_LIBPNG_VER_STRING, sink,
        [](png_structp p, png_const_charp) {
            static_cast<PngSink*>(png_get_error_ptr(p))->failed = true;
            png_longjmp(p, 1);
        },
        [](png_structp, png_const_charp) {});
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_set_write_fn(
        png, sink,
        [](png_structp p, png_bytep data, png_size_t length) {
            auto* s = static_cast<PngSink*>(png_get_io_ptr(p));
            s->out->insert(s->out->end(), data, data + length);
        },
        [](png_structp) {});
    png_set_compression_level(png, Z_BEST_SPEED);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < image.height; ++y)
        png_write_row(png, image.pixels.data() + std::size_t{y} * image.width * 4);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// The floor: libpng and libturbojpeg on the same frame, in memory, no files, one thread.
void BM_BarePngAndJpeg(benchmark::State& state) {
    const auto frame = frame_1280x720();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::vector<std::uint8_t> png;
        png.reserve(frame.pixels.size() / 2);
        PngSink sink{&png, false};
        auto jpeg = ab::encode::encode_jpeg(frame);
        if (!bare_libpng(&sink, frame) || !jpeg) return state.SkipWithError("encoding failed");
        bytes = png.size() + jpeg->size();
        benchmark::DoNotOptimize(png);
        benchmark::DoNotOptimize(jpeg);
    }
    state.counters["total_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BarePngAndJpeg)->Unit(benchmark::kMillisecond);

// The floor of the writing: the bytes of one capture (full.png, overview.jpg and a manifest of
// the same size) written durably and private into a fresh capture folder, with nothing encoded.
void BM_DurableWritesFloor(benchmark::State& state) {
    Scratch scratch;
    const auto frame = frame_1280x720();
    auto png = ab::encode::encode_png_fast(frame);
    auto jpeg = ab::encode::encode_jpeg(frame);
    if (!png || !jpeg) return state.SkipWithError("encoding failed");
    base::json::Value context = base::json::Value::object();
    context.set("mode", "current");
    auto sample = ab::encode::encode_capture(ab::encode::EncodeJob{frame, scratch.path / "captures/run/sample", std::move(context), {}});
    if (!sample) return state.SkipWithError(sample.error().c_str());
    const std::string manifest(std::filesystem::file_size(scratch.path / "captures/run/sample/manifest.json"), ' ');
    const auto as_text = [](const std::vector<std::uint8_t>& bytes) {
        return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    };
    std::uint64_t n = 0;
    for (auto _ : state) {
        const std::filesystem::path run = scratch.path / "captures" / "run";
        const std::filesystem::path folder = run / std::to_string(++n);
        for (const auto& f : {scratch.path / "captures", run, folder}) {
            if (!platform::ensure_private_folder(f)) return state.SkipWithError("cannot make the capture folder");
        }
        const std::pair<const char*, std::string_view> files[] = {
            {"full.png", as_text(*png)}, {"overview.jpg", as_text(*jpeg)}, {"manifest.json", manifest}};
        for (const auto& [name, bytes] : files) {
            if (!platform::atomic_write(folder / name, bytes, platform::Durability::Durable, 0600)) {
                return state.SkipWithError("cannot write the capture's files");
            }
        }
    }
}
BENCHMARK(BM_DurableWritesFloor)->Unit(benchmark::kMillisecond);

// The capture queue's files in the scratch folder: the repository marker, a state.json whose
// ticket names this process, and the machine lock file, found through TMPDIR so that the
// machine's own queue is left alone.
struct QueueFolder {
    explicit QueueFolder(const std::filesystem::path& root) : root(root), old_cwd(std::filesystem::current_path()) {
        std::filesystem::create_directories(root / "src/tools/pcq");
        std::filesystem::create_directories(root / "build/pcq");
        put(root / std::string(ab::queue::MARKER), "marker\n");
        put(lock_file(), "");
        const char* tmp = std::getenv("TMPDIR");
        if (tmp) old_tmpdir = tmp;
        ::setenv("TMPDIR", root.c_str(), 1);
        ::unsetenv(std::string(ab::queue::QUEUE_DIR_ENV).c_str());
        std::filesystem::current_path(root);
    }
    ~QueueFolder() {
        std::filesystem::current_path(old_cwd);
        if (old_tmpdir) {
            ::setenv("TMPDIR", old_tmpdir->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }
    static void put(const std::filesystem::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    std::filesystem::path lock_file() const { return root / std::string(ab::queue::LOCK_FILE); }
    std::filesystem::path state_file() const { return root / "build/pcq/state.json"; }
    // A heartbeat of now: the ticket stays fresh however long the run.
    void beat(const std::string& run_id) const {
        const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        put(state_file(), fmt::format(R"({{"tickets":{{"k":{{"bridge_run_id":"{}","bridge_target_pid":{},"hb":{:.3f},)"
                                      R"("kind":"measure","pid":{},"state":"run"}}}}}})",
                                      run_id, ::getpid(), now, ::getpid()));
    }
    std::filesystem::path root;
    std::filesystem::path old_cwd;
    std::optional<std::string> old_tmpdir;
};

// `view.capture` on a headless app with a 1280 x 720 window's facts, then its read-back callback
// with the frame, as the window delivers it. Timed: the request and the callback, on the main
// thread; untimed: the copy of the frame handed over and the wait for the encoder to settle.
void BM_CaptureMainThread(benchmark::State& state) {
    Scratch scratch;
    QueueFolder queue(scratch.path);
    engine::App app;
    app.init_state(game::replication::ClientState::Disconnected);
    auto ok = ab::install_agent_bridge(app, "capture");
    if (!ok) return state.SkipWithError(ok.error().message.c_str());
    app.insert_resource(client::app::PrimaryWindow{});
    app.insert_resource(client::app::PresentedSize{1280, 720});
    app.update();
    engine::World& w = app.world();
    const auto frame = frame_1280x720();
    const base::json::Value params = [] {
        base::json::Value v = base::json::Value::object();
        v.set("admission", "k");
        return v;
    }();
    std::vector<double> request_us, callback_us, total_us;
    for (auto _ : state) {
        queue.beat(w.resource<ab::Bridge>().run_id);
        renderer::image::Rgba8Image image = frame;
        const auto t0 = std::chrono::steady_clock::now();
        auto started = game::devbridge::dispatch_bridge_method(w, "view.capture", params);
        const auto t1 = std::chrono::steady_clock::now();
        if (!started) return state.SkipWithError(started.error().message.c_str());
        auto& pending = w.resource_mut<client::app::WindowImageRequests>().pending;
        if (pending.size() != 1) return state.SkipWithError("view.capture asked for no read-back");
        client::app::CapturedImage on_image = std::move(pending.front());
        pending.clear();
        const auto t2 = std::chrono::steady_clock::now();
        on_image(w, std::move(image));
        const auto t3 = std::chrono::steady_clock::now();
        // The encoder's files, waited for so that the next request finds the slot free.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (w.resource<ab::Bridge>().active_capture) {
            if (std::chrono::steady_clock::now() > deadline) return state.SkipWithError("no capture result in 60 s");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ab::capture::poll_capture_results(w);
        }
        const auto& ops = w.resource<ab::Bridge>().operations;
        if (ops.empty() || ops.rbegin()->second.state != "succeeded") return state.SkipWithError("the capture failed");
        const double request = std::chrono::duration<double, std::micro>(t1 - t0).count();
        const double callback = std::chrono::duration<double, std::micro>(t3 - t2).count();
        request_us.push_back(request);
        callback_us.push_back(callback);
        total_us.push_back(request + callback);
        state.SetIterationTime((request + callback) / 1e6);
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    if (total_us.empty()) return;
    state.counters["request_us"] = median(request_us);
    state.counters["callback_us"] = median(callback_us);
    state.counters["max_us"] = *std::max_element(total_us.begin(), total_us.end());
}
BENCHMARK(BM_CaptureMainThread)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(40);

// The floor: the system calls the request and the callback cannot do without, bare: open the
// lock file, lock a byte, read state.json, unlock and close; start an encoder thread and let it go.
void BM_CaptureMainThreadFloor(benchmark::State& state) {
    Scratch scratch;
    QueueFolder queue(scratch.path);
    queue.beat("run");
    std::atomic<int> finished{0};
    int started = 0;
    for (auto _ : state) {
        auto fd = platform::open_existing_lock_file(queue.lock_file());
        if (!fd) return state.SkipWithError(fd.error().message.c_str());
        auto locked = platform::try_lock_byte(fd->get(), 1);
        if (!locked || !*locked) return state.SkipWithError("the lock byte is not free");
        auto text = platform::read_file(queue.state_file(), ab::queue::MAX_STATE_BYTES);
        if (!text) return state.SkipWithError(text.error().message.c_str());
        benchmark::DoNotOptimize(text);
        platform::unlock_byte(fd->get(), 1);
        fd->reset();
        std::thread([&finished] { finished.fetch_add(1); }).detach();
        ++started;
    }
    // The threads touch `finished`: none may outlive it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (finished.load() < started && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (finished.load() < started) state.SkipWithError("the floor's threads did not end in 60 s");
}
BENCHMARK(BM_CaptureMainThreadFloor)->Unit(benchmark::kMicrosecond);

// The bridge's per-frame systems with no call queued, no capture and no override.
void BM_IdleBridgeSystems(benchmark::State& state) {
    Scratch scratch;
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(scratch.path);
    engine::App app;
    app.init_state(game::replication::ClientState::Disconnected);
    auto ok = ab::install_agent_bridge(app, "idle");
    std::filesystem::current_path(old);
    if (!ok) return state.SkipWithError(ok.error().message.c_str());
    app.update();
    engine::World& w = app.world();
    for (auto _ : state) {
        ab::input::input_ack_system(w);
        ab::capture::poll_capture_results(w);
        ab::telemetry::record_frame_telemetry(w);
        ab::pump_bridge_calls(w);
        ab::hud::hud_override_system(w);
    }
}
BENCHMARK(BM_IdleBridgeSystems)->Unit(benchmark::kMicrosecond);

}  // namespace
