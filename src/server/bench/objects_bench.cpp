// Opening a world's objects.json with many placed objects: crates packed into one chunk, and a
// floor of crates one layer thick over 64 chunks. Each saved object is checked against the
// ones loaded before it, so this is what start-up pays for a crowded world. And what one axis
// of a player's move pays for the objects about it when the player stands on such a floor.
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

// A player's swept box on the floor of crates (one layer of 32 x 32 a chunk, so the query
// visits every crate of its chunk), against the same box where a chunk holds a single crate.
void touching(benchmark::State& state, std::int32_t layers) {
    WorldObjects objects;
    ObjectState object_state;
    if (auto ok = load_objects_text("objects.json", crates_text(2, 2, layers), objects, object_state); !ok) {
        state.SkipWithError(ok.error().message.c_str());
        return;
    }
    if (layers == 0) game::objects::place_object_checked(objects, {1, 0, {16, 65, 16}, 0, 0});
    const game::objects::ObjectBox player{{15.7f, 66.0f, 15.7f}, {16.3f, 67.8f, 16.3f}};
    for (auto _ : state) {
        int boxes = 0;
        game::objects::objects_touching_box(objects, player, [&](const game::objects::ObjectBox&) { ++boxes; });
        benchmark::DoNotOptimize(boxes);
    }
}
void BM_TouchingBoxOnAFloorOfCrates(benchmark::State& state) { touching(state, 1); }
void BM_TouchingBoxBesideOneCrate(benchmark::State& state) { touching(state, 0); }
BENCHMARK(BM_TouchingBoxOnAFloorOfCrates)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TouchingBoxBesideOneCrate)->Unit(benchmark::kMicrosecond);

}  // namespace
