/*
 * Builds the species records once and hands out views of them. The first call to species_table
 * fills a static vector, which later calls share, and species_at looks up a number in it. The
 * vector isn't changed afterwards, so spans and pointers into it stay valid until the program's
 * statics are destroyed.
 */
#include "life/creature_table.hpp"

namespace life {
namespace {

using B = Behaviour;

// The push order is the species number: deer must stay 0 and fox 1 to match the SPECIES_
// constants, so new species go at the end.
std::vector<Species> build_table() {
    std::vector<Species> table;

    Species deer;
    // Without a threshold, schedule_byte uses the common night limit and gives this species the
    // bytes 0 and 1.
    deer.active_below = std::nullopt;
    deer.name = "red_deer";
    deer.gaits = {{"Walk", 1.0f, -0.52f}, {"Run", 8.0f, -3.54f}};
    deer.behaviours = {
        {1.0f, 20.0f, B::Graze},    {0.35f, 15.0f, B::Wander}, {0.9f, 3.0f, B::Follow},
        {0.8f, 60.0f, B::Rest},     {2.0f, 3.0f, B::Alert},    {2.2f, 2.0f, B::StepAway},
        {2.5f, 0.0f, B::Flee},      {1.0f, 10.0f, B::Bed},     {1.0f, 10.0f, B::Watch},
    };
    // In field order: ground classes, chance 0.4, a step of at most 1, 3 stress attempts and
    // grassy ground (0).
    deer.spawn_rules = {SpawnRule{{3, 4, 8}, 0.4f, 1, 3, 0}};
    deer.models = {{"models/creatures/red_deer.glb", 1.0f, 1.0f},
                   {"models/creatures/red_deer_calf.glb", 1.0f, 0.62f}};
    deer.clips = {"Idle", "Idle", "Graze", "Graze", "Rest", "Rest", "Run"};
    deer.half_width = 0.3f;
    deer.height = 1.6f;
    deer.eye_height = 1.5f;
    deer.step_up = 1.0f;
    deer.sight = 100.0f;
    deer.fov = 300.0f;
    deer.hearing = 30.0f;
    deer.alert_distance = 70.0f;
    deer.step_away_distance = 45.0f;
    deer.flee_distance = 25.0f;
    deer.herding = HerdSpec{3.0f, 3, 7, 2};
    deer.hunger_rise = 0.025f;
    deer.feed_relief = 0.1f;
    deer.fatigue_rise = 0.0333333f;
    deer.rest_relief = 0.1f;
    deer.fear_calm = 20.0f;
    deer.home_radius = 192;
    deer.max_drop = 3;
    table.push_back(std::move(deer));

    Species fox;
    // Active while the sun stands below 12 degrees; at exactly 12 schedule_byte already returns
    // the inactive byte 2.
    fox.active_below = 12.0f;
    fox.name = "red_fox";
    fox.gaits = {{"Walk", 1.2f, -0.13f}, {"Run", 8.0f, -0.72f}};
    fox.behaviours = {
        {0.5f, 15.0f, B::Wander}, {0.9f, 5.0f, B::Forage},   {1.0f, 60.0f, B::Rest},
        {1.2f, 1.0f, B::Pounce},  {2.0f, 3.0f, B::Alert},    {2.2f, 2.0f, B::StepAway},
        {2.5f, 0.0f, B::Flee},
    };
    fox.spawn_rules = {SpawnRule{{3, 4, 5, 7, 8}, 0.35f, 2, 1, 1}};
    fox.models = {{"models/creatures/red_fox.glb", 1.0f, 1.0f}};
    fox.clips = {"Idle", "Idle", "Graze", "Graze", "Rest", "Rest", "Run"};
    fox.half_width = 0.2f;
    fox.height = 0.55f;
    fox.eye_height = 0.45f;
    fox.step_up = 1.0f;
    fox.sight = 60.0f;
    fox.fov = 260.0f;
    fox.hearing = 40.0f;
    fox.alert_distance = 40.0f;
    fox.step_away_distance = 25.0f;
    fox.flee_distance = 15.0f;
    fox.herding = std::nullopt;
    fox.hunger_rise = 0.1f;
    fox.feed_relief = 0.1667f;
    fox.fatigue_rise = 0.01667f;
    fox.rest_relief = 0.025f;
    fox.fear_calm = 20.0f;
    fox.home_radius = 128;
    fox.max_drop = 2;
    table.push_back(std::move(fox));

    return table;
}

}  // namespace

std::span<const Species> species_table() {
    static const std::vector<Species> table = build_table();
    return table;
}

const Species* species_at(std::uint16_t species) {
    // The number is unsigned, so one comparison covers all bad input: with two species, 2 and
    // above give null.
    auto table = species_table();
    return species < table.size() ? &table[species] : nullptr;
}

}  // namespace life
