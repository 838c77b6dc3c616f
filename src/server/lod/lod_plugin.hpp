#pragma once
// Far terrain for the clients that asked for a horizon: sessions planned around each player,
// tiles sent from the shared cache within the stream budgets, and the "lod" metrics section.
#include <cstdint>
#include <string_view>

#include "base/json/value.hpp"
#include "engine/app.hpp"
#include "engine/world.hpp"

namespace server::lod {

// The names of the systems this header's code adds (the step's is in system_names).
inline constexpr std::string_view ON_LOD_ACK = "server::lod::on_lod_ack";
inline constexpr std::string_view PLAN_LOD_SESSIONS = "server::lod::plan_lod_sessions";
inline constexpr std::string_view COLLECT_LOD_TILES = "server::lod::collect_lod_tiles";
inline constexpr std::string_view SPAWN_LOD_TILE_TASKS = "server::lod::spawn_lod_tile_tasks";

// One plan a tick over every client, starting after the client planned last; a client whose
// horizon is in effect and that has no session gets one (planned on a later pass).
class PlanLodSessions {
public:
    void operator()(engine::World& world);

private:
    std::uint64_t start_ = 0;
};

// Every session's sender once a tick, from a rotating start.
class LodSessionStep {
public:
    void operator()(engine::World& world);

private:
    std::uint64_t passes_ = 0;
};

// The far-terrain counts of this tick's ChunkAck messages.
void on_lod_ack(engine::World& world);

base::json::Value lod_metrics_section(const engine::World& world);

struct LodPlugin {
    std::string_view name() const { return "server::lod::LodPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace server::lod
