/*
 * Guards two built-in tables, the species table through its fingerprint and the object kinds
 * through their shape. The fingerprint tests go from the empty table, through single small
 * changes, to a byte-by-byte rebuild of one record with a separate FNV-1a hash. The expected
 * numbers are literals, so an intended change to the deer record or the object kinds has to be
 * repeated here.
 */
#include <bit>
#include <cmath>

#include <gtest/gtest.h>

#include "game/objects/object_kinds.hpp"
#include "game/creature_fingerprint.hpp"
#include "life/creature_table.hpp"

namespace game_tables_test {

namespace {

using game::species_fingerprint;

// With nothing fed, the hash is still its FNV-1a starting value, which also shows that the number
// of species is not fed in front of the records.
TEST(SpeciesFingerprint, EmptyTableIsOffsetBasis) {
    EXPECT_EQ(species_fingerprint({}), 0xcbf29ce484222325ull);
}

TEST(SpeciesFingerprint, EveryFieldAndOrderCounts) {
    const auto base_table = life::species_table();
    const std::vector<life::Species> table(base_table.begin(), base_table.end());
    const std::uint64_t base = species_fingerprint(table);
    // Leaving out the later species must also change the result.
    EXPECT_NE(base, species_fingerprint({table.data(), 1}));

    auto next_ulp = [](float f) { return std::nextafter(f, INFINITY); };
    // apply is a plain function pointer, so the lambdas in the list cannot capture anything; each
    // works only on the table it is given.
    struct Change {
        const char* what;
        void (*apply)(std::vector<life::Species>&);
    };
    // Every entry must really alter the table. Where a literal is written, such as 129 or "Walk",
    // the table must not already hold that value, and the two swapped fields must differ, or the
    // case would fail with nothing wrong in the fingerprint. The indices and the herding access
    // also rely on the first two species having those entries.
    const Change changes[] = {
        {"swap species", [](auto& t) { std::swap(t[0], t[1]); }},
        {"swap gaits", [](auto& t) { std::swap(t[0].gaits[0], t[0].gaits[1]); }},
        {"half_width ulp", [](auto& t) { t[0].half_width = std::nextafter(t[0].half_width, 1.0f); }},
        {"fox fear_calm ulp", [](auto& t) { t[1].fear_calm = std::nextafter(t[1].fear_calm, 100.0f); }},
        {"gait reference ulp", [](auto& t) { t[1].gaits[1].reference = std::nextafter(t[1].gaits[1].reference, 0.0f); }},
        {"behaviour weight ulp", [](auto& t) { t[0].behaviours[8].weight = std::nextafter(t[0].behaviours[8].weight, 9.0f); }},
        {"active_below present", [](auto& t) { t[0].active_below = 0.0f; }},
        {"herding spacing ulp", [](auto& t) { t[0].herding->spacing = std::nextafter(3.0f, 4.0f); }},
        {"home radius", [](auto& t) { t[1].home_radius = 129; }},
        {"spawn ground class", [](auto& t) { t[0].spawn_rules[0].ground_classes.push_back(9); }},
        {"spawn step and attempts swapped", [](auto& t) { std::swap(t[0].spawn_rules[0].max_step, t[0].spawn_rules[0].stress_attempts); }},
        {"model scale ulp", [](auto& t) { t[0].models[1].scale = std::nextafter(0.62f, 1.0f); }},
        {"clip name", [](auto& t) { t[1].clips[6] = "Walk"; }},
        {"max_drop", [](auto& t) { t[0].max_drop = 4; }},
    };
    (void)next_ulp;
    for (const auto& c : changes) {
        // Starts from an unchanged copy, so each result reflects a single change.
        auto t = table;
        c.apply(t);
        EXPECT_NE(species_fingerprint(t), base) << c.what;
    }
}

TEST(SpeciesFingerprint, FeedsTheDocumentedDeerPrefix) {
    // The first items of the deer record: name as a u32-counted string, then a zero byte.
    std::uint64_t h = 0xcbf29ce484222325ull;
    // One step of FNV-1a: the byte is mixed in first and the multiplication follows. The other
    // order would be a different hash.
    auto feed = [&](std::uint8_t b) {
        h ^= b;
        h *= 0x100000001b3ull;
    };
    // The count 8 is the length of "red_deer" in four bytes, low byte first.
    const std::uint8_t prefix[] = {8, 0, 0, 0, 'r', 'e', 'd', '_', 'd', 'e', 'e', 'r', 0};
    for (auto b : prefix) feed(b);
    auto feed_f32 = [&](float f) {
        const auto u = std::bit_cast<std::uint32_t>(f);
        // Feeds the float's bits low byte first whatever the host's byte order: 1.0f is 0x3F800000
        // and goes in as 00 00 80 3F.
        for (int i = 0; i < 4; ++i) feed(static_cast<std::uint8_t>(u >> (8 * i)));
    };
    for (float f : {0.3f, 1.6f, 1.5f, 1.0f}) feed_f32(f);
    feed(3);
    feed(0);
    // A table holding only a deer whose lists are empty and whose options are absent must start
    // with the same bytes, so the prefix hash is a prefix of that record's feed.
    life::Species bare = life::species_table()[0];
    // Emptying the lists reduces each to its count, which keeps the hand-written feed short.
    // Fields left alone keep their table values and must match the literals below.
    bare.gaits.clear();
    bare.behaviours.clear();
    bare.spawn_rules.clear();
    bare.models.clear();
    bare.herding.reset();
    std::uint64_t expected = h;
    // Same step as feed, but on a state passed in, so the rest of the record continues from a copy
    // of the prefix hash.
    auto feed_to = [&](std::uint64_t& s, std::uint8_t b) {
        s ^= b;
        s *= 0x100000001b3ull;
    };
    auto f32_to = [&](std::uint64_t& s, float f) {
        const auto u = std::bit_cast<std::uint32_t>(f);
        for (int i = 0; i < 4; ++i) feed_to(s, static_cast<std::uint8_t>(u >> (8 * i)));
    };
    auto u32_to = [&](std::uint64_t& s, std::uint32_t u) {
        for (int i = 0; i < 4; ++i) feed_to(s, static_cast<std::uint8_t>(u >> (8 * i)));
    };
    // An empty list is not skipped: it still feeds a four-byte zero count, in its place among the
    // other fields.
    u32_to(expected, 0);  // gaits
    for (float f : {100.0f, 300.0f, 30.0f, 70.0f, 45.0f, 25.0f}) f32_to(expected, f);
    u32_to(expected, 0);    // behaviours
    // Nothing above resets this option, so the check also relies on the deer in the table having
    // no value for it.
    feed_to(expected, 0);   // active_below absent
    feed_to(expected, 0);   // herding absent
    feed_to(expected, 0xC0);
    feed_to(expected, 0x00);
    u32_to(expected, 0);    // spawn rules
    feed_to(expected, 0);
    for (float f : {0.025f, 0.1f, 0.0333333f, 0.1f, 20.0f}) f32_to(expected, f);
    u32_to(expected, 0);    // models
    for (const char* clip : {"Idle", "Idle", "Graze", "Graze", "Rest", "Rest", "Run"}) {
        const std::string_view c(clip);
        // The length before each name keeps the boundaries clear, and repeated names are fed again
        // each time: "Idle" twice gives two full entries.
        u32_to(expected, static_cast<std::uint32_t>(c.size()));
        for (char ch : c) feed_to(expected, static_cast<std::uint8_t>(ch));
    }
    EXPECT_EQ(species_fingerprint({&bare, 1}), expected);
}

// The kinds are addressed by position here, so their order in the table matters as much as their
// contents. The size check is an ASSERT because the lines after it index up to 3.
TEST(ObjectKinds, TableShape) {
    const auto kinds = game::objects::object_kinds();
    ASSERT_EQ(kinds.size(), 4u);
    EXPECT_EQ(kinds[1].name, "Walk-under table");
    EXPECT_EQ(kinds[3].model, "objects/door.glb");
    for (const auto& k : kinds) {
        // Only the last kind has separate boxes for its open state. It is recognised by address,
        // so the loop must go by reference; a copy would never match.
        EXPECT_EQ(k.solid_open.empty(), &k != &kinds[3]) << k.name;
        // Support cells lie in the layer directly under the object, at height -1.
        for (const auto& c : k.support) EXPECT_EQ(c[1], -1) << k.name;
        // Cell boxes lie on the grid and inside the footprint.
        for (const auto& b : k.occupied) {
            for (int a = 0; a < 3; ++a) {
                // A whole number equals its own floor, so this refuses any box edge that falls
                // inside a cell.
                EXPECT_EQ(b.min[a], std::floor(b.min[a])) << k.name;
                EXPECT_EQ(b.max[a], std::floor(b.max[a])) << k.name;
                EXPECT_GE(b.min[a], 0.0f);
                EXPECT_LE(b.max[a], static_cast<float>(k.size[a])) << k.name;
            }
        }
    }
    EXPECT_EQ(kinds[1].solid.size(), 5u);
    EXPECT_EQ(kinds[1].support.size(), 4u);
    // Solid boxes, unlike the occupied ones, may start off the grid. The exact comparison works
    // because both sides are the same float literal value.
    EXPECT_EQ(kinds[0].solid[0].min[0], 0.05f);
}

}  // namespace

}  // namespace game_tables_test
