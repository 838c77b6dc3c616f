#pragma once
// Fire cubes: per chunk, one mesh of voxel fire boxes over its burning cells and
// magma tops, built on the async pool (within the fire's shared job limit) and
// drawn with the fire material. A chunk's old mesh stays on screen until its
// new build is in; the fire effects switch takes every cube away.
#include <array>
#include <deque>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "client/fire/clusters.hpp"
#include "client/fire/fire_material.hpp"
#include "client/fire/flame_scans.hpp"
#include "engine/app.hpp"
#include "engine/entity.hpp"
#include "engine/tasks.hpp"
#include "renderer/assets.hpp"

namespace client::fire {

// Distance tiers of fire geometry: full within 32 s blocks, reduced within 96 s, none beyond.
float tier_scale(std::uint32_t view_height);
std::uint8_t distance_tier(float distance, float scale);
// The tier with a 4-block band around each limit, so a chunk on a limit does not flip.
std::uint8_t banded_tier(float distance, float scale, std::optional<std::uint8_t> previous);
// Fire chunks whose tier is checked again each frame, round robin.
inline constexpr std::size_t FIRE_RETIERS = 64;
// Fire-clock seconds between two full rankings when nothing moved.
inline constexpr float FIRE_RANK_SECONDS = 0.5f;

// One fire chunk in a ranking pass.
struct CubeRank {
    std::array<std::uint32_t, 2> cost{};  // cubes its cells need at tier 0 and at tier 1
    ChunkPos chunk;
    float distance = 0.0f;
    std::uint8_t tier = 0;      // wanted by distance
    std::uint8_t assigned = 2;  // given by the ranking
};
// The full-detail cubes of a view: the quality's budget scaled by the square of the view's
// scale (at most 1), less what the live bursts hold; never below 0.
std::uint32_t fire_cube_budget(float scale, std::uint32_t cube_budget, std::uint32_t burst_cubes);
// Ranks nearest first (ties by chunk x, then y, then z) and assigns the tiers: a chunk that wants
// full detail gets it while its cubes fit the budget, else the reduced tier; returns the cubes assigned.
std::uint32_t rank_fire_cubes(std::vector<CubeRank>& ranked, std::uint32_t budget);

// The flame record of a burning cell: its place, anchor, seed, times and fuel; no flags or class.
FlameCubeCell flame_cell_of(const BurningCell& c);

// The cells of one chunk's cubes: burning cells classed by their cluster's size, then magma tops.
std::vector<FlameCubeCell> chunk_cube_cells(ChunkPos chunk, std::span<const BurningCell> cells,
                                            std::span<const std::array<std::int32_t, 3>> magma_tops,
                                            const FireClusters& clusters);

struct CubeJobInput {
    std::vector<FlameCubeCell> cells;
    FlameCubeMode mode;
};

struct FireCubeChunk {
    engine::Entity entity;
    renderer::MaterialId material;
    std::uint64_t bytes = 0;
    std::uint32_t boxes = 0;
    std::uint8_t tier = 0;
};

// Resource.
struct FireCubes {
    std::deque<ChunkPos> queue;
    ChunkSet wanted, queued, busy;
    std::vector<std::pair<ChunkPos, engine::Task<FlameCubeBuild>>> jobs;
    std::vector<std::pair<ChunkPos, std::uint8_t>> job_tiers;
    std::unordered_map<ChunkPos, FireCubeChunk, voxel_core::ChunkPosHash> shown;
    std::unordered_map<ChunkPos, std::uint8_t, voxel_core::ChunkPosHash> tiers;     // wanted by distance, with the band
    std::unordered_map<ChunkPos, std::uint8_t, voxel_core::ChunkPosHash> assigned;  // by the last ranking
    std::unordered_map<ChunkPos, std::uint8_t, voxel_core::ChunkPosHash> built;     // of the last build, 2 included
    std::vector<CubeRank> ranked;       // scratch of the ranking
    std::vector<FlameCubeCell> gather;  // scratch of the cost counts
    std::optional<float> last_rank;     // fire clock of the last full ranking
    bool tiers_changed = true;
    std::vector<ChunkPos> ring;  // the fire chunks, for the re-tier checks
    std::size_t ring_cursor = 0;
    std::vector<renderer::MaterialId> spare_materials;
    // The buffers of replaced meshes and used builds, and from the start warm_flame_builds: the
    // next jobs, a chunk's first among them, build into them instead of into fresh pages, at most
    // one a job.
    std::vector<FlameCubeBuild> spare_builds;
    std::optional<FireQuality> built_for;  // the quality the shown cubes were built with
    std::optional<double> material_sync;   // when the lean was last looked at
    glm::vec2 lean{0.0f};                  // the lean the materials hold
    bool effects_on = true;

    void mark(ChunkPos chunk);
};

// The room of a warm spare build: a chunk of 100 burning cells in full.
inline constexpr std::uint32_t WARM_BOXES = 2400;
inline constexpr std::size_t WARM_CELLS = 100;
// Builds whose buffers hold that room with their pages written once, so that the kernel has
// mapped them: a build into one costs no page faults. One a job.
std::vector<FlameCubeBuild> warm_flame_builds();

// Resource: the GL points of the fire material's storage buffers.
struct FireMaterialPoints {
    FlamePoints points;
};

// The light inputs of the fire's materials: the chunk material's light parameters and ground
// albedo (defaults without it) and the voxel light buffers that exist.
FlameLightInputs fire_light_inputs(const engine::World& world, const renderer::RenderAssets& assets);
// The flame lean of the wind, or of the test switches' wind.
glm::vec2 current_fire_lean(const engine::World& world);

void update_fire_cubes(engine::World& world);
// System, at most once a second: a lean moved by more than 0.05 is written into the shown
// fire materials.
void sync_fire_cube_materials(engine::World& world);
// System: a changed light clock is written into the shown fire materials.
void sync_fire_clock(engine::World& world);

struct CubesPlugin {
    std::string_view name() const { return "client::fire::CubesPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::fire
