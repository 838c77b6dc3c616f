// The ember slots without a GPU: the far fuel face an ember key lands in, where an ember sits on
// it, the slots' rates, lives, sizes and colours, the flicker of a cluster and the sprite masks.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <set>
#include <tuple>

#include "base/hash.hpp"
#include "client/fire/slots.hpp"

namespace client_fire_embers_test {

using namespace client::fire;

namespace {

// Face bits of an `around` word, in the face order +x, -x, +y, -y, +z, -z.
constexpr std::uint64_t PX = 1, MX = 2, PY = 4, MY = 8, PZ = 16, MZ = 32;
constexpr std::uint64_t solid(std::uint64_t faces) { return faces << 6; }
constexpr std::uint64_t through(std::uint64_t faces) { return faces << 16; }

FlameCubeCell burning_cell(std::uint64_t around, glm::ivec3 at = {5, 5, 5}) {
    FlameCubeCell c;
    c.around = around;
    c.x = at.x, c.y = at.y, c.z = at.z;
    c.anchor = glm::vec3(float(at.x) + 0.5f, float(at.y), float(at.z) + 0.5f);
    c.seed = 0x1234567u;
    c.burnout = INFINITY;
    c.fuel = 1;
    c.flags = FLAME_STEADY;
    return c;
}

FlameCubeCell torch() { return torch_flame_cell({0, 0, 0}, {5, 5, 5}); }

// What a slot's phase is drawn from: the slot cycles restart on it.
std::uint32_t base_phase_key(std::uint32_t j, std::uint32_t seed) { return base::lowbias32(j) ^ seed ^ 0x33CAD8BAu; }

void expect_near(glm::vec3 a, glm::vec3 b, const char* what) {
    EXPECT_NEAR(a.x, b.x, 1e-5f) << what;
    EXPECT_NEAR(a.y, b.y, 1e-5f) << what;
    EXPECT_NEAR(a.z, b.z, 1e-5f) << what;
}

}  // namespace

TEST(FireEmbers, TheKeyPicksAFarCellThroughTheFuel) {
    // The far cells' solid faces: face 0 in bits 22-27, face 3 in 40-45, face 4 in 48-53, face 5 in 54-59.
    const std::uint64_t far = (std::uint64_t{0x11} << 22) | (std::uint64_t{0x05} << 40) | (std::uint64_t{0x21} << 48) |
                              (std::uint64_t{0x0C} << 54) | (std::uint64_t{0x9} << 60);
    const std::uint64_t own = PX | PY | solid(0x3F) | (std::uint64_t{0x3} << 12);
    struct Case {
        std::uint64_t faces;
        std::uint32_t key;
        glm::ivec3 cell;
        std::uint32_t word;
    } cases[] = {
        {0, 7, {5, 5, 5}, static_cast<std::uint32_t>(own & 0xFFFF)},  // not enclosed: the cell's own word
        {PX, 0, {7, 5, 5}, (1u << 1) | 0x11u << 6},                   // +x: fuel on the far cell's -x face
        {PX, 4, {7, 5, 5}, (1u << 1) | 0x11u << 6},                   // tried from face 4 on, round to 0
        {MX | MY, 2, {5, 3, 5}, (1u << 2) | 0x05u << 6 | 0x9u << 12}, // -y first from 2; its open sides come along
        {MX | MY, 4, {3, 5, 5}, 1u << 0},                              // from 4: 4, 5, then 0 and 1
        {PZ | MZ, 4, {5, 5, 7}, (1u << 5) | 0x21u << 6},
        {PZ | MZ, 11, {5, 5, 3}, (1u << 4) | 0x0Cu << 6},              // 11 mod 6 is 5
    };
    for (const Case& c : cases) {
        const FuelFace f = pick_fuel_face({5, 5, 5}, own | through(c.faces) | far, c.key);
        EXPECT_EQ(f.cell, c.cell) << "faces " << c.faces << " key " << c.key;
        EXPECT_EQ(f.word, c.word) << "faces " << c.faces << " key " << c.key;
    }
}

TEST(FireEmbers, AnEmberSitsOnItsFuelFace) {
    constexpr float SIZE = 0.2f, L = 0.5f * SIZE + 0.01f;
    const glm::vec3 wild(1.0f, 1.0f, -1.0f);  // far past every clamp of a burning cell
    // A torch's spark flies free; a cell without fuel keeps its crawl within 0.06 and 0.18.
    expect_near(ember_face_point(torch(), 0, 0.5f, 0.1f, -0.1f, 0.05f, wild, SIZE), torch().anchor + glm::vec3(1.1f, 1.05f, -1.1f),
                "torch");
    expect_near(ember_face_point(burning_cell(0), 0, 0.5f, 0.1f, -0.1f, 0.05f, wild, SIZE), {5.66f, 5.23f, 5.34f}, "no fuel");

    struct Case {
        const char* what;
        std::uint64_t around;
        std::uint32_t key;
        float n, wobble_x, lift;
        glm::vec3 motion, at;
    } cases[] = {
        // On the +x fuel face, sinking in as it ages, raised by the lift of a small ember.
        {"+x face", PX, 0, 0.0f, 0.0f, 0.15f, {0.0f, 0.1f, 0.02f}, {5.5f + 0.5f - L, 5.0f + L + 0.1f + 0.6f, 5.52f}},
        {"+x face, aged", PX, 0, 1.0f, 0.0f, 0.0f, {0.0f, 0.0f, 0.0f}, {5.5f + 0.5f - L - 0.025f, 5.0f + L, 5.5f}},
        {"-z face", MZ, 0, 0.0f, 0.03f, 0.0f, {0.01f, 0.05f, 0.0f}, {5.54f, 5.0f + L + 0.05f, 5.5f - 0.5f + L}},
        // The key picks among the fuel faces: 1 of (+x, -z) is -z.
        {"second fuel face", PX | MZ, 1, 0.0f, 0.0f, 0.0f, {0.0f, 0.0f, 0.0f}, {5.5f, 5.0f + L, 5.0f + L}},
        // Below: it sinks into the fuel instead of rising.
        {"face below", MY, 0, 1.0f, 0.0f, 0.0f, {0.0f, 0.1f, 0.0f}, {5.5f, 5.0f + L + 0.025f, 5.5f}},
        // A +x wobble that would push it through a solid +x side stops at the side.
        {"solid side", MY | solid(PX), 0, 0.0f, 0.6f, 0.0f, {0.0f, 0.0f, 0.0f}, {6.0f - L, 5.0f + L, 5.5f}},
        // On top, it creeps to the open +x side; still on the block it hugs the top.
        {"top, creeping", PY | (std::uint64_t{1} << 12), 0, 0.5f, 0.0f, 0.0f, {0.0f, 0.1f, 0.0f},
         {5.5f + 0.325f, 6.0f - L, 5.5f}},
        // Past the edge (overshoot 0.65 + 0.06 - 0.5 - L = 0.1) it rises by 0.4 of its lift.
        {"top, past the edge", PY | solid(PY) | (std::uint64_t{1} << 12), 0, 1.0f, 0.0f, 0.0f, {0.06f, 0.1f, 0.0f},
         {5.5f + 0.06f + 0.65f, 6.0f - L + 0.1f * 0.4f, 5.5f}},
        // An enclosed cell's ember shows in the far cell, on the fuel between the two.
        {"enclosed", PX | solid(0x3F) | through(PX), 0, 0.0f, 0.0f, 0.0f, {0.0f, 0.0f, 0.0f}, {7.0f + L, 5.0f + L, 5.5f}},
    };
    for (const Case& c : cases) {
        expect_near(ember_face_point(burning_cell(c.around), c.key, c.n, c.wobble_x, 0.0f, c.lift, c.motion, SIZE), c.at, c.what);
    }
}

TEST(FireEmbers, SlotsStartTheSourcesRateHoweverManyTheyAre) {
    // Each slot looked at just after each of its cycle starts, over 200 s: what shows started then.
    const auto started = [](const FlameCubeCell& s, std::uint32_t count, float period) {
        std::uint32_t n = 0;
        const SlotContext ctx;
        for (std::uint32_t j = 0; j < count; ++j) {
            const float phase = unit_hash(base_phase_key(j, s.seed)) * period;
            for (float c = 1.0f; c < 200.0f / period; c += 1.0f) {
                const float t = c * period - phase + 0.01f;
                if (ember_slot_light(s, j, count, t, ctx).kind == 0) ++n;
            }
        }
        return static_cast<float>(n) / 200.0f;
    };
    FlameCubeCell low = burning_cell(PX);
    low.cls = 11;
    FlameCubeCell magma = burning_cell(0);
    magma.flags = FLAME_STEADY | FLAME_MAGMA;
    struct Case {
        const char* what;
        FlameCubeCell source;
        float period, rate, spread;
    } cases[] = {
        {"torch", torch(), 0.75f, 16.0f, 0.0f},
        {"magma top", magma, 0.9f, 22.0f, 0.0f},
        {"large cluster", low, 0.9f, 9.0f, 0.1f},       // the wander keeps it within 0.9 to 1.1
        {"burning cell", burning_cell(PX), 0.9f, 22.0f, 0.1f},
    };
    for (const Case& c : cases) {
        for (const std::uint32_t count : {32u, 128u}) {
            const float rate = started(c.source, count, c.period);
            EXPECT_GT(rate, c.rate * (0.9f - c.spread)) << c.what << " with " << count << " slots";
            EXPECT_LT(rate, c.rate * (1.1f + c.spread)) << c.what << " with " << count << " slots";
        }
    }
    // A source lit in 0.5 s starts nothing yet.
    FlameCubeCell ahead = burning_cell(PX);
    ahead.flags = 0;
    ahead.start = 100.5f;
    for (std::uint32_t j = 0; j < 64; ++j) EXPECT_EQ(ember_slot_light(ahead, j, 64, 100.0f, {}).kind, 2) << "slot " << j;
}

TEST(FireEmbers, AnEmberIsBornWhiteHotCrawlsAndCools) {
    // Over many slots and times: sizes, heights above the source and colours stay in their ranges.
    const FlameCubeCell cell = burning_cell(0);
    const FlameCubeCell spark = torch();
    SlotContext ctx;
    ctx.wind = glm::vec2(2.0f, 0.0f);
    float torch_top = 0.0f;
    std::uint32_t seen = 0;
    for (std::uint32_t j = 0; j < 64; ++j) {
        for (float t = 10.0f; t < 12.0f; t += 0.037f) {
            const SlotSample e = ember_slot_light(cell, j, 64, t, ctx);
            if (e.kind == 2) continue;
            ++seen;
            EXPECT_EQ(e.kind, 0);
            EXPECT_LE(e.position.y - cell.anchor.y, 0.18f + 0.15f + 1e-5f) << "a burning cell's ember crawls";
            EXPECT_LE(std::abs(e.position.x - cell.anchor.x), 0.06f + 0.2f + 1e-5f);
            EXPECT_GE(e.size, 0.0f);
            EXPECT_LE(e.size, 0.28f * 1.2f);
            EXPECT_GE(e.colour.r, 0.8f * 0.55f * 0.8f - 1e-5f);
            // One slot alone always shows, so every life length is seen.
            const SlotSample s = ember_slot_light(spark, j, 1, t, ctx);
            if (s.kind == 0) torch_top = std::max(torch_top, s.position.y - spark.anchor.y);
        }
    }
    EXPECT_GT(seen, 100u);
    EXPECT_GT(torch_top, 0.4f) << "a torch's spark rises freely";

    // Just born it is white-hot (glow 3.996) and tiny; it cools to dark red.
    const SlotContext still;
    const std::uint32_t j = 3;
    const float phase = unit_hash(base_phase_key(j, spark.seed)) * 0.75f;
    const float born = 20.0f * 0.75f - phase;
    std::optional<SlotSample> first, late;
    for (float dt = 0.0f; dt < 0.75f; dt += 0.001f) {
        const SlotSample s = ember_slot_light(spark, j, 1, born + dt, still);
        if (s.kind != 0) continue;
        if (!first) first = s;
        late = s;
    }
    ASSERT_TRUE(first && late) << "slot 3 of a lone torch shows every cycle";
    EXPECT_NEAR(first->colour.b / (0.55f * (1.0f + 0.2f * cell_flicker({1, 1, 1}, born))), glow(3.996f).b, 0.05f);
    EXPECT_LT(first->size, 0.01f);
    EXPECT_LT(late->colour.g, first->colour.g * 0.3f) << "cooled towards red";

    // A reduced mode makes embers 1.73 times larger.
    SlotContext reduced = still;
    reduced.mode = 1;
    const SlotSample big = ember_slot_light(spark, j, 1, born + 0.2f, reduced);
    const SlotSample small = ember_slot_light(spark, j, 1, born + 0.2f, still);
    ASSERT_EQ(small.kind, 0);
    EXPECT_NEAR(big.size, small.size * 1.73f, 1e-6f);
}

TEST(FireEmbers, InStepAlikeCellsEmberAlikeAndAnEnclosedCellMovesItsEmbers) {
    SlotContext sync;
    sync.fixed_seed = true;
    // Blocks -1 and -4 share the cluster -1; block 0 is the next one. Sources differ in seed too.
    FlameCubeCell a = burning_cell(PX, {31, 3, 0}), b = burning_cell(PX, {28, 3, 0}), c = burning_cell(PX, {0, 3, 0});
    a.seed = 11, b.seed = 22, c.seed = 33;
    SlotContext west = sync;
    west.origin = {-32, 0, 0};
    std::uint32_t equal = 0, differ = 0;
    for (std::uint32_t j = 0; j < 64; ++j) {
        for (float t = 5.0f; t < 6.0f; t += 0.05f) {
            const SlotSample x = ember_slot_light(a, j, 64, t, west), y = ember_slot_light(b, j, 64, t, west);
            const SlotSample z = ember_slot_light(c, j, 64, t, sync);
            ASSERT_EQ(x.kind, y.kind);
            ASSERT_EQ(x.kind, z.kind);
            if (x.kind == 2) continue;
            EXPECT_EQ(x.size, y.size);
            EXPECT_EQ(x.colour, y.colour) << "one cluster, one flicker";
            expect_near(x.position - a.anchor, y.position - b.anchor, "in step");
            ++(x.colour == z.colour ? equal : differ);
        }
    }
    EXPECT_GT(differ, equal) << "the next cluster flickers on its own";

    // An enclosed cell with two ways through: its slot's embers land in both far cells over the cycles.
    const FlameCubeCell shut = burning_cell(PX | MX | solid(0x3F) | through(PX | MX));
    std::set<int> sides;
    for (float t = 0.0f; t < 30.0f; t += 0.05f) {
        const SlotSample e = ember_slot_light(shut, 0, 1, t, {});
        if (e.kind == 0) sides.insert(e.position.x > 6.0f ? 1 : (e.position.x < 5.0f ? -1 : 0));
    }
    EXPECT_EQ(sides, (std::set<int>{-1, 1}));
}

TEST(FireEmbers, FlickerIsSmoothAndBounded) {
    float last = cell_flicker({-1, 2, -3}, 100.0f);
    for (float t = 100.0f; t < 110.0f; t += 0.001f) {
        const float f = cell_flicker({-1, 2, -3}, t);
        EXPECT_GT(f, -1.0f);
        EXPECT_LT(f, 1.0f);
        EXPECT_LT(std::abs(f - last), 0.02f) << "at " << t;
        last = f;
    }
    EXPECT_NE(cell_flicker({-1, 2, -3}, 3.3f), cell_flicker({-1, 2, -2}, 3.3f));
}

TEST(FireEmbers, SpriteMasks) {
    // Worked out apart from the code, in double precision from the same formulas.
    struct Case {
        std::uint8_t shape;
        float u, v, mask;
    } cases[] = {
        {0, 0.5f, 0.75f, 0.6f},       // the tip blob, on a dark band
        {0, 0.5f, 0.36f, 1.0f},       // the body, on a bright band
        {0, 0.55f, 0.5f, 1.0f},
        {0, 0.9f, 0.1f, 0.0f},
        {1, 0.5f, 0.5f, 0.860659f},   // the centre: the grain itself
        {1, 0.6f, 0.55f, 0.769824f},
        {1, 0.75f, 0.5f, 0.780770f},  // radius 0.25: still full
        {1, 1.0f, 0.5f, 0.0f},        // radius 0.5: gone
        {2, 0.5f, 0.5f, 0.860659f},
        {2, 0.7f, 0.5f, 0.764109f},   // along a ray
        {2, 0.5f, 0.7f, 0.0f},        // between two rays, past the core
        {2, 0.62f, 0.58f, 0.314586f},
        {5, 0.62f, 0.58f, 0.314586f}, // every shape above 2 is the star
    };
    for (const Case& c : cases)
        EXPECT_NEAR(fire_sprite_mask(c.shape, c.u, c.v), c.mask, 1e-5f) << int(c.shape) << " " << c.u << " " << c.v;
    EXPECT_EQ(fire_sprite_mask(1, 0.5f, 0.5f), fire_sprite_mask(2, 0.5f, 0.5f));
    for (float u : {0.0f, 0.1f, 0.9f, 1.0f}) EXPECT_EQ(fire_sprite_mask(1, u, 0.0f), 0.0f) << u;
}

}  // namespace client_fire_embers_test
