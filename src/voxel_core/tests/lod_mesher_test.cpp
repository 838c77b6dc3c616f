#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "voxel_core/lod/mesher.hpp"
#include "voxel_core/mesh/face_mesher.hpp"

namespace voxel_core::lod::lod_mesher_test {
namespace {

constexpr std::uint8_t GRASS = 3;
constexpr std::size_t L = LOD_LAYER_BYTES;

LodTile flat_tile(std::uint8_t height, std::uint8_t id) {
    LodTile t;
    std::fill_n(t.planes.begin(), L, height);
    std::fill_n(t.planes.begin() + L, L, id);
    return t;
}

struct Quad {
    std::array<float, 3> lo;
    std::array<float, 3> hi;
    std::array<float, 3> normal;
    std::array<float, 2> layer;
};

std::vector<Quad> quads(const LodMeshData& d) {
    std::vector<Quad> out;
    EXPECT_EQ(d.positions.size() % 4, 0u);
    EXPECT_EQ(d.indices.size(), d.positions.size() / 4 * 6);
    for (std::size_t q = 0; q < d.positions.size(); q += 4) {
        Quad x{d.positions[q], d.positions[q], d.normals[q], d.uv1[q]};
        for (std::size_t i = q; i < q + 4; ++i) {
            for (int a = 0; a < 3; ++a) {
                x.lo[a] = std::min(x.lo[a], d.positions[i][a]);
                x.hi[a] = std::max(x.hi[a], d.positions[i][a]);
            }
        }
        // Every quad turns towards its normal.
        const auto& p = d.positions[q];
        const auto& qq = d.positions[q + 1];
        const auto& r = d.positions[q + 2];
        const std::array<float, 3> u{qq[0] - p[0], qq[1] - p[1], qq[2] - p[2]};
        const std::array<float, 3> v{r[0] - p[0], r[1] - p[1], r[2] - p[2]};
        const std::array<float, 3> c{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        EXPECT_GT(c[0] * x.normal[0] + c[1] * x.normal[1] + c[2] * x.normal[2], 0.0f);
        out.push_back(x);
    }
    return out;
}

std::size_t count_normal(const std::vector<Quad>& qs, std::array<float, 3> n) {
    return static_cast<std::size_t>(std::count_if(qs.begin(), qs.end(), [&](const Quad& q) { return q.normal == n; }));
}

TEST(LodMesher, FlatTileIsOneTopAndFourSkirts) {
    LodMeshScratch s;
    LodMeshData ground;
    LodMeshData water;
    ground.positions.push_back({1, 2, 3});  // old content goes
    const LodTile tile = flat_tile(130, GRASS);
    mesh_lod_tile(tile, {5, -3, 2}, 3, s, ground, water);  // quadrant ignored at level 2
    const auto qs = quads(ground);
    ASSERT_EQ(qs.size(), 5u);
    EXPECT_TRUE(water.positions.empty());
    const float c = 4.0f, eps = c / 1024.0f, delta = 0.02f * c;
    const Quad& top = qs[0];
    EXPECT_EQ(top.normal, (std::array<float, 3>{0, 1, 0}));
    EXPECT_FLOAT_EQ(top.lo[1], 67.0f - delta);
    EXPECT_FLOAT_EQ(top.lo[0], -eps);
    EXPECT_FLOAT_EQ(top.hi[0], 128.0f + eps);
    EXPECT_EQ(top.layer, (std::array<float, 2>{float(mesh::mesh_face_layer(GRASS, 2)), LOD_FACE_FLAG}));
    for (std::size_t i = 1; i < 5; ++i) {
        // Skirts 4 cells deep, both ends lowered by delta and widened by eps.
        EXPECT_FLOAT_EQ(qs[i].hi[1], 67.0f - delta + eps);
        EXPECT_FLOAT_EQ(qs[i].lo[1], 67.0f - 16.0f - delta - eps);
    }
    EXPECT_EQ(count_normal(qs, {1, 0, 0}), 1u);
    EXPECT_EQ(count_normal(qs, {-1, 0, 0}), 1u);
    EXPECT_EQ(count_normal(qs, {0, 0, 1}), 1u);
    EXPECT_EQ(count_normal(qs, {0, 0, -1}), 1u);
    // Texture coordinates start from the tile corner, wrapped to 2048.
    EXPECT_FLOAT_EQ(ground.uvs[0][0], float((5 * 128) % 2048) - eps);
}

TEST(LodMesher, ARaisedCellHasFourWallsAndSplitsTheTops) {
    LodTile tile = flat_tile(130, GRASS);
    tile.planes[10 + 32 * 10] = 131;
    LodMeshScratch s;
    LodMeshData ground, water;
    mesh_lod_tile(tile, {0, 0, 3}, 0, s, ground, water);
    const auto qs = quads(ground);
    const std::size_t tops = count_normal(qs, {0, 1, 0});
    EXPECT_EQ(tops, 5u);  // the cell, and the rectangles around it
    // Four walls one block high (from 67 to 68) plus the four skirts.
    const float c = 8.0f, delta = 0.02f * c, eps = c / 1024.0f;
    int walls = 0;
    for (const Quad& q : qs) {
        if (q.normal[1] != 0.0f) continue;
        if (std::abs(q.hi[1] - (68.0f - delta + eps)) < 1e-4f) {
            EXPECT_NEAR(q.lo[1], 67.0f - delta - eps, 1e-4f);
            ++walls;
        }
    }
    EXPECT_EQ(walls, 4);
    EXPECT_EQ(qs.size(), tops + 8u);
}

TEST(LodMesher, SeaCellsAreSandUnderWaterAndCanopiesStandOnTheirGround) {
    LodTile sea = flat_tile(100, LOD_NO_SURFACE);
    LodMeshScratch s;
    LodMeshData ground, water;
    mesh_lod_tile(sea, {0, 0, 2}, 0, s, ground, water);
    EXPECT_EQ(ground.uv1[0][0], float(mesh::mesh_face_layer(SAND_ID, 2)));
    const auto w = quads(water);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_FLOAT_EQ(w[0].lo[1], 63.0f);
    EXPECT_EQ(water.uv1[0], (std::array<float, 2>{0, 0}));

    // One canopy cell in grass: ground of grass 7 blocks lower, a top at its height and an underside.
    LodTile tree = flat_tile(130, GRASS);
    tree.planes[5 + 32 * 5] = 140;
    tree.planes[L + 5 + 32 * 5] = LEAVES_ID;
    mesh_lod_tile(tree, {0, 0, 2}, 0, s, ground, water);
    const auto qs = quads(ground);
    const float delta = 0.02f * 4.0f;
    bool canopy_top = false, underside = false;
    for (const Quad& q : qs) {
        if (q.normal[1] == 1.0f && std::abs(q.lo[1] - (77.0f - delta)) < 1e-4f) {
            canopy_top = true;
            EXPECT_EQ(q.layer[0], float(mesh::mesh_face_layer(LEAVES_ID, 2)));
        }
        if (q.normal[1] == -1.0f) {
            underside = true;
            EXPECT_NEAR(q.lo[1], 73.0f - delta, 1e-4f);
        }
        // The ground under the canopy is grass, at 140 - 7 = 133, above the flat 130.
        if (q.normal[1] == 1.0f && std::abs(q.lo[1] - (70.0f - delta)) < 1e-4f) {
            EXPECT_EQ(q.layer[0], float(mesh::mesh_face_layer(GRASS, 2)));
        }
    }
    EXPECT_TRUE(canopy_top);
    EXPECT_TRUE(underside);

    // A tile of canopy alone keeps leaves as its ground.
    LodTile forest = flat_tile(140, LEAVES_ID);
    mesh_lod_tile(forest, {0, 0, 2}, 0, s, ground, water);
    EXPECT_EQ(ground.uv1[0][0], float(mesh::mesh_face_layer(LEAVES_ID, 2)));
}

TEST(LodMesher, LevelOneQuadrantThreeStaysInItsQuarter) {
    LodTile tile = flat_tile(130, GRASS);
    for (int i = 0; i < 32; ++i) tile.planes[static_cast<std::size_t>(i + 32 * 20)] = 120;  // a lower row
    LodMeshScratch s;
    LodMeshData ground, water;
    mesh_lod_tile(tile, {0, 0, 1}, 3, s, ground, water);
    const float eps = 2.0f / 1024.0f;
    for (const auto& p : ground.positions) {
        EXPECT_GE(p[0], 32.0f - eps);
        EXPECT_LE(p[0], 64.0f + eps);
        EXPECT_GE(p[2], 32.0f - eps);
        EXPECT_LE(p[2], 64.0f + eps);
    }
    const auto qs = quads(ground);
    EXPECT_EQ(count_normal(qs, {1, 0, 0}), 3u);   // skirt runs split by the lower row
    EXPECT_EQ(count_normal(qs, {-1, 0, 0}), 3u);
    EXPECT_EQ(count_normal(qs, {0, 0, -1}), 2u);  // the quadrant's lower edge and the step up out of the row
    EXPECT_EQ(count_normal(qs, {0, 0, 1}), 2u);   // the step down into the row and the far skirt
    // The skirt on the -z side reaches the lower of 4 cells and the neighbour's top.
    LodTile step = flat_tile(130, GRASS);
    for (int i = 0; i < 32; ++i) step.planes[static_cast<std::size_t>(i + 32 * 15)] = 100;
    mesh_lod_tile(step, {0, 0, 1}, 3, s, ground, water);
    float lowest = 1e9f;
    for (const auto& p : ground.positions) lowest = std::min(lowest, p[1]);
    EXPECT_NEAR(lowest, 37.0f - 0.04f - eps, 1e-4f);
}

}  // namespace
}  // namespace voxel_core::lod::lod_mesher_test
