#pragma once
// What the camera of a terrain-v5 capture looks at, told on the CPU apart from the renderer: a
// ray through every second pixel each way into the scene's fixture world, generated here chunk by
// chunk as the rays reach it, and the first water or solid cell each ray meets. Beside it the JSON
// form of one cave measurement (the level-0 statistics) as the terrain-v5 report holds it.
#include <cstdint>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include <glm/glm.hpp>

#include "base/json/value.hpp"
#include "client/scene_harness/light_darkness.hpp"
#include "client/scene_harness/scene_camera.hpp"
#include "game/mirror/chunk_cursor.hpp"
#include "game/mirror/client_world.hpp"
#include "voxel_core/chunk.hpp"

namespace client::scene_harness {

inline constexpr std::uint64_t CENSUS_SEED = 42;
inline constexpr float CENSUS_REACH = 512.0f;
inline constexpr std::int32_t CENSUS_LOW_Y = -64, CENSUS_HIGH_Y = 192;  // the eight chunk layers

enum class CensusKind : std::uint16_t { Water = 0, Block = 1 };

struct CensusHit {
    CensusKind kind = CensusKind::Block;
    std::uint16_t block = 0;
    glm::ivec3 cell{0};
    friend bool operator==(const CensusHit&, const CensusHit&) = default;
};

struct Census {
    std::uint64_t rays = 0;  // (width/2) * (height/2), cast or not
    std::vector<CensusHit> hits;  // in ray order
};

// The cell tag of a fixture world as the census reads it.
enum class FixtureTag : std::uint8_t { Water = 0, Block = 1, Pass = 2 };

// A fixture world read cell by cell; a chunk is generated (seed 42) the first time a cell of it is
// read and kept for the lookup's life. One thread only.
class FixtureCells {
public:
    explicit FixtureCells(std::uint8_t fixture_kind);
    FixtureCells(const FixtureCells&) = delete;
    FixtureCells& operator=(const FixtureCells&) = delete;

    struct Cell {
        FixtureTag tag = FixtureTag::Pass;
        std::uint16_t block = 0;
    };
    // Block for an unknown id, a light block or a solid one; else Water for a cell holding fluid;
    // Pass otherwise and outside the chunk layers.
    Cell at(glm::ivec3 cell);
    std::size_t chunks_made() const { return made_.size(); }

private:
    void make(voxel_core::ChunkPos c);

    std::uint8_t kind_;
    std::unordered_map<voxel_core::ChunkPos, bool, voxel_core::ChunkPosHash> made_;
    game::mirror::ClientWorld world_;
    game::mirror::MirrorChunkCursor cursor_{world_};
};

// The rays through pixels (2i, 2j), j outer, from the camera into the fixture world of the given
// kind (the terrain-v5 checks pass 5), each up to 512 blocks and only between y -64 and 192.
Census ray_census(std::uint8_t fixture_kind, const CameraTransform& camera, std::uint32_t width, std::uint32_t height);

// The census on a worker thread of its own while the caller goes on; `take` joins it (as does the
// destructor) and hands over the result once.
class CensusWorker {
public:
    CensusWorker(std::uint8_t fixture_kind, const CameraTransform& camera, std::uint32_t width, std::uint32_t height);
    CensusWorker(const CensusWorker&) = delete;
    CensusWorker& operator=(const CensusWorker&) = delete;
    Census take();

private:
    Census result_;
    std::jthread thread_;
};

// {"cluster_px", "mean_luma" (255 x the mean; null when not finite), "samples"}.
base::json::Value cave_stats_json(const LevelStats& stats);

}  // namespace client::scene_harness
