#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <vector>

#include "client/materials/block_face_constants.hpp"
#include "client/materials/block_face_uv.hpp"
#include "client/materials/layer_params.hpp"
#include "test_paths.hpp"

namespace client_materials_block_face_uv_test {

namespace {

using namespace client::materials;
using P = std::array<float, 3>;
using I = std::array<std::int32_t, 3>;

constexpr std::uint32_t PLAIN = 0x3, PLANKS = 0xB00C0, BRICKS = 0x905C0, COBBLES = 0xF04C0;

// The plane offsets alone: a scale of 0 leaves only them (untiled flags).
FaceUv offsets(P p, I n, I cell) { return block_face_uv(p, n, cell, 0.0f, PLAIN); }

// Values worked out by hand from the mapping's definition, outside this code: they pin the
// hash constants and the order of the steps, which the shader comparison cannot catch.
TEST(BlockFaceUv, PinnedValues) {
    struct Case {
        P point;
        I normal, cell;
        float scale;
        std::uint32_t flags;
        float u, v;
    } cases[] = {
        {{0.5f, 65.0f, 0.5f}, {0, 1, 0}, {0, 64, 0}, 0.0f, PLAIN, 0x1.b89640p-4f, 0x1.ffff00p-2f},
        {{0.5f, 65.0f, 0.5f}, {0, 1, 0}, {0, 64, 0}, 1.0f, PLAIN, 0x1.3712c8p-1f, 0x1.ffff80p-1f},
        {{5.0f, 66.25f, -3.75f}, {1, 0, 0}, {4, 66, -4}, 0.5f, PLAIN, 0x1.ff70f0p+9f, -0x1.0217f0p+5f},
        {{5.0f, 66.25f, -3.75f}, {-1, 0, 0}, {5, 66, -4}, 0.5f, PLAIN, 0x1.ff70f0p+9f, -0x1.022700p+5f},
        {{3.3f, 65.0f, -7.6f}, {0, 1, 0}, {3, 64, -8}, 0.6875f, PLANKS, 0x1.630fd6p+1f, 0x1.5ed19ap+10f},
        {{-2.2f, 65.0f, 9.9f}, {0, 1, 0}, {-3, 64, 9}, 1.0f, BRICKS, -0x1.ff7a16p+10f, 0x1.4cccc4p+3f},
        {{1.25f, 2.5f, -4.0f}, {0, 0, -1}, {1, 2, -4}, 1.0f, COBBLES, -0x1.414d2ep+0f, -0x1.827b46p+0f},
        {{-0.5f, 10.75f, 3000.25f}, {0, 0, 1}, {-1, 10, 3000}, 0.5f, PLAIN, 0x1.00101ep+10f, -0x1.4fc610p+2f},
    };
    for (const auto& c : cases) {
        const FaceUv got = block_face_uv(c.point, c.normal, c.cell, c.scale, c.flags);
        EXPECT_EQ(got, (FaceUv{c.u, c.v})) << c.point[0] << "," << c.point[1] << "," << c.point[2] << " flags "
                                           << c.flags << ": " << got.u << "," << got.v;
    }
}

// Untiled layers: exactly (U * scale + ou, V * scale + ov), with the face axes of each direction
// and the local coordinates of the cell's 2048-block window.
TEST(BlockFaceUv, UntiledIsScaledLocalPlusThePlaneOffsets) {
    struct Case {
        P point;
        I normal, cell;
        float U, V;
    } cases[] = {
        {{5.0f, 66.25f, 3.75f}, {1, 0, 0}, {4, 66, 3}, 3.75f, -66.25f},
        {{5.0f, 66.25f, 3.75f}, {-1, 0, 0}, {5, 66, 3}, 3.75f, -66.25f},  // the sign does not mirror
        {{2.5f, 65.0f, 7.25f}, {0, 1, 0}, {2, 64, 7}, 2.5f, 7.25f},
        {{2.5f, 64.0f, 7.25f}, {0, -1, 0}, {2, 64, 7}, 2.5f, 7.25f},
        {{2.5f, 9.5f, 4.0f}, {0, 0, 1}, {2, 9, 3}, 2.5f, -9.5f},
        {{2047.5f, 65.0f, 0.5f}, {0, 1, 0}, {2047, 64, 0}, 2047.5f, 0.5f},  // the window's last cell
        {{2048.5f, 65.0f, 0.5f}, {0, 1, 0}, {2048, 64, 0}, 0.5f, 0.5f},     // the next window
        {{-0.5f, 65.0f, -2048.5f}, {0, 1, 0}, {-1, 64, -2049}, 2047.5f, 2047.5f},  // windows round down
    };
    for (const float scale : {0.5f, 0.6875f, 1.0f}) {
        for (const auto& c : cases) {
            const FaceUv o = offsets(c.point, c.normal, c.cell);
            EXPECT_GE(o.u, 0.0f);
            EXPECT_LT(o.u, 1.0f);
            EXPECT_GE(o.v, 0.0f);
            EXPECT_LT(o.v, 1.0f);
            EXPECT_EQ(block_face_uv(c.point, c.normal, c.cell, scale, PLAIN), (FaceUv{c.U * scale + o.u, c.V * scale + o.v}))
                << c.point[0] << "," << c.point[1] << "," << c.point[2] << " scale " << scale;
        }
    }
}

TEST(BlockFaceUv, PlanesShareTheirOffsetsAndNeighboursDoNot) {
    // Two faces of one plane (x = 5, +x) at different cells: the texture runs on across them.
    EXPECT_EQ(offsets({5.0f, 66.5f, 3.5f}, {1, 0, 0}, {4, 66, 3}), offsets({5.0f, 70.25f, -9.5f}, {1, 0, 0}, {4, 70, -10}));
    // The next plane over, and the opposite face of the same plane, get offsets of their own.
    EXPECT_NE(offsets({5.0f, 66.5f, 3.5f}, {1, 0, 0}, {4, 66, 3}), offsets({6.0f, 66.5f, 3.5f}, {1, 0, 0}, {5, 66, 3}));
    EXPECT_NE(offsets({5.0f, 66.5f, 3.5f}, {1, 0, 0}, {4, 66, 3}), offsets({5.0f, 66.5f, 3.5f}, {-1, 0, 0}, {5, 66, 3}));
    // Each face direction of one block its own.
    std::set<std::pair<float, float>> seen;
    for (const I n : {I{1, 0, 0}, I{-1, 0, 0}, I{0, 1, 0}, I{0, -1, 0}, I{0, 0, 1}, I{0, 0, -1}}) {
        const P p{3.5f + 0.5f * float(n[0]), 65.5f + 0.5f * float(n[1]), 3.5f + 0.5f * float(n[2])};
        const FaceUv o = offsets(p, n, {3, 65, 3});
        seen.insert({o.u, o.v});
    }
    EXPECT_EQ(seen.size(), 6u);
}

// Tiled layers: one shift and flip per block of a plane; rows keep v, columns snap the shift.
TEST(BlockFaceUv, TiledLayersShiftAndFlipPerBlock) {
    struct Case {
        std::uint32_t flags;
        float columns;
        bool flips;
    } cases[] = {{PLANKS, 0.0f, true}, {BRICKS, 5.0f, true}, {COBBLES, 4.0f, true}, {0x30340, 3.0f, false}};
    for (const auto& c : cases) {
        std::set<float> shifts;
        int flipped = 0;
        for (std::int32_t x = -8; x < 8; ++x) {
            for (std::int32_t z = -8; z < 8; ++z) {
                const I cell{x, 64, z};
                // Two points in one block: the same variation.
                const P a{float(x) + 0.25f, 65.0f, float(z) + 0.5f}, b{float(x) + 0.75f, 65.0f, float(z) + 0.875f};
                const FaceUv pa = block_face_uv(a, {0, 1, 0}, cell, 1.0f, PLAIN);
                const FaceUv ta = block_face_uv(a, {0, 1, 0}, cell, 1.0f, c.flags);
                const FaceUv pb = block_face_uv(b, {0, 1, 0}, cell, 1.0f, PLAIN);
                const FaceUv tb = block_face_uv(b, {0, 1, 0}, cell, 1.0f, c.flags);
                EXPECT_EQ(ta.v, pa.v);  // every table's tiled layer has rows: no v shift
                const bool flip = (ta.u - tb.u) * (pa.u - pb.u) < 0.0f;
                flipped += flip ? 1 : 0;
                const float r = ta.u - (flip ? -pa.u : pa.u);
                EXPECT_NEAR(tb.u - (flip ? -pb.u : pb.u), r, 1e-3f);  // u near 2048: steps of 2^-13
                EXPECT_GE(r, -1e-3f);
                EXPECT_LT(r, 1.0f + 1e-3f);
                if (c.columns > 0.0f) {
                    EXPECT_NEAR(r * c.columns, std::round(r * c.columns), 5e-3f) << r;
                }
                shifts.insert(std::round(r * 4096.0f));
            }
        }
        EXPECT_GT(shifts.size(), c.columns > 0.0f ? std::size_t(c.columns) - 1 : 200u) << c.flags;
        if (c.flips) {
            EXPECT_GT(flipped, 64) << c.flags;
            EXPECT_LT(flipped, 192) << c.flags;
        } else {
            EXPECT_EQ(flipped, 0) << c.flags;
        }
    }
    // Without rows the row offset is the hash's second word.
    const FaceUv t = tile_variation(0x40, 3.5f, 2.5f, 10.0f, 20.0f, 0.25f);
    EXPECT_NE(t.v, 20.0f);
    EXPECT_EQ(tile_variation(0x40 | 0x10000, 3.5f, 2.5f, 10.0f, 20.0f, 0.25f).v, 20.0f);
}

TEST(BlockFaceUv, KeepTileBitsOffLeavesThePlainMapping) {
    const auto plain = layer_param_table({.stonefix = true, .farpath = false, .grade = true, .blockvar = false});
    for (std::size_t i = 0; i < LAYER_COUNT; ++i) {
        const auto flags = static_cast<std::uint32_t>(plain[i][3]);
        const P p{3.3f, 65.0f, -7.6f};
        EXPECT_EQ(block_face_uv(p, {0, 1, 0}, {3, 64, -8}, plain[i][0], flags),
                  block_face_uv(p, {0, 1, 0}, {3, 64, -8}, plain[i][0], PLAIN))
            << LAYER_NAMES[i];
    }
}

constexpr I DIRS[] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};

// Layers of every kind of mapping: plain, the planks' tiling, bricks' columns, cobbles and
// three flag words of their own.
constexpr struct {
    float scale;
    std::uint32_t flags;
} TEST_LAYERS[] = {{0.5f, PLAIN}, {0.6875f, PLANKS}, {1.0f, BRICKS}, {1.0f, COBBLES}, {0.5f, 0x30340}, {1.0f, 0xC0}, {1.0f, 0x40}};

// A point of a face looking along n, its cell near one of the anchors (the windows' edges, far
// off): one step of the seed for each axis.
FacePoint face_point_near_anchor(std::uint32_t& seed, const I& n) {
    constexpr std::int32_t anchors[] = {0, 5, -1, 2047, 2048, -2049, 12345, -30000, 100000, 1 << 30};
    FacePoint p{};
    for (int a = 0; a < 3; ++a) {
        seed = seed * 1664525u + 1013904223u;
        const std::int32_t cell = anchors[(seed >> 8) % 10] + static_cast<std::int32_t>((seed >> 4) % 16) - 8;
        const float across = static_cast<float>(seed >> 12) / 1048576.0f;
        p.normal[a] = n[a];
        p.cell[a] = cell;
        p.point[a] = n[a] > 0 ? float(cell + 1) : n[a] < 0 ? float(cell) : float(cell) + across;
    }
    return p;
}

// The span form maps four points at a time and sends what its lanes cannot take (planes
// or face coordinates beyond the integers, not-a-number, normals beyond -1..2) to the one-point form: each result
// is the one-point form's, bit for bit, in a run of ordinary groups and groups with one such point,
// over more than one block of points and a count that leaves a remainder.
TEST(BlockFaceUv, SpanMapsAsOnePointAtATime) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const FacePoint odd[] = {
        {{nan, 65.0f, 0.5f}, {0, 1, 0}, {0, 64, 0}},       {{0.5f, inf, 0.5f}, {0, 1, 0}, {0, 64, 0}},
        {{3e9f, 65.0f, 0.5f}, {1, 0, 0}, {0, 64, 0}},      {{-3e9f, 65.0f, 0.5f}, {-1, 0, 0}, {0, 64, 0}},
        {{0.5f, 2.5f, 1e30f}, {0, 0, 1}, {0, 2, 0}},       {{2.5f, 65.0f, 0.5f}, {2, 0, 0}, {2, 64, 0}},
        {{2.5f, 65.0f, 0.5f}, {0, -5, 0}, {2, 64, 0}},     {{2.5f, 65.0f, 0.5f}, {0x7FFFFFFF, 0, 0}, {2, 64, 0}},
        {{2.5f, 65.0f, 0.5f}, {0, 0, 0}, {2, 64, 0}},      {{2.5f, 65.0f, 0.5f}, {1, 1, 1}, {2, 64, 0}},
        {{-0.0f, 0.0f, -0.5f}, {0, 0, -1}, {-1, 0, -1}},   {{2.5f, -nan, 0.5f}, {0, 0, 1}, {2, 0, 0}},
        {{3e9f, 65.0f, 0.5f}, {0, 1, 0}, {0, 64, 0}},      {{0.5f, 65.0f, -3e9f}, {0, 1, 0}, {0, 64, 0}},
    };
    std::vector<FacePoint> points;
    std::uint32_t seed = 99u;
    std::size_t next_odd = 0;
    for (int i = 0; i < 300; ++i) {
        FacePoint p{};
        if (i % 11 == 7) {
            p = odd[next_odd++ % std::size(odd)];
        } else {
            p = face_point_near_anchor(seed, DIRS[i % 6]);
        }
        points.push_back(p);
    }
    const auto bits = [](FaceUv uv) { return std::bit_cast<std::uint64_t>(uv); };
    const auto& layers = TEST_LAYERS;
    // Both vector loops where the processor has both: the widest is what callers get.
    std::vector<SpanPath> paths{SpanPath::sse2};
    if (span_path_available(SpanPath::avx2)) {
        paths.push_back(SpanPath::avx2);
    } else {
        std::printf("the AVX2 loop is not checked: this processor lacks it\n");
    }
    for (const SpanPath path : paths) {
        for (const auto& layer : layers) {
            for (const std::size_t count : {points.size(), std::size_t(3), std::size_t(70)}) {
                const std::span<const FacePoint> in(points.data(), count);
                std::vector<FaceUv> out(count);
                block_face_uv(in, layer.scale, layer.flags, out, path);
                for (std::size_t i = 0; i < count; ++i) {
                    const FaceUv one = block_face_uv(in[i], layer.scale, layer.flags);
                    EXPECT_EQ(bits(out[i]), bits(one))
                        << (path == SpanPath::avx2 ? "avx2" : "sse2") << " point " << i << " of " << count << " flags "
                        << layer.flags << ": " << out[i].u << "," << out[i].v << " against " << one.u << "," << one.v;
                }
            }
        }
    }
}

