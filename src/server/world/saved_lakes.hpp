#pragma once
// Saved lakes back into the fluid world's lake state at start-up: lakes the generator still
// places are installed, the others dropped with a warning.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "server/world/columns.hpp"
#include "voxel_core/world/cells.hpp"

namespace server::world {

struct LakeKey {
    std::int32_t x = 0;
    std::int32_t z = 0;
    friend constexpr auto operator<=>(const LakeKey&, const LakeKey&) = default;
};

struct SavedLake {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    friend bool operator==(const SavedLake&, const SavedLake&) = default;
};

// A generated basin: the block box it covers.
struct LakeBasin {
    voxel_core::world::IntBox box;
};

struct ColumnSeed {
    std::int32_t x = 0;
    std::int32_t z = 0;
    std::int16_t height = 0;
};

struct LakeState {
    std::map<LakeKey, SavedLake> restored;
    std::vector<ColumnSeed> pending_seeds;
    std::map<std::pair<std::int32_t, std::int32_t>, std::int16_t> column_slots;
};

// The lake model of the fluid world: basin shapes from the generator and the lake install.
class LakeModel {
public:
    virtual ~LakeModel() = default;
    virtual std::optional<LakeBasin> reservoir_pond_shape(std::uint64_t seed, voxel_core::worldgen::WorldgenKind kind,
                                                          LakeKey key) = 0;
    // Builds the per-chunk data over `chunks` and installs the lake; may add pending column seeds.
    virtual void install(LakeState& state, LakeKey key, const LakeBasin& basin,
                         const std::vector<voxel_core::ChunkPos>& chunks) = 0;
};

// The chunk positions a block box covers, inclusive.
std::vector<voxel_core::ChunkPos> chunks_in_box(const voxel_core::world::IntBox& box);

// Returns the warnings it logged, one per dropped lake.
std::vector<std::string> restore_saved_lakes(LakeState& state, LakeModel& model, const World& world,
                                             std::map<LakeKey, SavedLake> saved);

}  // namespace server::world
