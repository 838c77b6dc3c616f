// Fire bursts without a GPU: classes, the class meshes, the pool and its budget, the flash
// pool and its light, and the blast slots' groups and flights.
#include <gtest/gtest.h>

#include <cstring>

#include "client/fire/bursts.hpp"
#include "client/fire/slots.hpp"

namespace client_fire_bursts_test {

using namespace client::fire;

// Each cube is 8 corners of 20 bytes and 36 indices, and the vertex buffer is counted in bytes.
// Class 2 at half detail is 175 sparks, 60 smoke and 20 debris, 255 in all; without smoke 195 are
// left, without debris 235.
TEST(FireBursts, ClassesAndTheClassMeshes) {
    EXPECT_EQ(burst_class(1, 9), 1);
    EXPECT_EQ(burst_class(0, 4), 2);
    EXPECT_EQ(burst_class(0, 5), 3);
    struct Case {
        std::uint8_t cls;
        float fraction;
        bool smoke, debris;
        std::uint32_t cubes;
    };
    const Case cases[] = {{2, 0.5f, true, true, 255}, {2, 0.5f, false, true, 195}, {2, 0.5f, true, false, 235},
                          {1, 1.0f, true, true, 88},  {3, 2.0f, true, true, 1020}, {3, 0.0f, true, true, 0}};
    for (const Case& c : cases) {
        const auto [mesh, cubes] = build_blast_mesh(c.cls, c.fraction, c.smoke, c.debris);
        EXPECT_EQ(cubes, c.cubes) << int(c.cls) << " at " << c.fraction;
        EXPECT_EQ(mesh.vertices.size(), std::size_t{cubes} * 8 * 20);
        EXPECT_EQ(mesh.indices.size(), std::size_t{cubes} * 36);
    }
    // Smoke off: the debris cubes keep their slot numbers, from 235.
    const auto [mesh, cubes] = build_blast_mesh(2, 0.5f, false, true);
    float v[5];
    // With the 60 smoke cubes left out, the first debris cube is the 176th in the buffer (index
    // 175), yet its code still names slot 175 + 60 = 235. The fourth float holds BURST_CODE + 8 *
    // slot + corner, so a cube renumbered by its place in the buffer would fly as smoke.
    std::memcpy(v, mesh.vertices.data() + std::size_t{175} * 8 * 20, 20);
    EXPECT_EQ(v[3], float(BURST_CODE + 8 * 235));
    std::memcpy(v, mesh.vertices.data() + 20, 20);
    EXPECT_EQ(v[3], float(BURST_CODE + 1)) << "corner 1 of slot 0";
    EXPECT_EQ(mesh.indices[0], 0u);
    // Indices count on by 8 corners a cube, so the second cube starts at vertex 8.
    EXPECT_EQ(mesh.indices[36], 8u);
}

TEST(FireBursts, ThePoolKeepsTheNewestWithinTheBudget) {
    // Height counts squared against 1440: 720 gives a quarter of 24000, 6000, then the halving
    // gives 3000. At 2160 the factor 2.25 is cut back to 24000 before it is halved.
    EXPECT_EQ(burst_budget(720, 24000), 3000u) << "a quarter, halved";
    EXPECT_EQ(burst_budget(1440, 24000), 12000u);
    EXPECT_EQ(burst_budget(2160, 24000), 12000u) << "capped at N before the halving";
    const auto burst = [](std::uint32_t tag, std::uint32_t cubes) {
        BurstSlot b;
        b.tag = tag;
        b.cube_count = cubes;
        b.cls = 2;
        return b;
    };
    BurstSlots s;
    // Seventeen bursts of 10 cubes are 170 in all, far under the budget, so it is the pool's size
    // alone that pushes the first one out.
    for (std::uint32_t k = 0; k < 17; ++k) (void)allocate_burst_slot(s, burst(k, 10), 100000);
    EXPECT_EQ(s.slots[0].tag, 16u) << "the seventeenth took the oldest's slot";
    for (std::size_t i = 1; i < BURST_POOL; ++i) EXPECT_EQ(s.slots[i].tag, i);
    for (const BurstSlot& b : s.slots) EXPECT_TRUE(b.active);
    // A burst bigger than the budget evicts all others and is stored anyway.
    const std::size_t at = allocate_burst_slot(s, burst(99, 1020), 500);
    for (std::size_t i = 0; i < BURST_POOL; ++i) EXPECT_EQ(s.slots[i].active, i == at);
    EXPECT_EQ(s.slots[at].tag, 99u);
    // Serials count from 0 across all allocations, evicted ones included, so the eighteenth burst
    // has 17.
    EXPECT_EQ(s.slots[at].serial, 17u);
}

TEST(FireBursts, FlashesTakeFreeSlotsThenTheOldestAndFade) {
    BurstSlots s;
    for (std::uint64_t k = 0; k < 5; ++k) {
        const std::size_t f = take_flash_slot(s);
        // Four flashes fill slots 0 to 3 in order; the fifth finds none free and gets slot 0,
        // which holds the lowest stamp.
        EXPECT_EQ(f, k < 4 ? k : 0u);
        s.flash[f] = FlashSlot{k, glm::vec3(0.0f), 0.0f, 0};
    }
    EXPECT_EQ(s.flash[0].stamp, 4u) << "the fifth replaced the oldest";
    // The last field picks the kind of flash: 0 is still at 5000 after 0.05 s and gone by 0.3 s, 1
    // is gone at 0.1 s exactly. A time before the start also gives an empty result, not a zero.
    const FlashSlot blast{0, glm::vec3(0.0f), 0.0f, 0}, small{0, glm::vec3(0.0f), 0.0f, 1};
    EXPECT_FLOAT_EQ(*flash_intensity(blast, 0.05f), 5000.0f);
    EXPECT_FALSE(flash_intensity(blast, 0.3f));
    EXPECT_FALSE(flash_intensity(blast, -0.01f));
    EXPECT_TRUE(flash_intensity(small, 0.09f));
    EXPECT_FALSE(flash_intensity(small, 0.1f));
}

TEST(FireSlots, BlastSlotGroupsAndFlights) {
    BurstSlot b;
    b.cls = 2;
    b.tag = 77;
    b.start = 100.0f;
    const FlameCubeCell src = burst_source(b);
    // Sparks and debris fly at once (debris the small ones), smoke comes after a delay.
    const auto groups = [&](std::uint32_t count) {
        // A slot that fits none of the three tests is counted nowhere, so sums of 350 + 120 + 40 =
        // 510 and 175 + 60 + 20 = 255 also prove that no slot is left over. The smaller split is
        // the one the class 2 mesh uses at half detail.
        std::array<std::uint32_t, 3> seen{};
        for (std::uint32_t j = 0; j < count; ++j) {
            // Kind 0 glows, 1 is smoke and 2 draws nothing. At 0.01 s the smoke slots are still
            // kind 2, and only the sample at 2 s tells them from dead ones.
            const SlotSample early = blast_slot_light(src, j, count, 100.01f, glm::vec2(0.0f));
            const SlotSample later = blast_slot_light(src, j, count, 102.0f, glm::vec2(0.0f));
            if (early.kind == 0 && early.size > 0.06f) ++seen[0];    // a spark
            else if (early.kind == 2 && later.kind == 1) ++seen[1];  // smoke, delayed
            else if (early.kind == 0 && early.size == 0.05f) ++seen[2];  // debris
        }
        return seen;
    };
    EXPECT_EQ(groups(510), (std::array<std::uint32_t, 3>{350, 120, 40}));
    EXPECT_EQ(groups(255), (std::array<std::uint32_t, 3>{175, 60, 20}));
    for (std::uint32_t j = 0; j < 510; ++j) EXPECT_EQ(blast_slot_light(src, j, 510, 99.0f, {}).kind, 2) << "before the blast";
    for (std::uint32_t j = 0; j < 510; ++j) EXPECT_EQ(blast_slot_light(src, j, 510, 106.6f, {}).kind, 2) << "after its life";
    FlameCubeCell plain = src;
    // Overwriting the flags drops the mark that burst_source put there, so the same cell at a time
    // within the blast's life gives nothing.
    plain.flags = FLAME_STEADY;
    EXPECT_EQ(blast_slot_light(plain, 0, 510, 100.5f, {}).kind, 2) << "not a blast source";

    // Debris from 1.2 above its ground lands, hops once and rests.
    const glm::vec3 v(2.0f, 3.0f, 0.0f);
    const glm::vec3 rest = ember_arc(glm::vec3(0.0f, 1.2f, 0.0f), v, true, 0.0f, 5.0f);
    EXPECT_EQ(rest.y, 0.0f);
    // Exact equality holds because a piece at rest no longer depends on the time: 5 s and 9 s give
    // the same point.
    EXPECT_EQ(ember_arc(glm::vec3(0.0f, 1.2f, 0.0f), v, true, 0.0f, 9.0f), rest);
    EXPECT_GT(ember_arc(glm::vec3(0.0f, 1.2f, 0.0f), v, true, 0.0f, 0.3f).y, 1.2f);
    EXPECT_EQ(glow(0.0f), glm::vec3(0.8f, 0.12f, 0.03f));
    // The glow is flat at its upper end, so a heat beyond the range gives the end colour.
    EXPECT_EQ(glow(9.0f), glow(3.999f));
}

}  // namespace client_fire_bursts_test
