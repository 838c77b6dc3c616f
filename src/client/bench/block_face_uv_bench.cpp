// The processor's block face mapping over points on every face direction of a field of
// blocks, untiled and tiled (planks), one point at a time and over the whole span (by the
// widest vector loop the processor runs and by the baseline's), beside its floor: the plain
// world-axis scale mapping the chunk shader used before (the face axes times the layer's
// scale) on the same points, likewise one at a time and into an array, and the floor with the
// plane hashes alone.
#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "client/materials/block_face_uv.hpp"

namespace {

using client::materials::FacePoint;
using client::materials::FaceUv;
using client::materials::SpanPath;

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
    // A caller reads the layer's scale and flags from its table: the compiler may keep them in
    // registers over the loop but cannot fold them in.
    benchmark::DoNotOptimize(scale);
    benchmark::DoNotOptimize(flags);
    for (auto _ : state) {
        for (const FacePoint& p : pts) {
            FaceUv uv = client::materials::block_face_uv(p, scale, flags);
            benchmark::DoNotOptimize(uv);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pts.size()));
}

void run_span(benchmark::State& state, float scale, std::uint32_t flags, SpanPath path) {
    if (!client::materials::span_path_available(path)) {
        state.SkipWithError("this processor lacks the loop");
        return;
    }
    const auto& pts = points();
    std::vector<FaceUv> out(pts.size());
    for (auto _ : state) {
        client::materials::block_face_uv(pts, scale, flags, out, path);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pts.size()));
}

void BM_BlockFaceUvUntiled(benchmark::State& state) { run_mapping(state, 0.5f, 0x3u); }
void BM_BlockFaceUvPlanks(benchmark::State& state) { run_mapping(state, 0.6875f, 0xB00C0u); }
// Tiled with columns: the u shift snaps to whole tile columns.
void BM_BlockFaceUvBricks(benchmark::State& state) { run_mapping(state, 1.0f, 0x905C0u); }
// The widest loop the processor runs (what callers get), and the baseline's four lanes.
void BM_BlockFaceUvSpanUntiled(benchmark::State& state) { run_span(state, 0.5f, 0x3u, SpanPath::widest); }
void BM_BlockFaceUvSpanPlanks(benchmark::State& state) { run_span(state, 0.6875f, 0xB00C0u, SpanPath::widest); }
void BM_BlockFaceUvSpanUntiledSse2(benchmark::State& state) { run_span(state, 0.5f, 0x3u, SpanPath::sse2); }
void BM_BlockFaceUvSpanPlanksSse2(benchmark::State& state) { run_span(state, 0.6875f, 0xB00C0u, SpanPath::sse2); }

// The face axes of the world point times the scale, no window, offsets or variation.
FaceUv plain_scale(const FacePoint& p, float scale) {
    if (p.normal[0] != 0) return {p.point[2] * scale, -p.point[1] * scale};
    if (p.normal[1] != 0) return {p.point[0] * scale, p.point[2] * scale};
    return {p.point[0] * scale, -p.point[1] * scale};
}

// A floor, one point at a time as the one-point mapping is measured: map is inlined into the
// loop as the header's mapping is.
template <class Map>
void run_floor(benchmark::State& state, Map map) {
    const auto& pts = points();
    float scale = 0.5f;
    benchmark::DoNotOptimize(scale);
    for (auto _ : state) {
        for (const FacePoint& p : pts) {
            FaceUv uv = map(p, scale);
            benchmark::DoNotOptimize(uv);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pts.size()));
}

void BM_BlockFaceUvFloorPlainScale(benchmark::State& state) { run_floor(state, plain_scale); }

// The floor plus only the two plane hashes that every point of every layer needs (its plane
// index from the coordinate along the axis, hashed with the face's words), added to (u, v): what
// no exact one-point mapping can drop, to weigh the mapping's distance from the floor against.
void BM_BlockFaceUvFloorPlusPlaneHashes(benchmark::State& state) {
    using namespace client::materials;
    using namespace client::materials::face_uv_detail;
    run_floor(state, [](const FacePoint& p, float scale) {
        FaceUv uv = plain_scale(p, scale);
        const int axis = p.normal[0] != 0 ? 0 : p.normal[1] != 0 ? 1 : 2;
        const auto plane = static_cast<std::uint32_t>(floor_int(p.point[axis] + 0.5f));
        const auto face = static_cast<std::uint32_t>(axis + 1);
        uv.u += unit(pcg((face * FACE_MIX_A) ^ (plane * FACE_MIX_B)));
        uv.v += unit(pcg((plane * FACE_MIX_A) ^ (face * FACE_MIX_B + FACE_MIX_C)));
        return uv;
    });
}

// The floor into an array, as the span mapping is measured.
void BM_BlockFaceUvFloorPlainScaleSpan(benchmark::State& state) {
    const auto& pts = points();
    std::vector<FaceUv> out(pts.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < pts.size(); ++i) out[i] = plain_scale(pts[i], 0.5f);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pts.size()));
}

BENCHMARK(BM_BlockFaceUvUntiled);
BENCHMARK(BM_BlockFaceUvPlanks);
BENCHMARK(BM_BlockFaceUvBricks);
BENCHMARK(BM_BlockFaceUvSpanUntiled);
BENCHMARK(BM_BlockFaceUvSpanPlanks);
BENCHMARK(BM_BlockFaceUvSpanUntiledSse2);
BENCHMARK(BM_BlockFaceUvSpanPlanksSse2);
BENCHMARK(BM_BlockFaceUvFloorPlainScale);
BENCHMARK(BM_BlockFaceUvFloorPlusPlaneHashes);
BENCHMARK(BM_BlockFaceUvFloorPlainScaleSpan);

}  // namespace
