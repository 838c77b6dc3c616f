#pragma once
// Where a tester can stand: the nearest column of one chunk column that is dry, not a tree and
// fits what the weather needs there (anything dry, open ground, or ground near a tree), read
// from the generated world alone.
#include <cstdint>
#include <optional>
#include <utility>

#include "voxel_core/worldgen/kind.hpp"

namespace server::world_weather::survey::ground {

enum class SpotKind : std::uint8_t { AnyDry = 0, Open = 1, NearTree = 2 };

struct Generator {
    std::uint64_t seed = 0;
    voxel_core::worldgen::WorldgenKind kind{};
};

struct Surface {
    float height = 0.0f;
    bool wet = false;
    bool class_flag = false;
};

Surface surface_at(const Generator& gen, std::int32_t x, std::int32_t z);
std::optional<std::pair<std::int32_t, std::int32_t>> ground_spot_search(const Generator& gen, std::int32_t x,
                                                                        std::int32_t z, SpotKind kind, std::int32_t r);

}  // namespace server::world_weather::survey::ground
