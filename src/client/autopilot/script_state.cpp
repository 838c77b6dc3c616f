/*
 * Derives everything a run starts with from a profile, a seed and a slot, so equal arguments give
 * equal runs. A profile is a table of scripts that slots walk through in a cycle;
 * ScriptState::make picks the slot's entry, then an instance number that spreads the runs of one
 * script over different places. The seed and slot also start a small generator, whose first two
 * values fix the fly radius and the turn. Later draws continue from there through
 * ScriptState::draw, so adding or removing a draw shifts all that follow.
 */
#include "client/autopilot/script_state.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>

#include "base/hash.hpp"

namespace client::autopilot {
namespace {

using K = ScriptKind;

// Build, Demolish and Flood must stay at positions 2 to 4 here and in WORLD, where instance_of
// numbers them.
constexpr K MIXED[] = {K::Walk, K::Fly, K::Build, K::Demolish, K::Flood};
constexpr K WORST[] = {K::Tnt,    K::Cannon,   K::Wreck, K::Fire,   K::Demolish, K::Flood,  K::Tnt,   K::Cannon,
                       K::Wreck,  K::Fire,     K::Demolish, K::Flood, K::Tnt,    K::Cannon, K::Wreck, K::Fire,
                       K::Demolish, K::Flood,  K::Tnt,   K::Cannon, K::Fire,     K::Flood,  K::Walk,  K::Walk};
constexpr K WORLD[] = {K::Walk, K::Fly, K::Build, K::Demolish, K::Flood, K::Explore, K::Sea, K::Lumber};
constexpr K WATER[] = {K::Walk, K::Fly, K::Build, K::River, K::Boat, K::Dam, K::Drain, K::Explore};
constexpr K CREATURES[] = {K::Herdwatch, K::Explore, K::Walk, K::Herdwatch, K::Fly, K::Build, K::Herdwatch, K::Lumber};

// Indexed by the stage's value, so the order must match the enum. A name left out at the end would
// compile and read as empty.
constexpr std::string_view STAGE_NAMES[SCRIPT_STAGE_COUNT] = {
    "Pick",  "Walk",  "Build", "Settle", "Break",  "Watch",  "Rest",  "Dig",  "Pour",   "TopUp", "Soak",
    "Enter", "Swim",  "Climb", "Wall",   "Drain",  "Fill",   "Ignite", "Retreat", "Aim", "Shoot", "Rise",
    "Top",   "Hang",  "Out",   "Leave",  "Away",   "Back",   "Approach", "Douse", "Seek", "Fallen"};

// An empty span marks a plain script; is_profile and slot_script both rely on that.
std::span<const K> table_of(K kind) {
    switch (kind) {
        case K::Mixed: return MIXED;
        case K::Worst: return WORST;
        case K::World: return WORLD;
        case K::Water: return WATER;
        case K::Creatures: return CREATURES;
        default: return {};
    }
}

// The count of earlier entries of the slot's pass equal to its entry, plus the passes before it
// times that entry's count in the whole table.
std::uint32_t occurrence(std::span<const K> table, std::uint32_t slot) {
    // The table must not be empty, as its length divides. In CREATURES slot 11 is position 3 of
    // the second pass: one earlier Herdwatch plus one pass of three gives 4.
    const auto len = static_cast<std::uint32_t>(table.size());
    const std::uint32_t at = slot % len;
    const K entry = table[at];
    const auto earlier = static_cast<std::uint32_t>(std::count(table.begin(), table.begin() + at, entry));
    const auto whole = static_cast<std::uint32_t>(std::count(table.begin(), table.end(), entry));
    return earlier + (slot / len) * whole;
}

std::uint32_t instance_of(K kind, std::uint32_t slot) {
    const auto table = table_of(kind);
    // Positions 0 to 2 of a pass share its first number and later ones count up: with a length of
    // 5, slots 2, 3 and 4 give 0, 1 and 2, and slot 8 gives 4. The lengths passed below must equal
    // the table sizes.
    const auto three_up = [&](std::uint32_t len) {
        const std::uint32_t rest = slot % len;
        return (slot / len) * 3 + (rest > 2 ? rest - 2 : 0);
    };
    switch (kind) {
        case K::Mixed: return three_up(5);
        case K::World: return three_up(8);
        case K::Water: return occurrence(table, slot);
        // Only the fires are counted among themselves, which keeps their widely spaced sites
        // filling from the innermost ring.
        case K::Worst: return table[slot % table.size()] == K::Fire ? occurrence(table, slot) : slot;
        default: return slot;
    }
}

Xz spawn_offset_of(K script, std::uint32_t i) {
    if (script == K::Fire) {
        // Four sites a ring, one on each axis: instance 5 lies at (0, 560).
        const float d = 400.0f + 160.0f * static_cast<float>(i / 4);
        switch (i % 4) {
            case 0: return {d, 0.0f};
            case 1: return {0.0f, d};
            case 2: return {-d, 0.0f};
            default: return {0.0f, -d};
        }
    }
    // Eight bearings a ring, rings 16 m apart: instance 10 lies 32 m out along +z.
    const float angle = static_cast<float>(i % 8) * (std::numbers::pi_v<float> / 4.0f);
    const float d = 16.0f * static_cast<float>(i / 8 + 1);
    return {std::cos(angle) * d, std::sin(angle) * d};
}

}  // namespace

std::string_view script_name(ScriptKind kind) {
    const auto i = static_cast<std::size_t>(kind);
    return i < SCRIPT_KIND_COUNT ? SCRIPT_NAMES[i] : std::string_view("unknown");
}

bool is_profile(ScriptKind kind) { return !table_of(kind).empty(); }

std::string_view stage_name(ScriptStage stage) {
    const auto i = static_cast<std::size_t>(stage);
    return i < SCRIPT_STAGE_COUNT ? STAGE_NAMES[i] : std::string_view("unknown");
}

// Zero maps to itself, so the state must never be zero; a state that is not zero never becomes so.
std::uint64_t xorshift64(std::uint64_t x) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
}

