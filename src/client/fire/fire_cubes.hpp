#pragma once
// Fire cubes: per chunk, one mesh of voxel fire boxes over its burning cells and
// magma tops, built on the async pool (within the fire's shared job limit) and
// drawn with the fire material. A chunk is built again when its cells' content
// changed, its tier moved, the quality changed, or a minute after a build with
// unsettled cells. A chunk's old mesh stays on screen until the renderer holds
// everything its new build needs; the fire effects switch takes every cube away.
#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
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

namespace renderer {
class Renderer;
struct RenderWorld;
}  // namespace renderer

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

// The cells of one chunk's cubes at fire clock t: burning cells classed by their cluster's size,
// then magma tops. A cell burning a minute counts as settled, and one lit under a second ago
// (not settled) as just lit, whatever its last scan said.
std::vector<FlameCubeCell> chunk_cube_cells(ChunkPos chunk, std::span<const BurningCell> cells,
                                            std::span<const std::array<std::int32_t, 3>> magma_tops,
                                            const FireClusters& clusters, float t);
// The same into `out`, emptied first, so a caller's scratch list keeps its room.
void gather_cube_cells(ChunkPos chunk, std::span<const BurningCell> cells, std::span<const std::array<std::int32_t, 3>> magma_tops,
                       const FireClusters& clusters, float t, std::vector<FlameCubeCell>& out);
// What decides whether a chunk is built again: each cell's local place and class, in order, as
// one 32-bit word each into FNV-1a 64.
std::uint64_t cube_cells_hash(std::span<const FlameCubeCell> cells);
// Fire-clock seconds after which a chunk built with unsettled cells is built again.
inline constexpr float YOUNG_REBUILD_SECONDS = 60.0f;

// Readiness of a finished build: set once the renderer holds everything it needs to draw it.
using ReadyFlag = std::atomic<bool>;

struct ReadyEntry {
    std::weak_ptr<ReadyFlag> flag;  // dead once the main world dropped the build
    renderer::MeshId mesh;
    renderer::MaterialId material;
    renderer::StorageId cells;  // invalid: the cells live in the material's own storage
};

// The builds waiting for the renderer, shared by the app and every renderer it draws with.
struct ReadyList {
    std::mutex lock;
    std::vector<ReadyEntry> entries;
};

// Resource.
struct Ready {
    std::shared_ptr<ReadyList> list = std::make_shared<ReadyList>();
    bool render = false;  // a renderer draws this app, and checks the list after each frame

    // A new flag for the assets; set at once without a renderer, else listed for it to set.
    std::shared_ptr<ReadyFlag> track(renderer::MeshId mesh, renderer::MaterialId material, renderer::StorageId cells = {}) const;
};

// After a frame: sets and forgets the entries whose assets are prepared, forgets those whose flag
// is dead, keeps the rest in order.
void check_fire_cube_ready(ReadyList& list, const std::function<bool(const ReadyEntry&)>& prepared);
void check_fire_cube_ready(ReadyList& list, const renderer::Renderer& renderer);
// Asks the frame to upload the assets of the entries still waiting.
void request_ready_uploads(ReadyList& list, renderer::RenderWorld& rw);

// A finished build not shown yet.
struct CubeBuild {
    renderer::MeshId mesh;
    renderer::MaterialId material;
    FlameBounds bounds;
    std::uint64_t bytes = 0;
    std::uint32_t boxes = 0;
    std::uint8_t tier = 0;
    std::shared_ptr<ReadyFlag> ready;
};

// One chunk with fire or magma cells.
struct CubeChunk {
    std::optional<CubeBuild> pending;
    std::array<std::uint32_t, 2> cost{};  // cubes its cells need at tier 0 and at tier 1
    std::uint64_t hash = 0;
    glm::vec3 bounds_min{0.0f}, bounds_max{0.0f};  // world box of the cells' anchors
    bool young = false;                            // the last build had an unsettled cell
    float built_at = 0.0f;                         // fire clock of the last build's start
    std::uint8_t tier = 255;                       // wanted by distance, with the band; 255: not yet
    std::uint8_t built_tier = 255;                 // of the last build; 255 never, 2 once dropped
    std::uint8_t assigned = 0;                     // by the last ranking
};

struct CubeJobInput {
    std::vector<FlameCubeCell> cells;
    FlameCubeMode mode;
};

// What a chunk's entity draws now.
struct FireCubeChunk {
    engine::Entity entity;
    renderer::MaterialId material;
    std::uint64_t bytes = 0;
    std::uint32_t boxes = 0;
    std::uint8_t tier = 0;
    renderer::MeshId mesh;
};

// Component of each chunk's mesh entity.
struct FireCubeMesh {
    ChunkPos chunk;
};

// Resource.
struct FireCubes {
    std::unordered_map<ChunkPos, CubeChunk, voxel_core::ChunkPosHash> chunks;
    std::vector<ChunkPos> order;  // the chunks' entries in the order made, walked by the re-tiering
    std::size_t cursor = 0;
    std::deque<ChunkPos> queue;
    ChunkSet wanted, queued, busy;
    std::vector<std::pair<ChunkPos, engine::Task<FlameCubeBuild>>> jobs;
    std::vector<std::pair<ChunkPos, std::uint8_t>> job_tiers;
    std::vector<ChunkPos> swaps;  // chunks whose pending build waits to be ready
    std::unordered_map<ChunkPos, FireCubeChunk, voxel_core::ChunkPosHash> shown;
    std::vector<ChunkPos> rescan;       // scratch of the chunks rescanned this frame
    std::vector<FlameCubeCell> cells;   // scratch of the rescans
    std::vector<CubeRank> ranked;       // scratch of the ranking
    std::uint64_t cluster_generation = 0;
    std::optional<float> last_rank;  // fire clock of the last full ranking
    bool tiers_changed = false;
    std::uint64_t finished = 0;  // jobs finished for a chunk still held
    std::vector<renderer::MaterialId> spare_materials;
    // The buffers of replaced meshes and used builds, and from the start warm_flame_builds: the
    // next jobs, a chunk's first among them, build into them instead of into fresh pages, at most
    // one a job.
    std::vector<FlameCubeBuild> spare_builds;
    // A warm mesh for a spare whose mesh went to the renderer: made on a free job slot while no
    // chunk waits to be built, so that later chunks' first builds find warm pages too.
    engine::Task<renderer::MeshData> warming;
    std::optional<FireQuality> built_for;  // the quality the cubes were last built with
    std::optional<double> material_sync;   // when the lean was last looked at
    glm::vec2 lean{0.0f};                  // the lean the materials hold
    bool effects_on = true;

    void mark(ChunkPos chunk);
};

// The physical size of what a chunk viewer draws into: a scene camera's image, the game camera's
// window; none when neither is known. The renderer takes a camera's aspect from here, not from
// its projection. The height alone, where only it is known, is the viewer's height.
std::optional<glm::uvec2> viewer_size(const engine::World& world, engine::Entity viewer);
std::optional<std::uint32_t> viewer_height(const engine::World& world, engine::Entity viewer);

// The room of a warm spare build: a chunk of 100 burning cells in full.
inline constexpr std::uint32_t WARM_BOXES = 2400;
inline constexpr std::size_t WARM_CELLS = 100;
// Builds whose buffers hold that room with their pages written once, so that the kernel has
// mapped them: a build into one costs no page faults. One a job.
std::vector<FlameCubeBuild> warm_flame_builds();
// One such build's mesh.
renderer::MeshData warm_flame_mesh();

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
