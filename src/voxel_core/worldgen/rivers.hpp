#pragma once
// The river network: one node per 384-block cell, each draining to its steepest lower
// neighbour, and the straight river segment from a node to the node it drains to.
// Node values live in a per-thread memo; every function here returns values, never
// references into it, since any nested node lookup may empty it.
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace voxel_core::worldgen {

inline constexpr std::int32_t RIVER_CELL = 384;
// The memo is emptied whole when a lookup finds it this full.
inline constexpr std::size_t RIVER_MEMO_LIMIT = 0x8000;

struct RiverSegment {
    std::optional<std::int32_t> fall;
    std::optional<std::int32_t> coast;
    std::optional<std::int32_t> land_reach;
    std::int32_t cell_x = 0;
    std::int32_t cell_z = 0;
    std::int32_t a_x = 0;
    std::int32_t a_z = 0;
    std::int32_t b_x = 0;
    std::int32_t b_z = 0;
    std::int64_t len_sq = 0;
    std::int64_t len = 0;
    std::int32_t min_x = 0;
    std::int32_t min_z = 0;
    std::int32_t max_x = 0;
    std::int32_t max_z = 0;
    std::int32_t bed_a = 0;
    std::int32_t bed_b = 0;
    std::int32_t half_width = 0;
    std::int32_t depth = 0;
    std::int32_t bank_rise = 0;
    std::int32_t lake_margin = 0;
    std::uint8_t mouth = 0;
    std::uint8_t style = 0;
    friend bool operator==(const RiverSegment&, const RiverSegment&) = default;
};

struct RiverNode {
    std::int32_t x = 0;
    std::int32_t z = 0;
    double height = 0;
};

struct Downstream {
    bool drains = false;
    std::int32_t tx = 0;
    std::int32_t tz = 0;
};

struct RectFilter {
    std::int32_t x0, z0, x1, z1;
};
struct FilterPlain {};
struct FilterFull {};
using ValleyFilter = std::variant<FilterPlain, FilterFull, RectFilter>;

// Node position of a cell (pure; no memo).
std::pair<std::int32_t, std::int32_t> river_node_position(std::uint64_t seed, std::int32_t cx, std::int32_t cz);

// River level of a node of height h: never below 62.
std::int32_t river_level(bool v5, double h);

// Width, depth and class of a segment of order e.
struct OrderRow {
    std::int32_t width;
    std::int32_t depth;
    std::int32_t cls;
};
OrderRow river_order_row(std::uint32_t e);

std::uint8_t compass_sector(std::int32_t dx, std::int32_t dz);

// Per-thread memo operations. terrain-v5 node heights are ground levels without vale sinks.
RiverNode river_node(bool v5, std::uint64_t seed, std::int32_t cx, std::int32_t cz);
Downstream river_downstream(bool v5, std::uint64_t seed, std::int32_t cx, std::int32_t cz);
std::uint32_t river_upstream_count(std::int32_t cx, std::int32_t cz, std::uint32_t depth, bool v5, std::uint64_t seed);
// 1 + the upstream count at the network's order depth (4, or 8 for terrain-v5).
std::uint32_t river_order(bool v5, std::uint64_t seed, std::int32_t cx, std::int32_t cz);

std::optional<RiverSegment> valley_at(bool v5, std::uint64_t seed, std::int32_t cx, std::int32_t cz,
                                      const ValleyFilter& filter);
std::optional<RiverSegment> valley_cached(bool v5, std::uint64_t seed, std::int32_t cx, std::int32_t cz);

// valley_at of terrain-v5 with filter Plain (no coast search).
std::optional<RiverSegment> valley_plain_v5(std::uint64_t seed, std::int32_t cx, std::int32_t cz);

struct ColumnXZPoint {
    std::int32_t x = 0;
    std::int32_t z = 0;
};
// The column at distance k from A along a segment, and its terrain-v5 ground level without vale sinks.
ColumnXZPoint segment_point_at(const RiverSegment& s, std::int64_t k);
double segment_height_at(std::uint64_t seed, const RiverSegment& s, std::int64_t k);

// Segments whose water or valley can reach the inclusive block rectangle, ordered by cz, then cx.
std::vector<RiverSegment> river_segments_near(bool v5, std::uint64_t seed, std::int32_t x0, std::int32_t z0,
                                              std::int32_t x1, std::int32_t z1);

// Number of nodes currently memoised on this thread, and emptying it (tests).
std::size_t river_memo_size();
void river_memo_clear();

}  // namespace voxel_core::worldgen
