#pragma once
// Senses and decisions: the think budget picks who thinks this tick; each chosen creature notices
// players and the developer threat by sight and hearing, follows its herd's alarm, ages its needs
// and keeps or changes its behaviour, which sets its motor goal.
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "engine/world.hpp"
#include "life/creature_table.hpp"
#include "server/creatures/components.hpp"
#include "server/creatures/dev_threat.hpp"
#include "server/world/columns.hpp"

namespace server::creatures {

inline constexpr std::uint32_t THINK_UNITS = 256;
inline constexpr std::uint32_t SIGHT_WALKS = 128;
inline constexpr std::uint64_t SIGHT_CACHE_TICKS = 16;
inline constexpr std::uint64_t THREAT_MEMORY_TICKS = 1280;
inline constexpr std::uint64_t DEV_THREAT_ID = 0xFFFFFFFFFFFFFFFFULL;

struct ThreatEntry {
    std::uint64_t id = 0;
    Vec3 eye{};
    Vec3 vel{};
    float still_s = 0.0f;
};

struct Senses {
    std::vector<ThreatEntry> threats;
    std::unordered_map<std::uint64_t, std::uint64_t> moved;
    std::unordered_map<engine::Entity, std::unordered_map<std::uint64_t, std::pair<std::uint64_t, bool>>> sight;
    std::uint32_t rays = 0;
};

struct ThinkBudget {
    std::vector<engine::Entity> chosen;
    std::uint32_t spent = 0;
};


struct Assessment {
    float distance = 0.0f;
    std::uint8_t level = 0;
    bool heard = false;
    bool in_view = false;
};

struct Observer {
    Vec3 eye{};
    life::Vec2 facing{};
    bool fleeing = false;
};

std::optional<Assessment> assess_threat(const life::Species& s, const Observer& o, const ThreatEntry& t);
// A voxel walk from eye to eye: false when a solid block of a loaded chunk lies between.
bool sight_clear(const world::World& w, Vec3 from, Vec3 to);

enum NeedsMode : std::uint8_t { NEEDS_NONE = 0, NEEDS_FEEDING = 1, NEEDS_RESTING = 2 };
void update_needs(Mind& m, const life::Species& s, std::uint64_t now, std::uint8_t mode, std::uint8_t level);

// A seeded stream's n-th draw (n = 1, 2, 3).
float stream_draw(std::uint64_t seed, std::uint64_t a, std::uint64_t key, std::uint64_t tag, int n);

// The budget: creatures whose next think is due, oldest first, within THINK_UNITS.
void think_budget_system(engine::World& world);
void think_system(engine::World& world);

}  // namespace server::creatures
