#pragma once
// Which stored herds and spawn candidates come into the world, and which live herds fold back:
// a work queue filled by residency and carried out by the materialisation pass, a bounded
// amount per update.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/world.hpp"
#include "life/herd_record.hpp"
#include "life/spawn_cells.hpp"

namespace server::creatures {

inline constexpr std::size_t PASS_ITEMS = 8;
inline constexpr std::uint32_t PASS_PROBES = 4096;

struct Touched {
    std::vector<life::CreatureRegion> regions;
    std::set<life::CreatureRegion> deferred;
    std::uint64_t seen_column_stamp = 0;
    std::uint64_t seen_levels_version = 0;
};

enum class WorkKind : std::uint8_t { New = 0, Materialise = 1, Fold = 2 };

struct WorkItem {
    WorkKind kind = WorkKind::New;
    std::optional<life::SpawnCandidate> candidate;
    engine::Entity herd;
    std::uint64_t id = 0;
    float x = 0, y = 0, z = 0;
};

struct Residency {
    std::vector<WorkItem> queue;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pass;  // (level key, herd id)
    std::unordered_set<std::uint64_t> queued;
    std::unordered_map<std::uint64_t, std::pair<std::uint64_t, std::uint8_t>> failed;
    std::unordered_set<std::uint64_t> live;
    std::uint32_t probes = 0;
};

// The creature regions around every column cached since the last look, deferred regions once the
// simulation levels change, and the regions the store pushed.
void collect_touched_regions(engine::World& world);
// Queues fold-backs of dormant herds, then offers the listed regions' candidates and records.
void schedule_residency_work(engine::World& world);
// Carries out at most PASS_ITEMS items.
void materialise_herds(engine::World& world);

// True when the item was queued. `region` is the region whose list or spawn cell gave the item:
// an item met paused is deferred under it, since a drifted herd's position may lie in another
// region, one that does not list its record.
bool offer(engine::World& world, life::CreatureRegion region, WorkItem item);

// Stored herds are on while the rule is on, in stress mode, or while anything is stored.
bool creatures_enabled(const engine::World& world);

}  // namespace server::creatures
