#pragma once
// Generator kinds: stored with the world and passed with the seed to every operation.
#include <cstdint>
#include <optional>
#include <string_view>

namespace voxel_core::worldgen {

enum class WorldgenKind : std::uint8_t {
    TerrainV1 = 0,
    TerrainV2 = 1,
    Flat = 2,
    TerrainV3 = 3,
    FlatCoast = 4,
    FlatRiver = 5,
    TerrainV4 = 6,
    TerrainV5 = 7,
};

inline constexpr int WORLDGEN_KIND_COUNT = 8;

std::string_view worldgen_kind_name(WorldgenKind kind);
std::optional<WorldgenKind> worldgen_kind_from_name(std::string_view name);
std::optional<WorldgenKind> worldgen_kind_from_u8(std::uint8_t value);

constexpr bool is_plan_kind(WorldgenKind kind) {
    return kind == WorldgenKind::TerrainV3 || kind == WorldgenKind::TerrainV4 || kind == WorldgenKind::TerrainV5;
}

}  // namespace voxel_core::worldgen
