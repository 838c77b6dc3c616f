#pragma once
// Senses and decisions: the think budget picks who thinks this tick; each chosen creature notices
// players and the developer threat by sight and hearing, follows its herd's alarm, ages its needs
// and keeps or changes its behaviour, which sets its motor goal.
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "engine/world.hpp"
#include "life/creature_table.hpp"
#include "server/creatures/components.hpp"
#include "server/creatures/dev_threat.hpp"
#include "server/creatures/terrain.hpp"
#include "server/world/columns.hpp"
#include "voxel_core/schedule/drr.hpp"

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

// One due creature of a budget run.
struct ThinkItem {
    engine::Entity creature;
    std::int64_t key = 0;  // level x 16 - lateness: lower thinks first
    std::uint64_t herd = 0;
    std::uint8_t index = 0;
    std::uint64_t cost = 1;
    std::uint64_t lateness = 0;
    std::uint64_t interval = 8;
    std::uint32_t label = 0;
};

// The think budget: THINK_UNITS a tick shared by the work regions in deficit round robin. The
// lists keep their storage from run to run; nothing here is saved.
struct ThinkBudget {
    voxel_core::fluid::Drr drr;
    std::vector<ThinkItem> items;
    std::vector<std::uint8_t> served;
    std::vector<std::uint32_t> item_labels;
    std::vector<engine::Entity> chosen;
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
bool sight_clear(Ground& g, Vec3 from, Vec3 to);

enum NeedsMode : std::uint8_t { NEEDS_NONE = 0, NEEDS_FEEDING = 1, NEEDS_RESTING = 2 };
void update_needs(Mind& m, const life::Species& s, std::uint64_t now, std::uint8_t mode, std::uint8_t level);

// A seeded stream's n-th draw (n = 1, 2, 3).
float stream_draw(std::uint64_t seed, std::uint64_t a, std::uint64_t key, std::uint64_t tag, int n);

// Orders the due items: by key, then herd id, then member index.
void sort_think_items(std::vector<ThinkItem>& items);
// Admits items in order within THINK_UNITS shared by their labels; fills `served`.
void admit_thinkers(voxel_core::fluid::Drr& drr, std::span<const std::uint32_t> region_labels,
                    const std::vector<ThinkItem>& items, std::vector<std::uint32_t>& item_labels,
                    std::vector<std::uint8_t>& served);

// The budget: the creatures whose next think is due (or whom their herd's alarm reaches now),
// nearest the simulated area and latest first, within THINK_UNITS shared by region.
void think_budget_system(engine::World& world);
// Splits its creatures over the compute pool when it has two threads or more; the outcome is the
// same on any number of them.
void think_system(engine::World& world);

}  // namespace server::creatures