// The one-point form's short path (a unit axis normal, (U, V) and the plane within the
// integers' range) gives the general steps' bits, whether it reads a point record or three
// arrays (each loads its words its own way), and what it cannot take goes to them: for
// each face direction with either sign, points near, on window edges and far, and the points
// at its conditions' edges (a zero of either sign along the normal, not-a-number or an
// infinity along and across it, coordinates past the integers, normals of 0, 2, -5 or two
// axes).
TEST(BlockFaceUv, ShortPathMapsAsTheGeneralSteps) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    std::vector<FacePoint> points = {
        {{-0.0f, 3.25f, 7.5f}, {-1, 0, 0}, {-1, 3, 7}},    {{0.0f, 3.25f, 7.5f}, {1, 0, 0}, {-1, 3, 7}},
        {{3.25f, -0.0f, 7.5f}, {0, -1, 0}, {3, -1, 7}},    {{3.25f, 7.5f, -0.5f}, {0, 0, -1}, {3, 7, -1}},
        {{nan, 3.25f, 7.5f}, {1, 0, 0}, {0, 3, 7}},        {{3.25f, -nan, 7.5f}, {0, -1, 0}, {3, 0, 7}},
        {{3.25f, 7.5f, inf}, {0, 0, 1}, {3, 7, 0}},        {{3.25f, 7.5f, -inf}, {0, 0, -1}, {3, 7, 0}},
        {{1.0f, inf, 7.5f}, {1, 0, 0}, {0, 3, 7}},         {{1.0f, 3.25f, nan}, {-1, 0, 0}, {0, 3, 7}},
        {{inf, 2.0f, 7.5f}, {0, 1, 0}, {3, 1, 7}},         {{3.25f, 2.0f, -inf}, {0, -1, 0}, {3, 1, 7}},
        {{nan, 7.5f, 2.0f}, {0, 0, 1}, {3, 7, 1}},         {{3.25f, inf, 2.0f}, {0, 0, -1}, {3, 7, 1}},
        {{3e9f, 65.0f, 0.5f}, {1, 0, 0}, {0, 64, 0}},      {{-3e9f, 65.0f, 0.5f}, {-1, 0, 0}, {0, 64, 0}},
        {{3e9f, 65.0f, 0.5f}, {0, 1, 0}, {0, 64, 0}},      {{0.5f, 65.0f, -3e9f}, {0, -1, 0}, {0, 64, 0}},
        {{0.5f, 2.5f, 1e30f}, {0, 0, 1}, {0, 2, 0}},       {{2147483520.0f, 2.5f, 0.5f}, {0, 0, 1}, {0, 2, 0}},
        {{-2147483648.0f, 2.5f, 0.5f}, {0, 0, 1}, {0, 2, 0}}, {{2.5f, 65.0f, 0.5f}, {2, 0, 0}, {2, 64, 0}},
        {{2.5f, 65.0f, 0.5f}, {0, -5, 0}, {2, 64, 0}},     {{2.5f, 65.0f, 0.5f}, {0, 0, 2}, {2, 64, 0}},
        {{2.5f, 65.0f, 0.5f}, {0, 0, 0}, {2, 64, 0}},      {{2.5f, 65.0f, 0.5f}, {1, 1, 0}, {2, 64, 0}},
        {{2.5f, 65.0f, 0.5f}, {0, -1, 1}, {2, 64, 0}},     {{2.5f, 65.0f, 0.5f}, {-1, 0, -1}, {2, 64, 0}},
    };
    std::uint32_t seed = 7u;
    for (int i = 0; i < 600; ++i) points.push_back(face_point_near_anchor(seed, DIRS[i % 6]));
    const auto bits = [](FaceUv uv) { return std::bit_cast<std::uint64_t>(uv); };
    for (const auto& layer : TEST_LAYERS) {
        for (std::size_t i = 0; i < points.size(); ++i) {
            const FacePoint& p = points[i];
            const FaceUv got = block_face_uv(p, layer.scale, layer.flags);
            const FaceUv from_arrays = block_face_uv(p.point, p.normal, p.cell, layer.scale, layer.flags);
            const FaceUv want = face_uv_detail::block_face_uv_general(p.point, p.normal, p.cell, layer.scale, layer.flags);
            EXPECT_EQ(bits(got), bits(want)) << "point " << i << " flags " << layer.flags << ": " << got.u << "," << got.v
                                             << " against " << want.u << "," << want.v;
            EXPECT_EQ(bits(from_arrays), bits(want)) << "arrays, point " << i << " flags " << layer.flags;
        }
    }
}

// The shader's copy of the constants is the one the table writes.
TEST(BlockFaceUv, ShaderConstantsMatchTheTable) {
    const auto path = std::filesystem::path(TZN_SHADER_DIR) / "common/block_face_constants.glsl";
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, block_face_constants_glsl()) << "rewrite it with the shader_constants tool";
}

}  // namespace

}  // namespace client_materials_block_face_uv_test
