#pragma once
// Flame scans: for every mirrored chunk that holds fire or magma, a job on the
// async compute pool lists its burning cells with what surrounds each (fuel and
// solid faces, the open side cells under a roof, the far cells an enclosed fire
// reaches through its fuel, the drop below) and its magma cells open to the air
// above. Results go into the burning cells and the magma tops; the fire cubes
// learn from `changed` which chunks to build again.
#include <array>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "client/fire/fire_state.hpp"
#include "engine/app.hpp"
#include "engine/tasks.hpp"

namespace client::fire {

inline constexpr engine::SystemSet FLAME_SYSTEMS{"client::fire::FlameSystems"};
// Flame, torch and fire-cube jobs share this many running jobs.
inline constexpr std::size_t FIRE_JOB_LIMIT = 8;

using FlameList = std::shared_ptr<const std::vector<FlameCell>>;
using MagmaList = std::shared_ptr<const std::vector<std::array<std::int32_t, 3>>>;
// The 27 chunks around a scanned chunk, index (dx+1) + 3(dy+1) + 9(dz+1); null where none is mirrored.
using ChunkRing = std::array<std::shared_ptr<const voxel_core::Chunk>, 27>;

struct FlameScan {
    std::optional<std::vector<FlameCell>> cells;  // none: the same as the list the job was given
    std::vector<std::array<std::int32_t, 3>> magma_tops;
};

// The block at a position relative to the ring's centre chunk (-32 to 63 each axis); none where
// no chunk is mirrored.
std::optional<voxel_core::BlockId> ring_block(const ChunkRing& ring, std::int32_t x, std::int32_t y, std::int32_t z);

// The scan of a ring's centre chunk against its previous list.
FlameScan scan_chunk_flames(const ChunkRing& ring, const std::vector<FlameCell>* previous);

using ChunkSet = std::unordered_set<ChunkPos, voxel_core::ChunkPosHash>;

// Resource.
struct FlameMeshing {
    std::deque<ChunkPos> queue;
    std::vector<std::pair<ChunkPos, engine::Task<FlameScan>>> inflight;
    ChunkSet wanted, queued, busy;
    std::vector<ChunkPos> changed;  // taken by the fire cubes every frame
    std::unordered_map<ChunkPos, FlameList, voxel_core::ChunkPosHash> cells;
    std::unordered_map<ChunkPos, MagmaList, voxel_core::ChunkPosHash> magma_tops;
    // A serial for each magma list as it is published, from 1: readers that keep what they made
    // of a list know it by its serial (a freed list's address may come back for another).
    std::unordered_map<ChunkPos, std::uint64_t, voxel_core::ChunkPosHash> magma_serials;
    std::uint64_t magma_published = 0;
    std::uint64_t updates = 0;

    void put_magma_tops(ChunkPos chunk, MagmaList tops);
    void drop_magma_tops(ChunkPos chunk);
    void forget(ChunkPos chunk);
    void want(ChunkPos chunk);
    void note_changed(ChunkPos chunk);
};

// Resource: the running jobs of the other fire-job starters (torch meshing, fire cubes).
struct FireJobShare {
    std::size_t torch_jobs = 0;
    std::size_t cube_jobs = 0;
};

void note_flame_chunks(engine::World& world);
void collect_flame_scans(engine::World& world);
void spawn_flame_scans(engine::World& world);

struct FlamesPlugin {
    std::string_view name() const { return "client::fire::FlamesPlugin"; }
    void build(engine::App& app) const;
};

}  // namespace client::fire
