/*
 * Times four operations of the voxel core: the nearest-anchor lookup, a DRR round, a schedule tick
 * and the encoding of a tops reply. Inputs come from fixed seeds or plain formulas, so repeated
 * runs of one build measure the same work. Results pass through DoNotOptimize, which keeps the
 * compiler from removing the measured calls.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "voxel_core/schedule/drr.hpp"
#include "voxel_core/schedule/schedule.hpp"
#include "voxel_core/tops/tops.hpp"
#include "voxel_core/world/sim_level.hpp"

namespace {

using namespace voxel_core;

// Equal positions are dropped after the sort, so the result can hold fewer than n anchors.
std::vector<world::ColumnPos> scattered_anchors(std::size_t n) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::int32_t> coord(-400, 400);
    std::vector<world::ColumnPos> v;
    for (std::size_t i = 0; i < n; ++i) {
        v.push_back({coord(rng), coord(rng)});
    }
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
}

void BM_NearestAnchor64(benchmark::State& state) {
    const auto anchors = scattered_anchors(64);
    std::mt19937 rng(11);
    std::uniform_int_distribution<std::int32_t> coord(-500, 500);
    std::vector<world::ColumnPos> queries(4096);
    for (auto& q : queries) {
        q = {coord(rng), coord(rng)};
    }
    std::size_t i = 0;
    for (auto _ : state) {
        // The mask wraps the index without a division and needs a power-of-two query count: 4096 &
        // 4095 is 0.
        benchmark::DoNotOptimize(world::nearest_anchor(anchors, queries[i++ & 4095]));
    }
}
BENCHMARK(BM_NearestAnchor64);

// One round over 10 000 queued items spread over 7 work regions, unit costs.
void BM_DrrRound10000x7(benchmark::State& state) {
    std::mt19937 rng(3);
    std::vector<std::uint32_t> labels(10000);
    for (auto& l : labels) {
        l = static_cast<std::uint32_t>(rng() % 7);
    }
    std::vector<std::uint8_t> picked(labels.size());
    // Lives across iterations, so whatever a round leaves in it carries into the next; only picked
    // is cleared each time.
    fluid::Drr drr;
    for (auto _ : state) {
        std::fill(picked.begin(), picked.end(), 0);
        std::uint64_t taken = 0;
        fluid::drr_round(
            drr, 4096, labels, [&](std::size_t i) { return fluid::DrrEstimate{labels[i], 1, 0}; },
            [&](std::size_t) {
                ++taken;
                return std::uint64_t{1};
            },
            picked);
        benchmark::DoNotOptimize(taken);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(labels.size()));
}
BENCHMARK(BM_DrrRound10000x7);

// The due-item pick of one tick over 10 000 due items in 7 separate regions.
void BM_ScheduleTick10000x7(benchmark::State& state) {
    std::vector<world::ColumnPos> anchors;
    for (std::int32_t r = 0; r < 7; ++r) {
        anchors.push_back({r * 100, 0});
    }
    const std::vector<std::uint32_t> labels{0, 1, 2, 3, 4, 5, 6};
    const schedule::ScheduleLevels levels{true, 8, anchors, labels};
    std::vector<schedule::BlockEvent> events;
    std::vector<schedule::DueItem> out;
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration ticks a newly filled schedule, and the filling stays outside the measured
        // time.
        schedule::Schedule s;
        for (std::int32_t i = 0; i < 10000; ++i) {
            // No chunk and cell pair repeats: 35 items in a row cover 7 regions of 5 chunks, then
            // the cell number rises. Item 37 lands in region 2, chunk x 200, cell 1.
            const std::int32_t region = i % 7;
            s.push(ChunkPos{region * 100 + (i / 7) % 5, 0, 0}, static_cast<std::uint16_t>(i / 35),
                   schedule::DueItemKind::Fire, 10);
        }
        state.ResumeTiming();
        s.tick(events, nullptr, levels, 1, 10, out);
        benchmark::DoNotOptimize(out.size());
    }
}
BENCHMARK(BM_ScheduleTick10000x7);

void BM_TopsReplyEncode(benchmark::State& state) {
    tops::Tops t{};
    for (std::uint32_t j = 0; j < t.size(); ++j) {
        const std::uint32_t x = j & 31u, z = j >> 5;
        // The casts keep the subtraction signed. For j = 37, x is 5 and z is 1: 60 + 38 % 11 - 0 =
        // 65.
        t[j] = 60 + static_cast<std::int32_t>((x * 7 + z * 3) % 11) - static_cast<std::int32_t>(z / 4);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(tops::encode_tops_payload(t));
    }
    // Counts a fixed 1024 bytes per encode, whatever length the payload has.
    state.SetBytesProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_TopsReplyEncode);

}  // namespace
