// The water surface mesher and its flow field: golden cases and the chunk seam.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "voxel_core/mesh/water_mesh.hpp"

namespace voxel_core::mesh::water_mesh_test {
namespace {

struct Cell {
    // The defaults describe dry air, so a world function returns Cell{} for empty space.
    std::uint8_t level = 0;
    bool solid = false;
};

// Fills the window of chunk cx (0 or 1 along x) from a world given in blocks.
std::unique_ptr<WaterMeshInput> window(const std::function<Cell(int x, int y, int z)>& world, int chunk_x = 0,
                                       std::uint8_t current = 0) {
    // The window is the chunk's 32 cells per axis with one border cell on each side. Index 0 is
    // the neighbour's last cell and index 33 the next neighbour's first.
    auto in = new_water_mesh_input();
    for (int y = 0; y < 34; ++y)
        for (int z = 0; z < 34; ++z)
            for (int x = 0; x < 34; ++x) {
                // For chunk 1, window x = 0 reads world x = 31 and x = 33 reads world x = 64; y
                // and z stay those of chunk 0.
                const Cell c = world(chunk_x * 32 + x - 1, y - 1, z - 1);
                // 1156 is 34 * 34: x runs fastest, then z, then y. Solid cells are kept apart from
                // the levels, as one 64-bit row per y and z with bit x for the cell.
                in->levels[std::size_t(y * 1156 + z * 34 + x)] = c.level;
                if (c.solid) in->solid_rows[std::size_t(y * 34 + z)] |= 1ull << x;
            }
    if (current != 0) {
        in->currents.fill(current);
        // The flag follows the low four bits, the strength of the current: 0x4C sets it, while
        // 0x40 would fill the field and leave it unset.
        in->has_currents = (current & 15) != 0;
    }
    return in;
}

struct Faces {
    int top = 0, side = 0, bottom = 0;
};
Faces count(const WaterMeshBuffers& b) {
    Faces f;
    // Each quad is four vertices in a row, and the normal of the first one classifies it. A sloped
    // top still counts as top while its normal's y is above 0.5.
    for (std::size_t q = 0; q < b.positions.size(); q += 4) {
        const auto& n = b.normals[q];
        if (n[1] > 0.5f) ++f.top;
        else if (n[1] < -0.5f) ++f.bottom;
        else ++f.side;
    }
    return f;
}

WaterMeshBuffers mesh(const WaterMeshInput& in) {
    // One scratch serves all calls, so later meshes also show that nothing left over from earlier
    // ones leaks into the output.
    static WaterMeshScratch scratch;
    WaterMeshBuffers out;
    build_water_mesh(in, scratch, out);
    return out;
}

TEST(WaterFlowField, ValuesAsDefined) {
    // Heights are in sixteenths of a block. Level 7 gives 8 and level 15 a full 16, the last flag
    // forces 16 whatever the level, and clearing the flag before it gives 0.
    EXPECT_EQ(fill_height(7, true, false), 8);
    EXPECT_EQ(fill_height(16, true, false), 1) << "a trace";
    EXPECT_EQ(fill_height(15, true, false), 16);
    EXPECT_EQ(fill_height(3, true, true), 16);
    EXPECT_EQ(fill_height(3, false, false), 0);
    // The low four bits are the strength in eighths and the high four the direction in sixteenths
    // of a turn. 0x45 is 5 / 8 = 0.625 along +z, and 0x8F is 15 / 8 = 1.875 along -x.
    const FlowVec c = decode_current(0x45);
    EXPECT_EQ(c.x, 0.0f);
    EXPECT_EQ(c.z, 0.625f);
    EXPECT_FLOAT_EQ(decode_current(0x8F).x, -1.875f);
    EXPECT_EQ(CURRENT_COS[12], 0.0f);
    // -0.0 equals 0.0 in the check above, so the sign needs a check of its own.
    EXPECT_FALSE(std::signbit(CURRENT_COS[12]));
    EXPECT_EQ(corner_height(8, 0, 0, 0), 0.5f) << "dry cells do not pull it down";
    // The mean of the wet cells: (16 + 8 + 16 + 8) / 4 = 12 sixteenths, or 0.75.
    EXPECT_EQ(corner_height(16, 8, 16, 8), 0.75f);
    const FlowVec s = slope_flow(16, 8, 16, 8, 0.75f);
    EXPECT_GT(s.x, 0.0f) << "downhill, from the higher towards the lower";
    EXPECT_EQ(s.z, 0.0f);
    EXPECT_EQ(lip_foam(true, 2), 0.0f);
    EXPECT_EQ(lip_foam(true, 8), 1.0f);
    // Halfway between the two ends checked above: (5 - 2) / (8 - 2) = 0.5.
    EXPECT_EQ(lip_foam(true, 5), 0.5f);
    EXPECT_EQ(lip_foam(false, 16), 0.0f);
}

TEST(WaterMesh, LoneCellOnStone) {
    const auto in = window([](int x, int y, int z) {
        if (y == 4 && x == 5 && z == 6) return Cell{7, false};
        return Cell{0, y < 4};
    });
    const WaterMeshBuffers b = mesh(*in);
    const Faces f = count(b);
    EXPECT_EQ(f.top, 1);
    EXPECT_EQ(f.side, 4);
    // The stone below y = 4 touches the water's underside, so no bottom face is needed.
    EXPECT_EQ(f.bottom, 0);
    for (std::size_t i = 0; i < b.positions.size(); ++i) {
        const auto& p = b.positions[i];
        if (b.normals[i][1] > 0.5f) {
            // Level 7 fills 8 sixteenths, so the surface lies at 4 + 0.5.
            EXPECT_EQ(p[1], 4.5f);
            EXPECT_EQ(b.uv1[i], (Vec2{0.0f, 0.0f})) << "a flat corner has no slope";
        } else {
            EXPECT_TRUE(p[1] == 4.0f || p[1] == 4.5f);
        }
    }
    // One top and four sides are 5 quads, at 6 indices each.
    EXPECT_EQ(b.indices.size(), 30u);
}

TEST(WaterMesh, FlatSurfacesMergeToOneQuad) {
    const auto lake = [](int, int y, int) { return y == 3 ? Cell{15, false} : Cell{0, y < 3}; };
    const WaterMeshBuffers still = mesh(*window(lake));
    EXPECT_EQ(count(still).top, 1);
    // The border cells hold the same water, so the chunk's edge gets no sides either.
    EXPECT_EQ(count(still).side, 0);
    const WaterMeshBuffers flowing = mesh(*window(lake, 0, 0x4C));
    ASSERT_EQ(count(flowing).top, 1);
    const FlowVec c = decode_current(0x4C);
    // A flat surface adds no slope, which leaves the current alone: 0x4C is 12 / 8 = 1.5 along +z.
    for (const Vec2& uv : flowing.uv1) EXPECT_EQ(uv, (Vec2{c.x, c.z}));
}

TEST(WaterMesh, StepsHangsAndCovers) {
    // Level 15 beside level 7: the changing cells are Mixed, and no side face lies between two surface cells.
    const auto steps = [](int x, int y, int z) {
        if (y == 2 && z >= 10 && z <= 12 && x >= 10 && x <= 13) return Cell{std::uint8_t(x < 12 ? 15 : 7), false};
        return Cell{0, y < 2};
    };
    const WaterMeshBuffers s = mesh(*window(steps));
    EXPECT_GT(count(s).top, 1);
    for (std::size_t i = 0; i < s.positions.size(); i += 4) {
        if (s.normals[i][0] > 0.5f) {
            // The pool ends after x = 13, so its outer face lies at 14; a face at 12 would stand
            // between the two levels.
            EXPECT_EQ(s.positions[i][0], 14.0f) << "only the outer +x face";
        }
    }

    // A full cell beside a lower surface: the step face from the corner heights up to 1.
    const auto terrace = [](int x, int y, int z) {
        // Stone everywhere but z = 5 leaves a channel one cell wide, so the step along x is the
        // only change of level.
        if (z != 5) return Cell{0, true};
        if (x == 5 && (y == 3 || y == 4)) return Cell{15, false};
        if (x == 6 && y == 3) return Cell{7, false};
        return Cell{0, y < 3};
    };
    const WaterMeshBuffers t = mesh(*window(terrace));
    bool step = false;
    for (std::size_t i = 0; i < t.positions.size(); i += 4) {
        // The full cell's face starts at the corner heights of the lower surface, above its floor 3.
        if (t.normals[i][0] > 0.5f && t.positions[i][0] == 6.0f && t.positions[i][1] > 3.0f &&
            t.positions[i][1] < 4.0f) {
            step = true;
            // Vertex i is a lower corner of the face and vertex i + 2 the opposite upper one,
            // which must reach the full cell's top.
            EXPECT_EQ(t.positions[i + 2][1], 4.0f);
            EXPECT_GT(t.uvs[i][1], 0.125f) << "a drop of more than 0.125";
        }
    }
    EXPECT_TRUE(step);

    // Water over air gets bottom faces; under stone, no top face.
    const auto hanging = [](int x, int y, int z) {
        if (x == 3 && z == 3 && y == 10) return Cell{15, false};
        if (x == 3 && z == 3 && y == 11) return Cell{0, true};
        return Cell{};
    };
    const Faces h = count(mesh(*window(hanging)));
    EXPECT_EQ(h.bottom, 1);
    EXPECT_EQ(h.top, 0);
    EXPECT_EQ(h.side, 4);

    // Water only in the neighbours' border cells: nothing.
    const auto border = [](int x, int y, int) { return x == -1 && y == 4 ? Cell{15, false} : Cell{}; };
    // World x = -1 is window index 0, outside the chunk: such cells shape the chunk's own faces
    // but get none themselves.
    EXPECT_TRUE(mesh(*window(border)).positions.empty());
}

TEST(WaterMesh, SeamCornersMatchAcrossChunks) {
    // A sloped pool across the border x = 32 between chunk 0 and chunk 1.
    const auto pool = [](int x, int y, int z) {
        // Levels stay within 1 to 14 and change by 3, modulo 14, from one x to the next, so the
        // corners at the border differ along z. At x = 32, z = 4 the level is 1 + 100 % 14 = 3.
        if (y == 6 && x >= 28 && x <= 36 && z >= 4 && z <= 8) return Cell{std::uint8_t(1 + (x * 3 + z) % 14), false};
        return Cell{0, y < 6};
    };
    const WaterMeshBuffers a = mesh(*window(pool, 0));
    const WaterMeshBuffers b = mesh(*window(pool, 1));
    std::map<std::pair<float, float>, float> a_heights, b_heights;
    // Positions are local to the chunk, so the shared plane is x = 32 here and x = 0 in chunk 1.
    // The low bound on the normal keeps sloped tops and drops the sides; the map is keyed by z,
    // with 0 as filler.
    for (std::size_t i = 0; i < a.positions.size(); ++i)
        if (a.normals[i][1] > 0.1f && a.positions[i][0] == 32.0f) a_heights[{a.positions[i][2], 0}] = a.positions[i][1];
    for (std::size_t i = 0; i < b.positions.size(); ++i)
        if (b.normals[i][1] > 0.1f && b.positions[i][0] == 0.0f) b_heights[{b.positions[i][2], 0}] = b.positions[i][1];
    // Two empty maps would also compare equal.
    EXPECT_FALSE(a_heights.empty());
    EXPECT_EQ(a_heights, b_heights);
    for (std::size_t i = 0; i < a.positions.size(); i += 4) {
        EXPECT_FALSE(a.normals[i][0] > 0.5f && a.positions[i][0] == 32.0f) << "no face towards the neighbour's water";
    }
}

}  // namespace
}  // namespace voxel_core::mesh::water_mesh_test
