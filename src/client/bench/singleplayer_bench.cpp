// Single player: the real server from spawn to its "listening on" line on a new terrain-v5
// world, and the worlds listing over 200 worlds.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <fstream>
#include <thread>

#include <unistd.h>

#include "client/singleplayer/local_server.hpp"
#include "client/singleplayer/store.hpp"
#include "platform/paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace client::singleplayer;

fs::path bench_dir(std::string_view name) {
    const fs::path p = fs::temp_directory_path() / fmt::format("tzn-sp-bench-{}-{}", name, ::getpid());
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

// The server of this build tree: bench/ sits beside src/.
fs::path server_program() {
    auto self = platform::executable_path();
    return self ? self->parent_path().parent_path() / "src" / "server" / "server" : fs::path();
}

void BM_StartToReady(benchmark::State& state) {
    const fs::path program = server_program();
    if (!fs::exists(program)) {
        state.SkipWithError("no server program in this build tree");
        return;
    }
    const fs::path root = bench_dir("ready");
    int n = 0;
    for (auto _ : state) {
        auto folder = create_world(root, fmt::format("World {}", n++), 42);
        if (!folder) {
            state.SkipWithError(folder.error().message.c_str());
            break;
        }
        LocalServerLaunch l;
        l.program = program;
        l.folder = *folder;
        l.world_name = "bench";
        l.seed = 42;
        auto server = launch_server_process(l);
        if (!server) {
            state.SkipWithError(server.error().message.c_str());
            break;
        }
        PollResult r = PollPending{};
        while (std::holds_alternative<PollPending>(r)) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            r = poll_local_server(*server, Clock::now());
        }
        const auto ready = std::chrono::duration<double>(Clock::now() - server->started).count();
        state.SetIterationTime(ready);
        if (std::holds_alternative<PollFailed>(r)) {
            state.SkipWithError(std::get<PollFailed>(r).reason.c_str());
            break;
        }
        server->close_stdin();
        for (int i = 0; i < 3000 && !server->poll_exit(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        server->reap();
    }
    fs::remove_all(root);
}
BENCHMARK(BM_StartToReady)->UseManualTime()->Iterations(1)->Repetitions(10)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

// 200 worlds, each with its record, level file, one region file and a picture.
void BM_ListWorlds200(benchmark::State& state) {
    const fs::path root = bench_dir("list");
    const std::string region(64 * 1024, 'r'), picture(12 * 1024, 'j');
    for (int i = 0; i < 200; ++i) {
        const fs::path w = root / fmt::format("world-{}", i);
        fs::create_directories(w / "region");
        std::ofstream(w / "client.json") << fmt::format(
            R"({{"created": 1, "format": 1, "last_played": {}, "mode": "creative", "name": "World {}", "play_s": 60, "seed": {}}})",
            1700000000 + i * 37 % 200, i, i);
        std::ofstream(w / "level.json") << fmt::format(R"({{"seed": {}, "worldgen": "terrain-v5"}})", i);
        std::ofstream(w / "region" / "r.0.0.bin") << region;
        std::ofstream(w / "thumb.jpg") << picture;
    }
    for (auto _ : state) {
        auto rows = list_worlds(root);
        benchmark::DoNotOptimize(rows);
        if (rows.size() != 200) state.SkipWithError("the listing lost worlds");
    }
    fs::remove_all(root);
}
BENCHMARK(BM_ListWorlds200)->Unit(benchmark::kMillisecond);

}  // namespace
