#pragma once
// Per-client debris views: a client gets a debris body only once this view
// revealed it, nearest first within its view radius and its reveal budget, at
// most 128 bodies of which at most 52 move; bodies beyond the keep radius are
// hidden again. The budget and the moving count it publishes are shared with
// the creature view, which runs after it.
#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/app.hpp"
#include "game/protocol/debris.hpp"
#include "game/replication/server.hpp"

namespace server::debris_net {

inline constexpr std::uint8_t DEBRIS_HIDDEN_BIT = 1;
inline constexpr std::uint64_t BUDGET_REFILL = 352;
inline constexpr std::uint64_t BUDGET_CAP = 8192;
inline constexpr float KEEP_MARGIN = 16.0f;
inline constexpr std::size_t VIEW_CAP = 128;
inline constexpr std::size_t MOVING_CAP = 52;
inline constexpr std::uint64_t REVEAL_EXTRA = 20;
// Body visits of all clients' passes below which they run on the tick's own thread.
inline constexpr std::size_t POOLED_VISITS = 4096;

// On every client entity: the bodies revealed to it, in reveal order, and its running counts.
struct DebrisView {
    std::vector<engine::Entity> bodies;
    std::uint64_t reveal_bytes = 0;
    std::uint64_t visible_peak = 0;
    std::uint32_t revealed = 0;
    std::uint32_t moving_hidden = 0;
};

struct DebrisSnapshotEntry {
    std::uint64_t cost = 0;
    engine::Entity entity;
    float centre[3] = {0.0f, 0.0f, 0.0f};
    std::uint8_t moving = 0;
    std::uint8_t fresh = 0;
};

// Rebuilt every run and shared by every client's pass.
struct DebrisSnapshot {
    std::vector<DebrisSnapshotEntry> entries;
    std::unordered_map<engine::Entity, std::uint32_t> index;
};

// The bytes the shape takes on the wire, counted without encoding it.
std::uint64_t encoded_shape_size(const game::protocol::debris::DebrisShape& shape);
// The body's centre: its pose position plus half its extent turned by its rotation.
void debris_centre(const game::protocol::debris::DebrisShape& shape, const game::protocol::debris::DebrisPose& pose,
                   float out[3]);

// One client's pass over the snapshot, as the system runs it. The caller holds the client's
// budget and moving count (shared with the creature view) and its hidden bits.
struct ClientPass {
    DebrisView* view = nullptr;
    std::uint64_t* reveal_budget = nullptr;
    std::uint64_t* moving_in_view = nullptr;
    game::replication::ClientVisibility* visibility = nullptr;
    bool has_player = false;
    float player[3] = {0.0f, 0.0f, 0.0f};
    float reveal_radius = 0.0f;
};
void sync_client_view(const DebrisSnapshot& snapshot, ClientPass& pass);

void sync_debris_views(engine::World& world);

struct DebrisNetPlugin {
    std::string_view name() const { return "server::debris_net::DebrisNetPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace server::debris_net
