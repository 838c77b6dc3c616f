#pragma once
// Debris admission: the pieces the structural cuts hand over wait here and become bodies once
// a tick, within the live cap and at most 128 cells a tick after the first; nearer the
// simulated centres and older first. A piece whose blocks changed meanwhile is handed back as a
// support re-check at its lowest cell.
#include <cstdint>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/app.hpp"
#include "server/debris/balls.hpp"
#include "voxel_core/schedule/drr.hpp"
#include "voxel_core/structure/groups.hpp"

namespace server::debris {

inline constexpr std::uint64_t TICK_CELLS = 128;

struct PieceGroup {
    std::vector<voxel_core::structure::DebrisPiece> pieces;
    std::uint64_t tick = 0;
    std::uint64_t seq = 0;
    bool started = false;
};

struct Admission {
    std::vector<ToolShot> shots;  // in queueing order; balls go before every piece
    std::vector<PieceGroup> groups;
    std::unordered_set<std::uint64_t> known_keys;
    voxel_core::fluid::Drr drr;
    std::uint64_t seq = 0;
    std::uint64_t cells_peak = 0;
    std::uint64_t handed_back = 0;
    std::uint64_t shots_peak = 0;
    std::uint64_t balls_refused = 0;
    std::uint64_t tool_waits = 0;  // tool edits that had to wait for a tool slot
};

// Appends the shot with the next sequence number.
void queue_shot(Admission& admission, ToolShot shot);

// One tick of admission (the system).
void admit_debris(engine::World& world);

struct AdmitPlugin {
    std::string_view name() const { return "server::physics::admit::AdmitPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace server::debris
