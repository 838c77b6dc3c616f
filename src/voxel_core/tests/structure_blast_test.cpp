// Blast rays: what one TNT block destroys in air, in stone and beside water, the ray table's
// shape, and that the same blast twice hits the same cells.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "voxel_core/structure/blast.hpp"
#include "voxel_core/tests/structure_world.hpp"

namespace voxel_core_structure_blast_test {

namespace {

namespace blocks = voxel_core::blocks;
using namespace voxel_core::structure;
using structure_test::CellWorld;
using voxel_core::BlockPos;

// Shows a hand-built CellWorld through the blast's own world interface. Block lookups pass
// straight through, so a cell in an unloaded chunk still comes back as nullopt.
class BlastCells final : public BlastWorld {
public:
    // Keeps a reference, so the world must outlive the adapter. The tests pass a temporary, which
    // lives until compute_blast has returned.
    explicit BlastCells(const CellWorld& w) : w_(w) {}
    std::optional<voxel_core::BlockId> loaded_block_at(BlockPos p) const override { return w_.loaded_block_at(p); }
    // The level is flattened to full or nothing: level 8 and level 1 both become 4096, and a cell
    // without an entry gives 0.
    std::uint32_t fluid_mass_at(BlockPos p) const override { return w_.fluid_level_of_cell(p) != 0 ? 4096 : 0; }

private:
    const CellWorld& w_;
};

// Runs the jobs one after another on the calling thread, so they are done when it returns and no
// result here hangs on thread timing.
const JobRunner IN_ORDER = [](std::size_t n, const std::function<void(std::size_t)>& job) {
    for (std::size_t k = 0; k < n; ++k) job(k);
};

// Each test picks its terrain height relative to this y of 40: -100 leaves open air, 100 buries
// the centre, and 39 puts a floor right under it.
constexpr BlockPos C{0, 40, 0};

TEST(StructureBlast, TheRayTable) {
    const RayTable& t = blast_ray_table();
    EXPECT_EQ(t.ends.back(), t.segments.size());
    std::uint32_t samples = 0;
    // ends[0] is where ray 0 stops in the shared segment array. Neighbouring samples in one cell
    // share a segment, so the counts must be summed to get the ray's 81 samples.
    for (std::uint32_t s = 0; s < t.ends[0]; ++s) samples += t.segments[s].count;
    EXPECT_EQ(samples, 81u);
    EXPECT_EQ(t.segments[0].dx, 0) << "sample 0 lies in the centre cell";
    EXPECT_EQ(t.segments[0].first, 0);
    // The first ray points along (-1, -1, -1): it ends far down the diagonal.
    const RaySegment& last = t.segments[t.ends[0] - 1];
    EXPECT_EQ(last.dx, last.dy);
    EXPECT_EQ(last.dy, last.dz);
    EXPECT_LT(last.dx, -12);
}

TEST(StructureBlast, OneTntInAirHitsOnlyItself) {
    CellWorld w;
    w.terrain = -100;
    w.blocks[C] = blocks::TNT_LIT;
    const BlastOutcome out = compute_blast(BlastCells(w), C, 1, 42, 7, IN_ORDER);
    // The lit block at the centre is reported under ignites and must not turn up as a broken cell
    // as well.
    EXPECT_TRUE(out.breaks.empty());
    EXPECT_EQ(out.ignites, std::vector<BlockPos>{C});
    EXPECT_FALSE(out.met_unlit_tnt);
    EXPECT_EQ(out.ray_reach.size(), BLAST_RAYS);
    // The bound is on the total over the rays. It averages 41 samples each, about half of the 81
    // that the table holds for ray 0.
    EXPECT_LE(out.samples, BLAST_RAYS * 41);
}

TEST(StructureBlast, OneTntInStoneAndBesideWater) {
    CellWorld w;
    w.terrain = 100;  // stone everywhere
    w.blocks[C] = blocks::TNT_LIT;
    const BlastOutcome out = compute_blast(BlastCells(w), C, 1, 42, 7, IN_ORDER);
    const std::set<BlockPos> broken(out.breaks.begin(), out.breaks.end());
    for (const BlockPos d : {BlockPos{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}})
        EXPECT_TRUE(broken.contains({C.x + d.x, C.y + d.y, C.z + d.z})) << d.x << d.y << d.z;
    // Stone gives way next to the charge but holds three cells out. The sand case below checks
    // this same offset and expects the opposite.
    EXPECT_FALSE(broken.contains({C.x + 3, C.y, C.z}));
    EXPECT_TRUE(out.fires.empty()) << "stone does not burn";
    // Same world, centre, count, seed and tick: the same cells in the same order.
    EXPECT_EQ(compute_blast(BlastCells(w), C, 1, 42, 7, IN_ORDER).breaks, out.breaks);

    // Sand gives way further out.
    CellWorld sand;
    sand.terrain = -100;
    sand.fill({-10, 30, -10}, {10, 50, 10}, blocks::SAND);
    // Must follow the fill, which covers the centre too and would replace the lit block with sand.
    sand.blocks[C] = blocks::TNT_LIT;
    const BlastOutcome soft = compute_blast(BlastCells(sand), C, 1, 42, 7, IN_ORDER);
    EXPECT_GT(soft.breaks.size(), out.breaks.size());
    EXPECT_TRUE(std::count(soft.breaks.begin(), soft.breaks.end(), BlockPos{C.x + 3, C.y, C.z}));

    // A wall of water between the blast and the stone beyond it: nothing past the water breaks.
    CellWorld wet;
    wet.terrain = -100;
    wet.blocks[C] = blocks::TNT_LIT;
    for (std::int32_t y = 30; y <= 50; ++y)
        for (std::int32_t z = -10; z <= 10; ++z) {
            // The water sheet at x = 2 and the stone behind it at x = 3 reach 10 cells from the
            // centre along y and z, so the wall covers far more than the straight line from the
            // charge.
            wet.fluid[{C.x + 2, y, z}] = 8;
            wet.blocks[{C.x + 3, y, z}] = blocks::STONE;
        }
    wet.blocks[{C.x - 2, C.y, C.z}] = blocks::STONE;
    // Two charges here instead of one. The lone stone at x = -2 shows that the blast does break
    // stone on its dry side, so the unbroken wall is not just out of strength.
    const BlastOutcome beside = compute_blast(BlastCells(wet), C, 2, 42, 7, IN_ORDER);
    const std::set<BlockPos> hit(beside.breaks.begin(), beside.breaks.end());
    EXPECT_TRUE(hit.contains({C.x - 2, C.y, C.z})) << "the dry side breaks";
    for (const BlockPos& p : beside.breaks) EXPECT_LT(p.x, C.x + 2) << "seen through water";
}

TEST(StructureBlast, UnlitTntIsSetOffAndFireNeedsFloorAndFuel) {
    CellWorld w;
    w.terrain = 39;  // the floor right under the centre
    w.blocks[C] = blocks::TNT_LIT;
    w.blocks[{C.x + 1, C.y, C.z}] = blocks::TNT;
    for (std::int32_t x = -6; x <= 6; ++x)
        for (std::int32_t z = -6; z <= 6; ++z)
            if (std::abs(x) >= 2 || std::abs(z) >= 2) w.blocks[{x, C.y + 3, z}] = blocks::PLANKS;
    const BlastOutcome out = compute_blast(BlastCells(w), C, 1, 1234, 99, IN_ORDER);
    EXPECT_TRUE(out.met_unlit_tnt);
    // Many rays can meet the neighbouring block, yet it must be listed once, or it would be set
    // off more than once.
    EXPECT_EQ(std::count(out.ignites.begin(), out.ignites.end(), BlockPos{C.x + 1, C.y, C.z}), 1);
    for (const BlockPos& f : out.fires) EXPECT_TRUE(std::count(out.breaks.begin(), out.breaks.end(), f)) << "a broken cell";
}

}  // namespace

}  // namespace voxel_core_structure_blast_test
