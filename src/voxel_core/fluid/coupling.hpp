#pragma once
// Where a river reach meets simulated water: the edges (border columns and faces) through which
// water leaves the reach, and what each edge may take of the reach's draw limit in a tick. Each
// known reach's limit is shared among its edges in proportion to their flows; an unknown reach
// grants an edge its own flow and books it as plain.
#include <array>
#include <cstdint>
#include <functional>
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

// The coupling state of the fluid world, all lists sorted by reach key.
struct Couplings {
    std::vector<CouplingRecord> records;
    std::vector<CouplingEdge> edges;       // registered this tick
    std::vector<CouplingEdge> edges_seen;  // by (key, x, z, face), once each
    std::vector<BackwaterMark> backwater;
    std::vector<std::pair<ReachId, std::int64_t>> pending_draws;
};

enum class CouplingMode : std::uint8_t { Grant = 0, Backwater = 1, Register = 2 };
inline constexpr std::uint64_t BACKWATER_TICKS = 16;

// Registers the edge and, in grant mode, returns what the reach grants it this tick (0 in the
// other modes). `resolve` is asked for a reach that a backwater edge names and the network lacks.
std::int64_t reach_coupling(Couplings& c, const ReachNet& net, const CouplingEdge& edge, CouplingMode mode,
                            bool record_edge, std::uint64_t tick, const std::function<void(const ReachId&)>& resolve);

// A signed amount joins the reach's pending draw; 0 changes nothing.
void add_pending_draw(Couplings& c, const ReachId& key, std::int64_t amount);

}  // namespace voxel_core::fluid
