#pragma once
// Far terrain on screen: the tiles of LodStore meshed on the task pool, shown as entities
// drawn with the chunk material, the finest tiles' quadrants hidden where real chunks are
// drawn, and the meshes of tiles that went away kept until something covers their ground.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "client/render/draw.hpp"
#include "engine/app.hpp"
#include "engine/entity.hpp"
#include "engine/tasks.hpp"
#include "engine/time.hpp"
#include "game/mirror/lod_store.hpp"
#include "renderer/assets.hpp"
#include "voxel_core/lod/build.hpp"
#include "voxel_core/mesh/face_mesher.hpp"

namespace client::lod {

using Key = voxel_core::lod::LodTileKey;
using KeyHash = voxel_core::lod::LodTileKeyHash;

inline constexpr std::size_t MAX_MESH_TASKS = 16;
inline constexpr std::size_t MAX_RESULTS_PER_FRAME = 8;
inline constexpr engine::Duration RETIRE_AFTER{250'000'000};

inline constexpr std::string_view HIDE_COVERED_LOD_QUADRANTS = "client::lod::hide_covered_lod_quadrants";
inline constexpr std::string_view COLLECT_SHOWN_LOD = "client::lod::collect_shown_lod";
inline constexpr std::string_view UPDATE_LOD_MESHES = "client::lod::update_lod_meshes";
inline constexpr std::string_view SPAWN_LOD_MESHING_TASKS = "client::lod::spawn_lod_meshing_tasks";
inline constexpr std::string_view RETIRE_LOD_MESHES = "client::lod::retire_lod_meshes";
inline constexpr std::string_view LOCAL_LOD_SOURCE = "client::lod::local_lod_source";

Key key_of(const game::mirror::TileKey& k);
game::mirror::TileKey store_key(const Key& k);

// Slot part * 2 + k: k = 0 ground, 1 water.
struct LodMeshResult {
    std::array<std::optional<renderer::MeshData>, 8> meshes;
    std::array<render::Bounds, 8> bounds{};
    std::uint64_t bytes = 0;
};

struct LodTask {
    Key key;
    std::uint16_t stamp = 0;
    engine::Task<LodMeshResult> task;
};

struct LodQuadrant {
    std::optional<engine::Entity> ground;
    std::optional<engine::Entity> water;
};
using LodQuadrants = std::array<LodQuadrant, 4>;

struct ShownLod {
    LodQuadrants quadrants;
    std::uint64_t bytes = 0;
    std::uint16_t stamp = 0;
};

struct RetiredLod {
    LodQuadrants quadrants;
    std::uint64_t bytes = 0;
    std::uint16_t stamp = 0;
    Key key;
    engine::Duration retired_at{0};
};

// Resource: the far mesh state.
struct LodMeshing {
    std::vector<Key> want;  // the last is meshed next
    std::vector<LodTask> tasks;
    std::vector<RetiredLod> retired;
    std::vector<Key> gone;
    std::unordered_map<Key, ShownLod, KeyHash> shown;
    std::uint64_t bytes = 0;  // over shown and retired
};

// Component of a far mesh entity.
struct LodMesh {
    Key key;
};

// Generating the tiles on the client, where no server sends them.
struct LocalLodSource {
    std::uint16_t horizon_m = 0;
    std::uint32_t view_radius = 0;
    std::uint64_t seed = 0;
    std::uint8_t kind = 0;
};

struct LocalTileTask {
    Key key;
    engine::Task<voxel_core::lod::LodTile> task;
};

// Resource, only with a local source.
struct LocalLod {
    std::vector<Key> queue;  // the last is generated next
    std::vector<LocalTileTask> tasks;
    std::uint64_t seed = 0;
    std::uint8_t kind = 0;
    voxel_core::lod::LodKeySet wanted;
    bool planned = false;
    std::int32_t center_x = 0;
    std::int32_t center_z = 0;
    std::uint32_t view_radius = 0;
    std::uint16_t horizon_m = 0;
    bool prune_due = false;
};

inline constexpr std::size_t MAX_LOCAL_TASKS = 4;

// Reorders the quads of a far mesh (four vertices and six indices each, as the far mesher lays
// them) so that those facing one axis direction stand together, tops first, and returns one run
// per direction present; none, and the mesh untouched, when it is not laid out in quads.
std::vector<renderer::FacingRange> group_quads_by_facing(voxel_core::mesh::MeshBuffers& mesh);

// The normal (x, z; y up and positive) of a far tile's surface at each of its 33 x 33 cell
// corners, index i + 33 j: the slope of its heights (the water's where water covers the ground)
// between the two cells after the corner and the two before it, across four rows. The chunk
// material shades far ground finer than a pixel with it, so a sunlit riser or top between
// shaded walls takes the light of the slope it belongs to, as its neighbours do.
using SlopeNormals = std::array<std::array<float, 2>, 33 * 33>;
SlopeNormals slope_normals(const voxel_core::lod::LodTile& tile, const Key& key);

// Puts each vertex's corner normal in place of its texture coordinates: far ground places its
// textures by position, so its uvs are free to carry it.
void put_slope_normals(const SlopeNormals& normals, const Key& key, voxel_core::mesh::MeshBuffers& ground);

// The second texture coordinate far water carries, below the drops of 0 to 1 block a chunk's water
// carries there: the light pages wrap every 32 chunks, so a far surface's own cell would read the
// page of a loaded chunk 1024 blocks away, and the material takes far water as open sky by this
// mark instead.
inline constexpr float FAR_WATER_MARK = -1.0f;
void mark_far_water(voxel_core::mesh::MeshBuffers& water);

// The meshes of one tile (four quadrants at level 1, one part otherwise), built off the frame.
LodMeshResult mesh_lod_task(const voxel_core::lod::LodTile& tile, const Key& key);

// Ascending by (distance², level, tx, tz) from the column; the nearest last after reversal.
void sort_want(std::vector<Key>& want, std::int32_t cx, std::int32_t cz);

// The world camera's block column (floor, saturating; NaN gives 0); none without exactly one.
std::optional<std::pair<std::int32_t, std::int32_t>> camera_column(engine::World& world);

void hide_covered_lod_quadrants(engine::World& world);
void collect_shown_lod(engine::World& world);
void update_lod_meshes(engine::World& world);
void spawn_lod_meshing_tasks(engine::World& world);
void retire_lod_meshes(engine::World& world);
void local_lod_source(engine::World& world);

// True when the chunk mirror, chunk or water meshing or the far meshing changed since it last
// looked; every mark is consumed on each evaluation.
bool lod_inputs_changed(engine::World& world);

struct LodPlugin {
    std::optional<LocalLodSource> local;

    std::string_view name() const { return "client::lod::LodPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::lod
