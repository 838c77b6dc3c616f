#pragma once
// Per-client creature views: each client sees only the creatures near its player, on ground it
// holds, at most 96 of them, revealed within 128 blocks and kept up to 144, the nearest updated
// most often.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/app.hpp"
#include "game/protocol/creature.hpp"

namespace server::creature_net {

inline constexpr std::uint8_t CREATURE_HIDDEN_BIT = 0;
inline constexpr float REVEAL_RADIUS = 128.0f;
inline constexpr float KEEP_RADIUS = 144.0f;
inline constexpr std::size_t VIEW_CAP = 96;
inline constexpr std::uint64_t REVEAL_COST = 32;
// Creature visits of all clients' jobs below which they run on the tick's own thread.
inline constexpr std::size_t POOLED_VISITS = 4096;
inline constexpr std::uint64_t UPDATE_BYTES = 15;
inline constexpr std::uint64_t REVEAL_BUDGET_START = 8192;
// What a run with a player adds to the budget until the debris view owns the refill.
inline constexpr std::uint64_t REVEAL_BUDGET_REFILL = 352;
inline constexpr float BAND_RATES[3] = {0.25f, 0.125f, 0.0625f};

struct CreatureViewEntry {
    engine::Entity entity;
    game::protocol::creature::CreaturePose pose;
    float credit = 0.0f;
    std::uint8_t band = 0;
};

// On every client entity; the reveal budget and the moving debris count are kept here, beside
// the view that spends them.
struct CreatureView {
    std::vector<CreatureViewEntry> entries;
    std::uint64_t reveals = 0, hides = 0, bytes = 0;
    std::uint64_t reveals_total = 0, hides_total = 0, bytes_total = 0;
    float last_factor = 1.0f;
    std::uint64_t reveal_budget = REVEAL_BUDGET_START;
    std::uint64_t moving_in_view = 0;  // written by the debris view
};

// Resource: present when the debris view refills the shared budget, which then runs first.
struct RevealRefillOwned {};

// Every eighth run re-ranks the entries by distance.
struct CreatureViewRuns {
    std::uint32_t runs = 0;
};

float update_factor(std::uint64_t moving_in_view);
std::uint8_t band_of(std::size_t rank);

void sync_creature_views(engine::World& world);

struct CreatureNetPlugin {
    std::string_view name() const { return "server::creature_net::CreatureNetPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace server::creature_net
