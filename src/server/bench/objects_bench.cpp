// Opening a world's objects.json with many placed objects: crates packed into one chunk, and a
// floor of crates one layer thick over 64 chunks. Each saved object is checked against the
// ones loaded before it, so this is what start-up pays for a crowded world.
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "server/persistence/object_store.hpp"

namespace {

using namespace server::persistence;

// Crates on every cell of `layers` layers of `chunks_x` by `chunks_z` chunks from the origin.
std::string crates_text(std::int32_t chunks_x, std::int32_t chunks_z, std::int32_t layers) {
    ObjectsFile file;
    std::uint64_t id = 1;
    for (std::int32_t y = 0; y < layers; ++y)
        for (std::int32_t z = 0; z < chunks_z * 32; ++z)
            for (std::int32_t x = 0; x < chunks_x * 32; ++x) file.records.push_back({id++, 0, {x, 65 + y, z}, 0, 0});
    file.next_id = id;
    return objects_json_text(file);
}

void load(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        WorldObjects objects;
        ObjectState object_state;
        auto ok = load_objects_text("objects.json", text, objects, object_state);
        if (!ok) state.SkipWithError(ok.error().message.c_str());
        benchmark::DoNotOptimize(objects.by_id.size());
    }
}

void BM_LoadObjectsOneChunk(benchmark::State& state) {
    static const std::string text = crates_text(1, 1, 8);  // 8192 crates
    load(state, text);
}
BENCHMARK(BM_LoadObjectsOneChunk)->Unit(benchmark::kMillisecond);

void BM_LoadObjectsFloor(benchmark::State& state) {
    static const std::string text = crates_text(8, 8, 1);  // 65536 crates
    load(state, text);
}
BENCHMARK(BM_LoadObjectsFloor)->Unit(benchmark::kMillisecond);

}  // namespace
