// Burn marks over small mirrored worlds (heating, char growth, ash, scorch
// merges), the decal mesh's bytes, the burn store's systems in an app, and the
// blast scorch's corners.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <thread>

#include "base/tests/waits.hpp"
#include "client/spans/frame_spans.hpp"
#include "client/fire/burn_store.hpp"
#include "client/fire/fire_plugin.hpp"
#include "client/fire/scorch.hpp"
#include "client/render/chunk_meshing.hpp"
#include "client/render/draw.hpp"
#include "client/visuals/light_clock.hpp"
#include "client/tests/fire_blocks.hpp"
#include "engine/default_plugins.hpp"
#include "engine/state.hpp"
#include "game/mirror/client_world.hpp"
#include "game/replication/client.hpp"
#include "voxel_core/blocks.hpp"

namespace client_fire_burns_test {

using namespace client::fire;
namespace blocks = voxel_core::blocks;
using game::mirror::ChunkEvent;
using game::mirror::ChunkEventKind;

namespace {

using fire_test::Blocks;

using fire_test::loaded_ring;

// Packs a position local to the chunk, each part 0 to 31, into 15 bits: cell(5, 2, 5) is 5 + 160 +
// 2048 = 2213 and the largest is 32767. y weighs most, so marks sorted by cell run layer by layer
// from the bottom up.
std::uint16_t cell(std::int32_t x, std::int32_t y, std::int32_t z) { return static_cast<std::uint16_t>(x + 32 * z + 1024 * y); }

// Returns null when that face has no mark. The pointer goes into the vector passed in, so it has
// to be looked up again after each rescan that replaces the vector.
const BurnMark* find(const std::vector<BurnMark>& marks, std::uint16_t c, std::uint8_t face) {
    for (const BurnMark& m : marks)
        if (m.cell == c && m.face == face) return &m;
    return nullptr;
}

std::size_t count_kind(const std::vector<BurnMark>& marks, std::uint8_t kind) {
    return static_cast<std::size_t>(std::count_if(marks.begin(), marks.end(), [&](const BurnMark& m) { return m.kind == kind; }));
}

}  // namespace

TEST(BurnMarks, OpenFuelFacesBesideFireHeatAndCoveredOnesDoNot) {
    // The ring is loaded and full of air, so faces at a chunk border have a known neighbour.
    Blocks b = loaded_ring();
    // A 3x3x3 plank cube with fire at its centre: every plank is within one block of it.
    b.box({4, 4, 4}, {6, 6, 6}, blocks::PLANKS);
    b.set(5, 5, 5, blocks::FIRE);
    // The arguments are the ring, the centre chunk's position, the marks held so far, the marks
    // handed in from outside and the time. The function returns new marks and leaves its inputs
    // alone.
    const BurnRescan r = rescan_marks(b.ring({0, 0, 0}, true), {0, 0, 0}, {}, {}, 10.0f);
    // Open faces: the cube's outside (9 a side) plus the six faces looking at the fire.
    EXPECT_EQ(r.marks.size(), 6u * 9u + 6u);
    EXPECT_EQ(count_kind(r.marks, MARK_HEATING), r.marks.size());
    EXPECT_TRUE(r.foreign.empty());
    // Face 0 is +x. For the plank at (4, 5, 5) it looks at the fire, and for the one at (4, 4, 4)
    // it touches the plank at (5, 4, 4).
    EXPECT_NE(find(r.marks, cell(4, 5, 5), 0), nullptr) << "the face towards the fire";
    EXPECT_EQ(find(r.marks, cell(4, 4, 4), 0), nullptr) << "a face against another plank";
    // The marks come out ordered by cell, then by face, which lets two results be compared
    // directly as the next check does.
    EXPECT_TRUE(std::is_sorted(r.marks.begin(), r.marks.end(), [](const BurnMark& a, const BurnMark& c) {
        return a.cell != c.cell ? a.cell < c.cell : a.face < c.face;
    }));
    for (const BurnMark& m : r.marks) EXPECT_EQ(m.time, 10.0f);

    // Still burning later: the first heating time stays.
    const BurnRescan again = rescan_marks(b.ring({0, 0, 0}, true), {0, 0, 0}, r.marks, {}, 12.0f);
    // The time stays 10 although this rescan ran at 12. The char that is due when the fire goes
    // out is worked out from that first time.
    EXPECT_EQ(again.marks, r.marks);

    // Nothing near fire and nothing held: nothing.
    Blocks plain = loaded_ring();
    plain.box({4, 4, 4}, {6, 6, 6}, blocks::PLANKS);
    EXPECT_TRUE(rescan_marks(plain.ring({0, 0, 0}, true), {0, 0, 0}, {}, {}, 1.0f).marks.empty());
}

TEST(BurnMarks, CharGrowsWithHeatingTimeAcrossHeatings) {
    Blocks b = loaded_ring();
    b.set(5, 5, 5, blocks::PLANKS);
    b.set(6, 5, 5, blocks::FIRE);
    const std::uint16_t c = cell(5, 5, 5);
    BurnRescan r = rescan_marks(b.ring({0, 0, 0}, true), {0, 0, 0}, {}, {}, 100.0f);
    ASSERT_NE(find(r.marks, c, 0), nullptr);
    EXPECT_EQ(find(r.marks, c, 0)->kind, MARK_HEATING);
    b.set(6, 5, 5, blocks::AIR);  // put out after 2 s
    // The old marks go back in with each rescan, since they are the only memory of when the
    // heating began. Without them a plank with no fire beside it would get no mark.
    r = rescan_marks(b.ring({0, 0, 0}, true), {0, 0, 0}, r.marks, {}, 102.0f);
    const BurnMark* m = find(r.marks, c, 0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->kind, MARK_CHAR);
    // Full char takes 8 s, so 2 s give 63.75, rounded to 64.
    EXPECT_EQ(m->level, 64u) << "round(2 * 255 / 8)";
    b.set(6, 5, 5, blocks::FIRE);
    r = rescan_marks(b.ring({0, 0, 0}, true), {0, 0, 0}, r.marks, {}, 200.0f);
    EXPECT_EQ(find(r.marks, c, 0)->kind, MARK_HEATING);
    EXPECT_EQ(find(r.marks, c, 0)->level, 64u) << "heated again, it resumes from its char";
    b.set(6, 5, 5, blocks::AIR);
    r = rescan_marks(b.ring({0, 0, 0}, true), {0, 0, 0}, r.marks, {}, 202.0f);
    // The 64 kept from the first heating plus another 2 s make 128. The 98 s without fire in
    // between add nothing.
    EXPECT_EQ(find(r.marks, c, 0)->level, 128u);
    EXPECT_EQ(find(r.marks, c, 0)->time, 202.0f);
    // A long heating stops at full char.
    b.set(6, 5, 5, blocks::FIRE);
    r = rescan_marks(b.ring({0, 0, 0}, true), {0, 0, 0}, r.marks, {}, 300.0f);
    b.set(6, 5, 5, blocks::AIR);
    r = rescan_marks(b.ring({0, 0, 0}, true), {0, 0, 0}, r.marks, {}, 400.0f);
    // 100 s of heat would come to far more than a byte can hold, so the level is capped instead of
    // wrapping round.
    EXPECT_EQ(find(r.marks, c, 0)->level, 255u);
}

TEST(BurnMarks, ABurntAwayBlockLeavesCharBesideAndAshBelow) {
    Blocks b = loaded_ring();
    b.set(5, 5, 5, blocks::PLANKS);
    b.set(4, 5, 5, blocks::LOG);  // fuel beside it
    b.set(5, 2, 5, blocks::STONE);  // ground 3 below
    // The mark remembers that its block was planks, while the cell holds fire by the time of the
    // rescan. That mismatch is how a burnt-away block is recognised.
    const std::vector<BurnMark> old{{30, 1.0f, cell(5, 5, 5), blocks::PLANKS, 2, MARK_HEATING}};
    b.set(5, 5, 5, blocks::FIRE);
    const BurnRescan r = rescan_marks(b.ring({0, 0, 0}, true), {0, 0, 0}, old, {}, 5.0f);
    // Face 0 of the log looks at the cell where the planks were.
    const BurnMark* ch = find(r.marks, cell(4, 5, 5), 0);
    ASSERT_NE(ch, nullptr);
    // The log is next to fire now, so its char turns to heating at once, from full char.
    EXPECT_EQ(ch->kind, MARK_HEATING);
    EXPECT_EQ(ch->level, 255u);
    // The search for ground goes down from the burnt cell at y 5 and finds the stone at y 2, whose
    // top takes the ash.
    const BurnMark* ash = find(r.marks, cell(5, 2, 5), FACE_TOP);
    ASSERT_NE(ash, nullptr);
    EXPECT_EQ(ash->kind, MARK_ASH);
    EXPECT_EQ(ash->block, blocks::STONE);
    EXPECT_EQ(find(r.marks, cell(5, 5, 5), 2), nullptr) << "the burnt block's own mark went";

    // Ground out of reach: no ash; replaced by stone: dropped without a trace.
    Blocks high = loaded_ring();
    // The whole ring is air, so there is nothing below for ash to land on.
    high.set(5, 10, 5, blocks::AIR);
    const std::vector<BurnMark> up{{0, 1.0f, cell(5, 10, 5), blocks::PLANKS, 0, MARK_CHAR}};
    EXPECT_TRUE(rescan_marks(high.ring({0, 0, 0}), {0, 0, 0}, up, {}, 2.0f).marks.empty());
    high.set(5, 10, 5, blocks::STONE);
    // Stone right underneath could take ash, so the empty result comes from the stone that
    // replaced the block and not from a lack of ground.
    high.set(5, 9, 5, blocks::STONE);
    EXPECT_TRUE(rescan_marks(high.ring({0, 0, 0}), {0, 0, 0}, up, {}, 2.0f).marks.empty());
}

TEST(BurnMarks, AshBelowTheChunkAndCharAcrossItGoToTheNeighbours) {
    Blocks b = loaded_ring();
    b.set(5, -2, 5, blocks::STONE);
    b.set(-1, 0, 5, blocks::PLANKS);
    // Both cells are air in this world while their marks say planks, so both count as burnt away.
    // The first has ground two blocks below and the second a plank beside it, each across a chunk
    // border.
    const std::vector<BurnMark> old{{0, 1.0f, cell(5, 0, 5), blocks::PLANKS, 2, MARK_HEATING},
                                    {0, 1.0f, cell(0, 0, 5), blocks::PLANKS, 2, MARK_HEATING}};
    const BurnRescan r = rescan_marks(b.ring({0, 0, 0}, true), {0, 0, 0}, old, {}, 3.0f);
    EXPECT_TRUE(r.marks.empty());
    bool ash = false, chr = false;
    // Marks for other chunks come back as pairs of chunk and mark with cells local to that chunk.
    // World y -2 is local y 30 one chunk down, and x -1 is local x 31 of the neighbour.
    for (const auto& [key, m] : r.foreign) {
        if (m.kind == MARK_ASH && key == ChunkPos{0, -1, 0} && m.cell == cell(5, 30, 5)) ash = true;
        if (m.kind == MARK_CHAR && key == ChunkPos{-1, 0, 0} && m.cell == cell(31, 0, 5) && m.face == 0 && m.level == 255) chr = true;
    }
    EXPECT_TRUE(ash) << "ash at local y 30 of the chunk below";
    EXPECT_TRUE(chr) << "full char on the -x neighbour's face towards the burnt block";
}

TEST(BurnMarks, OneMarkAFaceByTheMergeRules) {
    Blocks b = loaded_ring();
    b.set(3, 3, 3, blocks::STONE);
    b.set(7, 3, 3, blocks::PLANKS);
    const std::uint16_t top = cell(3, 3, 3);
    struct Case {
        const char* what;
        std::vector<BurnMark> old, added;
        BurnMark want;
    };
    // In the first case 0x10203040 and 0x40302010 give 0x40303040, as each corner's byte takes the
    // darker of its two values on its own. The other cases show that the result doesn't simply go
    // to the newer mark or to the higher level.
    const std::vector<Case> cases{
        {"two scorches: the byte-wise maximum, the first's time",
         {{0x10203040u, 1.0f, top, blocks::STONE, 2, MARK_SCORCH}},
         {{0x40302010u, 2.0f, top, blocks::STONE, 2, MARK_SCORCH}},
         {0x40303040u, 1.0f, top, blocks::STONE, 2, MARK_SCORCH}},
        {"ash under a scorch yields the scorch",
         {{0, 1.0f, top, blocks::STONE, 2, MARK_ASH}},
         {{0x01020304u, 2.0f, top, blocks::STONE, 2, MARK_SCORCH}},
         {0x01020304u, 2.0f, top, blocks::STONE, 2, MARK_SCORCH}},
        {"an old char beats a handed-in one",
         {{40, 1.0f, cell(7, 3, 3), blocks::PLANKS, 2, MARK_CHAR}},
         {{255, 2.0f, cell(7, 3, 3), blocks::PLANKS, 2, MARK_CHAR}},
         {40, 1.0f, cell(7, 3, 3), blocks::PLANKS, 2, MARK_CHAR}},
    };
    for (const Case& c : cases) {
        const BurnRescan r = rescan_marks(b.ring({0, 0, 0}, true), {0, 0, 0}, c.old, c.added, 9.0f);
        // Both inputs name the same face, so any size but 1 would mean two marks on it.
        ASSERT_EQ(r.marks.size(), 1u) << c.what;
        EXPECT_EQ(r.marks[0], c.want) << c.what;
    }
    // A block covered from above drops its top mark; a vanished scorched block leaves no ash.
    b.set(3, 4, 3, blocks::STONE);
    EXPECT_TRUE(rescan_marks(b.ring({0, 0, 0}, true), {0, 0, 0}, std::vector<BurnMark>{{0, 1.0f, top, blocks::STONE, 2, MARK_ASH}}, {}, 9.0f).marks.empty());
    b.set(3, 4, 3, blocks::AIR);
    b.set(3, 3, 3, blocks::AIR);
    b.set(3, 1, 3, blocks::STONE);
    // The stone at y 1 lies within reach and would take ash. A scorched block that vanishes has
    // not burnt, so it leaves none.
    EXPECT_TRUE(rescan_marks(b.ring({0, 0, 0}, true), {0, 0, 0}, std::vector<BurnMark>{{1, 1.0f, top, blocks::STONE, 2, MARK_SCORCH}}, {}, 9.0f).marks.empty());
    // Across a face into a chunk that is not mirrored the mark stays.
    Blocks lone;
    // x 31 is the last column, so face 0 looks into the chunk at +x, which this ring lacks.
    // Whether something covers the face is unknown there, and the mark is kept.
    lone.set(31, 3, 3, blocks::STONE);
    const BurnMark edge{0, 1.0f, cell(31, 3, 3), blocks::STONE, 0, MARK_CHAR};
    EXPECT_EQ(rescan_marks(lone.ring({0, 0, 0}), {0, 0, 0}, std::vector<BurnMark>{edge}, {}, 9.0f).marks, std::vector<BurnMark>{edge});
}

TEST(BurnDecals, QuadsCarryTheirCodesAHairOffTheFace) {
    const std::vector<BurnMark> marks{{77, 3.5f, cell(1, 2, 3), blocks::PLANKS, 0, MARK_CHAR},
                                      {0x00ff8000u, 4.0f, cell(4, 5, 6), blocks::STONE, 2, MARK_SCORCH},
                                      {9, 1.0f, cell(0, 0, 0), 200, 5, MARK_ASH}};
    const renderer::MeshData mesh = burn_decal_mesh(marks);
    // Four vertices for each mark, each of five floats: the position, a packed code, and then
    // either the mark's time or a scorch's corner level.
    ASSERT_EQ(mesh.vertices.size(), 3u * 4u * 20u);
    EXPECT_TRUE(mesh.indices.empty());
    ASSERT_EQ(mesh.short_indices.size(), 18u);
    EXPECT_EQ(mesh.short_indices[6], 4u);
    // Both triangles of a quad start at its first vertex, so the second quad has 4 in slots 6 and
    // 9, and its last slot names its fourth vertex, 7.
    EXPECT_EQ(mesh.short_indices[9], 4u);
    EXPECT_EQ(mesh.short_indices[11], 7u);
    const auto vertex = [&](std::size_t v) {
        std::array<float, 5> f{};
        std::memcpy(f.data(), mesh.vertices.data() + 20 * v, 20);
        return f;
    };
    // The code holds the kind in bits 0 and 1, the face from bit 2, the level from bit 5 and the
    // texture layer from bit 13. It travels as a float, which is exact for whole numbers up to
    // 2^24. The 0.004 keeps the quad from lying in the same plane as the block's own face.
    const std::uint32_t plank_side = voxel_core::block_def(blocks::PLANKS)->faces[0];
    // +x face of (1, 2, 3): corners b, b + y, b + y + z, b + z with b = (2, 2, 3).
    EXPECT_EQ(vertex(0), (std::array<float, 5>{2.004f, 2.0f, 3.0f, float(1 | 0 << 2 | 77 << 5 | plank_side << 13), 3.5f}));
    EXPECT_EQ(vertex(2)[1], 3.0f);
    EXPECT_EQ(vertex(2)[2], 4.0f);
    // A scorch's corner levels, no level in its code; its top at y + 1.
    const std::uint32_t stone_top = voxel_core::block_def(blocks::STONE)->faces[2];
    EXPECT_EQ(vertex(4)[3], float(3 | 2 << 2 | stone_top << 13));
    EXPECT_EQ(vertex(4)[1], 6.004f);
    EXPECT_EQ(vertex(4)[4], 0.0f);
    // Byte k of a scorch belongs to corner k. 0x00ff8000 therefore gives 0, 128 and 255 for the
    // first three corners, passed on as fractions of 255.
    EXPECT_EQ(vertex(5)[4], 128.0f / 255.0f);
    EXPECT_EQ(vertex(6)[4], 1.0f);
    // -z of an unknown block: layer 0; -z corners b, b + u, b + u + v, b + v with u = y, v = x.
    EXPECT_EQ(vertex(8), (std::array<float, 5>{0.0f, 0.0f, -0.004f, float(2 | 5 << 2), 1.0f}));
    EXPECT_EQ(vertex(9)[1], 1.0f);

    const auto quads = [](std::size_t n) { return burn_decal_mesh(std::vector<BurnMark>(n, BurnMark{})); };
    // 16384 quads have 65536 vertices, and the last index, 65535, still fits into 16 bits. One
    // quad more needs the 32-bit list.
    const renderer::MeshData at_limit = quads(16384), past = quads(16385);
    EXPECT_EQ(at_limit.short_indices.size(), 16384u * 6u);
    EXPECT_TRUE(at_limit.indices.empty());
    EXPECT_EQ(past.indices.size(), 16385u * 6u);
    EXPECT_TRUE(past.short_indices.empty());
}

TEST(BurnDecals, TheClockLanesOfTheMaterial) {
    // The temporary clock lives until the end of the return expression, so the pointer is valid
    // for the whole call.
    const auto frozen = [](float t) { return burnt_clock(&*std::make_unique<client::visuals::LightClock>(client::visuals::LightClock::pinned(t)), 0.0); };
    // A pinned time is split into whole steps of 3600 s and the rest: 7250 is 7200 + 50.
    EXPECT_EQ(frozen(7250.0f), (BurntClock{0.0f, 50.0f, 7200.0f}));
    // The split rounds down, not towards zero, so the rest never turns negative: -10 is -3600 +
    // 3590.
    EXPECT_EQ(frozen(-10.0f), (BurntClock{0.0f, 3590.0f, -3600.0f}));
    const client::visuals::LightClock live = client::visuals::LightClock::live();
    // With a live clock the first lane is 1, the rest is left at 0 and only the start of the 3600
    // s step is passed on.
    EXPECT_EQ(burnt_clock(&live, 7300.5), (BurntClock{1.0f, 0.0f, 7200.0f}));
    EXPECT_EQ(burnt_clock(nullptr, 99.0), BurntClock{});
    EXPECT_EQ(burn_stamp(&live, 7300.5), 7300.5f);
    const client::visuals::LightClock pinned = client::visuals::LightClock::pinned(42.0f);
    // Marks made under a pinned clock carry the pinned time, not the app's.
    EXPECT_EQ(burn_stamp(&pinned, 7300.5), 42.0f);
}

TEST(BlastScorch, CornersFadeFromTheCentreToTheReach) {
    // Power 0: reach 1.5, full darkness within 0.45, nothing at 1.5.
    const glm::vec3 c(0.0f, 1.0f, 0.0f);
    // The darkest value is 0.75 * 255 = 191.25, rounded to 191. It holds out to 0.3 of the reach
    // and then falls off in a straight line.
    EXPECT_EQ(scorch_corners(0, 0, 0, c, 0.0f) & 0xffu, 191u) << "corner (0, 1, 0) at the centre";
    EXPECT_EQ(scorch_corners(0, 0, 0, glm::vec3(-1.5f, 1.0f, 0.0f), 0.0f) & 0xffu, 0u) << "a corner exactly at the reach";
    // 0.975 is the midpoint between 0.45 and 1.5, so half of the darkest value is left.
    const std::uint32_t half = scorch_corners(0, 0, 0, glm::vec3(-0.975f, 1.0f, 0.0f), 0.0f) & 0xffu;
    EXPECT_EQ(half, 96u) << "halfway along the fade: round(191.25 / 2)";
    // Power 8: reach 2.5, full within 0.75. Corner k sits in byte k.
    EXPECT_EQ(scorch_corners(0, 0, 0, glm::vec3(0.0f, 1.0f, 3.5f), 8.0f), 0x00000000u) << "the nearest corner at the reach";
    // The shift is applied before the mask, which picks out byte 2, the corner at (1, 1).
    EXPECT_EQ(scorch_corners(0, 0, 0, glm::vec3(1.0f, 1.0f, 1.75f), 8.0f) >> 16 & 0xffu, 191u) << "corner (1, 1) 0.75 away";
}

TEST(BlastScorch, OpenSolidTopsInHeldChunksGetMarks) {
    game::mirror::ClientWorld world;
    Blocks b;
    // The slab crosses x 0 and z 0, so it is spread over four chunks that meet beside the blast.
    b.box({-3, 0, -3}, {3, 0, 3}, blocks::STONE);
    b.set(1, 1, 0, blocks::STONE);  // covers (1, 0, 0) and is open itself
    b.set(-1, 1, 0, blocks::FIRE);  // not solid: (-1, 0, 0) stays open
    b.chunk({-1, 1, -1});
    b.chunk({0, 1, -1});
    b.chunk({-1, 1, 0});
    b.chunk({0, 1, 0});
    // The world gets its own constant copies, so the builder's chunks can't change under it.
    for (auto& [c, chunk] : b.chunks) world.insert_chunk(c, std::make_shared<const voxel_core::Chunk>(*chunk));
    BurnStore store;
    const std::vector<ChunkPos> touched = scorch_cells(store, world, glm::vec3(0.5f, 1.0f, 0.5f), 0.0f, 7.0f);
    EXPECT_EQ(touched.size(), 4u) << "the four chunks around the origin column, each once";
    // Scorches land in each chunk's `added` list, where they wait for a rescan to merge them into
    // its marks. The comparison repeats the packing of cell().
    const auto marks_at = [&](std::int32_t x, std::int32_t y, std::int32_t z) -> const BurnMark* {
        const voxel_core::BlockPos p{x, y, z};
        const auto e = store.chunks.find(voxel_core::chunk_pos_of(p));
        if (e == store.chunks.end()) return nullptr;
        const auto l = voxel_core::local_pos_of(p);
        for (const BurnMark& m : e->second.added)
            if (m.cell == l.x + 32 * l.z + 1024 * l.y) return &m;
        return nullptr;
    };
    ASSERT_NE(marks_at(0, 0, 0), nullptr);
    EXPECT_EQ(marks_at(0, 0, 0)->face, FACE_TOP);
    EXPECT_EQ(marks_at(0, 0, 0)->kind, MARK_SCORCH);
    EXPECT_EQ(marks_at(0, 0, 0)->time, 7.0f);
    EXPECT_EQ(marks_at(1, 0, 0), nullptr) << "covered by a solid block";
    // The top of (1, 1, 0) is at y 2. Its nearest corner is about 1.22 from the centre, within the
    // reach of 1.5.
    EXPECT_NE(marks_at(1, 1, 0), nullptr);
    EXPECT_NE(marks_at(-1, 0, 0), nullptr) << "under fire, open";
    // The nearest corner, (3, 1, 3), is about 3.5 away.
    EXPECT_EQ(marks_at(3, 0, 3), nullptr) << "all four corners beyond the reach";
    // `records` is a running total kept beside the lists, and this recounts them to show that the
    // two agree.
    EXPECT_EQ(store.records, [&] {
        std::uint64_t n = 0;
        for (const auto& [_, e] : store.chunks) n += e.added.size();
        return n;
    }());
    for (const ChunkPos c : touched) EXPECT_FALSE(store.decals_idle(c));

    // A second blast into the same chunks reports them again; the caller keeps both.
    std::vector<ChunkPos> out;
    const PendingScorch later{2.0, glm::vec3(0.5f, 1.0f, 0.5f), 0.0f, 8.0f};
    // True means that the scorch is still waiting and has to be kept; false means that it was
    // applied. The test is for "not before", so a time equal to the due time applies it.
    EXPECT_TRUE(apply_due_scorch(1.99, store, world, out, later));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(apply_due_scorch(2.0, store, world, out, later)) << "due exactly now";
    EXPECT_FALSE(apply_due_scorch(2.0, store, world, out, later));
    // Two applications of four chunks each. The list isn't cleared or freed of repeats here.
    EXPECT_EQ(out.size(), 8u);

    // The chunk above not held: the top is not known to be open.
    Blocks top;
    // y 31 is the top layer, so the cell above belongs to the chunk at y 1, which isn't in the
    // world.
    top.set(5, 31, 5, blocks::STONE);
    game::mirror::ClientWorld bare;
    bare.insert_chunk({0, 0, 0}, std::make_shared<const voxel_core::Chunk>(*top.chunks.at({0, 0, 0})));
    BurnStore none;
    EXPECT_TRUE(scorch_cells(none, bare, glm::vec3(5.5f, 32.0f, 5.5f), 0.0f, 0.0f).empty());
    EXPECT_EQ(none.records, 0u);
}

namespace {

// Runs the burn systems alone, with the resources they need put in by hand. The connection state
// starts as connected, so the store isn't emptied before a test has used it.
struct BurnApp {
    std::unique_ptr<engine::App> app = std::make_unique<engine::App>();
    renderer::RenderAssets assets;
    BurnApp() {
        app->add_plugin(engine::MinimalPlugins{{1, 2, 1}});
        app->insert_resource(game::mirror::ClientWorld{});
        app->insert_resource(engine::Messages<ChunkEvent>{});
        app->insert_resource(client::render::MeshAssets{&assets});
        app->insert_resource(BurntDecalPoints{});
        app->insert_resource(FireStats{});
        app->insert_resource(client::spans::FrameSpans{});
        app->insert_resource(engine::State<game::replication::ClientState>{game::replication::ClientState::Connected});
        app->configure_sets(engine::Update, engine::sets(FIRE_SYSTEMS));
        app->add_plugin(BurntPlugin{});
        app->finish();
        app->cleanup();
    }
    engine::World& w() { return app->world(); }
    BurnStore& store() { return w().resource_mut<BurnStore>(); }
    void load(const Blocks& b) { fire_test::load_into(w(), b); }
    // Updates before it looks, so that events sent just before the call are read and queued.
    // Without that it could find both lists empty and return too early.
    void settle() {
        const auto deadline = std::chrono::steady_clock::now() + test_waits::LIMIT;
        do {
            app->update();
            if (store().queue.empty() && store().inflight.empty()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } while (std::chrono::steady_clock::now() < deadline);
        // A fatal failure ends only this function. The test itself goes on, so its next checks may
        // fail as well.
        FAIL() << "the burn rescans did not finish: " << store().queue.size() << " queued, " << store().inflight.size() << " running";
    }
    std::size_t decals() {
        std::size_t n = 0;
        w().query<const BurnDecal>().each([&](const BurnDecal&) { ++n; });
        return n;
    }
};

}  // namespace

TEST(BurnStore, FireBesidePlanksLeavesADecalThatOutlastsAnUnload) {
    BurnApp a;
    Blocks b = loaded_ring();
    b.box({0, 0, 0}, {4, 0, 4}, blocks::PLANKS);
    b.box({0, 1, 0}, {4, 1, 4}, blocks::FIRE);
    a.load(b);
    a.settle();
    ASSERT_TRUE(a.store().chunks.contains({0, 0, 0}));
    const std::size_t marks = a.store().chunks.at({0, 0, 0}).marks->size();
    // 25 tops, 25 undersides and 4 * 5 sides along the edge make 70. Faces between two planks are
    // closed and get none.
    EXPECT_EQ(marks, 25u + 25u + 5u * 4u) << "the plank tops under the fire, their open undersides and edge sides";
    EXPECT_EQ(a.store().records, marks);
    // A record counts as 16 bytes, so 70 of them are 1120 bytes, rounded up to 2 KB.
    EXPECT_EQ(a.w().resource<FireStats>().burnt_kb, 2u);
    EXPECT_EQ(a.decals(), 1u);
    const auto* held = a.w().get_resource<BurntDecalMaterial>();
    ASSERT_TRUE(held != nullptr && held->handle);
    const renderer::Material* mat = a.assets.material(*held->handle);
    ASSERT_NE(mat, nullptr);
    EXPECT_EQ(mat->phase, renderer::Phase::Transparent);
    float look[2];
    // Copies two floats from the clock's place in the uniform bytes; the second is the switch for
    // the char look.
    std::memcpy(look, mat->uniforms.data() + burnt_block::CLOCK, 8);
    EXPECT_EQ(look[1], 1.0f) << "char look on";

    // The same blocks again: the same mesh and entity.
    const engine::Entity decal = *a.store().chunks.at({0, 0, 0}).decal;
    // Remembered by value, because the next rescan could replace both. Unchanged marks must not
    // cause a new upload or a new entity.
    const renderer::MeshId mesh = a.w().get<client::render::MeshDraw>(decal)->mesh;
    a.w().send(ChunkEvent{ChunkEventKind::Changed, 0, {0, 0, 0}, 0});
    a.settle();
    EXPECT_EQ(*a.store().chunks.at({0, 0, 0}).decal, decal);
    EXPECT_EQ(a.w().get<client::render::MeshDraw>(decal)->mesh, mesh);

    // Unloaded: the decal goes, the marks stay; back again: a decal with the same marks.
    a.w().resource_mut<game::mirror::ClientWorld>().remove_chunk({0, 0, 0});
    a.w().send(ChunkEvent{ChunkEventKind::Unloaded, 63, {0, 0, 0}, 0});
    a.settle();
    a.app->update();
    EXPECT_EQ(a.decals(), 0u);
    EXPECT_EQ(a.store().chunks.at({0, 0, 0}).marks->size(), marks);
    Blocks back;
    // Only the centre chunk is loaded again, since its neighbours never left the mirror. load()
    // copies it, so the builder's chunk and the mirrored one stay separate.
    back.chunks[{0, 0, 0}] = b.chunks.at({0, 0, 0});
    a.load(back);
    a.settle();
    a.app->update();
    EXPECT_EQ(a.decals(), 1u);
    EXPECT_EQ(a.store().chunks.at({0, 0, 0}).marks->size(), marks);

    // The fire put out: the heated faces char and stay.
    b.box({0, 1, 0}, {4, 1, 4}, blocks::AIR);
    Blocks out;
    out.chunks[{0, 0, 0}] = b.chunks.at({0, 0, 0});
    a.load(out);
    a.settle();
    // All 70 faces turn from heating to char, and none is lost with the fire.
    EXPECT_EQ(count_kind(*a.store().chunks.at({0, 0, 0}).marks, MARK_CHAR), marks);

    // A lost connection empties the store and takes every decal; connecting again does not.
    a.w().resource_mut<engine::State<game::replication::ClientState>>().current = game::replication::ClientState::Disconnected;
    a.app->update();
    // Two frames are run before the checks, so the decals have gone too and not just the store's
    // entries.
    a.app->update();
    EXPECT_TRUE(a.store().chunks.empty());
    EXPECT_EQ(a.store().records, 0u);
    EXPECT_EQ(a.decals(), 0u);
    // A single mark put into the empty store shows whether the next change of state clears it.
    a.store().add_cell({3, 3, 3}, BurnMark{});
    a.w().resource_mut<engine::State<game::replication::ClientState>>().current = game::replication::ClientState::Connecting;
    a.app->update();
    EXPECT_TRUE(a.store().chunks.contains({3, 3, 3})) << "the way into connecting keeps the store";
}

TEST(BurnStore, EventsQueueNeighboursOfFireAndAtMostFourRescansRun) {
    BurnApp a;
    Blocks b;
    b.set(5, 5, 5, blocks::FIRE);
    a.w().resource_mut<game::mirror::ClientWorld>().insert_chunk({0, 0, 0}, std::make_shared<const voxel_core::Chunk>(*b.chunks.at({0, 0, 0})));
    // A water change does nothing; a change with no sides queues the fiery chunk alone.
    a.w().send(ChunkEvent{ChunkEventKind::WaterChanged, 63, {0, 0, 0}, 0});
    // Called directly instead of through an update, so the queue can be read before any rescan
    // takes from it.
    note_burn_chunks(a.w());
    EXPECT_TRUE(a.store().queue.empty());
    a.w().send(ChunkEvent{ChunkEventKind::Changed, 0, {0, 0, 0}, 0});
    note_burn_chunks(a.w());
    EXPECT_EQ(a.store().queue, (std::deque<ChunkPos>{{0, 0, 0}}));
    EXPECT_TRUE(a.store().fire_chunks.contains({0, 0, 0}));
    // The +x side alone: only the +x neighbour (an edge or corner one needs its other sides too).
    a.w().send(ChunkEvent{ChunkEventKind::Changed, game::mirror::FACE_X_MAX, {0, 0, 0}, 0});
    note_burn_chunks(a.w());
    // The fiery chunk is queued again by this event but appears once, because a chunk that already
    // waits isn't added a second time.
    EXPECT_EQ(a.store().queue, (std::deque<ChunkPos>{{0, 0, 0}, {1, 0, 0}}));
    a.w().send(ChunkEvent{ChunkEventKind::Changed, game::mirror::FACE_X_MAX | game::mirror::FACE_Y_MIN, {0, 0, 0}, 0});
    note_burn_chunks(a.w());
    // The two sides give (1, 0, 0), which already waits, (0, -1, 0), and the edge chunk (1, -1, 0)
    // that needs both.
    EXPECT_EQ(a.store().queue.size(), 4u) << "adds (0, -1, 0) and (1, -1, 0)";
    // The fire gone: the neighbours are queued once more, from the fire it had.
    auto& mirror = a.w().resource_mut<game::mirror::ClientWorld>();
    mirror.insert_chunk({0, 0, 0}, std::make_shared<const voxel_core::Chunk>());
    a.store() = BurnStore{};
    // The mirror has no fire here any more. This remembered entry is the only reason left to look
    // at the neighbours, whose heated faces now have to turn to char.
    a.store().fire_chunks.insert({0, 0, 0});
    a.w().send(ChunkEvent{ChunkEventKind::Loaded, 63, {0, 0, 0}, 0});
    note_burn_chunks(a.w());
    // All six side bits are set, so the chunk and its 26 neighbours are queued, even those that
    // aren't in the mirror.
    EXPECT_EQ(a.store().queue.size(), 27u);
    EXPECT_FALSE(a.store().fire_chunks.contains({0, 0, 0}));

    // Five chunks with marks, nothing running: four start, the fifth waits for the next frame.
    a.store() = BurnStore{};
    for (std::int32_t i = 0; i < 5; ++i) {
        mirror.insert_chunk({10 * i, 0, 0}, std::make_shared<const voxel_core::Chunk>());
        a.store().add_cell({10 * i, 0, 0}, BurnMark{});
    }
    spawn_burn_rescans(a.w());
    EXPECT_EQ(a.store().inflight.size(), BURN_RESCAN_LIMIT);
    // The queue is served in order, so the chunk added last is the one that waits.
    EXPECT_EQ(a.store().queue, (std::deque<ChunkPos>{{40, 0, 0}}));
    // Five marks were added, and the four running rescans have taken theirs out of the count until
    // they finish.
    EXPECT_EQ(a.store().records, 1u) << "the running rescans took their handed-in marks";
    // A mark for a chunk that is not held waits in it.
    a.store().add_cell({99, 0, 0}, BurnMark{});
    a.settle();
    // The queue still runs empty, so an absent chunk can't block it. It counts as idle while it
    // keeps its mark.
    EXPECT_EQ(a.store().chunks.at({99, 0, 0}).added.size(), 1u);
    EXPECT_TRUE(a.store().decals_idle({99, 0, 0}));
}

TEST(BurnStore, PastTheBudgetTheFarthestChunksGo) {
    BurnApp a;
    // Writes marks straight into the store without a rescan, so the running total has to be raised
    // by hand as well. The budget is judged by that total.
    const auto fill = [&](ChunkPos key, std::size_t n) {
        a.store().chunks[key].marks = std::make_shared<const std::vector<BurnMark>>(n, BurnMark{});
        a.store().records += n;
    };
    fill({1, 0, 0}, 65535);
    fill({-9, 0, 0}, 1);
    update_burn_store(a.w());
    EXPECT_EQ(a.store().chunks.size(), 2u) << "65536 records fit";
    // 65536 records of 16 bytes are exactly 1024 KB, the largest store that is kept whole.
    EXPECT_EQ(a.w().resource<FireStats>().burnt_kb, 1024u);
    fill({5, 0, 0}, 1);
    update_burn_store(a.w());
    // The new record makes 65537. Dropping the chunk at -9 with its single record is enough to fit
    // again, so nothing else goes.
    EXPECT_FALSE(a.store().chunks.contains({-9, 0, 0})) << "the farthest went first";
    EXPECT_EQ(a.store().chunks.size(), 2u);
    EXPECT_EQ(a.store().records, 65536u);
    a.store() = BurnStore{};
    fill({0, 0, 0}, 65);
    update_burn_store(a.w());
    // 65 records are 1040 bytes, just over 1 KB, and the figure is rounded up.
    EXPECT_EQ(a.w().resource<FireStats>().burnt_kb, 2u);
}

}  // namespace client_fire_burns_test
