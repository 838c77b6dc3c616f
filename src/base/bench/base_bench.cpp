/*
 * Measures the throughput of the base hashes and of JSON reading and writing. Each benchmark
 * builds its input before the timed loop, so only the call under test and the release of its
 * result are timed. Inputs come from generators with fixed seeds, so runs work on the same data
 * and can be compared. Iterations times input or output size gives the bytes per second.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/hash.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"

namespace {

std::vector<std::uint8_t> noise(std::size_t n) {
    base::SplitMix64 rng(42);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) b = static_cast<std::uint8_t>(rng.next());
    return v;
}

void BM_Crc32(benchmark::State& state) {
    const auto data = noise(static_cast<std::size_t>(state.range(0)));
    // DoNotOptimize makes the result count as used; without it the compiler could drop the whole
    // call.
    for (auto _ : state) benchmark::DoNotOptimize(base::crc32(data));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc32)->Arg(64)->Arg(4096)->Arg(1 << 20);

void BM_Fnv1a64(benchmark::State& state) {
    const auto data = noise(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(base::fnv1a64(data));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Fnv1a64)->Arg(64)->Arg(4096)->Arg(1 << 20);

void BM_SipHash13(benchmark::State& state) {
    const auto data = noise(static_cast<std::size_t>(state.range(0)));
    const base::SipKey key{1, 2};
    for (auto _ : state) benchmark::DoNotOptimize(base::siphash13(key, data));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SipHash13)->Arg(16)->Arg(4096);

// A settings-like document of about 100 KB: objects of mixed fields in an array.
base::json::Value sample_document() {
    base::json::Value root = base::json::Value::object();
    root.set("version", 3);
    // A reference to the array inside root, so the items pushed below land in the returned
    // document.
    base::json::Value& items = root.set("items", base::json::Value::array());
    base::SplitMix64 rng(7);
    for (int i = 0; i < 370; ++i) {
        base::json::Value item = base::json::Value::object();
        item.set("id", static_cast<std::uint64_t>(rng.next()));
        item.set("name", "item number " + std::to_string(i));
        item.set("scale", static_cast<float>(rng.next() % 10000) / 97.0F);
        // Dividing by 7 mostly leaves fractions that do not end, so number formatting and parsing
        // meet long decimals and not just short ones.
        item.set("weight", static_cast<double>(rng.next() % 100000) / 7.0);
        item.set("flags", base::json::Value(base::json::Array{true, false, i % 3 == 0}));
        // Mixes signs and digit counts: i = 0 gives -350, 0, 0 and i = 369 gives 19, 738, -369.
        item.set("pos", base::json::Value(base::json::Array{static_cast<std::int64_t>(i) - 350, i * 2, -i}));
        items.push_back(std::move(item));
    }
    return root;
}

void BM_JsonRead(benchmark::State& state) {
    const std::string text = base::json::to_json_text(sample_document());
    for (auto _ : state) {
        // The parsed document is destroyed at the end of each pass, so freeing its tree is part of
        // the measured time.
        auto doc = base::json::parse(text);
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["doc_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_JsonRead);

void BM_JsonWrite(benchmark::State& state) {
    const auto doc = sample_document();
    // Outlives the loop because the size is known only after writing; the document never changes,
    // so the last size stands for every pass.
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = base::json::to_json_text(doc);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["doc_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_JsonWrite);

}  // namespace
