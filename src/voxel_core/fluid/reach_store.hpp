#pragma once
// The reach fields of the level record: what a save stores of the reach network, its links and
// the river face fluxes, their JSON form, and the restore at world open that checks every entry.
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "base/json/value.hpp"
#include "voxel_core/fluid/fluid_chunk.hpp"
#include "voxel_core/fluid/reach_net.hpp"

namespace voxel_core::fluid {

// Stored numbers are kept as read (i64) so that the restore can range-check them.
struct StoredRecord {
    bool pending = false;
    std::int64_t mass = 0;  // volume or pending mass
    std::int64_t level = 0;
    std::int64_t delivered_avg = 0;
    std::int64_t quiet_ticks = 0;
    std::int64_t delay = 0;  // pending only
    std::int64_t out = 0;
    std::int64_t last_input = 0;
    bool readable = true;  // false: not an array of either shape
    friend bool operator==(const StoredRecord&, const StoredRecord&) = default;
};

struct StoredFaces {
    std::uint64_t v = 1;
    // Entries as read; an entry holding anything but integers reads as an empty list.
    std::map<std::string, std::vector<std::vector<std::int64_t>>> t;
    friend bool operator==(const StoredFaces&, const StoredFaces&) = default;
};

struct StoredOwed {
    std::int64_t cx = 0;
    std::int64_t cz = 0;
    ReachId key;
    std::int64_t byte = 0;
    std::int64_t amount = 0;
    bool readable = true;
    friend bool operator==(const StoredOwed&, const StoredOwed&) = default;
};

struct StoredEdit {
    std::int64_t cx = 0;
    std::int64_t cz = 0;
    ReachId key;
    std::vector<std::array<std::int64_t, 3>> items;
    bool readable = true;
    friend bool operator==(const StoredEdit&, const StoredEdit&) = default;
};

struct StoredReaches {
    std::uint64_t v = 2;
    std::map<std::string, StoredRecord> r;
    std::vector<StoredOwed> owed;
    std::vector<StoredEdit> edits;
    friend bool operator==(const StoredReaches&, const StoredReaches&) = default;
};

struct LevelReachState {
    std::optional<std::int64_t> river_net;
    std::optional<Ledger> reach_ledger;
    std::optional<StoredFaces> river_faces;
    std::optional<StoredReaches> reaches;
    friend bool operator==(const LevelReachState&, const LevelReachState&) = default;
};

bool stored_reach_section_eq(const LevelReachState& a, const LevelReachState& b);
bool stored_faces_eq(const StoredFaces& a, const StoredFaces& b);

// (reach key, chunk column x, chunk column z).
struct ReachLink {
    ReachId key;
    std::int32_t x = 0;
    std::int32_t z = 0;
    friend auto operator<=>(const ReachLink&, const ReachLink&) = default;
};

struct EditItem {
    std::int32_t top = 0;
    std::int32_t bottom = 0;
    std::int32_t count = 0;
    friend bool operator==(const EditItem&, const EditItem&) = default;
};

struct RiverFaceKey {
    std::int32_t tile_x = 0;
    std::int32_t tile_z = 0;
    std::uint16_t column = 0;
    std::uint8_t side = 0;
    friend auto operator<=>(const RiverFaceKey&, const RiverFaceKey&) = default;
};

// What the fluid world keeps of reaches beside the network.
struct ReachState {
    ReachNet net;
    std::set<ReachLink> reach_links;
    std::map<ReachLink, std::pair<std::uint8_t, std::int64_t>> reach_owed;
    std::map<ReachLink, std::vector<EditItem>> reach_edits;
    std::map<RiverFaceKey, std::int32_t> river_faces;
    std::int64_t river_net = 0;
    std::uint64_t records_at_load = 0;
    std::uint64_t load_tables = 0;
    // Not a number until a world open builds the network: a world without stored reaches
    // measured nothing.
    float load_ms = std::numeric_limits<float>::quiet_NaN();
};

struct ReachTable {
    std::optional<std::vector<std::int64_t>> stage_table;
    std::vector<ReachColumn> columns;
};

// What the restore needs of the server around the fluid world.
class ReachRestoreHost {
public:
    virtual ~ReachRestoreHost() = default;
    virtual std::uint64_t seed() const = 0;
    virtual worldgen::WorldgenKind kind() const = 0;
    virtual std::uint64_t current_tick() const = 0;
    // The links of the chunks the fluid world holds: each reach key of their generated water.
    virtual std::set<ReachLink> held_links() const = 0;
    virtual void materialise(const ReachId& key) = 0;
    virtual std::map<ReachId, ReachTable> build_tables(const std::vector<ReachId>& keys) = 0;
    virtual void stage_set(const ReachId& key, std::uint8_t stage) = 0;
    virtual void queue_table_jobs(const std::vector<ReachId>& keys, std::uint64_t not_before, std::uint64_t due) = 0;
    // The counts and build times the table builds kept, for the summary line.
    virtual std::uint64_t pieces_built() const = 0;
    virtual double piece_us_sum() const = 0;
    virtual float table_us_max() const = 0;
    virtual float batch_us_max() const = 0;
};

// The warning and information lines of a restore, in order, each also logged.
struct RestoreLines {
    std::vector<std::string> warnings;
    std::vector<std::string> infos;
};

inline constexpr std::int64_t STORED_AMOUNT_LIMIT = std::int64_t{1} << 40;

RestoreLines reach_network_build(ReachState& state, ReachRestoreHost& host, LevelReachState stored);

// The reach fields for a save; delay_due gives the due tick of the queued table job listing a key.
LevelReachState reach_save_snapshot(const ReachState& state, std::uint64_t current_tick,
                                    const std::map<ReachId, std::uint64_t>& queued_due);

// Everything a save keeps of the fluid world outside the chunks.
struct LevelFluidState {
    LevelReachState reach;
    std::int64_t sea_base = 0;
    std::map<std::uint64_t, std::tuple<std::int64_t, std::int32_t, std::int32_t>> lakes;
    std::int64_t lake_net = 0;
    friend bool operator==(const LevelFluidState&, const LevelFluidState&) = default;
};

// The lakes and sea as the water bodies keep them: each lake's three stored values, the sea base
// and the three lake counters whose first + second - third is the lake net.
struct FluidBodies {
    std::map<std::uint64_t, std::tuple<std::int64_t, std::int32_t, std::int32_t>> lakes;
    std::int64_t sea_base = 0;
    std::array<std::int64_t, 3> lake_counters{};
};

LevelFluidState fluid_save_snapshot(const ReachState& state, const FluidBodies& bodies, std::uint64_t current_tick,
                                    const std::map<ReachId, std::uint64_t>& queued_due);

// Removes the held columns of a table; the summed stage table of the rest when any was removed.
std::optional<std::vector<std::int64_t>> reach_profile_unlinked(const std::set<ReachLink>& links, const ReachId& key,
                                                                std::vector<ReachColumn>& columns);
void reach_edits_apply(ReachState& state, const ReachId& key);

// The JSON form of the four fields; null values stand for absent ones.
struct LevelReachJson {
    std::optional<std::int64_t> river_net;
    std::optional<base::json::Value> reach_ledger;
    std::optional<base::json::Value> river_faces;
    std::optional<base::json::Value> reaches;
};
LevelReachJson level_reach_to_json(const LevelReachState& state);
// Unreadable parts of an entry keep it for the restore to drop; a whole field that is not of its
// shape is left out with a line in `lines`.
LevelReachState level_reach_from_json(const LevelReachJson& json, std::vector<std::string>& lines);

// A chunk whose cells a reach held, waiting to be handed back to the cell simulation.
struct ReleaseEntry {
    ChunkPos key;
    std::vector<BlockPos> cells;
};

// What the release needs of the server's chunk openings.
class ReachReleaseHost {
public:
    virtual ~ReachReleaseHost() = default;
    // 0: loaded, without a fluid chunk yet, with generated water, no sea chunk.
    virtual std::uint8_t chunk_open_state(ChunkPos key) const = 0;
    // Opens the chunk now while the tick's budget lasts, else defers it.
    virtual void open_or_defer_chunk(ChunkPos key) = 0;
    virtual bool is_generated_chunk(ChunkPos key) const = 0;
    virtual void add_own_column_request(BlockPos cell) = 0;
    // The held cells of a reach pending chunk, null when the chunk is none.
    virtual std::vector<BlockPos>* reach_pending_cells(ChunkPos key) = 0;
    virtual void add_spill_request(ChunkPos key, BlockPos cell) = 0;
};

// Hands one chunk's held cells back; true keeps the entry for a later tick.
bool reach_chunk_release(FluidWorld& fluid, const FluidWorldChunks& world, const ReachNet& net, ReachReleaseHost& host,
                         const ReleaseEntry& entry);

}  // namespace voxel_core::fluid
