/*
 * Checks the two ways water makes sound. For beds, a listen grid is folded into a table with one
 * entry per quadrant around the listener and kind of water, and a second call turns the active
 * entries into keyed requests. Folding depends on the grid's build number and on the time, so the
 * tests pass both by hand. Splashes instead compare an entity's position with the one remembered
 * from the call before, so each case takes two calls.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "client/sound/source_water.hpp"
#include "sound_source_fixture.hpp"
#include "sound_world_fixture.hpp"

namespace client_sound_water_test {

namespace {

using namespace client::sound;
using namespace client::sound::sources;
using sound_fixture::BlockWorld;
using sound_fixture::full_bank;
namespace blocks = voxel_core::blocks;

constexpr Vec3 AT{0.5F, 64.0F, 0.5F};

// A grid of the given build whose water columns are set by `water(cell)`.
template <typename F>
ListenGrid grid_of(std::uint64_t build, F water, float fraction = 0.1F) {
    ListenGrid g;
    g.builds = build;
    g.listener = AT;
    g.water_fraction = fraction;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(GRID_CELLS); ++i) {
        ListenCell& c = g.cells_a[static_cast<std::size_t>(i)];
        // Index 8 gives x = 2 and index 7 gives x = -2, so no column lies on the line between two
        // quadrants.
        c.x = GRID_STEP * (i % GRID_SIDE - 8) + 2;
        c.z = GRID_STEP * (i / GRID_SIDE - 8) + 2;
        c.valid = 1;
        water(c);
    }
    return g;
}

void wet(ListenCell& c, float current = 0.0F) {
    c.water = 1;
    c.surface_y = 62;
    c.surface_height = 62.9375F;
    c.current = current;
}

struct Heard {
    std::vector<SoundRequest> all;
    std::size_t beds() const {
        std::size_t n = 0;
        // Reads the key without a check, so it relies on each water request being keyed. A doubled
        // bed sends two requests whose keys differ in this bit.
        for (const SoundRequest& r : all) n += (r.keyed->key & DOUBLED_BIT) == 0 ? 1 : 0;
        return n;
    }
    std::size_t doubled() const {
        std::size_t n = 0;
        for (const SoundRequest& r : all) n += (r.keyed->key & DOUBLED_BIT) != 0 ? 1 : 0;
        return n;
    }
};

Heard heard(WaterBeds& w, const Vec3& listener = AT) {
    // Static, so the bank is built once and shared by the calls; it is only read.
    static const SoundBank bank = full_bank();
    SoundRng rng = SoundRng::from(2);
    SoundRequests q;
    request_water_beds(w, listener, bank, rng, q);
    return {q.requests};
}

TEST(SoundWater, OneColumnIsADoubledPair) {
    WaterBeds w;
    fold_water_grid(w, grid_of(1, [](ListenCell& c) { if (c.x == 2 && c.z == 2) wet(c, 0.25F); }), 0.0);
    const Heard h = heard(w);
    ASSERT_EQ(h.all.size(), 2U);
    for (const SoundRequest& r : h.all) {
        EXPECT_EQ(sound_name(r.sound), "river.calm");
        // The two halves of a pair are each 3.01 dB down, so their powers add up to the 0 dB that
        // a single column is worth, 10 log10(1).
        EXPECT_FLOAT_EQ(r.gain_db, -3.0103F);
        EXPECT_EQ(r.keyed->hold_s, 0.25F);
        const Vec3 surface{2.5F, 62.9375F, 2.5F};  // the column's
        for (int i = 0; i < 3; ++i) EXPECT_NEAR((*r.position)[i], surface[i], 1e-4);
    }
    // An entry's index is the quadrant times WATER_KINDS plus the kind; quadrant 3 is +x, +z and
    // quadrant 2 is -x, +z.
    const std::size_t bed = 3 * WATER_KINDS + RIVER_CALM;  // +x, +z
    EXPECT_EQ(h.all[0].keyed->key, WATER_KEY | bed);
    EXPECT_EQ(h.all[1].keyed->key, WATER_KEY | bed | DOUBLED_BIT);
    EXPECT_NE(h.all[0].seed, h.all[1].seed);
}

TEST(SoundWater, SixOfSevenPlayTheNearestDoubled) {
    struct Case {
        std::size_t candidates, beds, doubled;
    };
    // In these cases no more than six beds play and no more than eight requests go out. Five beds
    // leave room for three doubles, 5 + 3 = 8, but six leave room for just two.
    for (const Case& c : {Case{7, 6, 2}, Case{8, 6, 2}, Case{5, 5, 3}, Case{2, 2, 2}, Case{1, 1, 1}}) {
        // Kinds 0..7 of one quadrant: a column of each near the listener's +x +z side.
        WaterBeds w;
        for (std::size_t k = 0; k < c.candidates; ++k) {
            // Each kind lies 1 m further along x than the one before, so index order is also order
            // of distance.
            w.beds[3 * WATER_KINDS + k] = {1, {AT[0] + 2.0F + static_cast<float>(k), AT[1], AT[2] + 2.0F}, 0.0F};
        }
        const Heard h = heard(w);
        EXPECT_EQ(h.beds(), c.beds) << c.candidates;
        EXPECT_EQ(h.doubled(), c.doubled) << c.candidates;
        for (const SoundRequest& r : h.all) {
            if ((r.keyed->key & DOUBLED_BIT) == 0) continue;
            EXPECT_LT(r.keyed->key & 0xFF, 3 * WATER_KINDS + c.doubled) << "the nearest";
        }
    }
}

TEST(SoundWater, BedKindsFromTheGridAndHowLongTheyLast) {
    struct Case {
        const char* what;
        std::function<void(ListenCell&)> set;
        float fraction;
        std::optional<WaterKind> kind;
    };
    // The rows sit close to the borders: a current of 0.4 is calm, 0.5 to 1.5 fast and 1.75
    // rapids; a fall of 4 is small and 5 is large. Stone gives surf only when much of the
    // surroundings is water, and a current outranks a shore.
    const Case cases[] = {
        {"a calm river", [](ListenCell& c) { wet(c, 0.4F); }, 0.1F, RIVER_CALM},
        {"a fast river", [](ListenCell& c) { wet(c, 1.5F); }, 0.1F, RIVER_FAST},
        {"rapids", [](ListenCell& c) { wet(c, 1.75F); }, 0.1F, RIVER_RAPIDS},
        {"a small fall", [](ListenCell& c) { wet(c); c.fall = 4; }, 0.1F, FALL_SMALL},
        {"a large fall", [](ListenCell& c) { wet(c); c.fall = 5; }, 0.1F, FALL_LARGE},
        {"the sea on sand", [](ListenCell& c) { wet(c); c.shore = 1; c.shore_block = blocks::SAND; }, 0.01F, SHORE_SURF},
        {"a pond on stone", [](ListenCell& c) { wet(c); c.shore = 1; c.shore_block = blocks::STONE; }, 0.01F, SHORE_LAP},
        {"a lake on stone", [](ListenCell& c) { wet(c); c.shore = 1; c.shore_block = blocks::STONE; }, 0.5F, SHORE_SURF},
        {"a stream by land", [](ListenCell& c) { wet(c, 0.5F); c.shore = 1; }, 0.01F, RIVER_FAST},
        {"still water", [](ListenCell& c) { wet(c); }, 0.1F, std::nullopt},
        {"pouring", [](ListenCell& c) { wet(c); c.rising = 1; }, 0.1F, POUR},
    };
    for (const Case& c : cases) {
        WaterBeds w;
        fold_water_grid(w, grid_of(1, [&](ListenCell& cell) { if (cell.x == -2 && cell.z == 2) c.set(cell); }, c.fraction), 0.0);
        std::vector<std::size_t> active;
        for (std::size_t i = 0; i < WATER_BEDS; ++i) {
            if (w.beds[i].active != 0) active.push_back(i);
        }
        if (!c.kind) {
            EXPECT_TRUE(active.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(active.size(), 1U) << c.what;
        EXPECT_EQ(active[0], 2 * WATER_KINDS + *c.kind) << c.what << ": -x, +z";
    }
    // Pouring water that stops keeps its bed 1 s; a river that stops loses it at once.
    WaterBeds w;
    // One column feeds two beds here, the river and the pour, so the same fold can show one
    // lasting and the other ending.
    fold_water_grid(w, grid_of(1, [](ListenCell& c) { if (c.x == 2 && c.z == 2) { wet(c, 1.0F); c.rising = 1; } }), 10.0);
    const auto none = [](ListenCell&) {};
    fold_water_grid(w, grid_of(2, none), 10.5);
    EXPECT_EQ(w.beds[3 * WATER_KINDS + POUR].active, 1U);
    EXPECT_EQ(w.beds[3 * WATER_KINDS + RIVER_FAST].active, 0U);
    fold_water_grid(w, grid_of(2, none), 12.0);
    EXPECT_EQ(w.beds[3 * WATER_KINDS + POUR].active, 1U) << "the same build is not folded again";
    // Pouring was last seen at 10.0, so at 11.25 its 1 s is over. The clock stepping back from
    // 12.0 does not matter, since the skipped fold left nothing behind.
    fold_water_grid(w, grid_of(3, none), 11.25);
    EXPECT_EQ(w.beds[3 * WATER_KINDS + POUR].active, 0U);

    // Many columns: 10 log10(n), the weighted centre.
    WaterBeds many;
    fold_water_grid(many, grid_of(1, [](ListenCell& c) { if (c.x > 0 && c.z > 0) wet(c, 0.2F); }), 0.0);
    // The 8 by 8 columns of one quadrant make 64, or about 18 dB.
    EXPECT_FLOAT_EQ(many.beds[3 * WATER_KINDS].gain_db, 10.0F * std::log10(64.0F));
}

TEST(SoundWater, SplashesOnlyWhenEnteringFromAbove) {
    BlockWorld w;
    w.chunks({0, 1, 0}, {0, 1, 0}, blocks::AIR);
    w.water({0, 40, 0}, {7, 40, 7}, 15);
    w.water({0, 39, 0}, {7, 39, 7}, 15);
    const SoundBank bank = full_bank();
    struct Case {
        const char* what;
        Vec3 from, to;
        bool small;
        std::optional<std::string_view> sound;
    };
    // The step lasts 0.1 s, so a fall of 0.7 m is 7 m/s and stays small, while 1 m is 10 m/s and
    // gives the large splash even for a small piece. Water reaches only to x = 7, so x = 12.5 is
    // dry.
    const Case cases[] = {
        {"a small piece falling in", {2.5F, 41.5F, 2.5F}, {2.5F, 40.8F, 2.5F}, true, "splash.small"},
        {"a fast one", {2.5F, 41.5F, 2.5F}, {2.5F, 40.5F, 2.5F}, true, "splash.large"},
        {"a big one", {2.5F, 41.5F, 2.5F}, {2.5F, 40.8F, 2.5F}, false, "splash.large"},
        {"sinking further", {2.5F, 40.5F, 2.5F}, {2.5F, 39.5F, 2.5F}, true, std::nullopt},
        {"rising out", {2.5F, 40.5F, 2.5F}, {2.5F, 41.5F, 2.5F}, true, std::nullopt},
        {"falling past dry cells", {12.5F, 41.5F, 2.5F}, {12.5F, 40.5F, 2.5F}, true, std::nullopt},
    };
    for (const Case& c : cases) {
        // Fresh for each case: the same entity is used throughout, and a position remembered from
        // the last case would count as its previous one.
        Splashes s;
        SoundRng rng = SoundRng::from(1);
        SoundRequests q;
        const engine::Entity e{3, 0};
        splash_step(s, e, c.from, c.small, 0.1, &w.world, {}, bank, rng, q);
        EXPECT_TRUE(q.requests.empty()) << c.what << ": first seen, no sound";
        splash_step(s, e, c.to, c.small, 0.1, &w.world, {}, bank, rng, q);
        ASSERT_EQ(q.requests.size(), c.sound ? 1U : 0U) << c.what;
        if (c.sound) {
            EXPECT_EQ(sound_name(q.requests[0].sound), *c.sound) << c.what;
            EXPECT_FALSE(q.requests[0].keyed);
            EXPECT_EQ(*q.requests[0].position, c.to);
        }
    }
    Splashes s;
    SoundRng rng = SoundRng::from(1);
    SoundRequests q;
    splash_step(s, {4, 0}, {2.5F, 40.5F, 2.5F}, true, 0.1, &w.world, {}, bank, rng, q);
    EXPECT_TRUE(q.requests.empty()) << "first seen inside the water";
}

}  // namespace

}  // namespace client_sound_water_test
