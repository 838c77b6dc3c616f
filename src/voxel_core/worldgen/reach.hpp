#pragma once
// River reaches: the 32-block pieces of river segments (and of the flat-river channels) that
// the fluid model carries, with their links, generated flows, columns and stream function.
#include <cstdint>
#include <deque>
#include <optional>
#include <variant>
#include <vector>

#include "voxel_core/worldgen/kind.hpp"
#include "voxel_core/worldgen/rivers.hpp"
#include "voxel_core/worldgen/water.hpp"

namespace voxel_core::worldgen {

inline constexpr std::int64_t FLAT_RIVER_FLOW = 6912;

struct FlatRiverChannel {
    friend bool operator==(const FlatRiverChannel&, const FlatRiverChannel&) = default;
};
using ReachSegment = std::variant<std::monostate, FlatRiverChannel, RiverSegment>;

// The segment of a valid reach; monostate when the reach does not exist.
ReachSegment reach_segment(std::uint64_t seed, WorldgenKind kind, const ReachId& id);

// Generated flow of every piece of a segment: 64 depth class 2 half_width.
std::int64_t segment_reach_flow(const RiverSegment& s);

// Pieces of a segment: ceil(len / 32), checked to fit 16 bits.
std::int64_t segment_piece_count(const RiverSegment& s);

struct ReachOutflow {
    enum class Kind : std::uint8_t { Next, Sea, PitLake };
    Kind kind = Kind::Sea;
    ReachId next;                               // Next
    std::int32_t lake_x = 0, lake_z = 0;        // PitLake: the lake's cell
    friend bool operator==(const ReachOutflow&, const ReachOutflow&) = default;
};

std::optional<ReachOutflow> reach_downstream(std::uint64_t seed, WorldgenKind kind, const ReachId& id);
std::vector<ReachId> reach_upstream(std::uint64_t seed, WorldgenKind kind, const ReachId& id);
std::int64_t reach_flow(std::uint64_t seed, WorldgenKind kind, const ReachId& id);
std::int64_t reach_head_inflow(std::uint64_t seed, WorldgenKind kind, const ReachId& id);
std::optional<std::uint32_t> reach_along_at(std::uint64_t seed, WorldgenKind kind, const ReachId& id, std::int32_t x,
                                            std::int32_t z);

struct ChunkRect {
    std::int32_t x0, x1, z0, z1;  // inclusive, chunk coordinates
    friend bool operator==(const ChunkRect&, const ChunkRect&) = default;
};
// seg must be a FlatRiverChannel or a RiverSegment.
ChunkRect reach_chunk_rect(const ReachSegment& seg, std::int32_t a0, std::uint16_t piece);

std::optional<std::pair<std::int32_t, std::int32_t>> chunk_column_has_reach(std::uint64_t seed, WorldgenKind kind,
                                                                             const ReachId& id, std::int32_t cz,
                                                                             std::int32_t cx);
std::vector<std::pair<std::int32_t, std::int32_t>> reach_chunk_columns(std::uint64_t seed, WorldgenKind kind,
                                                                      const ReachId& id);
std::vector<std::pair<std::int32_t, std::int32_t>> reach_column_list(std::uint64_t seed, WorldgenKind kind,
                                                                    const ReachId& id);

// The columns of one reach piece, chunk column by chunk column.
struct ReachPieceColumns {
    std::vector<std::int32_t> along;  // ascending, no repeats
    std::int32_t cx = 0;
    std::int32_t cz = 0;
    friend bool operator==(const ReachPieceColumns&, const ReachPieceColumns&) = default;
};
std::vector<ReachPieceColumns> reach_piece_columns(std::uint64_t seed, WorldgenKind kind, const ReachId& id);

// The rivers-and-lakes table of a chunk column for a kind with rivers (none otherwise).
std::optional<WaterTable> reach_table(std::uint64_t seed, WorldgenKind kind, std::int32_t cx, std::int32_t cz);

// Tables and dry-ground answers of one stream-function grid.
class WaterColumnCache {
public:
    WaterColumnCache(std::uint64_t seed, WorldgenKind kind) : seed_(seed), kind_(kind) {}
    std::uint64_t seed() const { return seed_; }
    WorldgenKind kind() const { return kind_; }
    const std::optional<WaterTable>& table(std::int32_t cx, std::int32_t cz);
    bool ground_at_least_62(std::int32_t x, std::int32_t z);

private:
    struct TableEntry {
        std::int32_t cx, cz;
        std::optional<WaterTable> table;
    };
    struct Ground {
        std::int32_t x, z;
        bool high;
    };
    std::uint64_t seed_;
    WorldgenKind kind_;
    std::deque<TableEntry> tables_;  // stable references
    std::vector<Ground> ground_;
};

struct WaterColumnInfo {
    std::uint8_t kind = 0;
    std::optional<ReachId> reach;
};
WaterColumnInfo water_column_cached(WaterColumnCache& cache, std::int32_t x, std::int32_t z);
std::int32_t reach_psi(WaterColumnCache& cache, std::int32_t x, std::int32_t z);

// The generation-dependent part of a new reach record of the fluid model.
struct ReachInflow {
    ReachId id;
    std::int64_t flow = 0;
    friend bool operator==(const ReachInflow&, const ReachInflow&) = default;
};
struct NewReachRecord {
    std::int64_t own_flow = 0;
    std::vector<ReachInflow> inflows;
    ReachOutflow outflow;
    std::int64_t head_inflow = 0;
    std::uint64_t owner = 0;
    friend bool operator==(const NewReachRecord&, const NewReachRecord&) = default;
};

// What the fluid world's reach network offers reach creation and cross-section wakes.
class FluidReachWorld {
public:
    virtual ~FluidReachWorld() = default;
    virtual std::optional<std::int64_t> stored_flow(const ReachId& id) const = 0;
    virtual bool holds_reach(const ReachId& id) const = 0;  // binary search of the sorted key table
    virtual void insert_reach(const ReachId& id, NewReachRecord record) = 0;  // ReachNet::insert
    virtual void note_new_reach(const ReachId& id) = 0;
    virtual void add_created_reaches(std::uint64_t count) = 0;

    // Cross-section wakes.
    virtual const std::vector<ReachPieceColumns>* cross_section(const ReachId& id) const = 0;
    virtual void store_cross_section(const ReachId& id, std::vector<ReachPieceColumns> columns) = 0;
    virtual bool held_chunk_column(const ReachId& id, std::int32_t cx, std::int32_t cz) const = 0;
    virtual void count_wake(std::size_t near_columns) = 0;
    virtual std::vector<ChunkKey> registered_chunks(const ReachId& id) const = 0;
    virtual std::uint8_t cell_override_at(const ChunkKey& key) const = 0;
    virtual void queue_cell_change(const ChunkKey& key, std::uint64_t context) = 0;
};

NewReachRecord reach_record_new(const ReachId& id, const FluidReachWorld& world, std::uint64_t seed, WorldgenKind kind,
                                std::uint64_t owner);
std::uint64_t ensure_reaches(FluidReachWorld& world, std::uint64_t seed, WorldgenKind kind,
                             const std::vector<ReachId>& ids, std::uint64_t owner = 0);
void reach_cross_section_wake(FluidReachWorld& world, std::uint64_t seed, WorldgenKind kind, const ReachId& id,
                              std::int32_t x, std::int32_t z, std::uint64_t context);

}  // namespace voxel_core::worldgen