// The top 24 bits fit a float exactly, so the largest result stays below 1 instead of rounding up
// to it.
float unit_of(std::uint64_t state) { return static_cast<float>(state >> 40) * 0x1p-24f; }

std::uint64_t seed_state(std::uint64_t seed, std::uint32_t slot) {
    // The low bit is forced on to keep the state from being zero.
    return base::splitmix64(seed ^ (std::uint64_t{slot} * 0xA24BAED4963EE407ULL)) | 1u;
}

ScriptKind slot_script(ScriptKind kind, std::uint32_t slot) {
    const auto table = table_of(kind);
    return table.empty() ? kind : table[slot % table.size()];
}

float ScriptState::draw() {
    rng = xorshift64(rng);
    return unit_of(rng);
}

ScriptState ScriptState::make(ScriptKind profile, std::uint64_t seed, std::uint32_t slot) {
    ScriptState s;
    s.kind = slot_script(profile, slot);
    s.seed = seed;
    s.slot = slot;
    s.instance = instance_of(profile, slot);
    s.spawn_offset = spawn_offset_of(s.kind, s.instance);
    const std::uint64_t first = xorshift64(seed_state(seed, slot));
    const std::uint64_t second = xorshift64(first);
    s.rng = second;
    // Ranges from 80 m to just under 250 m.
    s.fly_radius = 80.0f + 170.0f * unit_of(first);
    s.turn_dir = unit_of(second) < 0.5f ? 1.0f : -1.0f;
    const auto table = table_of(profile);
    const bool tabled = profile != K::Mixed && !table.empty();
    // Counting the script's own runs matters where the table length is 8: River holds slots 3, 11
    // and 19, which would all give water site 3 by slot but give 0, 1 and 2 this way.
    const std::uint32_t n = tabled ? occurrence(table, slot) : slot;
    s.heading = static_cast<float>(n % 3) * (2.0f * std::numbers::pi_v<float> / 3.0f);
    s.water_site_slot = n % 8;
    s.water.world_seed = seed;
    s.relocate_pending = profile == K::World && (s.kind == K::Build || s.kind == K::Demolish ||
                                                  s.kind == K::Flood || s.kind == K::Sea);
    return s;
}

}  // namespace client::autopilot
