// The processor's block face mapping over points on every face direction of a field of
// blocks, untiled and tiled (planks), beside its floor: the plain world-axis scale mapping
// the chunk shader used before (the face axes times the layer's scale) on the same points.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "client/materials/block_face_uv.hpp"

namespace {

using client::materials::FaceUv;

struct FacePoint {
    std::array<float, 3> point;
    std::array<std::int32_t, 3> normal;
    std::array<std::int32_t, 3> cell;
};

const std::vector<FacePoint>& points() {
    static const std::vector<FacePoint> all = [] {
        const std::int32_t dirs[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
        std::vector<FacePoint> out;
        std::uint32_t seed = 7u;
        for (int i = 0; i < 4096; ++i) {
            const auto& n = dirs[i % 6];
            FacePoint p{};
            for (int a = 0; a < 3; ++a) {
                seed = seed * 1664525u + 1013904223u;
                const std::int32_t cell = static_cast<std::int32_t>(seed >> 20) - 2048;
                p.cell[a] = cell;
                p.normal[a] = n[a];
                const float across = static_cast<float>((seed >> 4) & 0xFFFF) / 65536.0f;
                p.point[a] = n[a] > 0 ? float(cell + 1) : n[a] < 0 ? float(cell) : float(cell) + across;
            }
            out.push_back(p);
        }
        return out;
    }();
    return all;
}

void run_mapping(benchmark::State& state, float scale, std::uint32_t flags) {
    const auto& pts = points();
    for (auto _ : state) {
        for (const FacePoint& p : pts) {
            FaceUv uv = client::materials::block_face_uv(p.point, p.normal, p.cell, scale, flags);
            benchmark::DoNotOptimize(uv);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pts.size()));
}

void BM_BlockFaceUvUntiled(benchmark::State& state) { run_mapping(state, 0.5f, 0x3u); }
void BM_BlockFaceUvPlanks(benchmark::State& state) { run_mapping(state, 0.6875f, 0xB00C0u); }

// The floor: the face axes of the world point times the scale, no window, offsets or variation.
void BM_BlockFaceUvFloorPlainScale(benchmark::State& state) {
    const auto& pts = points();
    const float scale = 0.5f;
    for (auto _ : state) {
        for (const FacePoint& p : pts) {
            FaceUv uv;
            if (p.normal[0] != 0) {
                uv = {p.point[2] * scale, -p.point[1] * scale};
            } else if (p.normal[1] != 0) {
                uv = {p.point[0] * scale, p.point[2] * scale};
            } else {
                uv = {p.point[0] * scale, -p.point[1] * scale};
            }
            benchmark::DoNotOptimize(uv);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pts.size()));
}

BENCHMARK(BM_BlockFaceUvUntiled);
BENCHMARK(BM_BlockFaceUvPlanks);
BENCHMARK(BM_BlockFaceUvFloorPlainScale);

}  // namespace
