#pragma once
// Where the water scripts work: a river to swim down or dam across, or a lake beside which a
// trench can drain it, found from world generation alone (seed and generator) so that a site far
// from the loaded world can be picked and travelled to. Every search walks rings of 16-block
// spacing round its centre, and the first hit in that order wins.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "engine/tasks.hpp"
#include "voxel_core/chunk.hpp"
#include "voxel_core/worldgen/kind.hpp"
#include "voxel_core/worldgen/water.hpp"
#include "voxel_core/worldgen/worldgen.hpp"

namespace client::autopilot {

using voxel_core::worldgen::WorldgenKind;

// The water tables of the chunk columns one search has looked at, built on first use.
class WaterTableCache {
public:
    WaterTableCache(std::uint64_t seed, WorldgenKind kind) : seed_(seed), kind_(kind) {}
    std::uint64_t seed() const { return seed_; }
    WorldgenKind kind() const { return kind_; }
    // The table of chunk column (cx, cz); none when that column has no water.
    const std::optional<voxel_core::worldgen::WaterTable>& table(std::int32_t cx, std::int32_t cz);

private:
    std::uint64_t seed_;
    WorldgenKind kind_;
    std::unordered_map<std::uint64_t, std::optional<voxel_core::worldgen::WaterTable>> tables_;
};

// The column samples of a ring walk's points, a ring at a time: each side of a ring is sampled
// as grid lines of up to RING_PIECE_POINTS points, so its points share world generation's layout
// instead of building one each; the points the walk skips beyond `limit_sq` are not sampled.
inline constexpr std::int32_t RING_PIECE_POINTS = 128;
class RingSamples {
public:
    RingSamples(std::uint64_t seed, WorldgenKind kind, std::int32_t cx, std::int32_t cz, std::int32_t spacing,
                std::int64_t limit_sq)
        : seed_(seed), kind_(kind), cx_(cx), cz_(cz), spacing_(spacing), limit_sq_(limit_sq) {}

    // The sample at ring offset (dx, dz), a multiple of the spacing within the limit.
    const voxel_core::worldgen::ColumnSample& at(std::int32_t dx, std::int32_t dz);

private:
    void load(std::int32_t r);

