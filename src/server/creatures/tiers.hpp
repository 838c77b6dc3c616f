#pragma once
// How much simulation each creature gets, from its distance to the players and the developer
// focus, and which herds go dormant because their ground paused or unloaded.
#include <cstdint>
#include <map>
#include <vector>

#include "engine/world.hpp"

namespace server::creatures {

inline constexpr std::uint64_t UNLOADED_GRACE_TICKS = 639;

struct DormantFlags {
    std::vector<engine::Entity> flagged;  // sorted, unique
    std::map<engine::Entity, std::uint64_t> unloaded_since;
    bool mark(engine::Entity herd, std::uint64_t tick, bool paused, bool unloaded);
};

struct DormantSync {
    std::vector<engine::Entity> previous;
};

// The new tier of one member, with the herd's far state decided; the hysteresis bands.
std::uint8_t next_tier(std::uint8_t old, float distance, bool herd_far);
bool herd_is_far(float least, bool all_far);

void assign_tiers(engine::World& world);
void sync_dormant_markers(engine::World& world);
void forget_dormant_herd(engine::World& world, engine::Entity herd);

}  // namespace server::creatures
