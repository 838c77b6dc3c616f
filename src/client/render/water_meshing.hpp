#pragma once
// Water surfaces: one mesh per chunk, apart from the block mesh, rebuilt
// after chunk changes on the async compute pool and swapped in under
// per-frame budgets. Drawn with the water instance of the chunk material.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "client/render/chunk_meshing.hpp"
#include "engine/app.hpp"
#include "renderer/assets.hpp"
#include "voxel_core/mesh/water_mesh.hpp"

namespace client::render {

inline constexpr std::size_t MAX_WATER_JOBS = 64;
inline constexpr std::size_t MAX_WATER_STARTS = 24;
inline constexpr std::size_t MAX_WATER_APPLIED = 24;

struct WaterMeshJob {
    ChunkPos pos;
    engine::Task<std::optional<renderer::MeshData>> task;
};

// Resource.
struct WaterMeshing {
    ChunkPosSet dirty;
    std::vector<WaterMeshJob> jobs;
    ChunkPosSet in_flight;
    std::vector<std::pair<std::int32_t, ChunkPos>> order;  // the scheduler's scratch
    ChunkPosMap<engine::Entity> entities;
};

// Component of a water surface entity.
struct WaterMesh {
    ChunkPos pos;
};

// What one job owns: the copied level and current windows and shared handles
// to the 27 chunks around the key and their generated water.
struct WaterJobInput {
    ChunkPos pos;
    std::unique_ptr<voxel_core::mesh::WaterMeshInput> window;
    std::array<std::shared_ptr<const voxel_core::Chunk>, 27> chunks;
    std::array<std::shared_ptr<const voxel_core::ChunkGenWater>, 27> gen_water;
};

// Neighbour i lies at (i mod 3 - 1, (i / 3) mod 3 - 1, i / 9 - 1).
inline ChunkPos neighbour_pos(ChunkPos p, int i) { return {p.x + i % 3 - 1, p.y + (i / 3) % 3 - 1, p.z + i / 9 - 1}; }

bool has_water_data(const game::mirror::ClientWorld& world, ChunkPos pos);
bool chunk_ring_loaded(const game::mirror::ClientWorld& world, ChunkPos pos);
bool water_mesh_pending(const game::mirror::ClientWorld& world, const WaterMeshing& water, ChunkPos pos);

WaterJobInput water_job_input(const game::mirror::ClientWorld& world, ChunkPos pos);
// Completes the window (generated water, solid rows) and meshes it in the thread's scratch.
std::optional<renderer::MeshData> water_mesh_job(WaterJobInput& input);
// The window completion alone, for tests.
void complete_water_window(WaterJobInput& input);

inline constexpr const char* MARK_WATER_CHUNKS = "water::mark_water_chunks";
inline constexpr const char* COLLECT_WATER_MESHES = "water::collect_water_meshes";
inline constexpr const char* MESH_WATER_SURFACES = "water::mesh_water_surfaces";

void mark_water_chunks(engine::World& world);
void collect_water_meshes(engine::World& world);
void mesh_water_surfaces(engine::World& world);

struct WaterPlugin {
    std::string_view name() const { return "client::render::WaterPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::render