    std::uint64_t seed_;
    WorldgenKind kind_;
    std::int32_t cx_, cz_;
    std::int32_t spacing_;
    std::int64_t limit_sq_;
    std::int32_t ring_ = -1;
    std::vector<voxel_core::worldgen::ColumnSample> samples_;
};

inline constexpr std::uint32_t LAKE_KEY_NONE = 0;
inline constexpr std::uint32_t LAKE_KEY_PRESENT = 1;
inline constexpr std::uint32_t NO_WATER_TABLE = 2;

// One column's generated water: its kind and current bytes and, for a lake, the lake's key.
struct WaterEntry {
    std::uint8_t kind = 0;
    std::uint8_t current = 0;
    std::uint32_t key_state = NO_WATER_TABLE;
    std::int32_t key_x = 0;
    std::int32_t key_z = 0;
    friend bool operator==(const WaterEntry&, const WaterEntry&) = default;
};
WaterEntry water_site_at(WaterTableCache& cache, std::int32_t x, std::int32_t z);

// The pond a lake key names, as far as the lake search reads it (the other fields are carried).
struct PondSummary {
    std::int32_t key_x = 0;
    std::int32_t key_z = 0;
    std::int32_t centre_x = 0;
    std::int32_t centre_z = 0;
    std::int32_t radius = 0;
    std::int16_t level = 0;
    std::int16_t depth = 0;
    friend bool operator==(const PondSummary&, const PondSummary&) = default;
};
std::optional<PondSummary> pond_sample(std::uint64_t seed, WorldgenKind kind, std::int32_t key_x, std::int32_t key_z);

// A lake and the trench that drains it: the cells to dig, top layer first and, within a layer,
// the column nearest the lake first; the shore column the trench heads for.
struct LakeSite {
    std::vector<voxel_core::BlockPos> dig_cells;
    PondSummary pond;
    std::int32_t shore_x = 0;
    std::int32_t shore_z = 0;
    friend bool operator==(const LakeSite&, const LakeSite&) = default;
};

// A river's cross-section at one column: the cells from the bed to one above the water, the
// flow there and the axis across it, and how far the water reaches each way along that axis.
struct RiverSite {
    std::vector<voxel_core::BlockPos> cells;
    std::int32_t x = 0;
    std::int32_t z = 0;
    float flow_x = 0.0f;
    float flow_z = 0.0f;
    std::int32_t axis_x = 0;
    std::int32_t axis_z = 0;
    std::int32_t level = 0;
    std::int32_t minus_d = 0;
    std::int32_t c = 0;
    friend bool operator==(const RiverSite&, const RiverSite&) = default;
};

struct ColumnXz {
    std::int32_t x = 0;
    std::int32_t z = 0;
    friend bool operator==(const ColumnXz&, const ColumnXz&) = default;
};

inline constexpr std::int32_t WATER_SITE_LAST_RING = 93;
inline constexpr std::int32_t WATER_SITE_SPACING = 16;
inline constexpr std::int64_t WATER_SITE_LIMIT_SQ = 2'250'000;
inline constexpr std::int64_t RIVER_SITE_APART_SQ = 4096;
inline constexpr std::size_t LAKE_TRENCH_MAX_CELLS = 160;

// One column of a lake's trench strip: where it stands and its ground's top.
struct StripColumn {
    std::int32_t x = 0;
    std::int32_t z = 0;
    std::int32_t height = 0;
};
// The cells a strip's trench digs, from one below the water to each column's top: higher layers
// first, on one layer in strip order; none when that is more than LAKE_TRENCH_MAX_CELLS.
std::optional<std::vector<voxel_core::BlockPos>> trench_dig_cells(std::span<const StripColumn> strip,
                                                                   std::int32_t level);

// Good lake number `slot` (0 the first) met round the centre, each lake judged once.
std::optional<LakeSite> find_lake_site(std::uint64_t seed, WorldgenKind kind, std::int32_t cx, std::int32_t cz,
                                       std::uint32_t slot);
// The river column nearest the centre, in the 33 x 33 block round the first ring point that is
// one, no wider than `widest` columns and at least 64 blocks from every earlier centre.
std::optional<RiverSite> find_river_site(std::uint64_t seed, WorldgenKind kind, std::int32_t cx, std::int32_t cz,
                                         std::int32_t widest, std::span<const ColumnXz> earlier);
// Site n of the sequence where each site keeps 64 blocks from those before it.
std::optional<RiverSite> find_nth_river_site(std::uint64_t seed, WorldgenKind kind, std::int32_t cx, std::int32_t cz,
                                             std::int32_t widest, std::uint32_t n);

// One search as a task runs it: everything it reads, by value.
struct WaterSearch {
    std::uint64_t seed = 0;
    WorldgenKind kind = WorldgenKind::Flat;
    std::int32_t x = 0;
    std::int32_t z = 0;
    std::int32_t widest = 0;
    std::uint32_t slot = 0;
    bool lake = false;
};
struct WaterSearchResult {
    std::optional<RiverSite> river;
    std::optional<LakeSite> lake;
};
WaterSearchResult run_water_search(const WaterSearch& search);

// What a script keeps of its search: the sites found, for the world it was searched in, and the
// search while it runs on the task pool.
struct WaterSitePick {
    std::optional<RiverSite> river;
    std::optional<LakeSite> lake;
    std::uint64_t world_seed = 0;
    std::optional<WorldgenKind> world_kind;  // none until the server named its generator
    bool picked = false;
    bool lake_search = false;  // which record the running search replaces
    std::shared_ptr<engine::Task<WaterSearchResult>> running;
    friend bool operator==(const WaterSitePick&, const WaterSitePick&) = default;
};

// The travel allowance toward a site `distance_m` away: 5760 ticks and the time to fly there.
std::uint32_t site_travel_budget(float distance_m);

struct ScriptState;
struct Xz;
// The script's site: searched once round the floored spawn point (the lake search, or river site
// number `water_site_slot` of width up to `widest`), then read from the stored records. True with
// a site, whose target column sets `travel_budget` from the player's distance to it. The search
// takes tens of milliseconds, so with a pool it runs there and the answer is none until it ends.
std::optional<bool> pick_water_site(ScriptState& state, Xz spawn, Xz player, std::int32_t widest, bool lake,
                                    engine::TaskPool* pool = nullptr);
// The column a found site is travelled to: the river's centre, else the trench's first cell,
// else the pond's centre.
std::optional<ColumnXz> water_site_target(const WaterSitePick& pick);

}  // namespace client::autopilot
