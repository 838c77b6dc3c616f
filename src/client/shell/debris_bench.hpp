#pragma once
// The debris bench's 128 small voxel bodies, made from a seed alone and
// placed below and beside the bench's flight path. Equal seeds and paths give
// identical bodies on every machine.
#include <array>
#include <cstdint>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "client/shell/fly_path.hpp"

namespace client::shell {

inline constexpr std::size_t DEBRIS_BODIES = 128;
inline constexpr std::size_t DEBRIS_MOVING = 52;

struct BodyTransform {
    glm::vec4 rotation{0.0f, 0.0f, 0.0f, 1.0f};  // unit quaternion x, y, z, w
    glm::vec3 translation{0.0f};
    glm::vec3 scale{1.0f};
    friend bool operator==(const BodyTransform&, const BodyTransform&) = default;
};

struct DebrisBody {
    BodyTransform transform;
    std::vector<std::uint16_t> palette;  // 1 to 3 block ids in 1..20
    std::array<std::uint8_t, 3> size{};  // each 3..8
    std::vector<std::uint8_t> cells;     // d1 fastest, then d2, then d3; palette positions from 1
    std::uint32_t id = 0;                // body index + 1
    std::uint8_t flags = 0;
    std::uint32_t reserved32 = 0;
    std::uint64_t moving = 0;
    std::uint64_t reserved64 = 0;
    BodyTransform previous;
    glm::vec3 spin_axis{0.0f, 1.0f, 0.0f};
    std::array<float, 4> motion{};  // p0, p1, p2, phase; all 0 for bodies at rest
    friend bool operator==(const DebrisBody&, const DebrisBody&) = default;
};

bool debris_body_moves(std::uint32_t index);
std::vector<DebrisBody> debris_bodies_along_path(std::uint64_t seed, const FlyPath& path);

}  // namespace client::shell
