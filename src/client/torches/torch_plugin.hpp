#pragma once
// The torch meshing in the app: chunk events queue the chunks whose torches
// may have changed, jobs on the async compute pool build their sticks and
// flames, at most 8 at once, and the results become stick and flame entities.
// Up to 64 torch chunks a frame are checked, round robin, for a change of
// their level of detail.
#include <deque>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "client/fire/fire_material.hpp"
#include "client/torches/torch_mesh.hpp"
#include "engine/app.hpp"
#include "engine/tasks.hpp"

namespace client::torches {

inline constexpr std::size_t TORCH_JOB_BUDGET = 8;
inline constexpr std::size_t TORCH_LOD_CHECKS = 64;

// Marker of every torch entity: sticks and glows.
struct TorchProp {};

struct TorchChunk {
    std::shared_ptr<const TorchList> torches;
    engine::Entity stick;
    glm::vec3 bounds_min{0.0f}, bounds_max{0.0f};
    std::optional<engine::Entity> flame;  // the flame cubes, or the far glow
    std::optional<renderer::MaterialId> flame_material;  // the flame cubes' own
    float fire_value = 1.0f;
    std::uint8_t lod = 0;
};

using ChunkSet = std::unordered_set<ChunkPos, voxel_core::ChunkPosHash>;

// Resource.
struct TorchMeshing {
    std::deque<ChunkPos> queue;
    std::vector<std::pair<ChunkPos, engine::Task<TorchResult>>> tasks;
    ChunkSet wanted, queued, in_flight;
    std::vector<ChunkPos> torch_chunks;
    std::unordered_map<ChunkPos, TorchChunk, voxel_core::ChunkPosHash> chunks;
    std::uint64_t lod_cursor = 0;
    std::uint64_t builds = 0;
    // Flame materials of dropped chunks, reused by the next flames (the store keeps every material).
    std::vector<renderer::MaterialId> spare_flame_materials;
    // The wind as last written into the flame materials: the time of the last look, and the lean.
    std::optional<double> wind_stamp;
    glm::vec2 lean{0.0f};

    void mark(ChunkPos p);
};

// Resource: the shared emissive material of the far glows.
struct FarFlame {
    renderer::MaterialId handle;
};

// Resource: the GL points of the flame material's storage buffers, from the binding table.
struct FlameCells {
    fire::FlamePoints points;
};

// What the torch rescans are given of the view: the first chunk viewer's position, the screen
// factor of the height it draws into, the fire detail and whether the far glows are on.
TorchView torch_view(engine::World& w);
void mesh_torches(engine::World& world);
// At most once a second: the lean of the wind, written into every flame material when it moved
// by more than 0.05 (each write makes the renderer prepare the material again).
void refresh_torch_flame_wind(engine::World& world);
// Forgets everything built for a chunk: its entities, meshes and record.
void drop_chunk_torches(engine::World& world, TorchMeshing& m, ChunkPos p);

struct TorchPlugin {
    std::string_view name() const { return "client::torches::TorchPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::torches
