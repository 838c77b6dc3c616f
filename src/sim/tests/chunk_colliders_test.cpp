// Chunk voxel colliders: single edits, seams between face neighbours, and the collider that
// comes with a chunk's first solid voxel and goes with its last.
#include <array>
#include <bit>
#include <map>

#include <gtest/gtest.h>

#include "sim/chunk_colliders.hpp"

namespace sim_chunk_colliders_test {

namespace {

using namespace sim;
using voxel_core::ChunkPos;

// Fills layers 0 to height - 1 across the whole chunk, so a height of 4 gives 4096 solid voxels
// whose top lies at y 4. It returns a shared pointer because a caller that keeps it still shares
// the grid with the collider, which the stitching test uses to see that a write makes a copy.
std::shared_ptr<VoxelGrid> ground_grid(int height) {
    auto g = std::make_shared<VoxelGrid>();
    for (int y = 0; y < height; ++y)
        for (int z = 0; z < 32; ++z)
            for (int x = 0; x < 32; ++x) g->set_voxel(x, y, z, true);
    return g;
}

// `bit` is an index, not a mask: 0 and 1 are the -x and +x flags, and -y, +y, -z, +z follow. Tests
// that read `state` directly use the masks, so index 1 here is `& 2` there.
int count_flag(const VoxelGrid& g, int bit) {
    int n = 0;
    for (int y = 0; y < 32; ++y)
        for (int z = 0; z < 32; ++z)
            for (int x = 0; x < 32; ++x) n += (g.state(x, y, z) >> bit) & 1;
    return n;
}

TEST(ChunkColliders, AChunksGridHasTheFlagsOfItsVoxelsSetOneByOne) {
    voxel_core::Chunk chunk;
    VoxelGrid one_by_one;
    // The stride depends only on i modulo 5: cell 0 is followed by cell 1, and from there each
    // step is 1 + 4 = 5, which sets cells 0, 1, 6, 11, 16 and so on.
    for (std::uint32_t i = 0; i < voxel_core::CHUNK_CELLS; i += 1 + (i * 7919u) % 5) {
        voxel_core::chunk_set_block(chunk, i, 1);
        const voxel_core::LocalPos l = voxel_core::local_pos_of_cell(i);
        one_by_one.set_voxel(l.x, l.y, l.z, true);
    }
    const VoxelGrid built = grid_of_chunk(chunk);
    EXPECT_EQ(built.solid_count(), one_by_one.solid_count());
    // Mismatches are summed and checked once, so a broken builder gives one failure with a total
    // instead of one for each cell.
    int differ = 0;
    for (int y = 0; y < 32; ++y)
        for (int z = 0; z < 32; ++z)
            for (int x = 0; x < 32; ++x) differ += built.state(x, y, z) != one_by_one.state(x, y, z);
    EXPECT_EQ(differ, 0);
}

// An index entry has three states: no key means untracked, an empty optional means tracked without
// a solid voxel, and a handle means a collider exists. The order matters, as `operator[]` on the
// index would itself add a key, so the untracked case is tried first.
TEST(ChunkColliders, FirstVoxelCreatesTheColliderAndTheLastRemovesIt) {
    PhysicsWorld w;
    Colliders c;
    EXPECT_FALSE(set_collider_voxel(c, w, {5, 5, 5}, true)) << "untracked chunks are left alone";
    c.collider_index[{0, 0, 0}] = std::nullopt;
    EXPECT_TRUE(set_collider_voxel(c, w, {5, 5, 5}, false));
    EXPECT_EQ(w.collider_count(), 0u);
    EXPECT_TRUE(set_collider_voxel(c, w, {5, 5, 5}, true));
    // The extra parentheses keep the commas inside the braces from splitting the macro's argument.
    ASSERT_TRUE((c.collider_index[ChunkPos{0, 0, 0}].has_value()));
    const ColliderHandle first = *c.collider_index[{0, 0, 0}];
    EXPECT_EQ(w.grid(first)->solid_count(), 1u);
    EXPECT_TRUE(set_collider_voxel(c, w, {5, 5, 5}, true));
    EXPECT_EQ(w.grid(first)->solid_count(), 1u) << "already solid: nothing changes";
    EXPECT_TRUE(set_collider_voxel(c, w, {5, 5, 5}, false));
    EXPECT_FALSE((c.collider_index[ChunkPos{0, 0, 0}].has_value()));
    EXPECT_EQ(w.collider_count(), 0u);
    EXPECT_TRUE(c.collider_index.contains(ChunkPos{0, 0, 0})) << "still tracked";
    // The chunk is still tracked, so a new voxel builds a new collider. Its handle is read from
    // the index again because `first` belonged to the removed one.
    EXPECT_TRUE(set_collider_voxel(c, w, {6, 5, 5}, true));
    EXPECT_EQ(w.grid(*c.collider_index[{0, 0, 0}])->solid_count(), 1u);
}

TEST(ChunkColliders, StitchingMarksExactlyTheSharedSolidFaceCells) {
    PhysicsWorld w;
    Colliders c;
    const ChunkPos a{0, 0, 0}, b{1, 0, 0};
    // The test keeps both pointers, so the grids are shared when the seam is stitched and the
    // flags have to go into copies.
    auto ga = ground_grid(4);
    auto gb = ground_grid(6);
    c.collider_index[a] = insert_chunk_collider(w, a, ga);
    c.collider_index[b] = insert_chunk_collider(w, b, gb);
    stitch_chunk_seam(c, w, a, b);
    // Looked up after stitching, since an earlier reference would still show the unstitched grid.
    const VoxelGrid& sa = *w.grid(*c.collider_index[a]);
    const VoxelGrid& sb = *w.grid(*c.collider_index[b]);
    // a's +x flags: its own inner faces (31 of 32 columns x 32 rows x 4 layers) plus the 128 seam cells.
    EXPECT_EQ(count_flag(sa, 1), 31 * 32 * 4 + 32 * 4);
    EXPECT_EQ(count_flag(sb, 0), 31 * 32 * 6 + 32 * 4) << "only cells solid on both sides";
    // Cells at x 0 have no -x neighbour inside their own chunk, so this flag can come only from
    // the seam. Layers 4 and 5 of b face air in a and stay clear.
    for (int y = 0; y < 6; ++y) EXPECT_EQ((sb.state(0, y, 7) & 1) != 0, y < 4) << y;
    EXPECT_EQ(ga->state(31, 0, 0) & 2, 0) << "the shared grid was copied, not written";
    EXPECT_EQ(count_flag(sa, 0), 31 * 32 * 4) << "no other flag moved";

    // Only the neighbour's side is cleared: b drops from 6080 flags to its inner 5952, while a
    // keeps all 4096.
    unstitch_chunk_seams(c, w, a, *c.collider_index[a]);
    EXPECT_EQ(count_flag(*w.grid(*c.collider_index[b]), 0), 31 * 32 * 6) << "the neighbour forgets the chunk";
    EXPECT_EQ(count_flag(*w.grid(*c.collider_index[a]), 1), 31 * 32 * 4 + 32 * 4) << "the chunk keeps its own";
}

// What the collider hands Bullet around the seam of two flat chunks: only the top faces once
// stitched; the two walls of the seam before.
TEST(ChunkColliders, AStitchedSeamHandsOutNoFaces) {
    PhysicsWorld w;
    Colliders c;
    const ChunkPos a{0, 0, 0}, b{1, 0, 0};
    c.collider_index[a] = insert_chunk_collider(w, a, ground_grid(2));
    c.collider_index[b] = insert_chunk_collider(w, b, ground_grid(2));
    // The box takes in cells x 30 and 31 of layer 1 in row z 10, which makes two top faces and,
    // before stitching, one +x wall at x 31.
    const float lo[3] = {30.5f, 1.5f, 10.0f};
    const float hi[3] = {32.0f, 2.6f, 11.0f};
    // Fetches the grid on each call, so the second count sees the flags the stitch wrote.
    auto faces = [&](ChunkPos p) {
        std::array<int, 6> n{};
        each_exposed_face(*w.grid(*c.collider_index[p]), lo, hi, [&](int, int, int, int f) { ++n[f]; });
        return n;
    };
    EXPECT_EQ(faces(a), (std::array<int, 6>{0, 1, 0, 2, 0, 0})) << "the seam wall, and the tops";
    stitch_chunk_seam(c, w, a, b);
    EXPECT_EQ(faces(a), (std::array<int, 6>{0, 0, 0, 2, 0, 0}));
}

TEST(ChunkColliders, AnEditOnAnEdgeReachesOnlyTheFaceNeighboursItTouches) {
    PhysicsWorld w;
    Colliders c;
    const ChunkPos centre{0, 0, 0};
    std::vector<ChunkPos> around;
    for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dz = -1; dz <= 1; ++dz) around.push_back({dx, dy, dz});
    for (const ChunkPos p : around) c.collider_index[p] = insert_chunk_collider(w, p, ground_grid(32));
    for (const ChunkPos p : around)
        for (const ChunkPos q : around) {
            // A distance of 1 leaves only chunks that share a face, and `p < q` takes each pair
            // once, giving 54 seams in the 3 x 3 x 3 block.
            const int dist = std::abs(p.x - q.x) + std::abs(p.y - q.y) + std::abs(p.z - q.z);
            if (dist == 1 && p < q) stitch_chunk_seam(c, w, p, q);
        }
    // Copies by value, taken after stitching, so the later edit can't change what it is compared
    // with.
    std::map<ChunkPos, VoxelGrid> before;
    for (const ChunkPos p : around) before[p] = *w.grid(*c.collider_index[p]);

