// Block fragments: the bursts of broken blocks and dust puffs, their seeded draws, the step
// against the block mirror, and the pooled cubes that show them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "base/hash.hpp"
#include "client/fx/fragments/fragments.hpp"
#include "client/render/draw.hpp"
#include "client/tests/fx_test_app.hpp"
#include "client/visuals/scene.hpp"
#include "game/mirror/session.hpp"
#include "voxel_core/blocks.hpp"

namespace client::fx::fx_fragments_test {
namespace {

namespace blocks = voxel_core::blocks;
using voxel_core::BlockPos;

// A row of neighbouring blocks along x that share one source, and so burst as one group.
std::vector<BreakRecord> row(std::int32_t source, int n, std::uint16_t block = blocks::STONE) {
    std::vector<BreakRecord> out;
    for (int i = 0; i < n; ++i) out.push_back({BlockPos{i, 10, 0}, source, block});
    return out;
}

glm::vec3 centre_of(BlockPos b) { return {float(b.x) + 0.5f, float(b.y) + 0.5f, float(b.z) + 0.5f}; }

// Compares each axis by itself, so the region is a box and not a sphere. The small margin absorbs
// float rounding at its faces.
bool within(glm::vec3 p, glm::vec3 c, glm::vec3 r) {
    const glm::vec3 d = glm::abs(p - c);
    return d.x <= r.x + 1e-6f && d.y <= r.y + 1e-6f && d.z <= r.z + 1e-6f;
}

TEST(Fragments, BurstsByGroupSizeAndSource) {
    struct Case {
        const char* name;
        std::int32_t source;
        int blocks;
        std::size_t count;
        float min_speed, max_speed;
        bool dust;
    };
    // Each block gives six fragments until the group reaches its cap: 3 blocks make 18, but 50
    // would make 300 and get 256. The source picks the speed range and whether chips or dust
    // appear.
    const Case cases[] = {
        {"one block of a plain edit", 0, 1, 6, 1.0f, 3.0f, false},
        {"a blast", -255, 2, 12, 4.0f, 9.0f, false},
        {"an impact", -254, 1, 6, 2.0f, 5.0f, false},
        {"a collapse", -253, 1, 6, 2.0f, 5.0f, false},
        {"fifty blocks share 256", -10, 50, 256, 1.0f, 3.0f, false},
        {"expiry makes dust", -251, 3, 18, 0.0f, 2.0f, true},
    };
    for (const Case& c : cases) {
        Fragments f;
        const auto records = row(c.source, c.blocks);
        spawn_fragments(f, records);
        // In a new ring that has not wrapped, the next slot and the running total are the same
        // number.
        EXPECT_EQ(f.head, c.count) << c.name;
        EXPECT_EQ(f.counter, c.count) << c.name;
        for (std::size_t k = 0; k < c.count; ++k) {
            const Fragment& fr = f.ring[k];
            // Integer division shares the fragments out among the blocks in order. With 50 blocks
            // and 256 fragments, k = 5 gives 250 / 256 = 0 and k = 6 gives 300 / 256 = 1.
            const BreakRecord& r = records[k * records.size() / c.count];
            EXPECT_TRUE(within(fr.position, centre_of(r.pos), glm::vec3(0.35f))) << c.name << " fragment " << k;
            EXPECT_EQ(fr.dust(), c.dust) << c.name;
            EXPECT_TRUE(fr.alive()) << c.name;
            const float speed = glm::length(fr.velocity);
            if (!c.dust) {
                EXPECT_GE(speed, c.min_speed - 1e-4f) << c.name;
                EXPECT_LE(speed, c.max_speed + 1e-4f) << c.name;
                EXPECT_EQ(fr.material, chip_material(blocks::STONE)) << c.name;
                EXPECT_GE(fr.life, 1.0f);
                EXPECT_LE(fr.life, 3.0f);
            } else {
                EXPECT_GE(fr.life, 0.6f);
                EXPECT_LE(fr.life, 1.2f);
            }
        }
        // The largest burst is 256, well inside the ring, so this index is always valid here.
        EXPECT_FALSE(f.ring[c.count].alive()) << c.name << ": nothing beyond the burst";
    }
    // A lone block's chips fly upward: the centroid is the block itself, the bias lifts them.
    Fragments one;
    spawn_fragments(one, row(0, 1));
    for (std::size_t k = 0; k < 6; ++k) EXPECT_GT(one.ring[k].velocity.y, 0.0f) << k;
    // Fifty blocks: block 0 takes fragments 0..5, block 1 starts at 6.
    Fragments fifty;
    const auto records = row(0, 50);
    spawn_fragments(fifty, records);
    for (std::size_t k = 0; k < 6; ++k) EXPECT_TRUE(within(fifty.ring[k].position, centre_of(records[0].pos), glm::vec3(0.35f)));
    EXPECT_TRUE(within(fifty.ring[6].position, centre_of(records[1].pos), glm::vec3(0.35f)));
}

TEST(Fragments, ChipsTakeTheFirstSideFaceAndUnknownBlocksLayerZero) {
    const voxel_core::BlockDef* grass = voxel_core::block_def(blocks::GRASS);
    ASSERT_NE(grass, nullptr);
    // If side and top were the same layer, the next check could not tell which face the chip took.
    EXPECT_NE(grass->faces[0], grass->faces[2]) << "grass has its own top";
    EXPECT_EQ(chip_material(blocks::GRASS), grass->faces[0]);
    EXPECT_EQ(chip_material(blocks::LOG), voxel_core::block_def(blocks::LOG)->faces[0]);
    // A block without a definition gives layer 0 instead of failing, so its chips can still be
    // drawn.
    EXPECT_EQ(chip_material(48), 0);
    EXPECT_EQ(chip_material(900), 0);
}

TEST(Fragments, BreaksAndDustEventsOfAFrame) {
    testing::FxApp t;
    t.app.add_message<game::mirror::BlockBroken>();
    t.app.add_message<game::mirror::FxEvent>();
    t.app.add_plugin(FragmentsPlugin{});
    t.step();
    // Two groups in one frame, sent plain edit first: the blast group bursts first.
    t.w.send(game::mirror::BlockBroken{{4, 20, 4}, 0, blocks::STONE});
    // As a signed 32-bit number 0xFFFFFF01 is -255, the blast source of the burst table. The
    // mirror's message carries it unsigned.
    t.w.send(game::mirror::BlockBroken{{40, 20, 40}, 0xFFFFFF01U, blocks::STONE});
    t.w.send(game::mirror::BlockBroken{{41, 20, 40}, 0xFFFFFF01U, blocks::STONE});
    // A server source outside -256..0 makes none.
    t.w.send(game::mirror::BlockBroken{{9, 9, 9}, 7, blocks::STONE});
    // Of these three events only this one makes a puff: the fourth value selects the kind and the
    // last one marks it as far away.
    t.w.send(game::mirror::FxEvent{{-3, 5, 7}, 2, 0, 3, false});
    t.w.send(game::mirror::FxEvent{{-3, 5, 7}, 2, 0, 3, true});   // far: nothing
    t.w.send(game::mirror::FxEvent{{-3, 5, 7}, 2, 0, 0, false});  // another kind: nothing
    t.step();
    const Fragments& f = t.w.resource<Fragments>();
    // Two blast blocks give 12, the plain edit 6 and the one near dust event 6. Fatal, since the
    // loops below rely on these slot ranges.
    ASSERT_EQ(f.head, 12u + 6u + 6u);
    // The blocks' centres are at 40.5 and 41.5, and the spread adds 0.35, so chips start at most
    // 0.85 from 41. The rest of the 1.5 leaves room for movement within the frame.
    for (std::size_t k = 0; k < 12; ++k) EXPECT_LT(std::fabs(f.ring[k].position.x - 41.0f), 1.5f) << "blast first, " << k;
    for (std::size_t k = 12; k < 18; ++k) EXPECT_LT(std::fabs(f.ring[k].position.x - 4.5f), 0.5f) << k;
    // The dust puff: six within 0.4 m across and 0.1 m up or down of (x + 0.5, y + 0.2, z + 0.5).
    for (std::size_t k = 18; k < 24; ++k) {
        const Fragment& d = f.ring[k];
        EXPECT_TRUE(d.dust());
        EXPECT_TRUE(within(d.position, glm::vec3(-2.5f, 5.2f, 7.5f), glm::vec3(0.4f, 0.1f, 0.4f))) << k;
    }
}

TEST(Fragments, TheRingWrapsAndOverwritesTheOldest) {
    Fragments f;
    // Six fragments for each of 200 blocks make 1200, more than the 1024 slots. Each block has its
    // own x, so a position tells which block a slot belongs to.
    for (int i = 0; i < 200; ++i) spawn_block_fragments(f, {i, 0, 0}, static_cast<std::uint16_t>(i));
    EXPECT_EQ(f.counter, 1200u);
    // The total keeps counting while the head is masked into the ring: 1200 & 1023 = 176. The mask
    // works only while the ring's size is a power of two.
    EXPECT_EQ(f.head, 1200u & FRAGMENT_RING_MASK);
    EXPECT_EQ(f.ring.size(), FRAGMENT_RING);
    // Slot 0 holds the 1025th fragment: block 170's fifth.
    EXPECT_NEAR(f.ring[0].position.x, 170.5f, 0.41f);
}

// A floor: every block below y = 10 is solid.
bool floor_at_10(BlockPos p) { return p.y < 10; }

TEST(FragmentPhysics, ABounceOnTheFloorAndARest) {
    Fragments f;
    const float dt = 0.01f;
    Fragment chip;
    chip.size = 0.1f;
    chip.life = 3.0f;
    chip.material = 1;
    // The chip is 0.1 across, so its underside starts 0.01 above the floor, half its size below
    // its centre.
    chip.position = {0.5f, 10.0f + 0.05f + 0.01f, 0.5f};
    // The step applies gravity before it moves the chip. Adding one step of gravity in advance
    // makes the speed at impact exactly 5 m/s; that covers 0.05 in this step, more than the gap of
    // 0.01.
    chip.velocity = {6.0f, -5.0f + 9.81f * dt, 0.0f};
    chip.spin = {4.0f, 0.0f, 0.0f};
    f.ring[0] = chip;
    step_fragments(f, floor_at_10, dt);
    const Fragment& b = f.ring[0];
    EXPECT_NEAR(b.velocity.y, 1.5f, 1e-4f) << "5 m/s down bounces 1.5 m/s up";
    // The loss grows with the speed of the fall: 0.78 * 5 = 3.9 off the slide of 6 leaves 2.1.
    EXPECT_NEAR(b.velocity.x, 6.0f - 3.9f, 1e-4f) << "the landing takes 0.78 of the fall off the slide";
    EXPECT_NEAR(b.spin.x, 2.0f, 1e-5f);
    // On contact the vertical move is dropped, not shortened to touch the floor, so the chip keeps
    // the height it had before the step.
    EXPECT_NEAR(b.position.y, chip.position.y, 1e-6f) << "the floor holds it";
    EXPECT_FALSE(b.resting);
    // A slow landing comes to rest, and stays while the floor is there.
    Fragment slow = chip;
    // At 0.2 m/s a step covers 0.002, just over this gap of 0.001, so the chip does touch the
    // floor, but too slowly to bounce.
    slow.position.y = 10.0f + 0.05f + 0.001f;
    slow.velocity = {0.1f, -0.2f + 9.81f * dt, 0.0f};
    f.ring[0] = slow;
    step_fragments(f, floor_at_10, dt);
    EXPECT_TRUE(f.ring[0].resting);
    EXPECT_EQ(f.ring[0].velocity, glm::vec3(0.0f));
    EXPECT_EQ(f.ring[0].spin, glm::vec3(0.0f));
    const glm::vec3 lying = f.ring[0].position;
    for (int i = 0; i < 10; ++i) step_fragments(f, floor_at_10, dt);
    // Compared exactly: a resting chip must not drift at all, not even by rounding.
    EXPECT_EQ(f.ring[0].position, lying);
    // The floor gone: it falls again.
    step_fragments(f, [](BlockPos) { return false; }, dt);
    step_fragments(f, [](BlockPos) { return false; }, dt);
    EXPECT_FALSE(f.ring[0].resting);
    EXPECT_LT(f.ring[0].position.y, lying.y);
}

TEST(FragmentPhysics, ALongFrameStepsAtMostFiftyMilliseconds) {
    Fragments f;
    spawn_fragments(f, row(0, 1));
    // A copy, because the step changes the ring in place.
    const Fragment before = f.ring[0];
    step_fragments(f, [](BlockPos) { return false; }, 0.2f);
    // The 0.2 s frame counts as 0.05 s for the age as well as for the movement.
    EXPECT_FLOAT_EQ(f.ring[0].age, 0.05f);
    const glm::vec3 moved = f.ring[0].position - before.position;
    // Gravity does not act along x, so the distance there is just the starting speed times the
    // shortened step.
    EXPECT_NEAR(moved.x, before.velocity.x * 0.05f, 1e-5f);
    // Dead fragments are left alone: the slots after the burst stay the fresh entry.
    EXPECT_EQ(f.ring[6], Fragment{});
}

// FNV-1a over every field of every ring entry.
std::uint64_t ring_hash(const Fragments& f) {
    // Fields are added one at a time, because hashing the struct's memory would take in padding
    // bytes with no fixed value. The order of the fields is part of the result.
    std::uint64_t h = 0xcbf29ce484222325ULL;
    const auto add = [&](const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001b3ULL;
    };
    // Unused and dead entries count too, so a stray write anywhere in the ring changes the hash.
    for (const Fragment& fr : f.ring) {
        add(&fr.rotation[0], 16);
        add(&fr.position[0], 12);
        add(&fr.velocity[0], 12);
        add(&fr.spin[0], 12);
        add(&fr.size, 4);
        add(&fr.age, 4);
        add(&fr.life, 4);
        add(&fr.material, 1);
        // The flag becomes a byte of exactly 0 or 1, so the hash does not depend on how a bool is
        // stored.
        const std::uint8_t resting = fr.resting ? 1 : 0;
        add(&resting, 1);
    }
    return h;
}

TEST(FragmentPhysics, SeededStepsGiveTheSameRingEveryTime) {
    Fragments f;
    spawn_fragments(f, row(-255, 5));
    spawn_fragments(f, row(0, 3));
    spawn_fragments(f, row(-251, 2));
    spawn_block_fragments(f, {2, 10, 2}, 77);
    // Ninety steps of 1/60 s are 1.5 s, longer than the 1.2 s that expiry dust can live, so the
    // run covers falling, landing and dying.
    for (int i = 0; i < 90; ++i) step_fragments(f, floor_at_10, 1.0f / 60.0f);
    EXPECT_EQ(f.counter, 30u + 18u + 12u + 6u);
    // The expected hash pins every draw and every float operation, in order. Any change to either
    // gives another value, which a failure prints in hex.
    EXPECT_EQ(ring_hash(f), 0xefe1b5a6d39d9e2cULL) << std::hex << ring_hash(f);
}

TEST(FragmentSlots, PooledCubesShowTheRing) {
    testing::FxApp t;
    t.app.add_message<game::mirror::BlockBroken>();
    t.app.add_message<game::mirror::FxEvent>();
    t.app.add_plugin(FragmentsPlugin{});
    FragmentSlots slots;
    // One hidden cube for each ring slot, matched by index: entity i shows ring entry i.
    for (std::size_t i = 0; i < FRAGMENT_RING; ++i)
        slots.entities.push_back(t.w.spawn(FragmentVisual{}, render::MeshDraw{}, render::Transform{}, visuals::Visibility{false}));
    for (std::size_t i = 0; i < FRAGMENT_MATERIALS; ++i) slots.materials.push_back(renderer::MaterialId{static_cast<std::uint32_t>(i + 1), 1});
    slots.dust = renderer::MaterialId{100, 1};
    t.w.insert_resource(slots);
    t.step();
    Fragments& f = t.w.resource_mut<Fragments>();
    spawn_fragments(f, row(0, 1));
    // These six are dust and take slots 6 to 11, after the chips in 0 to 5.
    spawn_block_fragments(f, {0, 10, 0}, 1);
    f.ring[2].material = 200;  // beyond the materials: the dust's
    t.step(0.01);
    const FragmentSlots& s = t.w.resource<FragmentSlots>();
    for (std::size_t i = 0; i < 12; ++i) {
        const engine::Entity e = s.entities[i];
        const Fragment& fr = t.w.resource<Fragments>().ring[i];
        EXPECT_TRUE(t.w.get<visuals::Visibility>(e)->visible) << i;
        const auto look = fragment_look(fr);
        ASSERT_TRUE(look);
        // The cubes must show the position after this frame's physics step, not the one before it.
        EXPECT_EQ(t.w.get<render::Transform>(e)->translation, fr.position);
        EXPECT_FLOAT_EQ(t.w.get<render::Transform>(e)->scale.x, look->scale);
        // Slot 2 is left out of the lookup because its index 200 has no entry in the list. It must
        // show the dust material instead.
        const renderer::MaterialId want = i < 6 && i != 2 ? s.materials[fr.material] : s.dust;
        EXPECT_EQ(t.w.get<render::MeshDraw>(e)->material, want) << i;
    }
    EXPECT_FALSE(t.w.get<visuals::Visibility>(s.entities[12])->visible);
    // Dust grows to 1.4 times its size and every fragment shrinks away over its last 0.4 s.
    Fragment d;
    d.size = 0.2f;
    d.material = DUST_MATERIAL;
    d.life = 1.0f;
    d.age = 0.5f;
    // Dust's growth factor is 0.6 + 0.8 * age / life, which is 1.0 at half its life. With 0.5 s
    // left the shrinking has not begun.
    EXPECT_FLOAT_EQ(fragment_look(d)->scale, 0.2f * 1.0f * 1.0f);
    d.age = 0.8f;
    // The growth factor is now 1.24 and 0.2 s of the last 0.4 s remain, which halves it: 0.2 *
    // 1.24 * 0.5 = 0.124.
    EXPECT_FLOAT_EQ(fragment_look(d)->scale, 0.2f * (0.6f + 0.8f * 0.8f) * 0.5f);
    d.age = 1.0f;
    // An age equal to the life already counts as dead and has no look.
    EXPECT_FALSE(fragment_look(d).has_value());
}

TEST(FragmentSlots, FrozenEffectsKeepFragmentsInPlaceButNewOnesStillAppear) {
    testing::FxApp t;
    t.app.add_message<game::mirror::BlockBroken>();
    t.app.add_message<game::mirror::FxEvent>();
    t.app.add_plugin(FragmentsPlugin{});
    t.w.insert_resource(EffectsFrozen{});
    t.step();
    t.w.send(game::mirror::BlockBroken{{4, 20, 4}, 0, blocks::STONE});
    t.step(0.02);
    const Fragment first = t.w.resource<Fragments>().ring[0];
    // Five seconds in all, more than the 3 s a chip can live, so the fragment would be gone if it
    // aged.
    for (int i = 0; i < 50; ++i) t.step(0.1);
    EXPECT_EQ(t.w.resource<Fragments>().ring[0], first) << "neither moved nor aged";
    t.w.send(game::mirror::BlockBroken{{8, 20, 4}, 0, blocks::STONE});
    t.step(0.02);
    // The second break adds its six behind the first: freezing stops the step, not the bursts.
    EXPECT_EQ(t.w.resource<Fragments>().head, 12u);
}

}  // namespace
}  // namespace client::fx::fx_fragments_test
