#pragma once
// The three chained systems of the chunk mesh pipeline, in their order:
// events become dirty marks, finished jobs become entities, dirty chunks
// become jobs.
#include <chrono>
#include <cstdint>
#include <optional>

#include <glm/glm.hpp>

#include "client/render/chunk_meshing.hpp"
#include "engine/world.hpp"

namespace client::render {

inline constexpr const char* TAKE_CHUNK_EVENTS = "render_chunks::take_chunk_events";
inline constexpr const char* APPLY_CHUNK_MESHES = "render_chunks::apply_chunk_meshes";
inline constexpr const char* MESH_DIRTY_CHUNKS = "render_chunks::mesh_dirty_chunks";

void take_chunk_events(engine::World& world);
void apply_chunk_meshes(engine::World& world);
void mesh_dirty_chunks(engine::World& world);

// The hold steps of take_chunk_events after the events: release, compaction, held.
void update_debris_holds(ChunkMeshing& meshing, const DebrisIds& debris, std::chrono::nanoseconds now);

// The viewer's chunk from its translation in blocks (saturating, NaN gives 0).
ChunkPos viewer_chunk(float x, float y, float z);
// The translation of the one ChunkViewer; none without exactly one.
std::optional<glm::vec3> find_viewer_eye(engine::World& world);
// The chunk of the one ChunkViewer; (0, 0, 0) without exactly one.
ChunkPos find_viewer_chunk(engine::World& world);

// The inputs of one job as the mirror holds them now; the chunk must be mirrored.
ChunkMeshInput chunk_mesh_input(const game::mirror::ClientWorld& world, ChunkPos pos, bool mesh_blocks);

// The sky-light test of a new mesh entity: all 27 chunks around pos at layer
// -2 and above have state 1; false while casters are switched off.
bool chunk_neighbours_ready(const ChunkPosMap<std::uint8_t>& sky_states, bool casters_off, ChunkPos pos);

// Despawns a mesh entity and frees its mesh asset.
void retire_mesh_entity(engine::World& world, engine::Entity e);

}  // namespace client::render
