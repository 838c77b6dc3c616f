#pragma once
// Foliage: thin swaying blades of grass, moss and flowers on the grass-like
// top faces near the camera, as the game adds it with the terrain:
//
//   app.add_plugin(client::foliage::FoliagePlugin{graphics.foliage_m});
//
// Blades are grown inside the chunk mesh jobs (blades.hpp), so a chunk's
// foliage is rebuilt whenever the chunk is meshed; each chunk with blades has
// one entity drawing them with the one shared material (material.hpp). This
// file streams chunks in and out of the foliage radius and turns finished
// jobs into those entities. A radius of 0 or less grows nothing.
#include <cstdint>
#include <memory>
#include <string_view>

#include <glm/glm.hpp>

#include "client/foliage/blades.hpp"
#include "client/render/chunk_meshing.hpp"
#include "engine/app.hpp"
#include "renderer/assets.hpp"

namespace client::foliage {

// The foliage entity of one chunk.
struct FoliageEntry {
    engine::Entity entity;
    std::uint64_t blades = 0;
    glm::vec3 center{0.0f};  // of the mesh's bounds, in the world
    float range = 0.0f;      // shown up to this distance: the radius at spawn + 28.5
};

// Resource.
struct Foliage {
    renderer::MaterialId material;  // the default handle until the start-up made it
    std::shared_ptr<const FoliageVariants> variants;
    render::ChunkPosMap<FoliageEntry> spawned;
    render::ChunkPosSet done;  // chunks whose foliage a job made and that is still valid
    // Chunks whose running job was made before their latest soft or water change: what it
    // brings back is shown but is not yet valid.
    render::ChunkPosSet behind;
    std::uint64_t blade_total = 0;
    float radius = 0.0f;  // blocks; 0 or less: no foliage
};

// Component of a foliage entity.
struct FoliageChunk {
    render::ChunkPos pos;
};

inline constexpr float KEEP_MARGIN = 16.0f;
inline constexpr float RANGE_MARGIN = 28.5f;
// The furthest the wind moves a blade from its place in the mesh: the bend at the tip is at most
// 12 m/s x (0.01 + 0.03) x 1.25 of flutter (foliage.vert), and its drop half its square; sinking
// past the radius only lowers a blade to its own cell's floor. A camera culls on the mesh's box
// grown by this much.
inline constexpr float SWAY_REACH_M = 0.6f;

// Distance from p to the chunk's box (0 inside it).
float chunk_distance(render::ChunkPos c, glm::vec3 p);

// The foliage a new mesh job for the chunk carries; none without Foliage, without exactly one
// ChunkViewer camera, with a radius of 0 or less, or for a chunk beyond the radius.
std::shared_ptr<const render::FoliageJob> foliage_job_for(engine::World& world, render::ChunkPos pos);
// What a finished job's foliage becomes; true when an entity was spawned or given a new mesh.
bool apply_foliage_outcome(engine::World& world, render::ChunkPos pos, render::FoliageOutcome&& outcome);

inline constexpr const char* STREAM_FOLIAGE_CHUNKS = "client::foliage::stream_foliage_chunks";
void stream_foliage_chunks(engine::World& world);
void setup_foliage_material(engine::World& world);
void push_foliage_wind(engine::World& world);
void push_foliage_light(engine::World& world);
// The foliage distance of the app's live graphics record (the default record's without one).
float app_foliage_distance(const engine::World& world);
// The live graphics record's foliage distance into the radius.
void follow_foliage_distance(engine::World& world);

struct FoliagePlugin {
    float radius = 0.0f;
    std::string_view name() const { return "client::foliage::FoliagePlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::foliage
