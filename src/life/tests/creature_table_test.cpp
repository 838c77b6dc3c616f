/*
 * Checks the species table for lookups by number and for agreement between each entry's herding,
 * models and gaits.
 */
#include <gtest/gtest.h>

#include "life/creature_table.hpp"

namespace life_creature_table_test {

namespace {

TEST(SpeciesTable, LookupByNumber) {
    ASSERT_EQ(life::species_table().size(), 2u);
    ASSERT_NE(life::species_at(life::SPECIES_RED_DEER), nullptr);
    EXPECT_EQ(life::species_at(life::SPECIES_RED_DEER)->name, "red_deer");
    EXPECT_EQ(life::species_at(life::SPECIES_RED_FOX)->name, "red_fox");
    // The table holds two species, so 2 is the first number past its end; such numbers must give
    // null and not a neighbouring entry.
    EXPECT_EQ(life::species_at(2), nullptr);
    EXPECT_EQ(life::species_at(65535), nullptr);
}

TEST(SpeciesTable, HerdingAndModelsAgree) {
    // Calves draw with the second model, so a species with calves needs two models.
    for (const auto& s : life::species_table()) {
        // A species without herding data counts as having no calves, so it must have exactly one
        // model.
        const bool calves = s.herding && s.herding->max_calves > 0;
        EXPECT_EQ(s.models.size(), calves ? 2u : 1u) << s.name;
        EXPECT_EQ(s.gaits.size(), 2u) << s.name;
        EXPECT_EQ(s.gaits[0].name, "Walk");
    }
}

}  // namespace

}  // namespace life_creature_table_test
