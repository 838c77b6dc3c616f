#pragma once
// Where a river reach meets simulated water: the edges (border columns and faces) through which
// water leaves the reach, and what each edge may take of the reach's draw limit in a tick. Each
// known reach's limit is shared among its edges in proportion to their flows; an unknown reach
// grants an edge its own flow and books it as plain.
//
// The records live for one tick. The tick's reach faces (the surface solver's water meeting a
// reach river upstream) build them before anything asks for a grant, so that a reach's limit is
// shared among all its faces of the tick; an edge that no face announced adds its own record or
// amount when it is registered. The network step consumes them, and the next take or
// registration starts the next tick's afresh.
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "voxel_core/fluid/reach_net.hpp"

namespace voxel_core::fluid {

struct CouplingEdge {
    ReachId key;
    std::uint16_t extra = 0;
    std::int32_t x = 0;
    std::int32_t z = 0;
    std::uint8_t face = 0;
    std::array<std::uint8_t, 3> bytes{};
    std::int64_t amount = 0;
    friend bool operator==(const CouplingEdge&, const CouplingEdge&) = default;
};

struct CouplingRecord {
    std::uint64_t known = 0;
    std::int64_t limit = 0;
    std::int64_t divisor = 0;
    std::int64_t bonus = 0;
    std::int64_t coupled = 0;
    std::int64_t granted = 0;
    std::int64_t plain_total = 0;
    ReachId key;
    std::uint16_t extra = 0;
    std::int32_t x = 0;
    std::int32_t z = 0;
    std::uint8_t face = 0;
    std::array<std::uint8_t, 3> bytes{};
    bool active = false;
};

struct BackwaterMark {
    ReachId key;
    std::uint16_t extra = 0;
    std::uint64_t expiry = 0;
};

// Where surface water meets a reach river upstream: the river's world column, the dir from the
// water toward it (0 +x, 1 -x, 2 +z, 3 -z) and the current across the faces between them.
struct RiverFace {
    ReachId reach;
    std::int32_t x = 0;
    std::int32_t z = 0;
    std::uint8_t dir = 0;
    std::int64_t flow_sum = 0;
    friend bool operator==(const RiverFace&, const RiverFace&) = default;
};

// The face's coupling edge, its face numbered as a chunk's (0 +x, 1 -x, 4 +z, 5 -z) like the
// edges of fluid chunks beside a river.
CouplingEdge river_face_edge(const RiverFace& f);

// The coupling state of the fluid world, all lists sorted by reach key.
//
// An edge stays in `edges_seen` for the tick that announced or registered it: the tick's first
// take or registration after a network step empties it (or that step itself, when nothing came),
// so it holds the current tick's edges and, between the step and the next tick's first coupling,
// the finished tick's ones.
struct Couplings {
    std::vector<CouplingRecord> records;
    std::vector<RiverFace> faces;          // the tick's reach faces, by (key, x, z, dir), once each
    std::vector<CouplingEdge> edges;       // registered this tick
    std::vector<CouplingEdge> edges_last;  // registered in the tick before
    std::vector<CouplingEdge> edges_seen;  // by (key, x, z, face), once each
    std::vector<BackwaterMark> backwater;
    std::vector<std::pair<ReachId, std::int64_t>> pending_draws;
    bool handed_over = false;  // the network step took the tick's records
};

enum class CouplingMode : std::uint8_t { Grant = 0, Backwater = 1, Register = 2 };
inline constexpr std::uint64_t BACKWATER_TICKS = 16;

// Registers the edge and, in grant mode, returns what the reach grants it this tick (0 in the
// other modes). `resolve` is asked for a reach that a backwater edge names and the network lacks.
std::int64_t reach_coupling(Couplings& c, const ReachNet& net, const CouplingEdge& edge, CouplingMode mode,
                            bool record_edge, std::uint64_t tick, const std::function<void(const ReachId&)>& resolve);

// Merges the faces into the tick's face list and builds the records and the seen edges from the
// list again: per reach its faces' summed flow, the divisor, the rounding remainder of the
// faces' shares as the bonus of its own (first) face, nothing granted. Takes come before the
// tick's registrations.
void reach_faces_take(Couplings& c, const ReachNet& net, std::span<const RiverFace> faces);

// The network step's two ends: the records it is to read (none when nothing coupled since the
// last step), then the tick's couplings handed over and this tick's edges kept as the last.
void couplings_for_step(Couplings& c);
void couplings_hand_over(Couplings& c);

// A signed amount joins the reach's pending draw; 0 changes nothing.
void add_pending_draw(Couplings& c, const ReachId& key, std::int64_t amount);

}  // namespace voxel_core::fluid