    // This voxel lies on the centre chunk's -x, +y and -z faces at once. Chunks such as (-1, 1, 0)
    // touch it only along an edge and must stay as they were.
    ASSERT_TRUE(set_collider_voxel(c, w, {0, 31, 0}, false));
    std::vector<ChunkPos> changed;
    for (const ChunkPos p : around) {
        if (p == centre) continue;
        const VoxelGrid& g = *w.grid(*c.collider_index[p]);
        const VoxelGrid& was = before[p];
        bool differs = false;
        // One counter covers the grid: x is i % 32, z is (i / 32) % 32 and y is i / 1024, so 1098
        // is x 10, y 1, z 2.
        for (int i = 0; i < 32 * 32 * 32 && !differs; ++i)
            differs = g.state(i % 32, i / 1024, (i / 32) % 32) != was.state(i % 32, i / 1024, (i / 32) % 32);
        if (differs) changed.push_back(p);
    }
    // Listed in the order `around` was filled, dx outermost and dz innermost, because the vectors
    // are compared element by element.
    const std::vector<ChunkPos> want{{-1, 0, 0}, {0, 0, -1}, {0, 1, 0}};
    EXPECT_EQ(changed, want);
    EXPECT_EQ(w.grid(*c.collider_index[{-1, 0, 0}])->state(31, 31, 0) & 2, 0);
    EXPECT_EQ(w.grid(*c.collider_index[{0, 1, 0}])->state(0, 0, 0) & 4, 0);

    ASSERT_TRUE(set_collider_voxel(c, w, {0, 31, 0}, true));
    // Three of the six neighbours are in the same chunk and three lie across seams, so the full
    // set shows that both kinds were looked up.
    EXPECT_EQ(w.grid(*c.collider_index[centre])->state(0, 31, 0), SOLID_BIT | NEIGHBOUR_BITS)
        << "the voxel learns its flags toward the neighbours again";
    EXPECT_NE(w.grid(*c.collider_index[{0, 0, -1}])->state(0, 31, 31) & 32, 0);
}

}  // namespace

}  // namespace sim_chunk_colliders_test
