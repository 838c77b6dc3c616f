#pragma once
// Where the world profile's build, demolish, flood and sea slots start in a terrain-v5 world: a
// flat, dry column beside the sea whose 3 x 3 block holds no generated feature and no steep step,
// found from the seed and generator alone so that nothing waits for chunks. Searches walk rings of
// 16-block spacing round the spawn column; the first hit in that order wins.
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "client/autopilot/script_state.hpp"
#include "client/autopilot/water_sites.hpp"
#include "engine/tasks.hpp"
#include "voxel_core/worldgen/worldgen.hpp"

namespace client::autopilot {

inline constexpr std::int32_t TREE_SITE_MIN_HEIGHT = 62;
inline constexpr std::int32_t SHORE_MAX_HEIGHT = 61;
inline constexpr std::int32_t SHORE_LAST_RING = 250;
inline constexpr std::int32_t SHORE_SPACING = 16;
inline constexpr std::int64_t SHORE_LIMIT_SQ = 16'000'000;
inline constexpr std::uint32_t TREE_SITE_CANDIDATES = 512;

// The columns one relocation has looked at: samples per column and the columns holding a
// generated feature per chunk column, each computed on first use and kept for the relocation.
class ColumnProbeCache {
public:
    ColumnProbeCache(std::uint64_t seed, WorldgenKind kind) : seed_(seed), kind_(kind) {}
    std::uint64_t seed() const { return seed_; }
    WorldgenKind kind() const { return kind_; }

    const voxel_core::worldgen::ColumnSample& column_info_at(std::int32_t x, std::int32_t z);
    // Whether column (x, z) holds a tree or structure position of its chunk column's plan.
    bool has_feature(std::int32_t x, std::int32_t z);
    // Samples the columns of the nx x nz block at (x0, z0) not yet held as one grid, which
    // shares world generation's layout between them.
    void prefetch(std::int32_t x0, std::int32_t z0, std::int32_t nx, std::int32_t nz);

    // Fixtures: a column's sample, or a chunk column's feature columns, set ahead of use.
    void put_sample(std::int32_t x, std::int32_t z, const voxel_core::worldgen::ColumnSample& s);
    void put_features(std::int32_t cx, std::int32_t cz, std::unordered_set<std::uint64_t> columns);

    std::size_t samples_taken() const { return samples_.size(); }
    std::size_t feature_columns_built() const { return features_.size(); }

private:
    const std::unordered_set<std::uint64_t>& features(std::int32_t cx, std::int32_t cz);

    std::uint64_t seed_;
    WorldgenKind kind_;
    std::unordered_map<std::uint64_t, voxel_core::worldgen::ColumnSample> samples_;
    std::unordered_map<std::uint64_t, std::unordered_set<std::uint64_t>> features_;
};

// One column (x, z) as the caches key it.
std::uint64_t column_key_of(std::int32_t x, std::int32_t z);

// Column (x + dx, z + dz) spoils a site centred at (x, z) of height `h`: it holds a feature, or
// it is dry ground of 62 or more two or more blocks off the centre's height.
bool column_blocked(ColumnProbeCache& cache, ColumnXz centre, std::int32_t h, std::int32_t dx, std::int32_t dz);
// Dry ground of 62 or more whose nine columns (itself included) none is blocked.
bool tree_site_ok(ColumnProbeCache& cache, std::int32_t x, std::int32_t z);
// The column nearest the spawn column, in the 33 x 33 block round the first ring point that is
// dry ground of 61 or less, that has such a neighbour and is a tree site.
std::optional<ColumnXz> find_shore_site(ColumnProbeCache& cache, ColumnXz spawn);
// Candidate n's offset from the shore site: 8 directions 45 degrees apart, rings 16 blocks apart.
ColumnXz tree_site_offset(std::uint32_t n);

// One relocation as a task runs it: everything it reads, by value.
struct RelocationSearch {
    std::uint64_t seed = 0;
    WorldgenKind kind = WorldgenKind::Flat;
    Xz spawn;
    bool sea = false;
    std::uint32_t skip = 0;  // tree sites passed over before the one taken
};
// The shore site's centre for the sea; else tree site number `skip` along the shore site and its
// candidates, with the spawn offset that reaches it. None without a shore or enough sites.
std::optional<Relocation> find_relocation(const RelocationSearch& search);

// Run each tick while the server has named its generator: takes `relocate_pending` once and, in a
// terrain-v5 world, moves the script's start. The search takes longer than a tick's share, so
// with a pool it runs there; false while it runs (the script waits), true otherwise.
bool relocate_script_start(ScriptState& state, std::string_view generator, Vec3 spawn, engine::TaskPool* pool = nullptr);

}  // namespace client::autopilot
